#!/usr/bin/env bash
# Runs a command in a test session of its own, so that tests and benchmarks never touch the
# user's display, session bus, keyring or home, and parallel runs never share them: HOME and the
# XDG folders in a throw-away directory, an X server (Xvfb on a display it picks itself), one
# private session bus and, with --keyring, an unlocked throw-away gnome-keyring on that bus. The
# command is stopped after --time-limit seconds (default 3600).
#
#   scripts/test-session.sh [--keyring] [--time-limit SECONDS] [--] COMMAND [ARGS...]
#
# The test command runs the whole CTest suite through it once (scripts/test.sh); the desktop
# shell's tests run each case through it again, for a window, bus and home of the case's own.
# QUORIN_DESKTOP_TESTS and QUORIN_KEYRING_TESTS tell the tests that the display and the keychain
# are theirs to use.
set -euo pipefail

keyring=0
time_limit=3600
while [ $# -gt 0 ]; do
  case "$1" in
    --keyring) keyring=1; shift ;;
    --time-limit) time_limit=$2; shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done
if [ $# -eq 0 ]; then
  echo "usage: $0 [--keyring] [--time-limit SECONDS] [--] COMMAND [ARGS...]" >&2
  exit 2
fi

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
for _ in $(seq 1 600); do
  [ -s "$scratch/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$scratch/xvfb.log" >&2; exit 1; }
  sleep 0.05
done
if [ ! -s "$scratch/display" ]; then
  cat "$scratch/xvfb.log" >&2
  echo "Xvfb did not start" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$scratch/display")"

mkdir -p -m 700 "$scratch/home" "$scratch/runtime"
export HOME="$scratch/home"
export XDG_DATA_HOME="$scratch/home/.local/share" XDG_CONFIG_HOME="$scratch/home/.config"
export XDG_CACHE_HOME="$scratch/home/.cache" XDG_RUNTIME_DIR="$scratch/runtime"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
export NO_AT_BRIDGE=1 GDK_BACKEND=x11
export QUORIN_DESKTOP_TESTS=1
unset QUORIN_KEYRING_TESTS

# What runs on the private bus: the keyring when asked for, then the command.
on_the_bus='
set -euo pipefail
if [ "$1" = 1 ]; then
  # gnome-keyring only creates an unlocked login keyring for a non-empty password. The keyring
  # lives in the throw-away home and dies with this bus.
  printf "quorin-test-keyring" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  # The daemon claims its bus name after it forks: wait for it before any test runs.
  for _ in $(seq 1 300); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
        grep -q "boolean true"; then
      break
    fi
    sleep 0.1
  done
  export QUORIN_KEYRING_TESTS=1
fi
shift
exec "$@"
'

set +e
timeout --kill-after=30 "$time_limit" dbus-run-session -- bash -c "$on_the_bus" bash "$keyring" "$@"
status=$?
set -e
if [ "$status" -eq 124 ]; then echo "$0: stopped $1 after ${time_limit} s" >&2; fi
exit "$status"
