// WebKitWebDriver, and one WebDriver session on the program it starts.
import { WebDriver, Capabilities } from 'selenium-webdriver';
import { Executor, HttpClient } from 'selenium-webdriver/http';
import { BOUND_MS, start, type Proc } from './proc.ts';
import { freePort, waitForPort } from './net.ts';

export interface Window {
  driver: WebDriver;
  // WebKitWebDriver, whose standard output is the program's (it inherits it).
  wd: Proc;
  quit(): Promise<void>;
}

export async function openWindow(opts: { binary: string; args?: string[]; env: NodeJS.ProcessEnv }): Promise<Window> {
  const port = await freePort();
  const wd = start('WebKitWebDriver', 'WebKitWebDriver', [`--port=${port}`], { env: opts.env });
  await waitForPort('127.0.0.1', port, BOUND_MS).catch((e) => {
    throw new Error(`${e.message}\n${wd.stderr()}`);
  });
  const caps = new Capabilities();
  caps.set('webkitgtk:browserOptions', { binary: opts.binary, args: opts.args ?? [] });
  // Alerts stay open until the test answers them through the alert API.
  caps.set('unhandledPromptBehavior', 'ignore');
  const executor = new Executor(new HttpClient(`http://127.0.0.1:${port}`));
  let driver: WebDriver;
  try {
    driver = await WebDriver.createSession(executor, caps);
  } catch (e) {
    await wd.stop();
    throw new Error(`no WebDriver session on ${opts.binary}: ${(e as Error).message}\n` +
      `driver stderr:\n${wd.stderr()}\nprogram stdout:\n${wd.stdout()}`);
  }
  return {
    driver,
    wd,
    async quit() {
      await driver.quit().catch(() => undefined);
      await wd.stop();
    },
  };
}
