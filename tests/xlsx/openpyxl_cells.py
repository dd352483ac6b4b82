#!/usr/bin/python3
"""Prints every non-empty cell of every worksheet of a workbook as openpyxl reads it, in the
workbook layer's text form, one line each: sheet TAB row TAB column TAB text.

usage: openpyxl_cells.py WORKBOOK

The text form (the layer's to_text): numbers as Python prints them (int as digits, float by
repr), TRUE/FALSE, dates "YYYY-MM-DD" for whole days else "YYYY-MM-DD HH:MM:SS", times
"HH:MM:SS", rounded to whole seconds; strings, formulas and errors as openpyxl gives them (it does not decode
_xHHHH_ escapes but drops "x005F_", so texts with "_x" differ from the layer's on purpose). Texts are written with backslash escapes for TAB, CR, LF
and backslash.
"""
import datetime
import sys
import warnings

import openpyxl

warnings.simplefilter("ignore")

def round_seconds(dt):
    if dt.microsecond >= 500000:
        dt += datetime.timedelta(seconds=1)
    return dt.replace(microsecond=0)


def text(v):
    if isinstance(v, bool):
        return "TRUE" if v else "FALSE"
    if isinstance(v, int):
        return str(v)
    if isinstance(v, float):
        return repr(v)
    if isinstance(v, datetime.datetime):
        v = round_seconds(v)
        if v.hour == v.minute == v.second == 0:
            return v.strftime("%Y-%m-%d")
        return v.strftime("%Y-%m-%d %H:%M:%S")
    if isinstance(v, datetime.date):
        return v.strftime("%Y-%m-%d")
    if isinstance(v, datetime.time):
        dt = round_seconds(datetime.datetime.combine(datetime.date(2000, 1, 1), v))
        return dt.strftime("%H:%M:%S")
    if isinstance(v, datetime.timedelta):
        secs = round(v.total_seconds())
        return "%02d:%02d:%02d" % (secs // 3600, secs // 60 % 60, secs % 60)
    return str(v)


def main():
    wb = openpyxl.load_workbook(sys.argv[1])
    out = sys.stdout
    for ws in wb.worksheets:
        for row in ws.iter_rows():
            for c in row:
                if c.value is None:
                    continue
                t = text(c.value).replace("\\", "\\\\").replace("\t", "\\t").replace("\r", "\\r").replace("\n", "\\n")
                out.write("%s\t%d\t%d\t%s\n" % (ws.title, c.row, c.column, t))


if __name__ == "__main__":
    main()
