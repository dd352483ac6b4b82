#!/usr/bin/python3
"""The second readers: checks the outputs that the test programs kept (tests/support/second_readers.h)
with readers other than ours, against the record each test wrote beside its output.

usage: check.py FOLDER        (scripts/second-readers.sh FOLDER runs it with the Debian Python)

  workbook  openpyxl reads the file; LibreOffice opens it headless and saves it as .xlsx again (one
            soffice run for every workbook of the folder), and openpyxl reads that too. Each must
            show what the record asks ("openpyxl", "libreoffice"); LibreOffice's re-save must keep
            the sheet titles.
  picture   Pillow reads it: format, size, mode, and the difference from a reference picture.
  csv       Python's csv module reads it (UTF-8, a byte order mark allowed): the rows.
  zip       Python's zipfile reads it, every CRC-32 checked: the entry count, the entries under
            each name prefix and the bytes they begin with.

A sheet is seen as lines (the form is described in tests/support/second_readers.h):
  col LETTER WIDTH | row NUMBER HEIGHT | cell REF TEXT | note REF TEXT |
  image ANCHOR FORMAT WxH MODE | picture CELL FORMAT WxH
Prints one line per output ("ok" or "FAIL" with every reason) and exits 1 when any failed.
"""
import collections
import csv
import io
import json
import os
import subprocess
import sys
import tempfile
import warnings
import zipfile

import openpyxl
from openpyxl.utils import get_column_letter
from PIL import Image, ImageChops, ImageStat

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "xlsx"))
from openpyxl_cells import cell_text  # noqa: E402  (the layer's text form of a cell value)

warnings.simplefilter("ignore")


def anchor_text(anchor):
    kind = type(anchor).__name__
    if kind == "OneCellAnchor":
        f = anchor._from
        return "oneCell %d %d %d %d ext %d %d" % (f.col, f.colOff, f.row, f.rowOff, anchor.ext.width, anchor.ext.height)
    if kind == "TwoCellAnchor":
        f, t = anchor._from, anchor.to
        return "twoCell %d %d %d %d to %d %d %d %d" % (f.col, f.colOff, f.row, f.rowOff, t.col, t.colOff, t.row, t.rowOff)
    return "absolute"


def anchor_cell(anchor):
    f = getattr(anchor, "_from", None)
    return "%s%d" % (get_column_letter(f.col + 1), f.row + 1) if f is not None else "absolute"


def one_line(text):
    return text.replace("\\", "\\\\").replace("\t", "\\t").replace("\r", "\\r").replace("\n", "\\n")


def sheet_lines(ws):
    lines = []
    for letter, dim in ws.column_dimensions.items():
        if dim.width is not None and dim.customWidth:
            first = dim.min or openpyxl.utils.column_index_from_string(letter)
            for col in range(first, min(dim.max or first, 16384) + 1):
                lines.append("col %s %r" % (get_column_letter(col), dim.width))
    for number, dim in ws.row_dimensions.items():
        if dim.height is not None:
            lines.append("row %d %r" % (number, dim.height))
    for row in ws.iter_rows():
        for c in row:
            if c.value is not None:
                lines.append("cell %s %s" % (c.coordinate, cell_text(c.value)))
    for (row, col), c in sorted(ws._cells.items()):
        if c.comment is not None:
            lines.append("note %s %s" % (c.coordinate, one_line(c.comment.text or "")))
    for img in ws._images:
        pic = Image.open(io.BytesIO(img._data()))
        size = "%dx%d" % pic.size
        lines.append("image %s %s %s %s" % (anchor_text(img.anchor), pic.format, size, pic.mode))
        lines.append("picture %s %s %s" % (anchor_cell(img.anchor), pic.format, size))
    return lines


def workbook_view(path):
    """The titles of every sheet (chart sheets too), and the lines of each worksheet by title, as
    openpyxl reads the workbook."""
    wb = openpyxl.load_workbook(path)
    return wb.sheetnames, {ws.title: sheet_lines(ws) for ws in wb.worksheets}


