#!/usr/bin/env bash
# Sets up the machine, builds everything and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
# The keychain tests talk to a real Secret Service: run the suite on a private session bus.
dbus-run-session -- bash scripts/ctest-with-keyring.sh build
