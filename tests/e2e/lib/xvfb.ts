// A private X display for the window, on a display number Xvfb picks itself.
import { spawn } from 'node:child_process';
import { BOUND_MS, start, type Proc } from './proc.ts';

export interface Display { name: string; proc: Proc; stop(): Promise<void> }

export async function startXvfb(): Promise<Display> {
  // -displayfd: Xvfb writes the number it took once it is ready for clients.
  const proc = start('Xvfb', 'Xvfb', ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp', '-noreset'],
    { stdio: ['ignore', 'pipe', 'pipe', 'pipe'] });
  const fd3 = proc.child.stdio[3] as NodeJS.ReadableStream;
  const num = await new Promise<string>((resolve, reject) => {
    let text = '';
    const t = setTimeout(() => reject(new Error(`Xvfb gave no display number: ${proc.stderr()}`)), BOUND_MS);
    fd3.setEncoding('utf8');
    fd3.on('data', (d: string) => {
      text += d;
      if (text.includes('\n')) { clearTimeout(t); resolve(text.trim()); }
    });
    proc.child.once('exit', () => { clearTimeout(t); reject(new Error(`Xvfb exited: ${proc.stderr()}`)); });
  });
  return { name: `:${num}`, proc, stop: () => proc.stop() };
}

// Runs a command on the display and gives its output (xdotool and the like).
export function onDisplay(display: string, cmd: string, args: string[]): Promise<{ code: number | null; out: string; err: string }> {
  return new Promise((resolve) => {
    const c = spawn(cmd, args, { env: { ...process.env, DISPLAY: display }, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    c.stdout.setEncoding('utf8').on('data', (d: string) => { out += d; });
    c.stderr.setEncoding('utf8').on('data', (d: string) => { err += d; });
    c.on('error', (e) => resolve({ code: -1, out, err: e.message }));
    c.on('close', (code) => resolve({ code, out, err }));
  });
}

// Ids of the visible windows titled exactly `title`. xdotool walks the whole
// window tree, and a window that another client destroys meanwhile ends the
// walk with an X error that says nothing of ours: only a walk that completed
// is an answer.
export async function visibleWindows(display: string, title: string): Promise<string[]> {
  let found = { code: null as number | null, out: '', err: '' };
  for (let i = 0; i < 100; i++) {
    found = await onDisplay(display, 'xdotool', ['search', '--onlyvisible', '--name', `^${title}$`]);
    if (!found.err.includes('X Error')) return found.out.split('\n').filter(Boolean);
  }
  throw new Error(`xdotool search for ${title} met an X error 100 times in a row: ${found.err}`);
}
