#!/usr/bin/python3
"""The workbook layer beside openpyxl on a 100,000-row x 20-column workbook.

usage: xlsx_bench.py --bench PATH [--rows 100000] [--workdir DIR] [--repeat N] [--no-peer]

Makes (once) big.xlsx with ../shared/peer/gen.py (header + R rows x 20 columns of numbers, shared
strings and dates; one picture for row 2), then runs side by side, each under GNU time:
  - xlsx_bench (the product's steps of local insertion: ensure_column_width, the sequence value
    of every row, the picture codec, place_image_in_cell, save): load + widen column B + read
    column A of every row + decode the picture and write it as PNG + place it at B2 + save;
  - peer.py local-insert (openpyxl + Pillow): the same work as an ordinary openpyxl user writes it.
Both get the same picture file (1.jpg of the generated pictures), and both workbooks must anchor
the same picture at the same place (placements.py); a run where they differ fails.
Prints wall time, CPU time (user + system) and peak memory (maximum resident set) of each, and
the ratios. Wall times depend on what else the machine runs (the load average is printed); CPU
times do much less.
"""
import argparse
import os
import re
import subprocess
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import placements  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
# ../shared/peer beside the checkout (a worktree one level deeper finds it one level up).
PEER_DIR = next((d for d in (os.path.normpath(os.path.join(HERE, *[".."] * k, "shared", "peer")) for k in (2, 3))
                 if os.path.isdir(d)), os.path.normpath(os.path.join(HERE, "..", "..", "shared", "peer")))
PY = "/usr/bin/python3"


def generate(workdir, rows):
    book = os.path.join(workdir, "big.xlsx")
    pics = os.path.join(workdir, "big_pics")
    stamp = os.path.join(workdir, "rows.txt")
    if not (os.path.isfile(book) and os.path.isfile(stamp) and open(stamp).read() == str(rows)):
        subprocess.run([PY, os.path.join(PEER_DIR, "gen.py"), "big", workdir, "--rows", str(rows)], check=True)
        with open(stamp, "w") as f:
            f.write(str(rows))
    picture = os.path.join(pics, "1.jpg")
    return book, pics, picture


def timed(cmd, log_path):
    """Runs cmd under GNU time; returns (exit code, wall s, CPU s, peak RSS in MB, output)."""
    with open(log_path, "w") as log:
        p = subprocess.run(["/usr/bin/time", "-f", "@@time %e %U %S %M"] + cmd, stdout=log, stderr=subprocess.STDOUT)
    text = open(log_path, encoding="utf-8", errors="replace").read()
    m = re.findall(r"@@time ([0-9.]+) ([0-9.]+) ([0-9.]+) ([0-9]+)", text)
    if not m:
        return p.returncode, float("nan"), float("nan"), 0.0, text
    wall, user, sys_, kb = m[-1]
    return p.returncode, float(wall), float(user) + float(sys_), int(kb) / 1024.0, text


def anchors(path):
    """Pictures in the drawings, whatever prefix the writer gave them."""
    with zipfile.ZipFile(path) as z:
        return sum(len(re.findall(rb"<(?:[A-Za-z0-9]+:)?pic[ >]", z.read(n))) for n in z.namelist()
                   if n.startswith("xl/drawings/drawing") and n.endswith(".xml"))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bench", required=True)
    ap.add_argument("--rows", type=int, default=100000)
    ap.add_argument("--workdir", default="/tmp/tabrova-bench-xlsx")
    ap.add_argument("--repeat", type=int, default=1)
    ap.add_argument("--no-peer", action="store_true")
    a = ap.parse_args()
    os.makedirs(a.workdir, exist_ok=True)
    book, pics, picture = generate(a.workdir, a.rows)

    results = []
    for k in range(a.repeat):
        ours = os.path.join(a.workdir, "out_layer.xlsx")
        rc, wall, cpu, mb, text = timed([a.bench, book, picture, ours], os.path.join(a.workdir, "layer.log"))
        steps = text.strip().splitlines()[0] if rc == 0 and text.strip() else text.strip()[-300:]
        results.append(("layer (xlsx_bench)", rc, wall, cpu, mb, anchors(ours) if rc == 0 else 0, steps))
        if not a.no_peer:
            theirs = os.path.join(a.workdir, "out_peer.xlsx")
            rc, wall, cpu, mb, text = timed(
                [PY, os.path.join(PEER_DIR, "peer.py"), "local-insert", "--image-dir", pics, "--insert-col", "B",
                 "--seq-col", "A", "--width", "100", "--height", "80", "--save-path", theirs, book],
                os.path.join(a.workdir, "peer.log"))
            results.append(("openpyxl (peer.py)", rc, wall, cpu, mb, anchors(theirs) if rc == 0 else 0, ""))

    print("load + widen + one picture + save of %s (%d rows x 20 columns, %.1f MB; %d cores, load average %.1f)"
          % (os.path.basename(book), a.rows, os.path.getsize(book) / 1e6, os.cpu_count(), os.getloadavg()[0]))
    print("%-20s %4s %9s %9s %10s %8s" % ("program", "exit", "wall s", "CPU s", "peak MB", "anchors"))
    for name, rc, wall, cpu, mb, n, steps in results:
        print("%-20s %4d %9.2f %9.2f %10.1f %8d" % (name, rc, wall, cpu, mb, n))
        if steps:
            print("    " + steps)
    layer = [r for r in results if r[0].startswith("layer") and r[1] == 0]
    peer = [r for r in results if r[0].startswith("openpyxl") and r[1] == 0]
    if layer and peer:
        best = lambda rs, i: min(r[i] for r in rs)
        print("openpyxl / layer: %.1fx wall, %.1fx CPU, peak memory %.1fx (layer %.0f MB = %.2f of openpyxl's)" % (
            best(peer, 2) / best(layer, 2), best(peer, 3) / best(layer, 3), best(peer, 4) / best(layer, 4),
            best(layer, 4), best(layer, 4) / best(peer, 4)))
    same = True
    if layer and peer:
        diffs = placements.compare(os.path.join(a.workdir, "out_layer.xlsx"), os.path.join(a.workdir, "out_peer.xlsx"))
        same = not diffs
        print("same picture at the same anchor as openpyxl: %s" % ("yes" if same else "NO"))
        for d in diffs:
            print("    " + d)
    return 0 if layer and same else 1


if __name__ == "__main__":
    sys.exit(main())
