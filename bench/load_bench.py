#!/usr/bin/python3
"""Memory under load: a batch of many workbooks in one run of tabrova-cli, and one workbook of
tens of thousands of links against a local picture server.

usage: load_bench.py --cli PATH --server PATH [--workbooks 50] [--rows 20] [--links 50000]
                     [--link-px 64x48] [--workdir DIR] [--only batch|links]

Batch: gen.py makes a local-insertion workbook of ROWS rows with ROWS photos (640x480 JPEG) and an
embedded-export workbook of ROWS anchored photos; each is copied WORKBOOKS times. tabrova-cli runs
`local-insert` and `image-export` over the first 10 copies, then over all of them, each in one run
(the batch runner of the window). For every run: the peak resident size (the kernel's maximum RSS
of the process), and the resident size and its high-water mark when each workbook starts (read
from /proc while the log line ">>> 处理文件 [i/n]" arrives). With nothing kept from one workbook to
the next, the peak of 50 equals the peak of 10 and the resident size does not climb from workbook
to workbook.

Links: link_bench_server answers on 127.0.0.1 without delay with a picture of its own for every
link (gen.py, LINK_PX, JPEG, all different as real links are); a workbook of LINKS links (every
100th a 404) runs through `link-export` (--format jpg) and `link-insert`. The resident size is sampled every 0.2 s beside the row the log has
reached, and printed at each tenth of the rows beside the peak.

Everything stays on the machine (127.0.0.1); the inputs are made deterministically by gen.py.

Measured (2 cores, shared): peak RSS 31.3 -> 31.6 MiB from workbook 10 to workbook 50 (local
insertion) and 33.8 -> 33.9 MiB (embedded export); link export of 50,000 links 56 MiB at most,
44 -> 48 MiB along the rows; link insertion 202 MiB at the end, about 3 MiB more per 1,000 rows
(478 MiB and 8.5 MiB per 1,000 rows while added pictures were held in memory until the save);
the growth left is the workbook itself (one anchor, relationship and log line per row). Link
insertion of the 50,000 links: 103 s wall, 42 s CPU (848-931 s CPU while each new media name was
searched from image1.png on).
"""
import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PY = "/usr/bin/python3"
# ../shared/peer beside the checkout (a worktree one level deeper finds it one level up).
GEN = next((g for g in (os.path.join(HERE, *[".."] * k, "shared", "peer", "gen.py") for k in (2, 3))
            if os.path.isfile(g)), os.path.join(HERE, "..", "..", "shared", "peer", "gen.py"))
START = re.compile(r"^>>> 处理文件 \[(\d+)/(\d+)\]")
ROW = re.compile(r"行(\d+)")


