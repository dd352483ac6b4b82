#!/usr/bin/python3
"""Peer for benchmarking 图片整理 --compress: the same job done the way an openpyxl + Pillow user would.

    peer_tidy.py compress --save-path PATH WORKBOOK

Loads the workbook (openpyxl, full mode, so pictures are loaded), and for every picture of every
sheet (ws._images) decodes it with Pillow, turns it upright (its EXIF orientation), shrinks it to
fit twice its anchor's extent (Image.thumbnail: never larger, proportions kept) and stores it as a
JPEG of quality 85 when it has no alpha, else as a PNG (Pillow's defaults); then saves the workbook.
One picture shown twice is one picture to openpyxl: it is done once per showing. Pictures whose
extent cannot be read, or which Pillow cannot open, stay as they are.

Prints a log much like the product's (one line per picture, one for the workbook); exit code 0 when
nothing failed, 1 when something did, 2 for bad arguments.
"""
import argparse
import os
import sys
from io import BytesIO

import openpyxl
from PIL import Image as PILImage
from PIL import ImageOps

EMU_PER_PX = 9525
FACTOR = 2
JPEG_QUALITY = 85


def extent_px(img):
    """The anchor's extent in pixels (one-cell and absolute anchors; a two-cell anchor's picture
    size as openpyxl read it), or None."""
    a = img.anchor
    ext = getattr(a, "ext", None)
    if ext is not None and getattr(ext, "width", None):
        return ext.width / EMU_PER_PX, ext.height / EMU_PER_PX
    if img.width and img.height:
        return float(img.width), float(img.height)
    return None


def compress_picture(img):
    """(bytes before, bytes after) of one picture, replaced in place; after == before when kept."""
    data = img._data()
    shown = extent_px(img)
    if shown is None:
        return len(data), len(data)
    pic = ImageOps.exif_transpose(PILImage.open(BytesIO(data)))
    pic.thumbnail((max(1, round(shown[0] * FACTOR)), max(1, round(shown[1] * FACTOR))))
    out = BytesIO()
    if pic.mode in ("RGBA", "LA", "PA") or (pic.mode == "P" and "transparency" in pic.info):
        pic.save(out, "PNG")
        fmt = "png"
    else:
        pic.convert("RGB").save(out, "JPEG", quality=JPEG_QUALITY)
        fmt = "jpeg"
    new = out.getvalue()
    img.ref = BytesIO(new)
    img.format = fmt
    return len(data), len(new)


def main(argv=None):
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="command", required=True)
    p = sub.add_parser("compress")
    p.add_argument("--save-path", required=True)
    p.add_argument("workbook")
    a = ap.parse_args(argv)
    if not os.path.isfile(a.workbook):
        print("[错误] 文件不存在: %s" % a.workbook)
        return 2
    wb = openpyxl.load_workbook(a.workbook)
    ok = fail = 0
    before = after = 0
    for ws in wb.worksheets:
        for img in ws._images:
            try:
                b, n = compress_picture(img)
                before += b
                after += n
                ok += 1
                print("[成功] %s: %d B → %d B" % (ws.title, b, n))
            except Exception as e:  # noqa: BLE001
                fail += 1
                print("[失败] %s: 压缩失败 - %s" % (ws.title, e))
    folder = os.path.dirname(a.save_path)
    if folder:
        os.makedirs(folder, exist_ok=True)
    wb.save(a.save_path)
    print("[完成] 文件已保存: %s，图片 %d 张，%.2f MB → %.2f MB" % (a.save_path, ok, before / 1048576, after / 1048576))
    return 0 if fail == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
