import type { RouteLocationNormalizedLoaded, RouteRecordRaw } from 'vue-router'

export type FrameName = 'default' | 'blank'

declare module 'vue-router' {
  interface RouteMeta {
    frame?: FrameName
  }
}

export const NOT_FOUND_ROUTE = 'not-found'

export const routes: RouteRecordRaw[] = [
  { path: '/', name: 'index', component: () => import('../screens/SignInScreen.vue'), meta: { frame: 'blank' } },
  { path: '/locations', name: 'locations', component: () => import('../screens/LocationsScreen.vue') },
  { path: '/profile', name: 'profile', component: () => import('../screens/ProfileScreen.vue') },
  { path: '/about', name: 'about', component: () => import('../screens/AboutScreen.vue') },
  // Shown by the app as the not-found page instead of a frame and screen.
  { path: '/:pathMatch(.*)*', name: NOT_FOUND_ROUTE, component: { render: () => null } },
]

/** A route that names no frame gets the default one. */
export function frameOf(route: RouteLocationNormalizedLoaded): FrameName {
  return route.meta.frame ?? 'default'
}
