#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Configures and builds the project into ./build (Ninja, all cores).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
