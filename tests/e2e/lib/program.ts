// The program as a user has it: a folder with the executable and the core
// beside it, a private home (local storage, config.json) and a private
// GSettings store that the proxy switch writes to.
import { execFileSync } from 'node:child_process';
import { copyFileSync, chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { tempDir } from './temp.ts';
import { paths } from './paths.ts';

export interface UserHome {
  root: string;
  env: NodeJS.ProcessEnv;
  configJson: string;
}

export function identifier(): string {
  const header = readFileSync(join(paths.source, 'src/common/app_identity.h'), 'utf8');
  const id = header.match(/kIdentifier\s*=\s*"([^"]+)"/)?.[1];
  if (!id) throw new Error('no kIdentifier in src/common/app_identity.h');
  return id;
}

export function makeUserHome(display: string): UserHome {
  const root = tempDir('cn-e2e-home-');
  const dirs = { HOME: 'home', XDG_CONFIG_HOME: 'config', XDG_DATA_HOME: 'data', XDG_CACHE_HOME: 'cache', XDG_RUNTIME_DIR: 'run' };
  const env: NodeJS.ProcessEnv = { ...process.env, DISPLAY: display, GSETTINGS_BACKEND: 'keyfile' };
  for (const [k, v] of Object.entries(dirs)) {
    const p = join(root, v);
    mkdirSync(p, { recursive: true, mode: 0o700 });
    env[k] = p;
  }
  // The window must reach the loopback service directly.
  for (const k of ['http_proxy', 'https_proxy', 'all_proxy', 'HTTP_PROXY', 'HTTPS_PROXY', 'ALL_PROXY']) delete env[k];
  delete env.DBUS_SESSION_BUS_ADDRESS;
  return { root, env, configJson: join(env.XDG_CONFIG_HOME!, identifier(), 'config.json') };
}

export function gsettingsGet(home: UserHome, schema: string, key: string): string {
  return execFileSync('gsettings', ['get', schema, key], { env: home.env, encoding: 'utf8' }).trim();
}

export function proxySetting(home: UserHome) {
  return {
    mode: gsettingsGet(home, 'org.gnome.system.proxy', 'mode'),
    host: gsettingsGet(home, 'org.gnome.system.proxy.socks', 'host'),
    port: gsettingsGet(home, 'org.gnome.system.proxy.socks', 'port'),
  };
}

export interface Install {
  dir: string;
  // What WebKitWebDriver starts: a wrapper that keeps the program's output.
  launcher: string;
  stdoutLog: string;
  stderrLog: string;
  stdout(): string;
}

// core: a path to place beside the host as `xray`, or null for none.
export function installProgram(core: string | null): Install {
  const dir = tempDir('cn-e2e-install-');
  const exe = join(dir, 'corvanenet');
  copyFileSync(paths.host, exe);
  chmodSync(exe, 0o755);
  if (core) {
    copyFileSync(core, join(dir, 'xray'));
    chmodSync(join(dir, 'xray'), 0o755);
  }
  const stdoutLog = join(dir, 'stdout.log');
  const stderrLog = join(dir, 'stderr.log');
  const launcher = join(dir, 'launch.sh');
  writeFileSync(launcher, `#!/bin/sh\nexec "${exe}" "$@" >>"${stdoutLog}" 2>>"${stderrLog}"\n`);
  chmodSync(launcher, 0o755);
  return {
    dir,
    launcher,
    stdoutLog,
    stderrLog,
    stdout: () => (existsSync(stdoutLog) ? readFileSync(stdoutLog, 'utf8') : ''),
  };
}
