#!/usr/bin/env python3
"""Recognition of realistic screens against the tesseract program, in one run.

Renders the pages of pages.py with headless Chromium (light and dark, at scale 1 and 2), takes
each screen's true words from the page as laid out, and reads every screen with each reader
(build/bench/recognition/read_screens, several builds may be given) and with the tesseract program
(default settings and --psm 11, one OpenMP thread, as the project's other benches run it). Readers
take turns image by image, so the machine's load falls on all of them alike.

Scores: word recall and precision per screen (words are lower-cased runs of letters and digits,
counted as a multiset) and pooled per kind; time per image. Prints a table, the goals' checks,
and writes everything to <out>/results.json.

  bench/recognition/screens_bench.py --out /tmp/screens [--reader after=build/bench/recognition/read_screens]
                                     [--reader before=/path/to/read_screens] [--only NAME]

With --fixtures DIR (written by build/bench/recognition/write_fixture_screens: the import bench's
200 rendered screenshots and their words), the readers read those instead, and the words are
matched exactly and case-sensitively, as the import bench scores them; the program is left out.
"""

import argparse
import collections
import json
import os
import re
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import pages  # noqa: E402

CHROMIUM_FLAGS = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update", "--disable-sync",
                  "--hide-scrollbars"]


def chromium(args, user_data_dir):
    command = ["chromium", *CHROMIUM_FLAGS, f"--user-data-dir={user_data_dir}", *args]
    if os.geteuid() == 0:
        command.insert(1, "--no-sandbox")  # Chromium refuses to start its sandbox as root
    return subprocess.run(command, capture_output=True, text=True, timeout=120)


def render(out):
    """Writes every screen; returns [(screen name, kind, png path, true words)]."""
    screens = []
    with tempfile.TemporaryDirectory() as profile:
        for name in pages.PAGES:
            for theme in ("light", "dark"):
                kind, markup, _, width, height = pages.build(name, theme)
                html_path = out / f"{name}-{theme}.html"
                html_path.write_text(markup)
                dom = chromium(["--dump-dom", f"--window-size={width},{height}",
                                html_path.as_uri() + f"#truth={width}x{height}"], profile).stdout
                found = re.search(r'<pre id="truth">(.*?)</pre>', dom, re.S)
                if not found:
                    sys.exit(f"no true text for {html_path}")
                import html as html_module
                truth = html_module.unescape(found.group(1)).split("\n")
                (out / f"{name}-{theme}.truth.txt").write_text("\n".join(truth))
                for scale in (1, 2):
                    png = out / f"{name}-{theme}-x{scale}.png"
                    chromium([f"--screenshot={png}", f"--window-size={width},{height}",
                              f"--force-device-scale-factor={scale}", html_path.as_uri()], profile)
                    if not png.exists():
                        sys.exit(f"Chromium wrote no screenshot {png}")
                    screens.append((png.stem, kind, png, truth))
    return screens


def words(text):
    return re.findall(r"[a-z0-9]+", text.lower())


def score(truth, read):
    want, got = collections.Counter(words(" ".join(truth))), collections.Counter(words(read))
    matched = sum((want & got).values())
    return matched, sum(want.values()), sum(got.values())


class Reader:
    """A read_screens process, fed one path at a time."""

    def __init__(self, binary):
        self.process = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True, bufsize=1)

    def read(self, png):
        self.process.stdin.write(f"{png}\n")
        self.process.stdin.flush()
        answer = json.loads(self.process.stdout.readline())
        if "error" in answer:
            sys.exit(answer["error"])
        lines = [s["text"] for s in answer["segments"]]
        empty = sum(1 for s in lines if not s.strip())
        return "\n".join(lines), answer["ms"], empty

    def close(self):
        self.process.stdin.close()
        self.process.wait()


def tesseract(png, extra):
    start = time.monotonic()
    done = subprocess.run(["tesseract", str(png), "stdout", *extra], capture_output=True, text=True,
                          env=dict(os.environ, OMP_THREAD_LIMIT="1"), check=True)
    return done.stdout, (time.monotonic() - start) * 1000, 0


