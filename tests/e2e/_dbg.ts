import { startWorld } from './lib/world.ts';
import { installProgram } from './lib/program.ts';
import { suiteNodes, NL } from './lib/nodes.ts';
import { paths } from './lib/paths.ts';
import { readFileSync } from 'node:fs';
import { signIn, tiles, pressTile, tile } from './lib/ui.ts';
import { waitFor } from './lib/proc.ts';
const world = await startWorld(suiteNodes());
const inst = installProgram(paths.coreDouble);
try {
const { driver } = await world.open(inst);
await signIn(driver, world.service, 'dbg@e2e.corvane.test');
await waitFor('tiles', async () => (await tiles(driver)).length === 3, 30000);
console.log(await tiles(driver));
const host = inst.dir + '/corvanenet';
const { runningFrom } = await import('./lib/cores.ts');
const { readFileSync: rf } = await import('node:fs');
const kids = () => { const h = runningFrom(host)[0]; if (!h) return 'host gone'; return runningFrom('/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitWebProcess').filter(p => rf(`/proc/${p.pid}/stat`, 'utf8').split(' ')[3] === String(h.pid)).map(p => p.pid + ':' + rf(`/proc/${p.pid}/stat`, 'utf8').split(' ')[2]).join(',') || 'no web process'; };
console.log('before', kids());
await pressTile(driver, NL);
for (let i = 0; i < 10; i++) {
  await new Promise(r => setTimeout(r, 700));
  let st = '';
  try { st = JSON.stringify(await tile(driver, NL)); } catch (e) { st = 'ERR ' + (e as Error).message.slice(0, 80); }
  console.log(i, kids(), st);
}
} finally {
  console.log('STDOUT', inst.stdout());
  console.log('STDERR', readFileSync(inst.stderrLog, 'utf8').slice(-3000));
  console.log('WD', world.window?.wd.stderr().slice(-2000));
  await world.stop();
}