def proc_kb(pid, field):
    """A field of /proc/PID/status in KiB, or None once the process is gone."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        return None
    return None


def mib(kb):
    return "%7.1f MiB" % (kb / 1024.0) if kb is not None else "      ?    "


class Run:
    """One run of tabrova-cli, watched: its log line by line, its resident size every 0.2 s."""

    def __init__(self, cmd, on_line=None):
        self.lines = []
        self.samples = []  # (seconds, RSS KiB, last row seen in the log)
        self.last_row = 0
        start = time.monotonic()
        p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             env=dict(os.environ, NO_COLOR="1"))
        done = threading.Event()

        def sample():
            while not done.wait(0.2):
                rss = proc_kb(p.pid, "VmRSS")
                if rss is not None:
                    self.samples.append((time.monotonic() - start, rss, self.last_row))

        sampler = threading.Thread(target=sample, daemon=True)
        sampler.start()
        err = []
        reader = threading.Thread(target=lambda: err.append(p.stderr.read()), daemon=True)
        reader.start()
        for raw in p.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            self.lines.append(line)
            m = ROW.search(line)
            if m:
                self.last_row = int(m.group(1))
            if on_line:
                on_line(p.pid, line)
        _, status, usage = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
        done.set()
        sampler.join()
        reader.join()
        self.wall = time.monotonic() - start
        self.rc = p.returncode
        self.stderr = err[0].decode("utf-8", "replace") if err else ""
        self.peak_kb = usage.ru_maxrss  # KiB on Linux
        self.cpu = usage.ru_utime + usage.ru_stime


def gen(kind, out, *args):
    subprocess.run([PY, GEN, kind, out] + list(args), check=True, stdout=subprocess.DEVNULL)


def batch(args, work):
    rows = str(args.rows)
    gen("local", os.path.join(work, "local"), "--n", rows)
    gen("embedded", os.path.join(work, "embedded"), "--n", rows)
    books = {"local-insert": [], "image-export": []}
    for i in range(1, args.workbooks + 1):
        for mode, src in (("local-insert", "local/local.xlsx"), ("image-export", "embedded/embedded.xlsx")):
            dst = os.path.join(work, mode, "book%02d.xlsx" % i)
            os.makedirs(os.path.dirname(dst), exist_ok=True)
            shutil.copyfile(os.path.join(work, src), dst)
            books[mode].append(dst)

    print("Batch: %d workbooks of %s rows each, one tabrova-cli run per line" % (args.workbooks, rows))
    print("%-13s %5s %9s %8s %13s %13s %13s %13s" % ("mode", "books", "wall", "CPU", "peak RSS",
                                                     "RSS @book 2", "RSS @book 10", "RSS @last"))
    ok = True
    for mode in ("local-insert", "image-export"):
        for count in sorted({min(10, args.workbooks), args.workbooks}):
            out = os.path.join(work, mode + "-out")
            shutil.rmtree(out, ignore_errors=True)
            at_start = {}

            def on_line(pid, line):
                m = START.match(line.strip())
                if m:
                    at_start[int(m.group(1))] = (proc_kb(pid, "VmRSS"), proc_kb(pid, "VmHWM"))

            if mode == "local-insert":
                cmd = [args.cli, mode, "--image-dir", os.path.join(work, "local", "pics"), "--insert-col", "B",
                       "--seq-col", "A", "--save-path", out + os.sep]
                os.makedirs(out)
            else:
                cmd = [args.cli, mode, "--image-col", "C", "--naming-col", "A", "--output-dir", out]
            r = Run(cmd + books[mode][:count], on_line)
            if r.rc != 0 or len(at_start) != count:
                ok = False
                print("  !! exit code %d, %d of %d workbooks started\n%s" % (r.rc, len(at_start), count,
                                                                             r.stderr[-2000:]))
            rss = lambda i: at_start.get(i, (None, None))[0]
            print("%-13s %5d %8.1fs %7.1fs %13s %13s %13s %13s" % (
                mode, count, r.wall, r.cpu, mib(r.peak_kb), mib(rss(2)), mib(rss(min(10, count))),
                mib(rss(count))))
            if count == args.workbooks and count >= 10:
                hwm = [at_start[i][1] for i in sorted(at_start) if at_start[i][1] is not None]
                rss_all = [at_start[i][0] for i in sorted(at_start) if at_start[i][0] is not None]
                print("  RSS when workbook i starts (i = 1, 5, 10, ...): " +
                      " ".join("%.0f" % (rss_all[i - 1] / 1024.0) for i in [1] + list(range(5, count + 1, 5))
                               if i - 1 < len(rss_all)) + " MiB")
                if len(hwm) >= 10:
                    print("  high-water mark: %.1f MiB when workbook 10 starts, %.1f MiB when workbook %d "
                          "starts" % (hwm[9] / 1024.0, hwm[-1] / 1024.0, count))
    return ok


def links(args, work):
    pics_src = os.path.join(work, "link-pics-src")
    gen("local", pics_src, "--n", str(args.links), "--px", args.link_px)
    pics = os.path.join(pics_src, "pics")
    server = subprocess.Popen([args.server, "0", pics], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        port = int(server.stdout.readline())
        base = "http://127.0.0.1:%d" % port
        book = os.path.join(work, "links.xlsx")
        import xlsxwriter
        wb = xlsxwriter.Workbook(book)
        ws = wb.add_worksheet("商品")
        ws.write_row(0, 0, ["名称", "图片链接"])
        for i in range(1, args.links + 1):
            link = base + ("/%d/missing" % i if i % 100 == 0 else "/%d.jpg" % i)
            ws.write_string(i, 0, "item%d" % i)
            ws.write_string(i, 1, link)
        wb.close()

        print("\nLinks: %d links (every 100th a 404), %s pictures from %s" % (args.links, args.link_px, base))
        ok = True
        last_row = args.links + 1
        for mode in ("link-export", "link-insert"):
            out = os.path.join(work, "links-out" if mode == "link-export" else "links-out.xlsx")
            shutil.rmtree(out, ignore_errors=True)
            if os.path.exists(out):
                os.remove(out)
            target = ["--output-dir", out, "--format", "jpg"] if mode == "link-export" else ["--save-path", out]
            r = Run([args.cli, mode, "--url-col", "B"] + target + [book])
            fails = sum(1 for line in r.lines if "[失败]" in line)
            if r.rc not in (0, 1) or fails != args.links // 100:
                ok = False
                print("  !! exit code %d, %d failed rows (%d expected)\n%s" % (r.rc, fails, args.links // 100,
                                                                               r.stderr[-2000:]))
            size = (sum(os.path.getsize(f) for f in glob.glob(os.path.join(out, "*"))) if os.path.isdir(out)
                    else os.path.getsize(out) if os.path.exists(out) else 0)
            print("%-12s wall %.1fs, CPU %.1fs, peak RSS %s, output %.1f MiB" % (
                mode, r.wall, r.cpu, mib(r.peak_kb).strip(), size / 1048576.0))
            marks = []
            for tenth in range(1, 11):
                row = 1 + (last_row - 1) * tenth // 10
                seen = [rss for (_, rss, at) in r.samples if at >= row]
                if seen:
                    marks.append("%d%%: %.0f" % (tenth * 10, seen[0] / 1024.0))
            print("  RSS when the log reaches each tenth of the rows (MiB): " + ", ".join(marks))
            if r.samples:
                print("  RSS in the last sample (saving): %.0f MiB" % (r.samples[-1][1] / 1024.0))
        return ok
    finally:
        server.stdin.close()
        server.wait()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--server", required=True)
    ap.add_argument("--workbooks", type=int, default=50)
    ap.add_argument("--rows", type=int, default=20)
    ap.add_argument("--links", type=int, default=50000)
    ap.add_argument("--link-px", default="64x48")
    ap.add_argument("--workdir", default="/tmp/tabrova-bench-load")
    ap.add_argument("--only", choices=("batch", "links"))
    args = ap.parse_args()

    shutil.rmtree(args.workdir, ignore_errors=True)
    os.makedirs(args.workdir)
    ok = True
    if args.only in (None, "batch"):
        ok = batch(args, args.workdir) and ok
    if args.only in (None, "links"):
        ok = links(args, args.workdir) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