def read_fixtures(folder, readers):
    pngs = sorted(folder.glob("*.png"), key=lambda p: int(re.sub(r"\D", "", p.stem) or 0))
    for reader in readers.values():
        reader.read(pngs[0])
    totals = {name: collections.Counter() for name in readers}
    load_start = os.getloadavg()[0]
    for png in pngs:
        want = collections.Counter(png.with_suffix(".words").read_text().split())
        for name, reader in readers.items():
            text, ms, empty = reader.read(png)
            got = collections.Counter(text.split())
            t = totals[name]
            t["matched"] += sum((want & got).values())
            t["truth"] += sum(want.values())
            t["read"] += sum(got.values())
            t["ms"] += ms
            t["empty"] += empty
    for reader in readers.values():
        reader.close()
    print(f"{len(pngs)} screenshots, nproc {os.cpu_count()}, load average {load_start:.1f} at the "
          f"start, {os.getloadavg()[0]:.1f} at the end")
    for name, t in totals.items():
        print(f"{name:10s} recall {t['matched'] / t['truth']:.4f} precision {t['matched'] / t['read']:.4f} "
              f"{t['ms'] / len(pngs):6.0f} ms per image, empty lines {t['empty']}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", type=Path, default=Path(tempfile.gettempdir()) / "quorin-screens")
    parser.add_argument("--reader", action="append", default=[],
                        help="name=path of a read_screens binary (default: this build's)")
    parser.add_argument("--only", help="screens whose name contains this")
    parser.add_argument("--fixtures", type=Path, help="read the import bench's screenshots here")
    args = parser.parse_args()
    args.out.mkdir(parents=True, exist_ok=True)
    readers = {}
    for spec in args.reader or [f"quorin={HERE.parents[1] / 'build/bench/recognition/read_screens'}"]:
        name, _, path = spec.partition("=")
        readers[name] = Reader(path)

    if args.fixtures:
        return read_fixtures(args.fixtures, readers)
    screens = [s for s in render(args.out) if not args.only or args.only in s[0]]
    # The first image of a process makes its engines; that is not a screen's cost.
    for reader in readers.values():
        reader.read(screens[0][2])
    systems = [*readers, "tesseract", "tesseract --psm 11"]
    results = []
    load_start = os.getloadavg()[0]
    for name, kind, png, truth in screens:
        row = {"screen": name, "kind": kind}
        for system in systems:
            if system in readers:
                text, ms, empty = readers[system].read(png)
            else:
                text, ms, empty = tesseract(png, ["--psm", "11"] if "psm" in system else [])
            matched, want, got = score(truth, text)
            row[system] = dict(matched=matched, truth=want, read=got, ms=ms, empty_lines=empty,
                               recall=matched / max(want, 1), precision=matched / max(got, 1))
        results.append(row)
        print(f"{name:28s} " + "  ".join(
            f"{s}: {row[s]['recall']:.3f}/{row[s]['precision']:.3f} {row[s]['ms']:6.0f} ms"
            for s in systems), flush=True)
    for reader in readers.values():
        reader.close()
    load_end = os.getloadavg()[0]

    print(f"\nnproc {os.cpu_count()}, load average {load_start:.1f} at the start, {load_end:.1f} at the end")
    kinds = sorted({r["kind"] for r in results})
    print(f"\n{'kind':10s} " + " ".join(f"{s:>26s}" for s in systems) + "   (pooled recall / precision, ms per image)")
    for kind in kinds + ["all"]:
        rows = [r for r in results if kind in ("all", r["kind"])]
        cells = []
        for s in systems:
            m = sum(r[s]["matched"] for r in rows)
            cells.append(f"{m / sum(r[s]['truth'] for r in rows):.3f} / {m / max(sum(r[s]['read'] for r in rows), 1):.3f}"
                         f" {sum(r[s]['ms'] for r in rows) / len(rows):6.0f}")
        print(f"{kind:10s} " + " ".join(f"{c:>26s}" for c in cells))

    for reader in readers:
        print(f"\ngoals for {reader}:")
        failures = []
        for kind in kinds:
            rows = [r for r in results if r["kind"] == kind]
            pooled = {s: sum(r[s]["matched"] for r in rows) / sum(r[s]["truth"] for r in rows) for s in systems}
            if pooled[reader] < max(pooled["tesseract"], pooled["tesseract --psm 11"]):
                failures.append(f"{kind}: pooled recall {pooled[reader]:.3f} below "
                                f"{max(pooled['tesseract'], pooled['tesseract --psm 11']):.3f}")
        for r in results:
            if r[reader]["recall"] < r["tesseract"]["recall"] - 0.02:
                failures.append(f"{r['screen']}: recall {r[reader]['recall']:.3f} against {r['tesseract']['recall']:.3f}")
            if r[reader]["precision"] < r["tesseract"]["precision"] - 0.05:
                failures.append(f"{r['screen']}: precision {r[reader]['precision']:.3f} against {r['tesseract']['precision']:.3f}")
        ratio = sum(r[reader]["ms"] for r in results) / sum(r["tesseract"]["ms"] for r in results)
        print(f"  time {ratio:.2f} x the program's default; empty lines "
              f"{sum(r[reader]['empty_lines'] for r in results)}")
        print("  " + ("\n  ".join(failures) if failures else "every goal met"))
    (args.out / "results.json").write_text(json.dumps(
        dict(nproc=os.cpu_count(), load=[load_start, load_end], results=results), indent=1))


if __name__ == "__main__":
    main()
