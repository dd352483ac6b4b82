#!/usr/bin/python3
"""Local picture insertion with each picture in its cell, side by side with pictures over the cells.

usage: placement_bench.py --cli PATH [--n 2000] [--workdir DIR] [--placements over-cell,in-cell]

Makes (once) N rows + N photo-like 640x480 JPEGs with ../shared/peer/gen.py (the inputs of
local_insert_bench.py), then runs `tabrova-cli local-insert --placement P` on them for each
placement P, one after the other, with the same settings, and prints for each: wall time, CPU time
(user + system, all threads), peak memory (maximum resident set), the saved workbook's size, and
the pictures it holds as that placement writes them (anchors in the drawings, cells pointing to
rich values, DISPIMG cells). Every run must place all N pictures. The goal: in-cell at most 1.1x
the time and the memory of over-cell; the ratios of each placement to the first are printed.
"""
import argparse
import os
import re
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from local_insert_bench import generate, timed  # noqa: E402

PLACEMENTS = ("over-cell", "move-and-size", "in-cell", "wps-in-cell")


def pictures(path):
    """The pictures of the saved workbook by how they are held: one-cell and two-cell anchors,
    cells with a vm attribute (Excel's in-cell pictures), DISPIMG cells (WPS Office's)."""
    counts = {"oneCell": 0, "twoCell": 0, "vm": 0, "DISPIMG": 0}
    with zipfile.ZipFile(path) as z:
        for name in z.namelist():
            if name.startswith("xl/drawings/drawing") and name.endswith(".xml"):
                text = z.read(name)
                counts["oneCell"] += text.count(b"<xdr:oneCellAnchor")
                counts["twoCell"] += text.count(b"<xdr:twoCellAnchor")
            elif name.startswith("xl/worksheets/sheet") and name.endswith(".xml"):
                text = z.read(name)
                counts["vm"] += len(re.findall(rb"<c [^>]*\bvm=\"", text))
                counts["DISPIMG"] += text.count(b"<f>_xlfn.DISPIMG(")
    return counts


EXPECTED_KIND = {"over-cell": "oneCell", "move-and-size": "twoCell", "in-cell": "vm", "wps-in-cell": "DISPIMG"}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--n", type=int, default=2000)
    ap.add_argument("--workdir", default="/tmp/tabrova-bench-placement")
    ap.add_argument("--placements", default="over-cell,in-cell",
                    help="comma-separated, the first is the yardstick (%s)" % ", ".join(PLACEMENTS))
    a = ap.parse_args()
    placements = [p for p in a.placements.split(",") if p]
    unknown = [p for p in placements if p not in PLACEMENTS]
    if unknown or not placements:
        ap.error("unknown placement: %s" % ", ".join(unknown))

    os.makedirs(a.workdir, exist_ok=True)
    book, pics = generate(a.workdir, a.n)
    args = ["local-insert", "--image-dir", pics, "--insert-col", "B", "--seq-col", "A",
            "--width", "100", "--height", "80"]

    rows = []
    for placement in placements:
        out = os.path.join(a.workdir, "out_%s.xlsx" % placement)
        rc, wall, cpu, mb = timed([a.cli] + args + ["--placement", placement, "--save-path", out, book],
                                  os.path.join(a.workdir, "%s.log" % placement))
        held = pictures(out) if rc == 0 else {}
        size = os.path.getsize(out) / 1e6 if rc == 0 else 0.0
        rows.append((placement, rc, wall, cpu, mb, size, held))

    print("local-insert of %d pictures 640x480 into %d rows (%d cores, load average %.1f)" % (
        a.n, a.n, os.cpu_count(), os.getloadavg()[0]))
    print("%-14s %4s %9s %9s %10s %10s %8s %8s %8s %8s" % (
        "placement", "exit", "wall s", "CPU s", "peak MB", "book MB", "oneCell", "twoCell", "vm", "DISPIMG"))
    ok = True
    for placement, rc, wall, cpu, mb, size, held in rows:
        print("%-14s %4d %9.2f %9.2f %10.1f %10.1f %8d %8d %8d %8d" % (
            placement, rc, wall, cpu, mb, size, held.get("oneCell", 0), held.get("twoCell", 0),
            held.get("vm", 0), held.get("DISPIMG", 0)))
        if rc != 0 or held.get(EXPECTED_KIND[placement], 0) != a.n:
            print("    %s did not place all %d pictures as asked" % (placement, a.n))
            ok = False
    base = rows[0]
    for placement, rc, wall, cpu, mb, size, held in rows[1:]:
        if rc == 0 and base[1] == 0:
            print("%s / %s: %.2fx wall, %.2fx CPU, %.2fx peak memory (goal for in-cell: at most 1.1x)" % (
                placement, base[0], wall / max(base[2], 1e-9), cpu / max(base[3], 1e-9),
                mb / max(base[4], 1e-9)))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