def kind_of(line):
    return line.split(" ", 1)[0]


def check_workbook_view(view, expected):
    """Reasons why `view` is not what `expected` (a record's "openpyxl" or "libreoffice") asks."""
    reasons = []
    titles, sheets = view
    if expected.get("sheets") is not None and titles != expected["sheets"]:
        reasons.append("sheets %r, expected %r" % (titles, expected["sheets"]))
    for want in expected.get("sheet", []):
        title = want["title"]
        if title not in sheets:
            reasons.append("no worksheet %r (sheets %r)" % (title, titles))
            continue
        have = collections.Counter(sheets[title])
        asked = collections.Counter(want.get("has", []))
        for line, n in sorted((asked - have).items()):
            same_kind = sorted(l for l in sheets[title] if kind_of(l) == kind_of(line))
            reasons.append("sheet %r: no line %r%s (its %s lines: %r)" % (
                title, line, "" if n == 1 else " %d more times" % n, kind_of(line), same_kind[:20]))
        for kind in want.get("only", []):
            got = collections.Counter(l for l in sheets[title] if kind_of(l) == kind)
            wanted = collections.Counter(l for l in asked.elements() if kind_of(l) == kind)
            for line in sorted((got - wanted).elements()):
                reasons.append("sheet %r: an unexpected line %r" % (title, line))
        for kind, n in want.get("count", {}).items():
            got = sum(1 for l in sheets[title] if kind_of(l) == kind)
            if got != n:
                reasons.append("sheet %r: %d %s lines, expected %d" % (title, got, kind, n))
        for kind, n in want.get("at_least", {}).items():
            got = sum(1 for l in sheets[title] if kind_of(l) == kind)
            if got < n:
                reasons.append("sheet %r: %d %s lines, expected at least %d" % (title, got, kind, n))
    return reasons


def check_workbook(path, record, converted):
    reasons = []
    try:
        view = workbook_view(path)
    except Exception as e:  # noqa: BLE001  (any failure of the reader is the finding)
        return ["openpyxl cannot read it: %s: %s" % (type(e).__name__, e)]
    reasons += ["openpyxl: " + r for r in check_workbook_view(view, record.get("openpyxl", {}))]
    if not os.path.isfile(converted):
        return reasons + ["LibreOffice did not open and save it"]
    try:
        lo_view = workbook_view(converted)
    except Exception as e:  # noqa: BLE001
        return reasons + ["openpyxl cannot read LibreOffice's re-save: %s: %s" % (type(e).__name__, e)]
    lo_expected = dict(record.get("libreoffice", {}))
    lo_expected.setdefault("sheets", view[0])
    reasons += ["LibreOffice: " + r for r in check_workbook_view(lo_view, lo_expected)]
    return reasons


def check_picture(path, record, folder):
    reasons = []
    try:
        pic = Image.open(path)
        pic.load()
    except Exception as e:  # noqa: BLE001
        return ["Pillow cannot read it: %s: %s" % (type(e).__name__, e)]
    got = {"format": pic.format, "size": "%dx%d" % pic.size, "mode": pic.mode}
    for key in ("format", "size", "mode"):
        if key in record and record[key] != got[key]:
            reasons.append("Pillow: %s %s, expected %s" % (key, got[key], record[key]))
    if "reference" in record:
        ref = Image.open(os.path.join(folder, record["reference"]))
        ref.load()
        a, b = ref.convert("RGBA"), pic.convert("RGBA")
        if a.size != b.size:
            return reasons + ["Pillow: size %s, the reference's %dx%d" % (got["size"], a.size[0], a.size[1])]
        diff = ImageChops.difference(a.convert("RGB"), b.convert("RGB"))
        largest = max(hi for _, hi in diff.getextrema())
        mean = sum(ImageStat.Stat(diff).mean) / 3
        if "max_diff" in record and largest > record["max_diff"]:
            reasons.append("Pillow: differs from the reference by up to %d, at most %d allowed" % (largest, record["max_diff"]))
        if "mean_diff" in record and mean > record["mean_diff"]:
            reasons.append("Pillow: differs from the reference by %.2f on average, at most %.2f allowed" % (mean, record["mean_diff"]))
        if record.get("alpha_same") and a.getchannel("A").tobytes() != b.getchannel("A").tobytes():
            reasons.append("Pillow: the alpha channel differs from the reference's")
    return reasons


