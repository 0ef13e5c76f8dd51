# Sourced by the window tests: look-ups of a top-level window by its title
# on the test's private display. xdotool walks the whole window tree, and a
# window that another client (WebKit's processes, GTK's own helpers) destroys
# during that walk ends it with an X error (BadWindow) that says nothing about
# the window asked for. Such a run is asked again; a walk that completes is
# the answer.

# One walk: the ids of the visible windows titled exactly TITLE, one a line.
# Status 0 when there is at least one, 1 when there is none, 3 when the walk
# met an X error.
search_visible_once() {
  local out
  out=$(xdotool search --onlyvisible --name "^$1\$" 2>&1) || true
  case "$out" in *"X Error"*) return 3 ;; esac
  out=$(printf '%s\n' "$out" | grep -E '^[0-9]+$' || true)
  [ -n "$out" ] || return 1
  printf '%s\n' "$out"
}

# The same, asked again while walks meet X errors. Status 0 when there is at
# least one, 1 when there is none, 2 when xdotool kept failing.
visible_windows() {
  local status
  for _ in $(seq 1 100); do
    status=0
    search_visible_once "$1" || status=$?
    [ "$status" = 3 ] || return "$status"
  done
  echo "xdotool search for '$1' met an X error 100 times in a row" >&2
  return 2
}

# The id of the first visible window titled exactly TITLE, or status 1.
visible_window() {
  local ids
  ids=$(visible_windows "$1") || return $?
  printf '%s\n' "$ids" | head -1
}

# "X Y" of the first visible window titled exactly TITLE, or status 1 when
# there is none. The search and the geometry read are one try: either may
# meet the X error, and the window found may be gone by the read.
window_position() {
  local title=$1 ids status out=""
  for _ in $(seq 1 100); do
    status=0
    ids=$(search_visible_once "$title") || status=$?
    [ "$status" = 3 ] && continue
    [ "$status" = 0 ] || return 1
    out=$(xdotool getwindowgeometry "$(printf '%s\n' "$ids" | head -1)" 2>&1) || true
    case "$out" in *"X Error"*) continue ;; esac
    out=$(printf '%s\n' "$out" | sed -n 's/.*Position: \([0-9]*\),\([0-9]*\).*/\1 \2/p' | head -1)
    [ -n "$out" ] || continue
    printf '%s\n' "$out"
    return 0
  done
  echo "xdotool could not read the position of '$title' in 100 tries${out:+: $out}" >&2
  return 2
}
