#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the C++ tests
# (CTest, on Qt's offscreen platform), the Perl decoder tests (prove), and the
# C++ tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
# SANITIZE=0 skips the sanitized run; FUZZ=1 also fuzzes the summary reader
# for FUZZ_SECONDS (default 60).
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps test
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)
failed=()

echo "== C++ tests"
scripts/build build
(cd build && ctest --output-on-failure -j"$jobs") || failed+=(ctest)
# CTest shows only failing tests' output: say here which checks could not run.
grep -h -o -E '(real listings not found|PostgreSQL not available): [0-9]+ checks? not run.*' \
  build/Testing/Temporary/LastTest.log 2>/dev/null | sort -u || true

echo "== Perl decoder tests"
prove -r -j"$jobs" decoders/t || failed+=(prove)

if [ "${SANITIZE:-1}" = 1 ]; then
  echo "== C++ tests with AddressSanitizer and UndefinedBehaviorSanitizer"
  scripts/build build-asan -DTOLVANE_SANITIZE=ON
  suppressions="$PWD/scripts/lsan.supp"
  (cd build-asan && ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions="$suppressions" \
     UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j"$jobs") || failed+=(sanitized ctest)
fi

if [ "${FUZZ:-0}" = 1 ]; then
  echo "== Fuzzing the summary reader for ${FUZZ_SECONDS:-60} s"
  scripts/build build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DTOLVANE_FUZZ=ON
  corpus=$(mktemp -d)
  build-fuzz/decoding/fuzz/summary_fuzz -max_total_time="${FUZZ_SECONDS:-60}" -timeout=10 -max_len=65536 \
    -dict=decoding/fuzz/summary.dict "$corpus" decoding/fuzz/corpus || failed+=(fuzz)
  rm -rf "$corpus"
fi

if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "All tests passed."