def check_csv(path, record):
    try:
        with open(path, encoding="utf-8-sig", newline="") as f:
            rows = list(csv.reader(f))
    except Exception as e:  # noqa: BLE001
        return ["Python's csv module cannot read it: %s: %s" % (type(e).__name__, e)]
    return [] if rows == record["rows"] else ["csv rows %r, expected %r" % (rows, record["rows"])]


def check_zip(path, record):
    try:
        with zipfile.ZipFile(path) as z:
            names = [e.filename for e in z.infolist()]
            reasons = []
            if len(names) != record["entries"]:
                reasons.append("zipfile: %d entries, expected %d" % (len(names), record["entries"]))
            bad = z.testzip()
            if bad is not None:
                reasons.append("zipfile: the CRC-32 of %s does not match its bytes" % bad)
            for prefix, n in record.get("under", {}).items():
                got = sum(1 for name in names if name.startswith(prefix))
                if got != n:
                    reasons.append("zipfile: %d entries under %s, expected %d" % (got, prefix, n))
            for prefix, signature in record.get("starting_with", {}).items():
                start = bytes.fromhex(signature)
                other = [name for name in names if name.startswith(prefix) and not z.read(name).startswith(start)]
                if other:
                    reasons.append("zipfile: %d entries under %s do not begin with %s, the first %s"
                                   % (len(other), prefix, signature, other[0]))
            return reasons
    except Exception as e:  # noqa: BLE001
        return ["Python's zipfile cannot read it: %s: %s" % (type(e).__name__, e)]


def convert_with_libreoffice(paths, outdir, work):
    """Opens every workbook with LibreOffice and saves it as .xlsx into outdir, in one run."""
    if not paths:
        return
    env = dict(os.environ, HOME=work)
    cmd = ["soffice", "-env:UserInstallation=file://" + os.path.join(work, "profile"), "--headless",
           "--convert-to", "xlsx", "--outdir", outdir] + paths
    try:
        subprocess.run(cmd, env=env, cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=900, check=False)
    except (OSError, subprocess.TimeoutExpired) as e:
        print("LibreOffice did not run: %s" % e)


def main(folder):
    records = sorted(n for n in os.listdir(folder) if n.endswith(".json")) if os.path.isdir(folder) else []
    if not records:
        print("second readers: no outputs were kept in %s (is TABROVA_SECOND_READERS set for the tests?)" % folder)
        return 1
    loaded = []
    for name in records:
        with open(os.path.join(folder, name), encoding="utf-8") as f:
            loaded.append(json.load(f))
    failed = 0
    with tempfile.TemporaryDirectory(prefix="tabrova-second-readers-") as work:
        lo_out = os.path.join(work, "libreoffice")
        os.makedirs(lo_out)
        convert_with_libreoffice([os.path.join(folder, r["file"]) for r in loaded if r["kind"] == "workbook"],
                                 lo_out, work)
        for record in loaded:
            path = os.path.join(folder, record["file"])
            if record["kind"] == "workbook":
                reasons = check_workbook(path, record, os.path.join(lo_out, os.path.splitext(record["file"])[0] + ".xlsx"))
            elif record["kind"] == "picture":
                reasons = check_picture(path, record, folder)
            elif record["kind"] == "zip":
                reasons = check_zip(path, record)
            else:
                reasons = check_csv(path, record)
            where = "%s (%s, kept by %s)" % (record["file"], record["output"], record["test"])
            if reasons:
                failed += 1
                print("FAIL " + where)
                for r in reasons:
                    print("     " + r)
            else:
                print("ok   " + where)
    print("second readers: %d outputs checked, %d failed" % (len(loaded), failed))
    return 1 if failed else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1]))
