#!/usr/bin/env bash
# Runs every test: installs what is missing, builds, and runs ctest on the
# main build (with the benchmarks once each), the ASan+UBSan build, the
# ThreadSanitizer build of the runtime tests, the libFuzzer build replaying
# the seed corpora, and the Windows build under Wine. Each phase ends with
# a line "== phase NAME: N s"; a summary of them closes the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/env.sh"

jobs=$(nproc)
status=0
summary=()

# phase NAME FUNCTION: runs one phase, times it, and records a failure
# without stopping the later phases.
phase() {
  local name=$1 start=$SECONDS rc=0
  echo "== phase $name"
  "$2" || rc=$?
  local line="== phase $name: $((SECONDS - start)) s$([ $rc -eq 0 ] || echo " (failed, exit $rc)")"
  echo "$line"
  summary+=("$line")
  [ $rc -eq 0 ] || status=1
}

setup() { "$root/scripts/setup.sh"; }

main_build() {
  cmake -S "$root" -B "$root/build" -G Ninja \
    -DCN_API_BASE=http://127.0.0.1:8787/api -DCN_WEB_BASE=http://127.0.0.1:8787/ \
    -DCN_AUTOMATION=ON -DCN_XRAY_PATH="$CN_XRAY_BIN" &&
  cmake --build "$root/build" -j "$jobs"
}

main_tests() {
  local rc=0
  cmake -DBUILD_DIR="$root/build" -P "$root/cmake/check-test-labels.cmake" || rc=1
  (cd "$root/build" && ctest --output-on-failure -j "$jobs" --timeout 600 -LE bench) || rc=1
  return $rc
}

# Each benchmark once with a tiny amount of work: it runs and prints its figure.
bench_smoke() { (cd "$root/build" && ctest --output-on-failure -L bench --timeout 600); }

# The pure logic and the tunnel tests under ASan+UBSan; the build leaves out
# the window, the UI, the service and the benchmarks, and runs every test it
# builds.
asan() {
  cmake -S "$root" -B "$root/build-asan" -G Ninja -DCN_SANITIZE=ON \
    -DCN_WITH_HOST=OFF -DCN_WITH_UI=OFF -DCN_WITH_SERVICE=OFF -DCN_WITH_BENCH=OFF -DCN_WITH_E2E=OFF \
    -DCN_XRAY_PATH="$CN_XRAY_BIN" &&
  cmake --build "$root/build-asan" -j "$jobs" &&
  (cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --output-on-failure -j "$jobs" --timeout 600)
}

# The async mutex, the runtime and the blocking-call tests under
# ThreadSanitizer: only that test program is built.
tsan() {
  cmake -S "$root" -B "$root/build-tsan" -G Ninja -DCN_SANITIZE=thread \
    -DCN_WITH_HOST=OFF -DCN_WITH_UI=OFF -DCN_WITH_SERVICE=OFF -DCN_WITH_BENCH=OFF -DCN_WITH_E2E=OFF &&
  cmake --build "$root/build-tsan" -j "$jobs" --target tunnel_pure_test &&
  # Without address randomisation: GCC 12's TSan cannot map its shadow
  # memory on kernels with more random mmap bits.
  (cd "$root/build-tsan" && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    setarch "$(uname -m)" -R ctest --output-on-failure --timeout 600 -R '^tunnel_pure_test$')
}

# The libFuzzer targets built with clang, each replaying its seed corpus.
fuzz() {
  CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-fuzz" -G Ninja -DCN_WITH_FUZZ=ON \
    -DCN_WITH_HOST=OFF -DCN_WITH_UI=OFF -DCN_WITH_SERVICE=ON -DCN_WITH_BENCH=OFF -DCN_WITH_E2E=OFF &&
  cmake --build "$root/build-fuzz" -j "$jobs" --target cn_fuzzers &&
  (cd "$root/build-fuzz" && ctest --output-on-failure -L fuzz --timeout 600)
}

windows() { "$root/scripts/test-windows.sh"; }

run_start=$SECONDS
phase setup setup
[ $status -eq 0 ] || exit 1
phase main-build main_build
phase main-tests main_tests
phase bench-smoke bench_smoke
phase asan asan
phase tsan tsan
phase fuzz fuzz
if [ -x "$root/scripts/test-windows.sh" ]; then
  phase windows windows
fi

echo "== phases (load average $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores):"
printf '%s\n' "${summary[@]}"
echo "== whole run: $((SECONDS - run_start)) s"
exit $status
