// Where the programs under test are: ctest passes them in (see
// CMakeLists.txt); run by hand, the main build folder is assumed.
import { existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const source = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');
const build = process.env.CN_E2E_BUILD ?? join(source, 'build');

function need(envName: string, fallback: string): string {
  const p = process.env[envName] || fallback;
  if (!existsSync(p)) throw new Error(`${envName}: ${p} does not exist (build it, or set ${envName})`);
  return p;
}

export const paths = {
  source,
  get host() { return need('CN_E2E_HOST', join(build, 'src/main/corvanenet')); },
  get service() { return need('CN_E2E_SERVICE', join(build, 'service/cn-account-service')); },
  get coreDouble() { return need('CN_E2E_CORE_DOUBLE', join(build, 'tests/core_double/cn_core_double')); },
  get wmClose() { return need('CN_E2E_WM_CLOSE', join(build, 'tests/tools/cn_wm_close')); },
  get screenshots() { return process.env.CN_E2E_SCREENSHOTS || join(build, 'e2e-screenshots'); },
};
