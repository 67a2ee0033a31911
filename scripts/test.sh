#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: once as
# built for use (and packaged from that build), once under AddressSanitizer
# and UndefinedBehaviorSanitizer, and the fuzz target for a bounded number
# of inputs.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
jobs=$(nproc)
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

# Each target compiles as a few large units, with the common Qt headers
# read once for the whole build: the headers are most of the compiling.
fast=(-DCMAKE_UNITY_BUILD=ON -DKAVLET_PRECOMPILED_HEADERS=ON)

# Built as the package is (Debian's hardening flags, installed under /usr),
# so that the package comes from this build, not from a second one.
(
  eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr "${fast[@]}" \
    -DCMAKE_CXX_FLAGS="$CPPFLAGS $CXXFLAGS" -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS"
)
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKAVLET_SANITIZE=ON -DKAVLET_BENCHMARKS=OFF "${fast[@]}"
cmake -S tests/fuzz -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo

# Says how a step ended that ran beside another, with what it printed.
finish() {
  local pid=$1 log=$2
  if wait "$pid"; then
    cat "$log"
  else
    cat "$log"
    echo "FAILED: $(head -1 "$log")" >&2
    exit 1
  fi
}

cmake --build build -j"$jobs"
# The suites wait on the line and the broker far more than they compute:
# they run while the sanitizer build compiles, as on any busy machine.
(echo "ctest build"; ctest --test-dir build --output-on-failure -j"$jobs") >"$logs/build" 2>&1 &
tests=$!
cmake --build build-asan -j"$jobs"
finish $tests "$logs/build"

# The fuzz target and the Debian package (made from the build above and
# checked) beside the sanitizer suites.
(
  echo "fuzz target and package"
  cmake --build build-fuzz -j"$jobs"
  ctest --test-dir build-fuzz --output-on-failure
  scripts/package.sh build
) >"$logs/other" 2>&1 &
other=$!
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs"
finish $other "$logs/other"

echo "All tests passed."
