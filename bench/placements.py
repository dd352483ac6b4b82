"""The pictures a workbook anchors, for the benchmarks to check that both sides did the same work.

placements(path) gives a sorted list of (sheet, col, colOff, row, rowOff, cx, cy, width, height,
pixels) per one-cell anchored picture: the anchor as written, and the picture as decoded (pixel
size and a digest of its RGBA pixels, so that PNG encoders of different size still compare equal).
compare(a, b) gives a list of differences in words, empty when both anchor the same pictures."""
import hashlib
import io
import posixpath
import re
import xml.etree.ElementTree as ET
import zipfile

from PIL import Image

NS = {
    "m": "http://schemas.openxmlformats.org/spreadsheetml/2006/main",
    "r": "http://schemas.openxmlformats.org/officeDocument/2006/relationships",
    "pr": "http://schemas.openxmlformats.org/package/2006/relationships",
    "xdr": "http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing",
    "a": "http://schemas.openxmlformats.org/drawingml/2006/main",
}
R_ID = "{%s}id" % NS["r"]
R_EMBED = "{%s}embed" % NS["r"]


def _rels(z, part):
    name = posixpath.join(posixpath.dirname(part), "_rels", posixpath.basename(part) + ".rels")
    if name not in z.namelist():
        return {}
    out = {}
    for r in ET.fromstring(z.read(name)).findall("pr:Relationship", NS):
        target = r.get("Target")
        out[r.get("Id")] = target.lstrip("/") if target.startswith("/") else posixpath.normpath(
            posixpath.join(posixpath.dirname(part), target))
    return out


def placements(path):
    out = []
    with zipfile.ZipFile(path) as z:
        wb_rels = _rels(z, "xl/workbook.xml")
        pixels = {}
        for sheet in ET.fromstring(z.read("xl/workbook.xml")).find("m:sheets", NS):
            part = wb_rels[sheet.get(R_ID)]
            sheet_rels = _rels(z, part)
            drawing = ET.fromstring(z.read(part)).find("m:drawing", NS)
            if drawing is None:
                continue
            dpart = sheet_rels[drawing.get(R_ID)]
            drels = _rels(z, dpart)
            for anchor in ET.fromstring(z.read(dpart)).findall("xdr:oneCellAnchor", NS):
                frm, ext = anchor.find("xdr:from", NS), anchor.find("xdr:ext", NS)
                blip = anchor.find("xdr:pic/xdr:blipFill/a:blip", NS)
                media = drels[blip.get(R_EMBED)]
                if media not in pixels:
                    im = Image.open(io.BytesIO(z.read(media))).convert("RGBA")
                    pixels[media] = (im.width, im.height, hashlib.sha1(im.tobytes()).hexdigest()[:16])
                vals = [int(frm.find("xdr:" + k, NS).text) for k in ("col", "colOff", "row", "rowOff")]
                out.append((sheet.get("name"), *vals, int(ext.get("cx")), int(ext.get("cy")), *pixels[media]))
    return sorted(out)


def compare(a_path, b_path, a_name="ours", b_name="peer"):
    a, b = placements(a_path), placements(b_path)
    diffs = []
    if len(a) != len(b):
        diffs.append("%d pictures in %s, %d in %s" % (len(a), a_name, len(b), b_name))
    only_a = sorted(set(a) - set(b))
    only_b = sorted(set(b) - set(a))
    for p in only_a[:5]:
        diffs.append("only in %s: %r" % (a_name, p))
    for p in only_b[:5]:
        diffs.append("only in %s: %r" % (b_name, p))
    if len(only_a) + len(only_b) > 10:
        diffs.append("... %d differences in all" % (len(only_a) + len(only_b)))
    return diffs
