#!/usr/bin/env bash
# Sets up the machine, builds Quorin, registers it for quorin: links and opens its window.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
bash scripts/install-desktop-entry.sh
exec ./build/src/quorin "$@"
