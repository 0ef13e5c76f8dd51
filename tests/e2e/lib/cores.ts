// Which core processes are alive, found from /proc by the executable they
// run, so the check needs nothing from the core or the host.
import { readdirSync, readFileSync, readlinkSync } from 'node:fs';

export interface CoreProcess { pid: number; argv: string[] }

export function runningFrom(exe: string): CoreProcess[] {
  const found: CoreProcess[] = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (readlinkSync(`/proc/${name}/exe`) !== exe) continue;
      // A zombie has exited already; only its parent has not reaped it yet.
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      if (stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z')) continue;
      const argv = readFileSync(`/proc/${name}/cmdline`, 'utf8').split('\0');
      if (argv.at(-1) === '') argv.pop();
      found.push({ pid: Number(name), argv });
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return found;
}

export interface DoubleRecord { pid: number; args: string[]; config: string }

// What the test-double core wrote about its last start: its pid, its
// arguments and the configuration file's content as it read it.
export function readDoubleRecord(path: string): DoubleRecord | null {
  let text: string;
  try { text = readFileSync(path, 'utf8'); } catch { return null; }
  const at = text.indexOf('config=');
  const head = (at >= 0 ? text.slice(0, at) : text).split('\n');
  return {
    pid: Number(head.find((l) => l.startsWith('pid='))?.slice(4)),
    args: head.filter((l) => l.startsWith('arg=')).map((l) => l.slice(4)),
    config: at >= 0 ? text.slice(at + 'config='.length) : '',
  };
}
