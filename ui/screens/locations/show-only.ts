/**
 * Shows only the tiles of `grid` whose data-id is in `ids`, by their display
 * alone. A long list keeps every tile; a keystroke then writes the display
 * of the tiles that change, with no render of the list.
 */
export function showOnly(grid: HTMLElement, ids: ReadonlySet<string>): void {
  for (const child of grid.children) {
    const tile = child as HTMLElement
    const display = ids.has(tile.dataset.id ?? '') ? '' : 'none'
    if (tile.style.display !== display) tile.style.display = display
  }
}
