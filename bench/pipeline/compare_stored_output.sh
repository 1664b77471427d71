#!/usr/bin/env bash
# Whether this tree's build stores exactly what another commit's build stores for the same
# screenshots: each object's events, status, text, segments and search row.
#
#   compare_stored_output.sh BASE_COMMIT [COUNT] [BUILD_DIR]
#
# BASE_COMMIT is built in a temporary copy (git archive, with this tree's stored_output_dump.cpp
# added); BUILD_DIR (default build) is this tree's build. Both import COUNT screenshots (default
# 200) one after the other; the outputs are kept next to the copy and compared with diff. Exits 0
# when they are identical.
set -euo pipefail
base=$1
count=${2:-200}
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${3:-$root/build}
copy=${QUORIN_COMPARE_DIR:-/tmp/quorin-compare-$(git -C "$root" rev-parse --short "$base")}

if [ ! -x "$copy/build/bench/pipeline/stored_output_dump" ]; then
  mkdir -p "$copy"
  git -C "$root" archive "$base" | tar -x -C "$copy"
  cp "$root/bench/pipeline/stored_output_dump.cpp" "$copy/bench/pipeline/"
  if ! grep -q stored_output_dump "$copy/bench/pipeline/CMakeLists.txt"; then
    sed -n '/^# What an import stores/,$p' "$root/bench/pipeline/CMakeLists.txt" \
      >> "$copy/bench/pipeline/CMakeLists.txt"
  fi
  cmake -S "$copy" -B "$copy/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache >/dev/null
  cmake --build "$copy/build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-3}" \
    --target stored_output_dump quorin-ocr-layout >/dev/null
fi
cmake --build "$build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-3}" \
  --target stored_output_dump quorin-ocr-layout >/dev/null

"$copy/build/bench/pipeline/stored_output_dump" "$count" > "$copy/stored-base.txt"
"$build/bench/pipeline/stored_output_dump" "$count" > "$copy/stored-this.txt"
objects=$(grep -c '^== ' "$copy/stored-this.txt" || true)
segments=$(grep -c '^segment ' "$copy/stored-this.txt" || true)
if diff -q "$copy/stored-base.txt" "$copy/stored-this.txt" >/dev/null; then
  echo "identical: $objects objects, $segments segments ($copy/stored-base.txt, stored-this.txt)"
else
  diff "$copy/stored-base.txt" "$copy/stored-this.txt" | head -40
  echo "different ($copy/stored-base.txt, stored-this.txt)"
  exit 1
fi
