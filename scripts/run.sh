#!/usr/bin/env bash
# Sets up the machine, builds Quorin, installs it where its updater can update it
# (scripts/install-local.sh, docs/updates.md), registers it for quorin: links and opens its window.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
program=$(bash scripts/install-local.sh build)
bash scripts/install-desktop-entry.sh "$program"
exec "$program" "$@"
