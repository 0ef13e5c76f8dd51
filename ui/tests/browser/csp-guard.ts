// Loaded before every browser test file: a page that broke the content
// security policy fails the test that loaded it.
import { afterEach, expect } from 'vitest'
import { cspViolations } from './harness'

afterEach(() => {
  const seen = cspViolations.splice(0)
  expect(seen, 'content security policy violations').toEqual([])
})
