#!/usr/bin/python3
"""The openpyxl peer of the .xlsx benchmark: the same tab-separated file, the same typing (dates,
numbers with a decimal comma, texts, blanks) and a bold heading row, written in write-only mode.
Usage: celvane_openpyxl_peer.py INPUT OUTPUT.xlsx"""
import datetime
import re
import sys

import openpyxl
from openpyxl.cell import WriteOnlyCell
from openpyxl.styles import Alignment, Border, Font, PatternFill, Side

DATE = re.compile(r"^(\d\d)[-/](\d\d)[-/](\d{4})$")
NUMBER = re.compile(r"^[-+]?(\d*),?(\d*)$")


def typed(text):
    if text == "":
        return None
    m = DATE.match(text)
    if m:
        return datetime.datetime(int(m.group(3)), int(m.group(2)), int(m.group(1)))
    m = NUMBER.match(text)
    if m and (m.group(1) or m.group(2)) and len(text) <= 30:
        return float(text.replace(",", "."))
    return text


def main():
    book = openpyxl.Workbook(write_only=True)
    sheet = book.create_sheet("Foglio1")
    thin = Side(style="thin")
    font = Font(name="Arial", size=8, bold=True)
    fill = PatternFill("solid", fgColor="99CCFF")
    border = Border(left=thin, right=thin, top=thin, bottom=thin)
    align = Alignment(horizontal="center")
    with open(sys.argv[1], encoding="utf-8") as f:
        first = True
        for line in f:
            line = line.rstrip("\r\n")
            if not line.strip():
                continue
            fields = line.split("\t")
            if first:
                row = []
                for text in fields:
                    c = WriteOnlyCell(sheet, value=text)
                    c.font, c.fill, c.border, c.alignment = font, fill, border, align
                    row.append(c)
                sheet.append(row)
                first = False
            else:
                sheet.append([typed(t) for t in fields])
    book.save(sys.argv[2])


main()
