#!/usr/bin/python3
"""Embedded picture export, tabrova-cli side by side with the openpyxl + Pillow peer.

usage: embedded_bench.py --cli PATH [--n 2000] [--workdir DIR] [--format png|jpg] [--no-peer]

Makes (once) a workbook with N anchored 640x480 JPEG pictures with ../shared/peer/gen.py, runs
`tabrova-cli image-export` and `peer.py image-export` on it with the same settings (picture
column C, names from column A), and prints for each: wall time, peak memory (maximum resident
set), the files written and their total size.  The peer writes PNG with Pillow's defaults (zlib
level 6), so its file size is the yardstick for ours.  It also checks that both wrote the same
file names and that every file of ours is a picture of the expected format.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
# ../shared/peer beside the checkout (a worktree one level deeper finds it one level up).
PEER_DIR = next((d for d in (os.path.normpath(os.path.join(HERE, *[".."] * k, "shared", "peer")) for k in (2, 3))
                 if os.path.isdir(d)), os.path.normpath(os.path.join(HERE, "..", "..", "shared", "peer")))
PY = "/usr/bin/python3"


def generate(workdir, n):
    book = os.path.join(workdir, "embedded.xlsx")
    stamp = os.path.join(workdir, "embedded.n")
    if os.path.isfile(book) and os.path.isfile(stamp) and open(stamp).read() == str(n):
        return book
    subprocess.run([PY, os.path.join(PEER_DIR, "gen.py"), "embedded", workdir, "--n", str(n)], check=True)
    with open(stamp, "w") as f:
        f.write(str(n))
    return book


def timed(cmd, log_path):
    """Runs cmd under GNU time; returns (exit code, seconds, peak RSS in MB, CPU seconds)."""
    with open(log_path, "w") as log:
        p = subprocess.run(["/usr/bin/time", "-f", "@@time %e %M %U %S"] + cmd, stdout=log,
                           stderr=subprocess.STDOUT)
    text = open(log_path, encoding="utf-8", errors="replace").read()
    m = re.findall(r"@@time ([0-9.]+) ([0-9]+) ([0-9.]+) ([0-9.]+)", text)
    if not m:
        return p.returncode, float("nan"), 0.0, float("nan")
    secs, kb, user, system = float(m[-1][0]), int(m[-1][1]), float(m[-1][2]), float(m[-1][3])
    return p.returncode, secs, kb / 1024.0, user + system


def files(folder):
    names = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
    return names, sum(os.path.getsize(os.path.join(folder, n)) for n in names)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--n", type=int, default=2000)
    ap.add_argument("--workdir", default="/tmp/tabrova-bench-embedded")
    ap.add_argument("--format", default="png", choices=("png", "jpg"))
    ap.add_argument("--no-peer", action="store_true")
    a = ap.parse_args()

    os.makedirs(a.workdir, exist_ok=True)
    book = generate(a.workdir, a.n)
    args = ["image-export", "--image-col", "C", "--naming-col", "A", "--format", a.format]

    rows = []
    ours = os.path.join(a.workdir, "out_tabrova")
    shutil.rmtree(ours, ignore_errors=True)
    rc, secs, mb, cpu = timed([a.cli] + args + ["--output-dir", ours, book], os.path.join(a.workdir, "tabrova.log"))
    rows.append(("tabrova-cli", rc, secs, mb, cpu) + files(ours))
    if not a.no_peer:
        theirs = os.path.join(a.workdir, "out_peer")
        shutil.rmtree(theirs, ignore_errors=True)
        rc, secs, mb, cpu = timed([PY, os.path.join(PEER_DIR, "peer.py")] + args + ["--output-dir", theirs, book],
                                  os.path.join(a.workdir, "peer.log"))
        rows.append(("peer (openpyxl+Pillow)", rc, secs, mb, cpu) + files(theirs))

    print("image-export of %d pictures 640x480 as %s (%d cores)" % (a.n, a.format, os.cpu_count()))
    print("%-24s %4s %9s %9s %10s %7s %10s" % ("program", "exit", "seconds", "CPU s", "peak MB", "files",
                                               "files MB"))
    for name, rc, secs, mb, cpu, names, size in rows:
        print("%-24s %4d %9.2f %9.2f %10.1f %7d %10.1f" % (name, rc, secs, cpu, mb, len(names), size / 1e6))
    # On a shared machine the wall times depend on the other load; the CPU times do not.
    print("load average at the end: %.1f" % os.getloadavg()[0])

    ok = rows[0][1] == 0 and len(rows[0][5]) == a.n
    magic = b"\x89PNG\r\n\x1a\n" if a.format == "png" else b"\xff\xd8\xff"
    bad = [n for n in rows[0][5] if open(os.path.join(ours, n), "rb").read(len(magic)) != magic]
    if bad:
        print("not %s: %s" % (a.format, ", ".join(bad[:5])))
        ok = False
    if len(rows) == 2 and rows[1][1] == 0:
        same = rows[0][5] == rows[1][5]
        print("speed-up: %.1fx (CPU time %.1fx)   file size vs Pillow level 6: %.3fx   peak memory ratio: %.2fx"
              "   same names: %s" % (rows[1][2] / rows[0][2], rows[1][4] / rows[0][4],
                                     rows[0][6] / max(1, rows[1][6]), rows[0][3] / max(1e-9, rows[1][3]),
                                     "yes" if same else "NO"))
        ok = ok and same
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
