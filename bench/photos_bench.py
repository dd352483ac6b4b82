#!/usr/bin/python3
"""The rows of the photo table, tabrova beside the openpyxl + Pillow peer, each under GNU time.

usage: photos_bench.py --cli PATH --bench PATH [--n 2000] [--rows 100000] [--big-n 20]
                       [--workdir DIR] [--no-peer] [--only ROW,...]

Makes (once each, with ../shared/peer/gen.py) and runs, one program at a time:
  1. local-insert of N photos 640x480 into N rows (tabrova-cli local-insert / peer.py local-insert);
  2. the same with --keep-original on both sides (the photos stored as they are); besides the same
     anchors, every media entry must be byte-identical to a photo and the workbook is measured
     against the photos' bytes (the "size" column: workbook / photos);
     the same N photos matched by name into N rows keyed by item codes (--match name /
     peer_by_name.py local-insert, name_match_bench.py; the row "name");
  3. image-export of a workbook with N anchored 640x480 JPEGs as PNG files (image-export);
  4. the same with --format original on both sides; every file must be byte-identical to a media
     entry of the workbook (and named as the peer names it);
  5. load + widen + one picture + save of a ROWS x 20 workbook (xlsx_bench, the layer's steps of a
     local insertion, beside peer.py local-insert on the same workbook);
  6. the same workbook through the whole tabrova-cli process (local-insert of its one picture),
     beside the same peer run;
  7. local-insert of BIG_N photos 4000x3000 in the default mode (full-size PNG).
and prints one line each: wall time, CPU time (user + system, all threads) and peak memory
(maximum resident set) of both, the peer's wall time over ours, and our peak memory over the peer's.
Every run must succeed and write what the peer writes (pictures anchored, files named alike);
a row where it does not is marked and the script fails. Takes several minutes at the defaults,
mostly the peer: run it on a quiet machine (the load average is printed at the start and the end),
kept to two cores as the table is (taskset -c 0,1). --only takes row names: local, local-original,
name, export, export-original, layer, process, phone (with --n 20, a try of the script in seconds).
"""
import hashlib
import zipfile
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


def digests(blobs):
    """The sorted SHA-1 digests of some byte strings: equal for the same pictures in any order."""
    return sorted(hashlib.sha1(b).hexdigest() for b in blobs)


def media_digests(book):
    with zipfile.ZipFile(book) as z:
        return digests(z.read(n) for n in z.namelist() if n.startswith("xl/media/"))


def folder_digests(folder):
    names = sorted(os.listdir(folder))
    blobs = []
    for n in names:
        with open(os.path.join(folder, n), "rb") as f:
            blobs.append(f.read())
    return digests(blobs)


def local_insert_row(cli, book, pics, workdir, no_peer, extra=(), tag=""):
    """(ours, theirs, same, note): (exit, wall, CPU, MB) of each; same: both anchor the same pictures
    (and, with --keep-original, every media entry is a photo's bytes); note: our workbook's size over
    the photos' bytes, with --keep-original."""
    args = ["local-insert", "--image-dir", pics] + INSERT_ARGS + list(extra)
    ours_path = os.path.join(workdir, "out_tabrova%s.xlsx" % tag)
    ours = timed([cli] + args + ["--save-path", ours_path, book], os.path.join(workdir, "tabrova%s.log" % tag))
    note = ""
    kept = True
    if "--keep-original" in extra and ours[0] == 0:
        photos = folder_digests(pics)
        kept = media_digests(ours_path) == photos
        photo_bytes = sum(os.path.getsize(os.path.join(pics, n)) for n in os.listdir(pics))
        note = "size %.3f" % (os.path.getsize(ours_path) / photo_bytes)
        if not kept:
            note += ", MEDIA NOT THE PHOTOS' BYTES"
    if no_peer:
        return ours, None, kept, note
    theirs_path = os.path.join(workdir, "out_peer%s.xlsx" % tag)
    theirs = timed([PY, PEER] + args + ["--save-path", theirs_path, book], os.path.join(workdir, "peer%s.log" % tag))
    same = (kept and ours[0] == 0 and theirs[0] == 0
            and xlsx_bench.anchors(ours_path) == xlsx_bench.anchors(theirs_path))
    return ours, theirs, same, note


def export_row(cli, book, workdir, no_peer, fmt="png"):
    args = ["image-export", "--image-col", "C", "--naming-col", "A", "--format", fmt]

    def run(cmd, name):
        out = os.path.join(workdir, "out_%s_%s" % (name, fmt))
        shutil.rmtree(out, ignore_errors=True)
        rc, wall, mb, cpu = embedded_bench.timed(cmd + ["--output-dir", out, book],
                                                 os.path.join(workdir, "%s_%s.log" % (name, fmt)))
        return (rc, wall, cpu, mb), embedded_bench.files(out)[0], out

    ours, our_names, our_out = run([cli] + args, "tabrova")
    # In the original format every file is a media entry of the workbook, byte for byte.
    kept = ours[0] != 0 or fmt != "original" or folder_digests(our_out) == media_digests(book)
    note = "" if kept else "FILES NOT THE MEDIA'S BYTES"
    if no_peer:
        return ours, None, kept, note
    theirs, their_names, _ = run([PY, PEER] + args, "peer")
    return ours, theirs, kept and ours[0] == 0 and theirs[0] == 0 and our_names == their_names, note


