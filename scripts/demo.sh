#!/usr/bin/env bash
# Installs what is missing, builds, and starts the module simulator with its
# inputs changing on their own. Press a-d to toggle inputs, q to quit.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"

mkdir -p .demo
exec build/tools/kavlet-sim --auto 1500 --trace --link .demo/kavlet-sim-device
