#!/usr/bin/python3
"""A workbook over 4 GiB: local insertion of N huge pictures, then embedded export of the result.

usage: big_book_bench.py --cli PATH [--n 36] [--px 6500x6500] [--workdir DIR] [--keep] [--peer]

Makes (once) N rows with ../shared/peer/gen.py and N JPEGs of noise of the given size, each
picture its own noise (seeded by its number, so the same arguments give the same files), runs
`tabrova-cli local-insert` (each picture stored as a PNG at its full size; noise hardly
compresses, so with 36 pictures of 6500 x 6500 the workbook passes 4 GiB and needs ZIP64; a
photo-like picture would compress to less than half of that), then `tabrova-cli image-export` of
that workbook. Prints wall time, CPU time and peak memory (maximum resident set) of each, with the
load average; checks that the workbook holds N anchors and N media entries (Python's zipfile
reads its ZIP64 directory) and that every exported file is a PNG of the full pixel size.
Writes gigabytes: the workbook and the exported files are deleted at the end unless --keep.
--peer also runs the openpyxl + Pillow peer's local insertion (slow, and as much memory as the
pictures take).
"""
import argparse
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import zipfile

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
# ../shared/peer beside the checkout (a worktree one level deeper finds it one level up).
PEER_DIR = next((d for d in (os.path.normpath(os.path.join(HERE, *[".."] * k, "shared", "peer")) for k in (2, 3))
                 if os.path.isdir(d)), os.path.normpath(os.path.join(HERE, "..", "..", "shared", "peer")))
PY = "/usr/bin/python3"


def timed(cmd, log_path):
    """Runs cmd under GNU time; returns (exit code, wall s, CPU s, peak RSS in MB)."""
    with open(log_path, "w") as log:
        p = subprocess.run(["/usr/bin/time", "-f", "@@time %e %U %S %M"] + cmd, stdout=log, stderr=subprocess.STDOUT)
    text = open(log_path, encoding="utf-8", errors="replace").read()
    m = re.findall(r"@@time ([0-9.]+) ([0-9.]+) ([0-9.]+) ([0-9]+)", text)
    if not m:
        return p.returncode, float("nan"), float("nan"), 0.0
    wall, user, sys_, kb = m[-1]
    return p.returncode, float(wall), float(user) + float(sys_), int(kb) / 1024.0


NOISE_SEED = 20261216
NOISE_QUALITY = 95


def make_noise_pictures(pics, n, w, h):
    """Writes 1.jpg .. n.jpg: RGB noise, distinct per picture, as JPEG of high quality."""
    for name in os.listdir(pics):
        os.remove(os.path.join(pics, name))
    for i in range(1, n + 1):
        rng = random.Random(NOISE_SEED * 1000003 + i)
        img = Image.frombytes("RGB", (w, h), rng.randbytes(w * h * 3))
        img.save(os.path.join(pics, "%d.jpg" % i), "JPEG", quality=NOISE_QUALITY)
        del img


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return struct.unpack(">II", head[16:24])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--n", type=int, default=36)
    ap.add_argument("--px", default="6500x6500")
    ap.add_argument("--workdir", default="/tmp/tabrova-bench-big-book")
    ap.add_argument("--keep", action="store_true")
    ap.add_argument("--peer", action="store_true")
    a = ap.parse_args()
    w, h = (int(v) for v in a.px.lower().split("x"))
    os.makedirs(a.workdir, exist_ok=True)
    book, pics = os.path.join(a.workdir, "local.xlsx"), os.path.join(a.workdir, "pics")
    stamp = os.path.join(a.workdir, "made.txt")
    made = "%d %s noise" % (a.n, a.px)
    if not (os.path.isfile(stamp) and open(stamp).read() == made):
        # The workbook's rows from gen.py (its own pictures tiny), then the noise pictures.
        subprocess.run([PY, os.path.join(PEER_DIR, "gen.py"), "local", a.workdir, "--n", str(a.n), "--px", "8x8"],
                       check=True)
        make_noise_pictures(pics, a.n, w, h)
        with open(stamp, "w") as f:
            f.write(made)

    big = os.path.join(a.workdir, "big_out.xlsx")
    out_dir = os.path.join(a.workdir, "exported")
    shutil.rmtree(out_dir, ignore_errors=True)
    rows, ok = [], True
    try:
        load = os.getloadavg()[0]
        rc, wall, cpu, mb = timed([a.cli, "local-insert", "--image-dir", pics, "--insert-col", "B", "--seq-col", "A",
                                   "--width", "100", "--height", "80", "--save-path", big, book],
                                  os.path.join(a.workdir, "insert.log"))
        rows.append(("tabrova-cli local-insert", rc, wall, cpu, mb, load))
        size = os.path.getsize(big) if rc == 0 else 0
        if rc == 0:
            with zipfile.ZipFile(big) as z:
                media = [i for i in z.infolist() if i.filename.startswith("xl/media/")]
                anchors = sum(z.read(n).count(b"<xdr:pic>") for n in z.namelist()
                              if n.startswith("xl/drawings/drawing") and n.endswith(".xml"))
            print("workbook: %.2f GB (%s 4 GiB), %d media entries, %d anchors" % (
                size / 1e9, "over" if size > 4 << 30 else "NOT over", len(media), anchors))
            ok = ok and len(media) == a.n and anchors == a.n and size > 4 << 30

            load = os.getloadavg()[0]
            rc, wall, cpu, mb = timed([a.cli, "image-export", "--image-col", "B", "--naming-col", "A",
                                       "--output-dir", out_dir, big], os.path.join(a.workdir, "export.log"))
            rows.append(("tabrova-cli image-export", rc, wall, cpu, mb, load))
            files = sorted(os.listdir(out_dir)) if os.path.isdir(out_dir) else []
            sizes = [png_size(os.path.join(out_dir, f)) for f in files]
            good = sum(1 for s in sizes if s == (w, h))
            print("exported: %d files, %d of them PNG of %dx%d" % (len(files), good, w, h))
            ok = ok and rc == 0 and good == a.n
        else:
            ok = False
        if a.peer:
            load = os.getloadavg()[0]
            theirs = os.path.join(a.workdir, "peer_out.xlsx")
            rc, wall, cpu, mb = timed([PY, os.path.join(PEER_DIR, "peer.py"), "local-insert", "--image-dir", pics,
                                       "--insert-col", "B", "--seq-col", "A", "--width", "100", "--height", "80",
                                       "--save-path", theirs, book], os.path.join(a.workdir, "peer.log"))
            rows.append(("peer local-insert", rc, wall, cpu, mb, load))
            if os.path.exists(theirs):
                os.remove(theirs)
    finally:
        if not a.keep:
            if os.path.exists(big):
                os.remove(big)
            shutil.rmtree(out_dir, ignore_errors=True)

    print("%d pictures of %s (%d cores)" % (a.n, a.px, os.cpu_count()))
    print("%-26s %4s %9s %9s %10s %8s" % ("program", "exit", "wall s", "CPU s", "peak MB", "load"))
    for name, rc, wall, cpu, mb, load in rows:
        print("%-26s %4d %9.1f %9.1f %10.1f %8.1f" % (name, rc, wall, cpu, mb, load))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
