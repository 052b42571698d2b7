#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UBSan, and runs
# every test. Run as root (the system tests run inside a throw-away sandbox).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/setup.sh"
build="${TARVO_TEST_BUILD_DIR:-$top/build-test}"
jobs=$(nproc)
# Line tables are enough for sanitizer reports and keep the links of the big
# test programs short; the benchmarks are not part of a test run.
cmake -S "$top" -B "$build" -DTARVO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DTARVO_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs"
# The subsystems that start threads (the catalog looked up from several, the
# downloads, the command runners' logging threads, the status server, the
# web interface's installation thread and server) also run their unit tests
# under ThreadSanitizer; any report fails them.
tsan="${TARVO_TSAN_BUILD_DIR:-$build-tsan}"
tsan_tests="messages_tests common_tests fetch_tests reports_tests webui_tests driver_tests"
cmake -S "$top" -B "$tsan" -DTARVO_TSAN=ON -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DTARVO_BENCH=OFF >/dev/null
cmake --build "$tsan" -j "$jobs" --target $tsan_tests
for t in $tsan_tests; do
  echo "ThreadSanitizer: $t"
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    "$tsan/tests/$t" --gtest_filter='-*Sandboxed*' --gtest_brief=1
done

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build"
ctest --output-on-failure -j "$jobs" --timeout 900
