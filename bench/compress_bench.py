#!/usr/bin/python3
"""Compressed local insertion of phone-sized photos, side by side with the default insertion and
with the openpyxl + Pillow peer doing the default (full-size PNG) insertion.

usage: compress_bench.py --cli PATH [--n 100] [--workdir DIR] [--no-peer]

Makes (once) N rows + N photo-like 4000x3000 JPEGs (about 3 MB each, ../shared/peer/gen.py at
quality 90), then runs on them, one after the other, with the same settings (100 x 80):
  tabrova-cli local-insert --compress
  tabrova-cli local-insert                (the default: full-size PNG)
  peer.py local-insert                    (openpyxl + Pillow, full-size PNG at zlib level 6)
and prints for each: wall time, CPU time (user + system, all threads), peak memory, the saved
workbook's size, the media in it (count, total size, formats, pixel size of the first), and the
pictures anchored. The goals: the compressed workbook at most 1/50 of the default one, and the
compressed run at least 30x faster than the peer.
"""
import argparse
import os
import struct
import subprocess
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from local_insert_bench import PEER_DIR, PY, timed  # noqa: E402


def generate(workdir, n):
    pics = os.path.join(workdir, "pics")
    book = os.path.join(workdir, "local.xlsx")
    if os.path.isfile(book) and os.path.isdir(pics) and len(os.listdir(pics)) == n:
        return book, pics
    subprocess.run([PY, os.path.join(PEER_DIR, "gen.py"), "local", workdir, "--n", str(n),
                    "--px", "4000x3000", "--quality", "90"], check=True)
    return book, pics


def pixel_size(data):
    """(width, height) of PNG or JPEG bytes, from the header."""
    if data[:8] == b"\x89PNG\r\n\x1a\n":
        return struct.unpack(">II", data[16:24])
    i = 2
    while i + 9 < len(data):
        marker, length = data[i + 1], struct.unpack(">H", data[i + 2:i + 4])[0]
        if marker in (0xC0, 0xC1, 0xC2):
            h, w = struct.unpack(">HH", data[i + 5:i + 9])
            return w, h
        i += 2 + length
    return 0, 0


def media(path):
    """(count, total bytes, formats, pixel size of the first, anchored pictures)."""
    with zipfile.ZipFile(path) as z:
        entries = sorted((i for i in z.infolist() if i.filename.startswith("xl/media/")),
                         key=lambda i: i.filename)
        formats = sorted({os.path.splitext(i.filename)[1].lstrip(".") for i in entries})
        first = pixel_size(z.read(entries[0].filename)) if entries else (0, 0)
        pics = sum(z.read(n).count(b"<xdr:pic>") for n in z.namelist()
                   if n.startswith("xl/drawings/drawing") and n.endswith(".xml"))
    return len(entries), sum(i.file_size for i in entries), "/".join(formats), first, pics


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--n", type=int, default=100)
    ap.add_argument("--workdir", default="/tmp/tabrova-bench-compress")
    ap.add_argument("--no-peer", action="store_true")
    a = ap.parse_args()

    os.makedirs(a.workdir, exist_ok=True)
    book, pics = generate(a.workdir, a.n)
    source_mb = sum(os.path.getsize(os.path.join(pics, f)) for f in os.listdir(pics)) / 1e6
    args = ["local-insert", "--image-dir", pics, "--insert-col", "B", "--seq-col", "A",
            "--width", "100", "--height", "80"]

    runs = [("tabrova-cli --compress", [a.cli] + args + ["--compress"], "out_compressed.xlsx"),
            ("tabrova-cli (default)", [a.cli] + args, "out_default.xlsx")]
    if not a.no_peer:
        runs.append(("peer (openpyxl+Pillow)", [PY, os.path.join(PEER_DIR, "peer.py")] + args,
                     "out_peer.xlsx"))
    rows = []
    for name, cmd, out in runs:
        save = os.path.join(a.workdir, out)
        if os.path.exists(save):
            os.remove(save)
        rc, wall, cpu, mb = timed(cmd + ["--save-path", save, book],
                                  os.path.join(a.workdir, out + ".log"))
        ok = rc == 0 and os.path.isfile(save)
        rows.append((name, rc, wall, cpu, mb, os.path.getsize(save) if ok else 0,
                     media(save) if ok else (0, 0, "", (0, 0), 0)))

    print("local-insert of %d photos 4000x3000 (%.0f MB of JPEG) at 100x80 (%d cores, load "
          "average %.1f)" % (a.n, source_mb, os.cpu_count(), os.getloadavg()[0]))
    print("%-24s %4s %8s %8s %8s %10s %6s %10s %6s %10s %7s" % (
        "program", "exit", "wall s", "CPU s", "peak MB", "xlsx MB", "media", "media MB",
        "format", "first px", "anchors"))
    for name, rc, wall, cpu, mb, size, (count, msize, fmts, first, anchors) in rows:
        print("%-24s %4d %8.2f %8.2f %8.1f %10.2f %6d %10.2f %6s %10s %7d" % (
            name, rc, wall, cpu, mb, size / 1e6, count, msize / 1e6, fmts,
            "%dx%d" % first, anchors))
    comp, default = rows[0], rows[1]
    if comp[5] and default[5]:
        print("workbook size, default / compressed: %.1fx (goal: at least 50x)" % (default[5] / comp[5]))
    if len(rows) == 3 and rows[2][5]:
        peer = rows[2]
        print("peer wall / compressed wall: %.1fx (goal: at least 30x); CPU: %.1fx" % (
            peer[2] / comp[2], peer[3] / comp[3]))
        print("peer wall / default wall: %.1fx (goal: at least 10x); default media vs Pillow's "
              "PNG: %.3fx (goal: at most 1.15x)" % (peer[2] / default[2], default[6][1] / peer[6][1]))
    return 0 if all(r[1] == 0 for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
