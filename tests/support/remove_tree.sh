# Sourced by the tests and benches that run the real window. WebKit's helper
# processes outlive the host by a moment and may still be writing their caches
# into the private home when the script ends; removing the folder under them
# fails with "Directory not empty". Retry for up to 10 s, then report what is
# left.
remove_tree() {
  local dir=$1
  for _ in $(seq 1 100); do
    rm -rf "$dir" 2>/dev/null && return 0
    sleep 0.1
  done
  rm -rf "$dir"
}
