#!/usr/bin/python3
"""Both link modes against a slow local picture server, one download at a time beside the default
window, side by side in one run.

usage: link_bench.py --cli PATH [--server PATH] [--n 200] [--delay 0.1] [--workdir DIR]

A server on 127.0.0.1 answers every request after DELAY seconds (HTTP/1.1, keep-alive): pictures
of several formats, and a 404 for every 25th link. It is link_bench_server (cpp-httplib, many
threads) when --server names it, else a threaded Python server, which on a busy machine adds its
own overhead to every answer. A workbook of N links (names repeating, so that
the "_k" suffixes are exercised) is run through `tabrova-cli link-export` and `link-insert`, each
with --jobs 1 and with the default window, into the same output path one after the other. The log
of the two runs must be identical, and the output files byte for byte the same; the wall times
and the speed-up are printed.
"""
import argparse
import filecmp
import http.server
import os
import shutil
import socketserver
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PICS = os.path.join(HERE, "..", "tests", "fixtures", "link_modes", "pictures")
PY = "/usr/bin/python3"
KINDS = ["alpha.png", "photo.jpg", "pic.gif", "pic.bmp", "pic.webp", "blue.png"]


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def make_handler(delay, pictures):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_GET(self):
            time.sleep(delay)
            name = self.path.rsplit("/", 1)[-1]
            body = pictures.get(name)
            status = 200 if body is not None else 404
            body = body if body is not None else b"not found"
            self.send_response(status)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    return Handler


def make_workbook(path, base, n):
    from openpyxl import Workbook
    wb = Workbook()
    ws = wb.active
    ws.title = "商品"
    ws.append(["名称", "图片链接"])
    for i in range(n):
        link = base + ("/%d/missing" % i if i % 25 == 24 else "/%d/%s" % (i, KINDS[i % len(KINDS)]))
        ws.append(["item%d" % (i % 40), link])
    wb.save(path)


def run(cmd):
    """(wall seconds, CPU seconds of the program, exit code, stdout, stderr)"""
    import resource
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=dict(os.environ, NO_COLOR="1"))
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu, p.returncode, p.stdout, p.stderr


def same_tree(a, b):
    names_a, names_b = sorted(os.listdir(a)), sorted(os.listdir(b))
    if names_a != names_b:
        return False
    return all(filecmp.cmp(os.path.join(a, x), os.path.join(b, x), shallow=False) for x in names_a)


def same_entries(a, b):
    import zipfile
    with zipfile.ZipFile(a) as za, zipfile.ZipFile(b) as zb:
        if za.namelist() != zb.namelist():
            return False
        return all(za.read(n) == zb.read(n) for n in za.namelist())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--server")
    ap.add_argument("--n", type=int, default=200)
    ap.add_argument("--delay", type=float, default=0.1)
    ap.add_argument("--workdir", default="/tmp/tabrova-bench-link")
    args = ap.parse_args()

    shutil.rmtree(args.workdir, ignore_errors=True)
    os.makedirs(args.workdir)
    pictures = {}
    for k in KINDS:
        with open(os.path.join(PICS, k), "rb") as f:
            pictures[k] = f.read()
    if args.server:
        proc = subprocess.Popen([args.server, str(int(round(args.delay * 1000))), PICS],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        port = int(proc.stdout.readline())
        stop = lambda: (proc.stdin.close(), proc.wait())
    else:
        server = Server(("127.0.0.1", 0), make_handler(args.delay, pictures))
        threading.Thread(target=server.serve_forever, daemon=True).start()
        port = server.server_address[1]
        stop = server.shutdown
    base = "http://127.0.0.1:%d" % port
    book = os.path.join(args.workdir, "links.xlsx")
    make_workbook(book, base, args.n)

    ok = True
    print("%d links, every answer after %.0f ms, %s (%s server)" % (
        args.n, args.delay * 1000, base, "C++" if args.server else "Python"))
    print("%-12s %12s %12s %9s  %s" % ("mode", "--jobs 1", "default", "speed-up", "identical log / files"))
    for mode in ("link-export", "link-insert"):
        out = os.path.join(args.workdir, "out" if mode == "link-export" else "out.xlsx")
        results = []
        for jobs in (["--jobs", "1"], []):
            if os.path.isdir(out):
                shutil.rmtree(out)
            elif os.path.exists(out):
                os.remove(out)
            target = ["--output-dir", out] if mode == "link-export" else ["--save-path", out]
            secs, cpu, rc, stdout, stderr = run([args.cli, mode, "--url-col", "B"] + target + jobs + [book])
            kept = out + (".jobs1" if jobs else ".default")
            if os.path.isdir(kept):
                shutil.rmtree(kept)
            elif os.path.exists(kept):
                os.remove(kept)
            if os.path.exists(out):
                os.rename(out, kept)
            results.append((secs, cpu, rc, stdout, stderr, kept))
        (s1, c1, rc1, log1, err1, k1), (s8, c8, rc8, log8, err8, k8) = results
        same_log = log1 == log8 and err1 == err8 and rc1 == rc8
        if mode == "link-export":
            same_files = os.path.isdir(k1) and os.path.isdir(k8) and same_tree(k1, k8)
        else:
            # Saved workbooks: every entry, name and bytes. The ZIP entry times are the time of
            # saving, so two runs are byte-identical only when saved within the same two seconds.
            same_files = os.path.isfile(k1) and os.path.isfile(k8) and same_entries(k1, k8)
        ok = ok and same_log and same_files
        print("%-12s %11.2fs %11.2fs %8.1fx  %s / %s" % (mode, s1, s8, s1 / s8, "yes" if same_log else "NO",
                                                        "yes" if same_files else "NO"))
        lines = log1.decode("utf-8", "replace").splitlines()
        print("  log: %d lines, exit code %d, %s" % (len(lines), rc1,
                                                   next((l.strip() for l in lines if "处理完成" in l), "")))
        print("  CPU time of tabrova-cli: %.2fs (--jobs 1), %.2fs (default)" % (c1, c8))
    stop()
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
