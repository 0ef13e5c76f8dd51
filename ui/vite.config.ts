import vue from '@vitejs/plugin-vue'
import { defineConfig } from 'vite'
import { BUILD_ASSETS_DIR, pageShell } from './shell/page-shell'

export default defineConfig({
  root: __dirname,
  base: '/',
  plugins: [
    vue(),
    pageShell({
      apiBase: process.env.CN_API_BASE ?? 'https://api.corvane.net/api',
      webBase: process.env.CN_WEB_BASE ?? 'https://corvane.net',
      routeShells: ['about', 'locations', 'profile'],
      dropFromOutput: ['make-media.sh'],
      routeScreens: {
        '': 'screens/SignInScreen.vue',
        about: 'screens/AboutScreen.vue',
        locations: 'screens/LocationsScreen.vue',
        profile: 'screens/ProfileScreen.vue',
      },
    }),
  ],
  // Every component is a script-setup one: Vue's options API need not ship.
  define: { __VUE_OPTIONS_API__: 'false' },
  build: {
    outDir: process.env.CN_UI_OUT_DIR ?? 'dist',
    emptyOutDir: true,
    assetsDir: BUILD_ASSETS_DIR.replace(/\//g, ''),
    // The host serves every file from memory; inlining small files saves nothing.
    assetsInlineLimit: 0,
    target: 'es2022',
    // Icon and helper chunks of a few hundred bytes cost a request each before
    // a screen can mount; rollup folds them into their importer where that is safe.
    rollupOptions: { output: { experimentalMinChunkSize: 20_000 } },
  },
})
