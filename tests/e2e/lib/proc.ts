// Child processes the suite starts: output kept for assertions, and every one
// ended when the test file's process ends, whatever way it ends.
import { spawn, type ChildProcess, type SpawnOptions } from 'node:child_process';

export interface Proc {
  readonly name: string;
  readonly child: ChildProcess;
  stdout(): string;
  stderr(): string;
  exited(): boolean;
  exitCode(): number | null;
  waitForStdout(re: RegExp, timeoutMs: number): Promise<RegExpMatchArray>;
  waitForExit(timeoutMs: number): Promise<number | null>;
  stop(graceMs?: number): Promise<void>;
}

const live = new Set<ChildProcess>();

process.on('exit', () => {
  for (const c of live) {
    try {
      // Negative pid: the process group, so grandchildren (the window
      // behind WebKitWebDriver) go too.
      process.kill(-c.pid!, 'SIGKILL');
    } catch {
      try { c.kill('SIGKILL'); } catch { /* already gone */ }
    }
  }
});

export function start(name: string, cmd: string, args: string[], opts: SpawnOptions = {}): Proc {
  const child = spawn(cmd, args, { stdio: ['ignore', 'pipe', 'pipe'], detached: true, ...opts });
  live.add(child);
  let out = '';
  let err = '';
  let done = false;
  let code: number | null = null;
  const exitWaiters: Array<() => void> = [];
  child.stdout?.setEncoding('utf8');
  child.stderr?.setEncoding('utf8');
  child.stdout?.on('data', (d: string) => { out += d; });
  child.stderr?.on('data', (d: string) => {
    err += d;
    if (process.env.CN_E2E_VERBOSE) process.stderr.write(`[${name}] ${d}`);
  });
  child.on('error', (e) => { err += `\n[spawn error] ${e.message}`; });
  child.on('exit', (c, sig) => {
    done = true;
    code = c ?? (sig ? 128 : null);
    live.delete(child);
    for (const w of exitWaiters.splice(0)) w();
  });

  const waitForExit = (timeoutMs: number) => new Promise<number | null>((resolve, reject) => {
    if (done) return resolve(code);
    const t = setTimeout(() => reject(new Error(`${name} still running after ${timeoutMs} ms`)), timeoutMs);
    exitWaiters.push(() => { clearTimeout(t); resolve(code); });
  });

  return {
    name,
    child,
    stdout: () => out,
    stderr: () => err,
    exited: () => done,
    exitCode: () => code,
    waitForExit,
    async waitForStdout(re, timeoutMs) {
      const deadline = Date.now() + timeoutMs;
      for (;;) {
        const m = out.match(re);
        if (m) return m;
        if (done) throw new Error(`${name} exited (${code}) before printing ${re}\nstdout:\n${out}\nstderr:\n${err}`);
        if (Date.now() > deadline) throw new Error(`${name} did not print ${re} in ${timeoutMs} ms\nstdout:\n${out}\nstderr:\n${err}`);
        await sleep(50);
      }
    },
    async stop(graceMs = BOUND_MS) {
      if (done) return;
      try { process.kill(-child.pid!, 'SIGTERM'); } catch { child.kill('SIGTERM'); }
      try {
        await waitForExit(graceMs);
      } catch {
        try { process.kill(-child.pid!, 'SIGKILL'); } catch { child.kill('SIGKILL'); }
        await waitForExit(BOUND_MS).catch(() => undefined);
      }
    },
  };
}

// Upper bound of every wait in these tests: a loaded machine may be slow,
// a healthy run never nears it. The wait itself ends on its signal.
export const BOUND_MS = 60_000;

export function sleep(ms: number): Promise<void> {
  return new Promise((r) => setTimeout(r, ms));
}

// Polls until `check` returns a value other than undefined/false.
export async function waitFor<T>(what: string, check: () => T | undefined | false | Promise<T | undefined | false>,
  timeoutMs = BOUND_MS, everyMs = 100): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  let lastErr: unknown;
  for (;;) {
    try {
      const v = await check();
      if (v !== undefined && v !== false) return v as T;
    } catch (e) {
      lastErr = e;
    }
    if (Date.now() > deadline) {
      throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}` +
        (lastErr ? `: ${lastErr instanceof Error ? `${lastErr.name} ${lastErr.message}` : String(lastErr)}` : ''));
    }
    await sleep(everyMs);
  }
}
