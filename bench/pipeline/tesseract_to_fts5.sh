#!/usr/bin/env bash
# What a power user scripts instead of Quorin: the tesseract program over every PNG of a folder,
# JOBS at a time, its text fed into an SQLite FTS5 table that can then be searched.
#
#   tesseract_to_fts5.sh FOLDER DATABASE [JOBS]
#
# The table is shots(path, body). Each tesseract process runs one OpenMP thread, as parallel
# processes should: the program's default team of one thread per core is no faster on one image
# here and, with the cores shared, waits for preempted team threads at every region (minutes per
# image on a loaded machine).
set -euo pipefail
export OMP_THREAD_LIMIT=1
folder=$1
database=$2
jobs=${3:-8}
texts=$(mktemp -d)
trap 'rm -rf "$texts"' EXIT

find "$folder" -maxdepth 1 -name '*.png' -print0 |
  xargs -0 -P "$jobs" -I{} sh -c 'tesseract "$1" "$2/$(basename "$1")" >/dev/null 2>&1' _ {} "$texts"

{
  echo "CREATE VIRTUAL TABLE IF NOT EXISTS shots USING fts5(path, body);"
  echo "BEGIN;"
  for text in "$texts"/*.txt; do
    [ -e "$text" ] || continue
    name=$(basename "$text" .txt)
    printf "INSERT INTO shots(path, body) VALUES ('%s', CAST(readfile('%s') AS TEXT));\n" \
      "${name//\'/\'\'}" "${text//\'/\'\'}"
  done
  echo "COMMIT;"
} | sqlite3 "$database"
