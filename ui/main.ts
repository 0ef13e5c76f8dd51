import { createApp } from 'vue'
import { createRouter, createWebHistory } from 'vue-router'
import App from './App.vue'
import { routes } from './app/routes'
import { startupError, toPageError } from './app/page-error'
import { useConnection } from './state/connection'
import { followTrayRequests } from './screens/locations/tray-requests'
import './frames/global.css'

const router = createRouter({ history: createWebHistory('/'), routes })
const app = createApp(App)

// Until the first screen is up, an error replaces frame and screen with the
// error page; afterwards a screen's error is only logged and the screen stays.
let firstScreenShown = false
let firstNavigationDone = false

function onError(err: unknown): void {
  if (firstScreenShown) console.error(err)
  else startupError.value = toPageError(err)
}

app.config.errorHandler = (err) => onError(err)
router.onError((err) => onError(err))
router.afterEach((_to, _from, failure) => {
  if (firstNavigationDone && !failure) startupError.value = null
})

app.use(router)
// A reload must not forget a tunnel the host still runs.
void useConnection().reconcile()
// The tray's menu connects to the last location and disconnects.
followTrayRequests()
router
  .isReady()
  .catch(onError)
  .finally(() => {
    firstNavigationDone = true
    app.mount('#app')
    firstScreenShown = startupError.value === null
    if (!firstScreenShown) router.afterEach((_to, _from, failure) => (firstScreenShown ||= !failure))
  })
