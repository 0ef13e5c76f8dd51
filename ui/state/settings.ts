import { ref } from 'vue'

const STORAGE_KEY = 'app_zoom'
export const DEFAULT_ZOOM = 1
/** The about screen's slider range; a stored value outside it is not trusted. */
export const ZOOM_MIN = 0.8
export const ZOOM_MAX = 1.3

/** parseFloat's rule: leading blanks skipped, longest decimal prefix, else NaN. */
export function parseZoom(value: string | number): number {
  return Number.parseFloat(String(value))
}

/** The scale a stored or entered value stands for: the default when it is no usable scale. */
export function usableZoom(value: string | number): number {
  const zoom = parseZoom(value)
  // A small tolerance: 0.8 + n × 0.05 is not always exact in binary.
  return zoom >= ZOOM_MIN - 1e-9 && zoom <= ZOOM_MAX + 1e-9 ? zoom : DEFAULT_ZOOM
}

function storage(): Storage | null {
  try {
    return window.localStorage ?? null
  } catch {
    return null
  }
}

// The interface scale of this page; both frames draw at it.
const appZoom = ref(DEFAULT_ZOOM)

export function useSettings() {
  function setZoom(value: string | number): void {
    const zoom = usableZoom(value)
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
    if (stored) appZoom.value = usableZoom(stored)
  }

  return { appZoom, setZoom, initSettings }
}
