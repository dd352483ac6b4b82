#!/usr/bin/python3
"""Peer for benchmarking: local insertion matched by name, the way an openpyxl + Pillow user would.

    peer_by_name.py local-insert --image-dir DIR [--insert-col B] [--key-col A] [--width 100]
                                 [--height 80] [--recursive] --save-path PATH WORKBOOK...

The same steps as ../shared/peer/peer.py local-insert (whose helpers it uses: loading, widening,
placing), with the pictures found by name instead of by number: list the folder (its sub-folders
too with --recursive, with os.walk, links not followed), map each picture's stem, trimmed and
lower-cased, to its path (the first in name order), visit rows 1..max_row of every sheet, take the
key cell's text (a whole number as its digits), trimmed and lower-cased, and for a match decode the
picture with Pillow, write it full size as PNG into a temp folder, anchor it centred in the cell,
then save the workbook and remove the temp folder. Rows without a picture and pictures without a
row are counted and named in two lines at the end.

Prints a log much like the product's (one line per picture); exit code 0 when nothing failed, 1
when something did, 2 for bad arguments.
"""
import argparse
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
# ../shared/peer beside the checkout (a worktree one level deeper finds it one level up).
PEER_DIR = next((d for d in (os.path.normpath(os.path.join(HERE, *[".."] * k, "shared", "peer")) for k in (2, 3))
                 if os.path.isdir(d)), os.path.normpath(os.path.join(HERE, "..", "..", "shared", "peer")))
sys.path.insert(0, PEER_DIR)
import peer  # noqa: E402
from PIL import Image as PILImage  # noqa: E402


def key_of(value):
    """A cell's text, the way a script would write it: a whole number as its digits."""
    if value is None:
        return ""
    if isinstance(value, float) and value.is_integer():
        value = int(value)
    return str(value).strip().lower()


def list_pictures(image_dir, recursive):
    """(name below the folder, full path), sorted by name."""
    found = []
    if recursive:
        for folder, dirs, names in os.walk(image_dir):
            dirs.sort()
            for n in names:
                if peer.split_ext(n)[1].lower() in peer.IMAGE_EXTENSIONS:
                    full = os.path.join(folder, n)
                    found.append((os.path.relpath(full, image_dir), full))
    else:
        for n in os.listdir(image_dir):
            if peer.split_ext(n)[1].lower() in peer.IMAGE_EXTENSIONS:
                found.append((n, os.path.join(image_dir, n)))
    return sorted(found)


def insert_by_name(filepath, image_dir, insert_col, key_col, width, height, save_path, recursive):
    wb = peer.load_workbook(filepath)
    ok = fail = 0
    msgs = []
    if not os.path.isdir(image_dir):
        msgs.append("[错误] 图片文件夹不存在: %s" % image_dir)
        return ok, fail, msgs
    pictures = list_pictures(image_dir, recursive)
    if not pictures:
        msgs.append("[警告] 图片文件夹中没有找到图片文件")
        return ok, fail, msgs
    by_key = {}
    for name, path in pictures:
        by_key.setdefault(peer.split_ext(os.path.basename(name))[0].strip().lower(), (name, path))
    used = set()
    tmp = tempfile.mkdtemp(prefix="excel_local_insert_")
    try:
        for ws in wb.worksheets:
            peer.ensure_column_width(ws, insert_col, width)
            without = []
            for row in range(1, ws.max_row + 1):
                key = key_of(ws.cell(row=row, column=key_col + 1).value)
                if not key:
                    continue
                if key not in by_key:
                    without.append(row)
                    continue
                name, path = by_key[key]
                used.add(key)
                try:
                    pic = PILImage.open(path)
                    png_path = os.path.join(tmp, "insert_%s_%d.png" % (ws.title, row))
                    pic.save(png_path, "PNG")
                    peer.place_image_in_cell(ws, png_path, insert_col, row, width, height)
                    ok += 1
                    msgs.append("[成功] %s 行%d: 原图 %s 已插入，显示尺寸 %dx%d" % (ws.title, row, name, width, height))
                except Exception as e:  # noqa: BLE001
                    fail += 1
                    msgs.append("[失败] %s 行%d: 插入失败 - %s" % (ws.title, row, e))
            if without:
                msgs.append("[提示] %s: %d 行没有找到图片: %s" % (ws.title, len(without),
                                                            ", ".join(str(r) for r in without[:20])
                                                            + ("等" if len(without) > 20 else "")))
        unused = [name for key, (name, _) in sorted(by_key.items(), key=lambda kv: kv[1][0]) if key not in used]
        if unused:
            msgs.append("[提示] 以下图片没有匹配的行: %s" % (", ".join(unused[:20]) + ("等" if len(unused) > 20 else "")))
        folder = os.path.dirname(save_path)
        if folder:
            os.makedirs(folder, exist_ok=True)
        wb.save(save_path)
        msgs.append("[完成] 文件已保存: %s" % save_path)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return ok, fail, msgs


def main(argv):
    ap = argparse.ArgumentParser(prog="peer_by_name.py")
    sub = ap.add_subparsers(dest="command", required=True)
    li = sub.add_parser("local-insert")
    li.add_argument("--image-dir", required=True)
    li.add_argument("--insert-col", default="B")
    li.add_argument("--key-col", default="A")
    li.add_argument("--width", type=int, default=100)
    li.add_argument("--height", type=int, default=80)
    li.add_argument("--recursive", action="store_true")
    li.add_argument("--save-path", required=True)
    li.add_argument("workbooks", nargs="+")
    try:
        a = ap.parse_args(argv)
    except SystemExit:
        return 2
    insert_col, key_col = peer.validate_column(a.insert_col), peer.validate_column(a.key_col)
    if insert_col is None or key_col is None:
        print("列格式无效")
        return 2
    failed = 0
    for book in a.workbooks:
        print(">>> 处理文件: %s" % os.path.basename(book))
        try:
            ok, fail, msgs = insert_by_name(book, a.image_dir, insert_col, key_col, a.width, a.height,
                                            a.save_path, a.recursive)
        except Exception as e:  # noqa: BLE001
            print("  [错误] %s: %s" % (os.path.basename(book), e))
            failed += 1
            continue
        for m in msgs:
            print("  " + m)
        failed += fail
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
