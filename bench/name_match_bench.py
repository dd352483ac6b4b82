#!/usr/bin/python3
"""Local picture insertion matched by name, tabrova-cli beside the openpyxl + Pillow peer that
matches by name (peer_by_name.py).

usage: name_match_bench.py --cli PATH [--n 2000] [--workdir DIR] [--no-peer]

Makes (once) the inputs of local_insert_bench.py (N rows + N photo-like 640x480 JPEGs, with
../shared/peer/gen.py) and turns them into a product list: the sequence numbers of column A become
item codes ("SKU-00001" ...) in keyed.xlsx, the pictures keyed/SKU-00001.jpg ... (hard links of the
same files). Runs `tabrova-cli local-insert --match name` and `peer_by_name.py local-insert` with the
same settings and prints for each: wall time, CPU time (user + system, all threads), peak memory,
the media written and the pictures anchored. Both workbooks must anchor the same pictures
(placements.py); a run whose workbooks differ is reported and fails, whatever its times.
"""
import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import local_insert_bench  # noqa: E402
import placements  # noqa: E402
from local_insert_bench import PY, media, timed  # noqa: E402

PEER = os.path.join(HERE, "peer_by_name.py")
ARGS = ["--insert-col", "B", "--width", "100", "--height", "80"]


def code(i):
    return "SKU-%05d" % i


def generate(workdir, n):
    """(keyed workbook, folder of keyed pictures), made once from local_insert_bench's inputs."""
    book, pics = local_insert_bench.generate(workdir, n)
    keyed_book = os.path.join(workdir, "keyed.xlsx")
    keyed_pics = os.path.join(workdir, "keyed")
    if os.path.isfile(keyed_book) and os.path.isdir(keyed_pics) and len(os.listdir(keyed_pics)) == n:
        return keyed_book, keyed_pics
    os.makedirs(keyed_pics, exist_ok=True)
    for i in range(1, n + 1):
        target = os.path.join(keyed_pics, code(i) + ".jpg")
        if not os.path.exists(target):
            os.link(os.path.join(pics, "%d.jpg" % i), target)
    import openpyxl
    wb = openpyxl.load_workbook(book)
    for ws in wb.worksheets:
        for row in range(2, ws.max_row + 1):
            cell = ws.cell(row=row, column=1)
            if isinstance(cell.value, int):
                cell.value = code(cell.value)
    wb.save(keyed_book)
    return keyed_book, keyed_pics


def run_row(cli, book, pics, workdir, no_peer):
    """(ours, theirs, same): (exit, wall, CPU, MB) of each; same: both anchor the same pictures."""
    ours_path = os.path.join(workdir, "out_by_name_tabrova.xlsx")
    ours = timed([cli, "local-insert", "--image-dir", pics, "--match", "name", "--key-col", "A"] + ARGS +
                 ["--save-path", ours_path, book], os.path.join(workdir, "by_name_tabrova.log"))
    if no_peer:
        return ours, None, True, ours_path, None
    theirs_path = os.path.join(workdir, "out_by_name_peer.xlsx")
    theirs = timed([PY, PEER, "local-insert", "--image-dir", pics, "--key-col", "A"] + ARGS +
                   ["--save-path", theirs_path, book], os.path.join(workdir, "by_name_peer.log"))
    same = ours[0] == 0 and theirs[0] == 0 and not placements.compare(ours_path, theirs_path)
    return ours, theirs, same, ours_path, theirs_path


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--n", type=int, default=2000)
    ap.add_argument("--workdir", default="/tmp/tabrova-bench-by-name")
    ap.add_argument("--no-peer", action="store_true")
    a = ap.parse_args()

    os.makedirs(a.workdir, exist_ok=True)
    book, pics = generate(a.workdir, a.n)
    ours, theirs, same, ours_path, theirs_path = run_row(a.cli, book, pics, a.workdir, a.no_peer)
    print("local-insert by name of %d pictures 640x480 into %d rows (%d cores, load average %.1f)" % (
        a.n, a.n, os.cpu_count(), os.getloadavg()[0]))
    print("%-24s %4s %9s %9s %10s %7s %12s %8s" % ("program", "exit", "wall s", "CPU s", "peak MB",
                                                   "media", "media MB", "anchors"))
    rows = [("tabrova-cli", ours, ours_path)]
    if theirs is not None:
        rows.append(("peer (openpyxl+Pillow)", theirs, theirs_path))
    for name, (rc, wall, cpu, mb), path in rows:
        count, size, anchors = media(path) if rc == 0 else (0, 0, 0)
        print("%-24s %4d %9.2f %9.2f %10.1f %7d %12.1f %8d" % (name, rc, wall, cpu, mb, count, size / 1e6, anchors))
    if theirs is not None:
        print("same pictures at the same anchors as the peer: %s" % ("yes" if same else "NO"))
        if ours[0] == 0 and theirs[0] == 0:
            print("speed-up: %.1fx wall, %.1fx CPU" % (theirs[1] / ours[1], theirs[2] / ours[2]))
    return 0 if ours[0] == 0 and same else 1


if __name__ == "__main__":
    sys.exit(main())
