#!/usr/bin/python3
"""Local picture insertion, tabrova-cli side by side with the openpyxl + Pillow peer.

usage: local_insert_bench.py --cli PATH [--n 2000] [--workdir DIR] [--no-peer]

Makes (once) N rows + N photo-like 640x480 JPEGs with ../shared/peer/gen.py, runs
`tabrova-cli local-insert` and `peer.py local-insert` on them with the same settings, and prints
for each: wall time, CPU time (user + system, all threads), peak memory (maximum resident set), the PNG media written into the saved
workbook, and the pictures anchored.  The peer writes its PNGs with Pillow's defaults (zlib level
6), so its media size is the yardstick for ours.  Both workbooks must anchor the same pictures
(placements.py: every anchor's cell, offsets and extent, and its picture's decoded pixels); a run
whose workbooks differ is reported and fails, whatever its times.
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


def generate(workdir, n):
    pics = os.path.join(workdir, "pics")
    book = os.path.join(workdir, "local.xlsx")
    if os.path.isfile(book) and os.path.isdir(pics) and len(os.listdir(pics)) == n:
        return book, pics
    subprocess.run([PY, os.path.join(PEER_DIR, "gen.py"), "local", workdir, "--n", str(n)], check=True)
    return book, pics


def timed(cmd, log_path):
    """Runs cmd under GNU time; returns (exit code, wall seconds, CPU seconds, peak RSS in MB)."""
    with open(log_path, "w") as log:
        p = subprocess.run(["/usr/bin/time", "-f", "@@time %e %M %U %S"] + cmd, stdout=log,
                           stderr=subprocess.STDOUT)
    text = open(log_path, encoding="utf-8", errors="replace").read()
    m = re.findall(r"@@time ([0-9.]+) ([0-9]+) ([0-9.]+) ([0-9.]+)", text)
    if not m:
        return p.returncode, float("nan"), float("nan"), 0.0
    wall, kb, user, system = m[-1]
    return p.returncode, float(wall), float(user) + float(system), int(kb) / 1024.0


def media(path):
    """(number of media entries, their total size in bytes, number of anchored pictures)."""
    with zipfile.ZipFile(path) as z:
        entries = [i for i in z.infolist() if i.filename.startswith("xl/media/")]
        pics = sum(z.read(n).count(b"<xdr:pic>") for n in z.namelist()
                   if n.startswith("xl/drawings/drawing") and n.endswith(".xml"))
    return len(entries), sum(i.file_size for i in entries), pics


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--n", type=int, default=2000)
    ap.add_argument("--workdir", default="/tmp/tabrova-bench-local")
    ap.add_argument("--no-peer", action="store_true")
    a = ap.parse_args()

    os.makedirs(a.workdir, exist_ok=True)
    book, pics = generate(a.workdir, a.n)
    args = ["local-insert", "--image-dir", pics, "--insert-col", "B", "--seq-col", "A",
            "--width", "100", "--height", "80"]

    rows = []
    ours = os.path.join(a.workdir, "out_tabrova.xlsx")
    rc, wall, cpu, mb = timed([a.cli] + args + ["--save-path", ours, book],
                              os.path.join(a.workdir, "tabrova.log"))
    rows.append(("tabrova-cli", rc, wall, cpu, mb, media(ours) if rc == 0 else (0, 0, 0)))
    if not a.no_peer:
        theirs = os.path.join(a.workdir, "out_peer.xlsx")
        rc, wall, cpu, mb = timed([PY, os.path.join(PEER_DIR, "peer.py")] + args +
                                  ["--save-path", theirs, book], os.path.join(a.workdir, "peer.log"))
        rows.append(("peer (openpyxl+Pillow)", rc, wall, cpu, mb,
                     media(theirs) if rc == 0 else (0, 0, 0)))

    print("local-insert of %d pictures 640x480 into %d rows (%d cores, load average %.1f)" % (
        a.n, a.n, os.cpu_count(), os.getloadavg()[0]))
    print("%-24s %4s %9s %9s %10s %7s %12s %8s" % ("program", "exit", "wall s", "CPU s", "peak MB",
                                                   "media", "media MB", "anchors"))
    for name, rc, wall, cpu, mb, (count, size, anchors) in rows:
        print("%-24s %4d %9.2f %9.2f %10.1f %7d %12.1f %8d" % (name, rc, wall, cpu, mb, count,
                                                              size / 1e6, anchors))
    same = True
    if len(rows) == 2 and rows[0][1] == 0 and rows[1][1] == 0:
        diffs = placements.compare(ours, theirs)
        same = not diffs
        print("same pictures at the same anchors as the peer: %s" % ("yes" if same else "NO"))
        for d in diffs:
            print("    " + d)
        print("speed-up: %.1fx wall, %.1fx CPU   media size vs Pillow level 6: %.3fx   "
              "peak memory ratio: %.2fx" % (rows[1][2] / rows[0][2], rows[1][3] / rows[0][3],
                                            rows[0][5][1] / rows[1][5][1], rows[0][4] / rows[1][4]))
    return 0 if rows[0][1] == 0 and same else 1


if __name__ == "__main__":
    sys.exit(main())
