#!/usr/bin/env bash
# Runs the desktop integration tests (CTest label "desktop-integration": clipboard, file drag, share, menus
# and tray) on an X server of their own and a private session bus. The X server is picked free
# by Xvfb itself (-displayfd), so parallel runs never share a display.
#
# The tests share this one display's clipboard and pointer, so they run one at a time.
set -euo pipefail
build_dir=${1:-build}

if [ -z "${QUORIN_DESKTOP_BUS:-}" ]; then
  export QUORIN_DESKTOP_BUS=1
  exec dbus-run-session -- bash "$0" "$build_dir"
fi

scratch="$(mktemp -d)"
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 200); do
  [ -s "$scratch/display" ] && break
  sleep 0.05
done
if [ ! -s "$scratch/display" ]; then
  cat "$scratch/xvfb.log" >&2
  echo "Xvfb did not start" >&2
  exit 1
fi

mkdir -m 700 "$scratch/runtime"
export DISPLAY=":$(head -n1 "$scratch/display")"
export XDG_RUNTIME_DIR="$scratch/runtime"
export XDG_CACHE_HOME="$scratch/cache"
export NO_AT_BRIDGE=1
export GDK_BACKEND=x11
export QUORIN_DESKTOP_TESTS=1
ctest --test-dir "$build_dir" -L desktop-integration -j1 --output-on-failure --timeout 300
