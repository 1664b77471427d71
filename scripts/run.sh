#!/usr/bin/env bash
# Sets up the machine, builds Quorin and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
exec ./build/quorin "$@"
