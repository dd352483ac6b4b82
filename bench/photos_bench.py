#!/usr/bin/python3
"""The five rows of the photo table, tabrova beside the openpyxl + Pillow peer, each under GNU time.

usage: photos_bench.py --cli PATH --bench PATH [--n 2000] [--rows 100000] [--big-n 20]
                       [--workdir DIR] [--no-peer]

Makes (once each, with ../shared/peer/gen.py) and runs, one program at a time:
  1. local-insert of N photos 640x480 into N rows (tabrova-cli local-insert / peer.py local-insert);
     the same N photos matched by name into N rows keyed by item codes (--match name /
     peer_by_name.py local-insert, name_match_bench.py);
  2. image-export of a workbook with N anchored 640x480 JPEGs as PNG files (image-export);
  3. load + widen + one picture + save of a ROWS x 20 workbook (xlsx_bench, the layer's steps of a
     local insertion, beside peer.py local-insert on the same workbook);
  4. local-insert of BIG_N photos 4000x3000 in the default mode (full-size PNG).
and prints one line each: wall time, CPU time (user + system, all threads) and peak memory
(maximum resident set) of both, the peer's wall time over ours, and our peak memory over the peer's.
Every run must succeed and write what the peer writes (pictures anchored, files named alike);
a row where it does not is marked and the script fails. Takes several minutes at the defaults,
mostly the peer: run it on a quiet machine (the load average is printed at the start and the end).
"""
import argparse
import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import compress_bench  # noqa: E402
import embedded_bench  # noqa: E402
import local_insert_bench  # noqa: E402
import name_match_bench  # noqa: E402
import xlsx_bench  # noqa: E402
from local_insert_bench import PEER_DIR, PY, timed  # noqa: E402

PEER = os.path.join(PEER_DIR, "peer.py")
INSERT_ARGS = ["--insert-col", "B", "--seq-col", "A", "--width", "100", "--height", "80"]


def local_insert_row(cli, book, pics, workdir, no_peer):
    """(ours, theirs, same): (exit, wall, CPU, MB) of each; same: both anchor the same pictures."""
    args = ["local-insert", "--image-dir", pics] + INSERT_ARGS
    ours_path = os.path.join(workdir, "out_tabrova.xlsx")
    ours = timed([cli] + args + ["--save-path", ours_path, book], os.path.join(workdir, "tabrova.log"))
    if no_peer:
        return ours, None, True
    theirs_path = os.path.join(workdir, "out_peer.xlsx")
    theirs = timed([PY, PEER] + args + ["--save-path", theirs_path, book], os.path.join(workdir, "peer.log"))
    same = ours[0] == 0 and theirs[0] == 0 and xlsx_bench.anchors(ours_path) == xlsx_bench.anchors(theirs_path)
    return ours, theirs, same


def export_row(cli, book, workdir, no_peer):
    args = ["image-export", "--image-col", "C", "--naming-col", "A", "--format", "png"]

    def run(cmd, name):
        out = os.path.join(workdir, "out_" + name)
        shutil.rmtree(out, ignore_errors=True)
        rc, wall, mb, cpu = embedded_bench.timed(cmd + ["--output-dir", out, book],
                                                 os.path.join(workdir, name + ".log"))
        return (rc, wall, cpu, mb), embedded_bench.files(out)[0]

    ours, our_names = run([cli] + args, "tabrova")
    if no_peer:
        return ours, None, True
    theirs, their_names = run([PY, PEER] + args, "peer")
    return ours, theirs, ours[0] == 0 and theirs[0] == 0 and our_names == their_names


def big_book_row(bench, book, pics, picture, workdir, no_peer):
    ours_path = os.path.join(workdir, "out_layer.xlsx")
    rc, wall, cpu, mb, _ = xlsx_bench.timed([bench, book, picture, ours_path], os.path.join(workdir, "layer.log"))
    ours = (rc, wall, cpu, mb)
    if no_peer:
        return ours, None, True
    theirs_path = os.path.join(workdir, "out_peer.xlsx")
    rc, wall, cpu, mb, _ = xlsx_bench.timed(
        [PY, PEER, "local-insert", "--image-dir", pics] + INSERT_ARGS + ["--save-path", theirs_path, book],
        os.path.join(workdir, "peer.log"))
    theirs = (rc, wall, cpu, mb)
    same = ours[0] == 0 and theirs[0] == 0 and xlsx_bench.anchors(ours_path) == xlsx_bench.anchors(theirs_path)
    return ours, theirs, same


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--bench", required=True, help="the xlsx_bench program")
    ap.add_argument("--n", type=int, default=2000)
    ap.add_argument("--rows", type=int, default=100000)
    ap.add_argument("--big-n", type=int, default=20)
    ap.add_argument("--workdir", default="/tmp/tabrova-bench-photos")
    ap.add_argument("--no-peer", action="store_true")
    a = ap.parse_args()

    dirs = {k: os.path.join(a.workdir, k) for k in ("local", "embedded", "big", "phone")}
    for d in dirs.values():
        os.makedirs(d, exist_ok=True)
    # Inputs first, so that making them does not run beside a measurement.
    local_book, local_pics = local_insert_bench.generate(dirs["local"], a.n)
    keyed_book, keyed_pics = name_match_bench.generate(dirs["local"], a.n)
    embedded_book = embedded_bench.generate(dirs["embedded"], a.n)
    big_book, big_pics, big_picture = xlsx_bench.generate(dirs["big"], a.rows)
    phone_book, phone_pics = compress_bench.generate(dirs["phone"], a.big_n)

    print("photos beside the peer (%d cores, load average %.1f at the start)" % (os.cpu_count(), os.getloadavg()[0]))
    rows = [
        ("local-insert, %d photos 640x480" % a.n,
         local_insert_row(a.cli, local_book, local_pics, dirs["local"], a.no_peer)),
        ("local-insert by name, %d photos" % a.n,
         name_match_bench.run_row(a.cli, keyed_book, keyed_pics, dirs["local"], a.no_peer)[:3]),
        ("image-export, %d JPEGs" % a.n, export_row(a.cli, embedded_book, dirs["embedded"], a.no_peer)),
        ("load + change + save, %d x 20" % a.rows,
         big_book_row(a.bench, big_book, big_pics, big_picture, dirs["big"], a.no_peer)),
        ("local-insert, %d photos 4000x3000" % a.big_n,
         local_insert_row(a.cli, phone_book, phone_pics, dirs["phone"], a.no_peer)),
    ]

    print("%-36s %27s   %27s %7s %7s" % ("", "tabrova", "peer", "", "memory"))
    print("%-36s %8s %8s %9s   %8s %8s %9s %7s %7s" % ("scenario", "wall s", "CPU s", "peak MB", "wall s",
                                                      "CPU s", "peak MB", "ratio", "ratio"))
    ok = True
    for name, (ours, theirs, same) in rows:
        line = "%-36s %8.2f %8.2f %9.1f" % (name, ours[1], ours[2], ours[3])
        if theirs is not None:
            line += "   %8.2f %8.2f %9.1f %6.1fx %7.2f" % (theirs[1], theirs[2], theirs[3], theirs[1] / ours[1],
                                                          ours[3] / max(theirs[3], 1e-9))
        if ours[0] != 0 or (theirs is not None and theirs[0] != 0):
            line += "   FAILED (exit %d%s)" % (ours[0], "" if theirs is None else ", peer %d" % theirs[0])
            ok = False
        elif not same:
            line += "   NOT THE SAME OUTPUT AS THE PEER"
            ok = False
        print(line)
    print("load average at the end: %.1f" % os.getloadavg()[0])
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
