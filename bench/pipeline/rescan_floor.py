#!/usr/bin/env python3
"""The floor of a rescan of known files, as a script does the same work.

Usage: rescan_floor.py DATABASE LISTING

LISTING holds the files' paths separated by NUL bytes. For each file: one metadata read
(os.stat, following links) and one indexed lookup of its path on one kept SQLite connection.
Only that loop is timed, so neither the interpreter's start nor the opening of the connection
counts. Prints one line: the loop's seconds and the number of files found in the store.
"""

import os
import pathlib
import sqlite3
import sys
import time

LOOKUP = (
    "SELECT id FROM memory_objects WHERE deleted_at IS NULL AND source_kind = "
    "'watched_folder' AND local_path = ?1 LIMIT 1"
)


def main() -> int:
    if len(sys.argv) != 3:
        print("usage: rescan_floor.py DATABASE LISTING", file=sys.stderr)
        return 2
    database, listing = sys.argv[1], sys.argv[2]
    with open(listing, "rb") as names:
        paths = [os.fsdecode(name) for name in names.read().split(b"\0") if name]
    uri = pathlib.Path(os.path.abspath(database)).as_uri() + "?mode=rw"
    connection = sqlite3.connect(uri, uri=True)
    # Prepares the statement once; sqlite3 keeps it in its statement cache for the loop.
    connection.execute(LOOKUP, ("",)).fetchone()

    known = 0
    start = time.perf_counter()
    for path in paths:
        try:
            os.stat(path)
        except OSError:
            continue
        if connection.execute(LOOKUP, (path,)).fetchone() is not None:
            known += 1
    elapsed = time.perf_counter() - start

    connection.close()
    print(f"{elapsed:.9f} {known}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
