#!/usr/bin/env bash
# Runs CTest in the given build directory (further arguments go to ctest) with a private, unlocked
# gnome-keyring on a private session bus, so the keychain tests reach a real Secret Service and
# never the user's own keyring. Without a session bus of its own it starts one.
set -euo pipefail
build_dir=${1:-build}
shift || true

if [ -z "${QUORIN_PRIVATE_BUS:-}" ]; then
  export QUORIN_PRIVATE_BUS=1
  exec dbus-run-session -- bash "$0" "$build_dir" "$@"
fi

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/runtime" "$scratch/data"
export XDG_RUNTIME_DIR="$scratch/runtime"

# gnome-keyring only creates an unlocked login keyring for a non-empty password. The keyring
# lives in the throw-away folder and dies with this bus.
printf 'quorin-test-keyring' |
  XDG_DATA_HOME="$scratch/data" gnome-keyring-daemon --unlock --components=secrets >/dev/null

# The daemon claims its bus name after it forks: wait for it before any test runs.
for _ in $(seq 1 100); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
      grep -q 'boolean true'; then
    break
  fi
  sleep 0.1
done

export QUORIN_KEYRING_TESTS=1
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" --timeout 600 "$@"
