#!/usr/bin/env bash
# Configures and builds everything into build/. CMAKE_BUILD_PARALLEL_LEVEL, when set, is the
# number of compile jobs (CMake's own variable); otherwise every core builds.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build build -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
