# Sourced by the window tests: look-ups of a top-level window by its title
# on the test's private display. xdotool walks the whole window tree, and a
# window that another client (WebKit's processes, GTK's own helpers) destroys
# during that walk ends it with an X error (BadWindow) that says nothing about
# the window asked for. Such a run is asked again; a walk that completes is
# the answer.

# Prints the ids of the visible windows titled exactly TITLE, one a line.
# Status 0 when there is at least one, 1 when there is none, 2 when xdotool
# kept failing.
visible_windows() {
  local title=$1 out status
  for _ in $(seq 1 100); do
    status=0
    out=$(xdotool search --onlyvisible --name "^$title\$" 2>&1) || status=$?
    case "$out" in *"X Error"*) continue ;; esac
    out=$(printf '%s\n' "$out" | grep -E '^[0-9]+$' || true)
    [ -n "$out" ] || return 1
    printf '%s\n' "$out"
    return 0
  done
  echo "xdotool search for '$title' failed 100 times in a row: $out (status $status)" >&2
  return 2
}

# The id of the first visible window titled exactly TITLE, or status 1.
visible_window() {
  local ids
  ids=$(visible_windows "$1") || return $?
  printf '%s\n' "$ids" | head -1
}

# "X Y" of the first visible window titled exactly TITLE.
window_position() {
  local title=$1 id out
  for _ in $(seq 1 100); do
    id=$(visible_window "$title") || return $?
    out=$(xdotool getwindowgeometry "$id" 2>&1) || true
    case "$out" in *"X Error"*) continue ;; esac
    printf '%s\n' "$out" | sed -n 's/.*Position: \([0-9]*\),\([0-9]*\).*/\1 \2/p' | head -1
    return 0
  done
  echo "xdotool getwindowgeometry for '$title' failed 100 times in a row: $out" >&2
  return 2
}
