import { startXvfb } from './lib/xvfb.ts';
import { openWindow } from './lib/driver.ts';
import { installProgram, makeUserHome } from './lib/program.ts';
import { paths } from './lib/paths.ts';
const d = await startXvfb();
const home = makeUserHome(d.name);
const w = await openWindow({ binary: installProgram(paths.coreDouble).launcher, env: home.env });
const raf = 'const cb = arguments[arguments.length-1]; const ts=[]; const t0=performance.now(); function f(t){ ts.push(Math.round(performance.now()-t0)); requestAnimationFrame(f);} requestAnimationFrame(f); setTimeout(()=>cb(ts.length), 2000)';
try {
  await new Promise(r => setTimeout(r, 2000));
  for (let i = 0; i < 6; i++) console.log(i, await w.driver.executeAsyncScript(raf));
  await w.driver.executeScript('location.reload()');
  for (let i = 0; i < 4; i++) console.log('reloaded', i, await w.driver.executeAsyncScript(raf));
} finally { await w.quit(); await d.stop(); }
