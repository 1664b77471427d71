#!/usr/bin/env bash
# Fails when a file of one folder includes a header of a folder listed after it in
# QUORIN_FOLDERS (CMakeLists.txt): dependencies point one way, down that list.
# An include "P/name.h" belongs to the listed folder named P (src/P, tests/P), else to the
# listed folder that holds P/, include/P/ or src/P/ (config's quorin/, the bridge's further/).
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t folders < <(sed -n '/^set(QUORIN_FOLDERS/,/^)/{/^set(/d;/^)/d;s/^[[:space:]]*//;/^$/d;p}' \
  CMakeLists.txt)
declare -A position=()
for i in "${!folders[@]}"; do position[${folders[$i]}]=$i; done

# Sets owner to the folder an include prefix belongs to, or to nothing.
declare -A owner_of_prefix=()
find_owner() {
  local prefix="$1" folder
  if [[ -v owner_of_prefix[$prefix] ]]; then owner="${owner_of_prefix[$prefix]}"; return; fi
  owner=""
  for folder in "${folders[@]}"; do
    if [[ "${folder##*/}" == "$prefix" ]]; then owner="$folder"; break; fi
  done
  if [[ -z "$owner" ]]; then
    for folder in "${folders[@]}"; do
      [[ -v position[$folder/$prefix] ]] && continue  # a listed folder of its own
      if [[ -d "$folder/$prefix" || -d "$folder/include/$prefix" || -d "$folder/src/$prefix" ]]; then
        owner="$folder"
        break
      fi
    done
  fi
  owner_of_prefix[$prefix]="$owner"
}

status=0
include_pattern='^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^/"]+)/'
while IFS=: read -r file line text; do
  # The file belongs to the longest listed folder that holds it.
  from=""
  dir="${file%/*}"
  while [[ "$dir" == */* || -v position[$dir] ]]; do
    if [[ -v position[$dir] ]]; then from="$dir"; break; fi
    [[ "$dir" == */* ]] || break
    dir="${dir%/*}"
  done
  [[ -n "$from" && "$text" =~ $include_pattern ]] || continue
  find_owner "${BASH_REMATCH[1]}"
  [[ -n "$owner" ]] || continue
  if (( position[$owner] > position[$from] )); then
    echo "$file:$line: $from includes a header of $owner, which comes after it in QUORIN_FOLDERS"
    status=1
  fi
done < <(for folder in "${folders[@]}"; do [[ -d "$folder" ]] && echo "$folder"; done |
         sort -u | xargs grep -rnE "${include_pattern%(*}[^/\"]+/" \
           --include='*.h' --include='*.hpp' --include='*.c' --include='*.cc' --include='*.cpp' \
           --include='*.in' | sort -u)
exit "$status"
