// Everything around the window: a display, the account service on the port
// the test build's UI calls, a private home, and something answering on
// 127.0.0.1:443 for the node that should measure a latency.
import { join } from 'node:path';
import { onDisplay, startXvfb, visibleWindows, type Display } from './xvfb.ts';
import { runningFrom } from './cores.ts';
import { BOUND_MS, waitFor } from './proc.ts';
import { startService, type NodeSpec, type Service } from './service.ts';
import { makeUserHome, type Install, type UserHome } from './program.ts';
import { openWindow, type Window } from './driver.ts';
import { startTcpListener, waitForPortClosed } from './net.ts';
import { tempDir } from './temp.ts';
import { paths } from './paths.ts';

// The UI of the test build is made with apiBase http://127.0.0.1:8787/api.
export const SERVICE_PORT = 8787;

export interface World {
  display: Display;
  service: Service;
  home: UserHome;
  window: Window | null;
  open(install: Install): Promise<Window>;
  // Closes the window as a user does (the window manager's close), waits
  // for the program to end, and drops the WebDriver session.
  closeByUser(install: Install): Promise<void>;
  closeWindow(): Promise<void>;
  stop(): Promise<void>;
}

export async function startWorld(nodes: NodeSpec[]): Promise<World> {
  for (const [host, port] of [['127.0.0.1', SERVICE_PORT], ['127.0.0.1', 10808]] as const) {
    await waitForPortClosed(host, port, BOUND_MS).catch(() => {
      throw new Error(`${host}:${port} is taken by something else; the suite needs it`);
    });
  }
  const stoppers: Array<() => Promise<void>> = [];
  try {
    const answering = await startTcpListener('127.0.0.1', 443).catch((e: Error) => {
      throw new Error(`cannot listen on 127.0.0.1:443 (needs root): ${e.message}`);
    });
    stoppers.push(() => answering.close());
    const display = await startXvfb();
    stoppers.push(() => display.stop());
    const service = await startService({ bin: paths.service, port: SERVICE_PORT, dir: tempDir('cn-e2e-service-'), nodes });
    stoppers.push(() => service.stop());
    const home = makeUserHome(display.name);
    let current: Install | null = null;
    const world: World = {
      display,
      service,
      home,
      window: null,
      async open(install) {
        // A restart as a user makes it: the last window is closed first,
        // so the program shuts down its own way and keeps its local storage.
        if (world.window && current) await world.closeByUser(current);
        await world.closeWindow();
        world.window = await openWindow({ binary: install.launcher, env: home.env });
        current = install;
        return world.window;
      },
      async closeByUser(install) {
        const ids = await visibleWindows(display.name, 'CorvaneNet');
        if (ids.length !== 1) throw new Error(`expected one window named CorvaneNet, found: ${ids.join(' ') || 'none'}`);
        const closed = await onDisplay(display.name, paths.wmClose, [ids[0]]);
        if (closed.code !== 0) throw new Error(`wm_close: ${closed.err}`);
        const host = join(install.dir, 'corvanenet');
        await waitFor('the program to end', () => runningFrom(host).length === 0, BOUND_MS);
        current = null;
        await world.closeWindow();
      },
      async closeWindow() {
        const w = world.window;
        world.window = null;
        await w?.quit();
      },
      async stop() {
        await world.closeWindow();
        for (const s of stoppers.reverse()) await s().catch(() => undefined);
      },
    };
    return world;
  } catch (e) {
    for (const s of stoppers.reverse()) await s().catch(() => undefined);
    throw e;
  }
}
