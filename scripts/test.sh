#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: once as
# built for use (and packaged from that build), once under AddressSanitizer
# and UndefinedBehaviorSanitizer, and the fuzz target for a bounded number
# of inputs.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
jobs=$(nproc)

# Built as the package is (Debian's hardening flags, installed under /usr),
# so that the package comes from this build, not from a second one. Each
# target compiles as a few large units: the Qt headers are read far fewer
# times.
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_UNITY_BUILD=ON \
  -DCMAKE_CXX_FLAGS="$CPPFLAGS $CXXFLAGS" -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS"
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"
unset CPPFLAGS CXXFLAGS CFLAGS LDFLAGS FFLAGS FCFLAGS OBJCFLAGS OBJCXXFLAGS

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKAVLET_SANITIZE=ON -DKAVLET_BENCHMARKS=OFF -DCMAKE_UNITY_BUILD=ON
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs"

cmake -S tests/fuzz -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-fuzz -j"$jobs"
ctest --test-dir build-fuzz --output-on-failure

# The Debian package, made from the build above and checked.
scripts/package.sh build

echo "All tests passed."
