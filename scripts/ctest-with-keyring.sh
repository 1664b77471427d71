#!/usr/bin/env bash
# Runs CTest in the given build directory with an unlocked gnome-keyring on this session bus.
set -euo pipefail
build_dir=${1:-build}
if command -v gnome-keyring-daemon >/dev/null 2>&1; then
  # A private keyring in a throw-away home, unlocked with an empty password.
  export XDG_DATA_HOME="$(mktemp -d)"
  printf '' | gnome-keyring-daemon --unlock --components=secrets >/dev/null
fi
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" --timeout 600
