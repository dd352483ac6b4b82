#!/usr/bin/env python3
"""Reads back, with Python's zipfile, the workbook of more than 65,535 entries that
embedded_zip64_test saves (kept where TABROVA_KEEP_ZIP64_WORKBOOK points during the suite).

Every entry is read and its CRC-32 checked; the workbook must hold more entries than a ZIP file
without ZIP64 records can count, its pictures must be PNG files, and its workbook part must name
the seventeen sheets. Prints one line and exits with 0 when all holds, else names what does not.

Usage: scripts/check-zip64-workbook.py WORKBOOK
"""
import sys
import zipfile

SHEETS = 17        # one sheet of names and three pictures, sixteen of tiny pictures
PICTURES = 65555   # 16 x 4,097 tiny ones and the three of the first sheet
PNG = b"\x89PNG\r\n\x1a\n"


def main(path):
    problems = []
    try:
        book = zipfile.ZipFile(path)
    except (OSError, zipfile.BadZipFile) as e:
        print(f"{path}: not readable by zipfile: {e}")
        return 1
    with book:
        entries = book.infolist()
        if len(entries) <= 0xFFFF:
            problems.append(f"{len(entries)} entries, not more than 65,535")
        bad = book.testzip()
        if bad is not None:
            problems.append(f"{bad}: its CRC-32 does not match its bytes")
        media = [e.filename for e in entries if e.filename.startswith("xl/media/")]
        if len(media) != PICTURES:
            problems.append(f"{len(media)} pictures in xl/media, not {PICTURES}")
        not_png = [name for name in media if not book.read(name).startswith(PNG)]
        if not_png:
            problems.append(f"{len(not_png)} pictures are not PNG files, the first {not_png[0]}")
        sheets = book.read("xl/workbook.xml").count(b"<sheet ")
        if sheets != SHEETS:
            problems.append(f"xl/workbook.xml names {sheets} sheets, not {SHEETS}")
    for p in problems:
        print(f"{path}: {p}")
    if not problems:
        print(f"{path}: {len(entries)} entries read back by zipfile, every CRC-32 matches")
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1]))
