#!/usr/bin/env bash
# Runs a command on an X server of its own (Xvfb on a free display number) and a private session
# bus, with HOME and the XDG folders in a throw-away directory. Used by the desktop shell's tests
# and benchmarks, so parallel jobs never share a display, a bus or an application instance.
set -euo pipefail

scratch="$(mktemp -d)"
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# Xvfb writes the display number it chose to the given descriptor once it is ready.
Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp -noreset >"$scratch/display" 2>"$scratch/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 200); do
  [ -s "$scratch/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$scratch/xvfb.log" >&2; exit 1; }
  sleep 0.05
done
export DISPLAY=":$(head -n1 "$scratch/display")"

mkdir -p -m 700 "$scratch/home" "$scratch/runtime"
export HOME="$scratch/home"
export XDG_DATA_HOME="$scratch/home/.local/share" XDG_CONFIG_HOME="$scratch/home/.config"
export XDG_CACHE_HOME="$scratch/home/.cache" XDG_RUNTIME_DIR="$scratch/runtime"
export NO_AT_BRIDGE=1
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"

set +e
dbus-run-session -- "$@"
status=$?
set -e
exit "$status"