def big_book_rows(bench, cli, book, pics, picture, workdir, no_peer, which):
    """The layer's steps (xlsx_bench) and the whole tabrova-cli process on the same workbook, both
    beside one run of the peer; rows as local_insert_row gives them, for the names in `which`."""
    theirs = None
    theirs_path = os.path.join(workdir, "out_peer.xlsx")
    if not no_peer:
        rc, wall, cpu, mb, _ = xlsx_bench.timed(
            [PY, PEER, "local-insert", "--image-dir", pics] + INSERT_ARGS + ["--save-path", theirs_path, book],
            os.path.join(workdir, "peer.log"))
        theirs = (rc, wall, cpu, mb)

    def row(ours, ours_path):
        same = ours[0] == 0 and (theirs is None or (theirs[0] == 0 and
                                                    xlsx_bench.anchors(ours_path) == xlsx_bench.anchors(theirs_path)))
        return ours, theirs, same, ""

    rows = {}
    if "layer" in which:
        ours_path = os.path.join(workdir, "out_layer.xlsx")
        rc, wall, cpu, mb, _ = xlsx_bench.timed([bench, book, picture, ours_path], os.path.join(workdir, "layer.log"))
        rows["layer"] = row((rc, wall, cpu, mb), ours_path)
    if "process" in which:
        ours_path = os.path.join(workdir, "out_process.xlsx")
        ours = timed([cli, "local-insert", "--image-dir", pics] + INSERT_ARGS + ["--save-path", ours_path, book],
                     os.path.join(workdir, "process.log"))
        rows["process"] = row(ours, ours_path)
    return rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--bench", required=True, help="the xlsx_bench program")
    ap.add_argument("--n", type=int, default=2000)
    ap.add_argument("--rows", type=int, default=100000)
    ap.add_argument("--big-n", type=int, default=20)
    ap.add_argument("--workdir", default="/tmp/tabrova-bench-photos")
    ap.add_argument("--no-peer", action="store_true")
    ap.add_argument("--only", default="", help="rows to run, by name (all when empty)")
    a = ap.parse_args()
    names = ["local", "local-original", "name", "export", "export-original", "layer", "process", "phone"]
    which = [w for w in a.only.split(",") if w] or names
    unknown = [w for w in which if w not in names]
    if unknown:
        ap.error("no row %s (rows: %s)" % (", ".join(unknown), ", ".join(names)))

    dirs = {k: os.path.join(a.workdir, k) for k in ("local", "embedded", "big", "phone")}
    for d in dirs.values():
        os.makedirs(d, exist_ok=True)
    # Inputs first, so that making them does not run beside a measurement.
    local_book, local_pics = local_insert_bench.generate(dirs["local"], a.n)
    if "name" in which:
        keyed_book, keyed_pics = name_match_bench.generate(dirs["local"], a.n)
    embedded_book = embedded_bench.generate(dirs["embedded"], a.n)
    if "layer" in which or "process" in which:
        big_book, big_pics, big_picture = xlsx_bench.generate(dirs["big"], a.rows)
    if "phone" in which:
        phone_book, phone_pics = compress_bench.generate(dirs["phone"], a.big_n)

    print("photos beside the peer (%d cores, load average %.1f at the start)" % (len(os.sched_getaffinity(0)),
                                                                                os.getloadavg()[0]))
    rows = []
    if "local" in which:
        rows.append(("local-insert, %d photos 640x480" % a.n,
                     local_insert_row(a.cli, local_book, local_pics, dirs["local"], a.no_peer)))
    if "local-original" in which:
        rows.append(("  --keep-original",
                     local_insert_row(a.cli, local_book, local_pics, dirs["local"], a.no_peer,
                                      ["--keep-original"], "_original")))
    if "name" in which:
        rows.append(("local-insert by name, %d photos" % a.n,
                     name_match_bench.run_row(a.cli, keyed_book, keyed_pics, dirs["local"], a.no_peer)[:3] + ("",)))
    if "export" in which:
        rows.append(("image-export, %d JPEGs" % a.n, export_row(a.cli, embedded_book, dirs["embedded"], a.no_peer)))
    if "export-original" in which:
        rows.append(("  --format original",
                     export_row(a.cli, embedded_book, dirs["embedded"], a.no_peer, "original")))
    if "layer" in which or "process" in which:
        big = big_book_rows(a.bench, a.cli, big_book, big_pics, big_picture, dirs["big"], a.no_peer, which)
        if "layer" in big:
            rows.append(("load + change + save, %d x 20" % a.rows, big["layer"]))
        if "process" in big:
            rows.append(("  the whole tabrova-cli process", big["process"]))
    if "phone" in which:
        rows.append(("local-insert, %d photos 4000x3000" % a.big_n,
                     local_insert_row(a.cli, phone_book, phone_pics, dirs["phone"], a.no_peer)))

    print("%-36s %27s   %27s %7s %7s" % ("", "tabrova", "peer", "", "memory"))
    print("%-36s %8s %8s %9s   %8s %8s %9s %7s %7s" % ("scenario", "wall s", "CPU s", "peak MB", "wall s",
                                                      "CPU s", "peak MB", "ratio", "ratio"))
    ok = True
    for name, (ours, theirs, same, note) in rows:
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
        if note:
            line += "   " + note
        print(line)
    print("load average at the end: %.1f" % os.getloadavg()[0])
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
