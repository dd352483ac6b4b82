"""Makes the hostile workbooks of the reliability tests into the folder given as argument.

Everything is built at test time: a small workbook from XlsxWriter, then packages assembled by
hand (our own little ZIP writer, so that sizes, names and streams can lie as a hostile file does).
"""
import io
import os
import struct
import sys
import zlib

import xlsxwriter
from PIL import Image

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def png(w, h, color):
    b = io.BytesIO()
    Image.new("RGB", (w, h), color).save(b, "PNG")
    return b.getvalue()


def jpeg(w, h, color):
    b = io.BytesIO()
    Image.new("RGB", (w, h), color).save(b, "JPEG", quality=90)
    return b.getvalue()


def png_claiming(w, h):
    """A PNG whose IHDR declares w x h pixels, with one tiny IDAT: the decoder must not believe it."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    ihdr = struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(b"\0" * 64)) + chunk(b"IEND", b"")


def jpeg_claiming(w, h):
    """A JPEG whose SOF0 declares w x h pixels."""
    data = bytearray(jpeg(16, 16, (200, 10, 10)))
    i = data.index(b"\xff\xc0")
    struct.pack_into(">HH", data, i + 5, h, w)
    return bytes(data)


def book(path, names, pictures):
    """Sheet1: A1 "名称", C1 "图片"; row r+2: names[r] in A, pictures[r] (bytes) in C."""
    wb = xlsxwriter.Workbook(path)
    ws = wb.add_worksheet("Sheet1")
    ws.write("A1", "名称")
    ws.write("C1", "图片")
    for r, (name, pic) in enumerate(zip(names, pictures)):
        ws.write(r + 1, 0, name)
        ws.insert_image(r + 1, 2, "p%d.png" % r, {"image_data": io.BytesIO(pic)})
    wb.close()


def read_zip(path):
    import zipfile
    with zipfile.ZipFile(path) as z:
        return [(i.filename, z.read(i.filename)) for i in z.infolist()]


def write_zip(path, entries):
    """entries: dicts with name (str or bytes), data (bytes) and optionally stream (the stored
    deflate bytes to use as they are), claim (the inflated size to write in the headers), crc."""
    f = io.BytesIO()
    central = []
    for e in entries:
        name = e["name"].encode("utf-8") if isinstance(e["name"], str) else e["name"]
        data = e.get("data", b"")
        if "stream" in e:
            stream = e["stream"]
        else:
            c = zlib.compressobj(6, zlib.DEFLATED, -15)
            stream = c.compress(data) + c.flush()
        size = e.get("claim", len(data))
        crc = e.get("crc", zlib.crc32(data) & 0xFFFFFFFF)
        offset = f.tell()
        f.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0x800, 8, 0, 0x21, crc,
                            len(stream), size & 0xFFFFFFFF, len(name), 0) + name + stream)
        central.append(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0x800, 8, 0, 0x21, crc,
                                   len(stream), size & 0xFFFFFFFF, len(name), 0, 0, 0, 0, 0, offset) + name)
    cd = f.tell()
    for c in central:
        f.write(c)
    f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(central), len(central),
                        f.tell() - cd, cd, 0))
    with open(path, "wb") as fh:
        fh.write(f.getvalue())


def deflate_of_zeros(total):
    """A raw deflate stream of `total` zero bytes, made in pieces (about 1 KiB per MiB)."""
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    chunk = b"\0" * (1 << 24)
    parts = []
    left = total
    while left > 0:
        n = min(left, len(chunk))
        parts.append(c.compress(chunk[:n]))
        left -= n
    parts.append(c.flush())
    return b"".join(parts)


RED, GREEN, BLUE = (220, 20, 20), (20, 200, 20), (20, 20, 220)

# The good workbook: two pictures, named "good1" and "good2".
book(os.path.join(out, "good.xlsx"), ["good1", "good2"], [png(8, 8, RED), png(9, 9, GREEN)])
base = read_zip(os.path.join(out, "good.xlsx"))


def variant(name, change):
    entries = [{"name": n, "data": d} for n, d in base]
    change(entries)
    write_zip(os.path.join(out, name), entries)


def entry(entries, name):
    return next(e for e in entries if e["name"] == name)


SHEET = "xl/worksheets/sheet1.xml"
MEDIA = "xl/media/image1.png"

# Sizes that lie: the sheet claims 3 GiB; a picture claims 3 GiB.
variant("sheet_claims_huge.xlsx", lambda es: entry(es, SHEET).update(claim=3 << 30))
variant("media_claims_huge.xlsx", lambda es: entry(es, MEDIA).update(claim=3 << 30))

# Streams that inflate to a gigabyte while the headers claim the real small size.
GIG = deflate_of_zeros(1 << 30)
variant("sheet_inflates_gigabyte.xlsx", lambda es: entry(es, SHEET).update(stream=GIG))
variant("media_inflates_gigabyte.xlsx", lambda es: entry(es, MEDIA).update(stream=GIG))

# Entry names that climb out of the package or are absolute; a drawing relationship that does too.
def traversal(es):
    pic = entry(es, MEDIA)["data"]
    es.append({"name": "../../../../../../tmp/tabrova-escape.png", "data": pic})
    es.append({"name": "/tmp/tabrova-absolute.png", "data": pic})
    es.append({"name": "C:\\Windows\\tabrova.png", "data": pic})
    rels = entry(es, "xl/drawings/_rels/drawing1.xml.rels")
    rels["data"] = rels["data"].replace(b"../media/image2.png", b"../../../../../../tmp/tabrova-escape.png")
variant("traversal_names.xlsx", traversal)

# Duplicate entries: a second sheet part and a second picture of the same names (the second ones
# are what a reader that takes the last entry would see).
def duplicates(es):
    es.append({"name": SHEET, "data": entry(es, SHEET)["data"].replace(b"good1", b"dup11")})
    es.append({"name": MEDIA, "data": png(7, 7, BLUE)})
variant("duplicate_entries.xlsx", duplicates)

# A DOCTYPE with entity declarations ("billion laughs") and an external entity.
LAUGHS = (b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
          b'<!DOCTYPE worksheet [<!ENTITY a "aaaaaaaaaa">'
          + b"".join(b'<!ENTITY %c "%s">' % (ord("b") + i, (b"&%c;" % (ord("a") + i)) * 10) for i in range(9))
          + b'<!ENTITY ext SYSTEM "file:///etc/passwd">]>\n')
variant("doctype_entities.xlsx", lambda es: entry(es, SHEET).update(
    data=LAUGHS + entry(es, SHEET)["data"].split(b"?>", 1)[1].replace(b"<v>0</v>", b"<v>0</v>", 1)))

# Deeply nested XML: a million elements deep in the sheet, and in the drawing.
DEEP = b"<x>" * 1000000 + b"</x>" * 1000000
variant("deep_sheet.xlsx", lambda es: entry(es, SHEET).update(
    data=entry(es, SHEET)["data"].replace(b"<sheetData>", b"<sheetData>" + DEEP, 1)))
variant("deep_drawing.xlsx", lambda es: entry(es, "xl/drawings/drawing1.xml").update(
    data=entry(es, "xl/drawings/drawing1.xml")["data"].replace(b"</xdr:wsDr>", DEEP + b"</xdr:wsDr>", 1)))

# Pictures that lie: 100000 x 100000 pixels declared; truncated PNG and JPEG.
book(os.path.join(out, "huge_pixels.xlsx"), ["huge_png", "huge_jpeg", "good3"],
     [png_claiming(100000, 100000), jpeg_claiming(65000, 65000), png(10, 10, BLUE)])
full_png, full_jpeg = png(64, 64, RED), jpeg(64, 64, GREEN)
book(os.path.join(out, "truncated.xlsx"), ["cut_png", "cut_jpeg", "good4"],
     [full_png[: len(full_png) // 2], full_jpeg[: len(full_jpeg) // 2], png(11, 11, BLUE)])

# Naming texts that are not file names on every system.
NAMES = ["..", ".", "CON", "nul", "COM1", "LPT9.txt", "a/../../b", "x" * 300]
book(os.path.join(out, "hostile_names.xlsx"), NAMES, [png(12 + i, 12, RED) for i in range(len(NAMES))])

# A sheet title with characters Windows forbids in file names (Excel forbids most of them in
# titles too; a package may hold them anyway).
variant("forbidden_title.xlsx", lambda es: entry(es, "xl/workbook.xml").update(
    data=entry(es, "xl/workbook.xml")["data"].replace(b'name="Sheet1"', 'name="a&lt;b&gt;c:d|e?f&quot;g*h 图"'.encode())))

# Link workbooks: B2.. hold links filled in by the test (placeholders PORT).
wb = xlsxwriter.Workbook(os.path.join(out, "links.xlsx"))
ws = wb.add_worksheet("Links")
ws.write("A1", "名称")
ws.write("B1", "链接")
for r, (name, path) in enumerate([("huge", "/huge"), ("endless", "/endless"), ("loop", "/loop1"),
                                   ("ok", "/ok.png")]):
    ws.write_string(r + 1, 0, name)
    ws.write_string(r + 1, 1, "http://127.0.0.1:PORT" + path)
wb.close()
