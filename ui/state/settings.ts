import { useSharedState } from './shared'

const STORAGE_KEY = 'app_zoom'

/** parseFloat's rule: leading blanks skipped, longest decimal prefix, else NaN. */
export function parseZoom(value: string | number): number {
  return Number.parseFloat(String(value))
}

function storage(): Storage | null {
  try {
    return window.localStorage ?? null
  } catch {
    return null
  }
}

export function useSettings() {
  const appZoom = useSharedState<number>(STORAGE_KEY, () => 1)

  function setZoom(value: string | number): void {
    const zoom = parseZoom(value)
    appZoom.value = zoom
    try {
      storage()?.setItem(STORAGE_KEY, String(zoom))
    } catch {
      // storage full or refused: the scale still applies to this page
    }
  }

  function initSettings(): void {
    let stored: string | null = null
    try {
      stored = storage()?.getItem(STORAGE_KEY) ?? null
    } catch {
      stored = null
    }
    if (stored) appZoom.value = parseZoom(stored)
  }

  return { appZoom, setZoom, initSettings }
}
