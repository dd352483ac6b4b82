#!/usr/bin/python3
"""The rows of 图片整理 (tidy), tabrova beside the openpyxl + Pillow peer, each under GNU time.

usage: tidy_bench.py --cli PATH [--n 2000] [--workdir DIR] [--no-peer] [--only ROW,...]

Makes (once) the workbook local insertion writes by default from N photo-like 640x480 JPEGs
(../shared/peer/gen.py local, then tabrova-cli local-insert at 100x80: full-size PNGs shown at
100x80), then runs, one program at a time:
  compress   tabrova-cli tidy --compress on it, beside tabrova-cli image-export of the same
             workbook (as PNG files, the default) and beside peer_tidy.py compress (openpyxl +
             Pillow: every picture shrunk to twice its extent, JPEG q85, the workbook saved);
             goals: tidy at most 1.5x the time of the export, the workbook at most 1/20 of its
             size, the peak memory within the picture budget (512 MiB, or a quarter of the
             memory) beside what the workbook itself takes;
  in-cell    tabrova-cli tidy --placement in-cell on the compressed workbook: N floating
             pictures into their cells; goal: under 1 s.
and prints one line each: wall time, CPU time (user + system, all threads), peak memory (maximum
resident set) and the output's size, with the ratios the goals name. Every run must succeed and do
the whole job (every picture compressed: as many media as pictures, none larger than twice its
extent; every picture in its cell); a row where it does not is marked and the script fails.
--only takes row names: compress, in-cell (in-cell needs the compressed workbook, made by
compress or left by an earlier run). --n 50 tries the script out in seconds.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import compress_bench  # noqa: E402
import local_insert_bench  # noqa: E402
import placement_bench  # noqa: E402
from local_insert_bench import PY, timed  # noqa: E402

PEER_TIDY = os.path.join(HERE, "peer_tidy.py")
INSERT_ARGS = ["--insert-col", "B", "--seq-col", "A", "--width", "100", "--height", "80"]
SHOWN = (100, 80)


def generate(cli, workdir, n):
    """The workbook of N full-size PNGs shown at 100x80, as local insertion writes it by default."""
    book = os.path.join(workdir, "photos.xlsx")
    if os.path.isfile(book) and media_count(book) == n:
        return book
    rows, pics = local_insert_bench.generate(workdir, n)
    rc = subprocess.run([cli, "local-insert", "--image-dir", pics] + INSERT_ARGS + ["--quiet", "--save-path", book,
                                                                                    rows],
                        stdout=subprocess.DEVNULL).returncode
    if rc != 0 or media_count(book) != n:
        raise SystemExit("local-insert did not write the workbook of %d pictures (exit %d)" % (n, rc))
    return book


def media_count(book):
    with zipfile.ZipFile(book) as z:
        return sum(1 for name in z.namelist() if name.startswith("xl/media/"))


def largest_media_px(book):
    """The largest width and height among the media."""
    w = h = 0
    with zipfile.ZipFile(book) as z:
        for name in z.namelist():
            if name.startswith("xl/media/"):
                pw, ph = compress_bench.pixel_size(z.read(name))
                w, h = max(w, pw), max(h, ph)
    return w, h


def anchored(book):
    """Pictures in the drawings, whatever prefix their namespace has (openpyxl writes none)."""
    with zipfile.ZipFile(book) as z:
        return sum(len(re.findall(rb"<(?:\w+:)?pic>", z.read(n))) for n in z.namelist()
                   if n.startswith("xl/drawings/drawing") and n.endswith(".xml"))


def picture_budget_mb():
    pages = os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
    return min(512 * 2 ** 20, pages // 4) / 2 ** 20


def compressed_whole(book, n):
    """Why the compressed workbook does not hold the whole job, or ""."""
    if media_count(book) != n or anchored(book) != n:
        return "%d media, %d pictures anchored (of %d)" % (media_count(book), anchored(book), n)
    w, h = largest_media_px(book)
    if w > 2 * SHOWN[0] or h > 2 * SHOWN[1]:
        return "a picture of %dx%d, more than twice 100x80" % (w, h)
    return ""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--n", type=int, default=2000)
    ap.add_argument("--workdir", default="/tmp/tabrova-bench-tidy")
    ap.add_argument("--no-peer", action="store_true")
    ap.add_argument("--only", default="", help="rows to run, by name (all when empty)")
    a = ap.parse_args()
    names = ["compress", "in-cell"]
    which = [w for w in a.only.split(",") if w] or names
    unknown = [w for w in which if w not in names]
    if unknown:
        ap.error("no row %s (rows: %s)" % (", ".join(unknown), ", ".join(names)))

    os.makedirs(a.workdir, exist_ok=True)
    book = generate(a.cli, a.workdir, a.n)  # before any measurement
    book_mb = os.path.getsize(book) / 1e6
    compressed = os.path.join(a.workdir, "out_compressed.xlsx")
    print("图片整理 of %d photos 640x480 stored as full-size PNG (%.1f MB), shown at 100x80 (%d cores, load "
          "average %.1f at the start)" % (a.n, book_mb, len(os.sched_getaffinity(0)), os.getloadavg()[0]))
    print("%-34s %4s %8s %8s %9s %10s   %s" % ("run", "exit", "wall s", "CPU s", "peak MB", "output MB", "note"))
    ok = True

    def line(name, run, out_mb, note=""):
        rc, wall, cpu, mb = run
        print("%-34s %4d %8.2f %8.2f %9.1f %10.2f   %s" % (name, rc, wall, cpu, mb, out_mb, note))

    if "compress" in which:
        if os.path.exists(compressed):
            os.remove(compressed)
        ours = timed([a.cli, "tidy", "--compress", "--quiet", "--save-path", compressed, book],
                     os.path.join(a.workdir, "tidy_compress.log"))
        wrong = compressed_whole(compressed, a.n) if ours[0] == 0 else "no workbook"
        out_mb = os.path.getsize(compressed) / 1e6 if ours[0] == 0 else 0.0
        line("tabrova-cli tidy --compress", ours, out_mb, wrong.upper() if wrong else "")
        ok = ok and ours[0] == 0 and not wrong

        export_dir = os.path.join(a.workdir, "out_export")
        shutil.rmtree(export_dir, ignore_errors=True)
        export = timed([a.cli, "image-export", "--image-col", "B", "--quiet", "--output-dir", export_dir, book],
                       os.path.join(a.workdir, "image_export.log"))
        files = len(os.listdir(export_dir)) if os.path.isdir(export_dir) else 0
        export_mb = sum(os.path.getsize(os.path.join(export_dir, f)) for f in os.listdir(export_dir)) / 1e6 if files else 0
        line("tabrova-cli image-export (png)", export, export_mb,
             "" if files == a.n else "%d FILES OF %d" % (files, a.n))
        ok = ok and export[0] == 0 and files == a.n

        if not a.no_peer:
            theirs_path = os.path.join(a.workdir, "out_peer.xlsx")
            theirs = timed([PY, PEER_TIDY, "compress", "--save-path", theirs_path, book],
                           os.path.join(a.workdir, "peer_tidy.log"))
            wrong_peer = compressed_whole(theirs_path, a.n) if theirs[0] == 0 else "no workbook"
            line("peer_tidy.py compress", theirs, os.path.getsize(theirs_path) / 1e6 if theirs[0] == 0 else 0.0,
                 wrong_peer.upper() if wrong_peer else "")
            ok = ok and theirs[0] == 0 and not wrong_peer
        if ours[0] == 0 and export[0] == 0:
            print("tidy / image-export: %.2fx wall (goal: at most 1.5x), %.2fx CPU" % (
                ours[1] / max(export[1], 1e-9), ours[2] / max(export[2], 1e-9)))
            print("workbook after / before: 1/%.0f (goal: at most 1/20)" % (book_mb / max(out_mb, 1e-9)))
            print("peak memory %.1f MB; the picture budget %.0f MB" % (ours[3], picture_budget_mb()))
            if not a.no_peer and theirs[0] == 0:
                print("peer / tidy: %.1fx wall, %.1fx CPU, peak memory %.2fx" % (
                    theirs[1] / max(ours[1], 1e-9), theirs[2] / max(ours[2], 1e-9), theirs[3] / max(ours[3], 1e-9)))

    if "in-cell" in which:
        if not os.path.isfile(compressed):
            print("in-cell: no compressed workbook; run the compress row first")
            return 1
        in_cell = os.path.join(a.workdir, "out_in_cell.xlsx")
        if os.path.exists(in_cell):
            os.remove(in_cell)
        run = timed([a.cli, "tidy", "--placement", "in-cell", "--quiet", "--save-path", in_cell, compressed],
                    os.path.join(a.workdir, "tidy_in_cell.log"))
        held = placement_bench.pictures(in_cell) if run[0] == 0 else {}
        wrong = "" if held.get("vm", 0) == a.n and held.get("oneCell", 0) == 0 else "NOT ALL IN THEIR CELLS: %r" % held
        # The media of the floating pictures are those of the pictures in the cells: a package that
        # holds more keeps media nothing shows (noted, not failed: the pictures are all there).
        media = media_count(in_cell) if run[0] == 0 else 0
        note = wrong or "goal: under 1 s"
        if run[0] == 0 and media != a.n:
            note += "; %d MEDIA FOR %d PICTURES" % (media, a.n)
        line("tabrova-cli tidy --placement in-cell", run, os.path.getsize(in_cell) / 1e6 if run[0] == 0 else 0.0, note)
        ok = ok and run[0] == 0 and not wrong
    print("load average at the end: %.1f" % os.getloadavg()[0])
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
