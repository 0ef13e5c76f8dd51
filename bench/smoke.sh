#!/usr/bin/env bash
# Runs one benchmark as a smoke test: it must exit 0 and print its figure.
# usage: bench/smoke.sh FIGURE_REGEX COMMAND [ARGS...]
set -uo pipefail
figure=$1; shift
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$@" 2>&1 | tee "$out"
status=${PIPESTATUS[0]}
if [ "$status" -ne 0 ]; then
  echo "bench smoke: $1 exited with status $status" >&2
  exit 1
fi
if ! grep -Eq -- "$figure" "$out"; then
  echo "bench smoke: $1 printed no line matching: $figure" >&2
  exit 1
fi
