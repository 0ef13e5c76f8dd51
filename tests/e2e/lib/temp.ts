// Temporary folders, removed when the test file's process ends
// (kept with CN_E2E_KEEP=1 for a look after a failure).
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const made: string[] = [];

process.on('exit', () => {
  if (process.env.CN_E2E_KEEP) {
    if (made.length) process.stderr.write(`kept: ${made.join(' ')}\n`);
    return;
  }
  for (const d of made) {
    try { rmSync(d, { recursive: true, force: true }); } catch { /* best effort */ }
  }
});

export function tempDir(prefix: string): string {
  const d = mkdtempSync(join(tmpdir(), prefix));
  made.push(d);
  return d;
}
