import { mkdir } from 'node:fs/promises'
import { join } from 'node:path'
import type { Page } from 'playwright-core'
import { screenshot, screenshotDir } from '../harness'

/** Saves what the window shows under the harness's folder, for a person to look at. */
export async function saveScreenshot(page: Page, name: string): Promise<void> {
  await mkdir(join(screenshotDir, 'screens'), { recursive: true })
  await page.evaluate(() => document.fonts.ready)
  // Let entering transitions finish so the picture shows the resting state.
  await page.waitForTimeout(450)
  await screenshot(page, `screens/${name}`)
}
