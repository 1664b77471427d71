#!/usr/bin/env bash
# The long kill loop: the end-to-end kill test with many more kills (100 by default, or $1),
# on an already built tree (scripts/build.sh). Every kill is followed by the database checks; the
# end state must be every file ready, searchable and stored once. Prints the test's own timing.
set -euo pipefail
cd "$(dirname "$0")/../.."
kills="${1:-100}"
binary=build/tests/e2e/quorin_e2e_test
if [[ ! -x "$binary" ]]; then
  echo "build first: $binary is missing" >&2
  exit 1
fi
QUORIN_KILL_LOOP_KILLS="$kills" "$binary" \
  --gtest_filter='KillLoopE2e.IngestionKilledAtRandomMomentsLosesNothing' --gtest_brief=0
