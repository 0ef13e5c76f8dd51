// How the window suites with the real core begin: the world with the suite's
// nodes, the program installed with the pinned core, its window open and
// signed in, and the REALITY server of the DE node (127.0.0.2:443) running
// for that user.
import { startWorld, type World } from './world.ts';
import { installProgram, type Install } from './program.ts';
import { startRealityServer, xrayBin, type RealityKeys, type RealityServer } from './reality.ts';
import { signIn, waitForElement, waitForPath } from './ui.ts';
import { DE_ID, suiteNodes } from './nodes.ts';

export interface SignedIn {
  world: World;
  program: Install;
  token: string;
  userId: string;
  server: RealityServer;
}

export async function signedInWithRealityServer(reality: RealityKeys, email: string): Promise<SignedIn> {
  const world = await startWorld(suiteNodes(reality));
  try {
    const program = installProgram(xrayBin());
    const { driver } = await world.open(program);
    await waitForPath(driver, '/');
    await waitForElement(driver, 'input[name="email"]');
    const token = await signIn(driver, world.service, email);
    const res = await world.service.call('GET', `/users/me/config/${DE_ID}`, token);
    const link = (res.body as { vless_link: string }).vless_link;
    const userId = decodeURIComponent(new URL(link).username);
    const server = await startRealityServer({ host: '127.0.0.2', port: 443, keys: reality, uuid: userId });
    return { world, program, token, userId, server };
  } catch (e) {
    // Nothing of a half-made start is left for the suite's after() to miss.
    await world.stop();
    throw e;
  }
}
