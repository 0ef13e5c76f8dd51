import { ref, type Ref } from 'vue'

// Named values that live as long as the loaded page. A full page load starts
// them all again; nothing here is written to disk.
const registry = new Map<string, Ref<unknown>>()

/**
 * The live value under `key`. The first caller's `init` creates it; later
 * callers get the same value whatever initial value they name. Deeply
 * observable: changes to record fields and list elements show everywhere.
 */
export function useSharedState<T>(key: string, init: () => T): Ref<T> {
  let value = registry.get(key)
  if (!value) {
    value = ref(init()) as Ref<unknown>
    registry.set(key, value)
  }
  return value as Ref<T>
}

/** Forgets every value, as a page load would. For tests only. */
export function resetSharedStateForTests(): void {
  registry.clear()
}
