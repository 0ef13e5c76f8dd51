#!/usr/bin/env bash
# Fails when two parts of the service depend on each other: a part is a
# header with its source file (x.h + x.cpp), and "x uses y" when either file
# includes y.h. tsort names the parts of every loop it finds.
set -euo pipefail
dir=${1:?usage: include_loops.sh SERVICE_DIR}
edges=$(mktemp)
trap 'rm -f "$edges"' EXIT
for file in "$dir"/*.h "$dir"/*.cpp; do
  part=$(basename "${file%.*}")
  echo "$part $part" >>"$edges"
  sed -n 's/^#include "\([A-Za-z0-9_]*\)\.h".*/\1/p' "$file" | while read -r used; do
    if [[ -f "$dir/$used.h" && "$used" != "$part" ]]; then echo "$used $part" >>"$edges"; fi
  done
done
if ! tsort "$edges" >/dev/null 2>"$edges.err"; then
  sed 's/^tsort: //' "$edges.err" >&2
  rm -f "$edges.err"
  echo "include loop among the service's files (see above)" >&2
  exit 1
fi
rm -f "$edges.err"
echo "no include loops in $dir"
