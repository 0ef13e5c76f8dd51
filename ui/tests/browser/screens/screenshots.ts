import { mkdirSync } from 'node:fs'
import { join, resolve } from 'node:path'
import type { Page } from 'playwright-core'

export const SCREENSHOT_DIR = process.env.CN_SCREENSHOT_DIR ?? resolve(__dirname, '../../../test-results/screenshots')

/** Saves what the window shows, for a person to look at. */
export async function saveScreenshot(page: Page, name: string): Promise<void> {
  mkdirSync(SCREENSHOT_DIR, { recursive: true })
  // Let transitions settle so the picture shows the resting state.
  await page.waitForTimeout(500)
  await page.screenshot({ path: join(SCREENSHOT_DIR, `${name}.png`) })
}
