#!/usr/bin/python3
"""Prints a workbook's cells in one text form for .xls (read by xlrd) and .xlsx (read by
openpyxl), so that tests compare both formats against the same expectation.

One line per sheet ("sheet NAME [active]"), then one line per non-empty cell in row order:
  REF text "..." | num VALUE fmt=general|date14|<code>   [font=N/S/bold] [fill=solid/RRGGBB]
  [border=thin] [align=center]
Reader warnings are printed as "warning: ..." lines, so that a test sees them.
"""
import io
import json
import sys
import warnings


def col_name(c):
    s = ""
    c += 1
    while c:
        c, r = divmod(c - 1, 26)
        s = chr(65 + r) + s
    return s


def num(v):
    return str(int(v)) if float(v).is_integer() else repr(float(v))


def fmt_name(code):
    return {"General": "general", 0: "general", "mm-dd-yy": "date14", 14: "date14"}.get(code, str(code))


def dump_xls(path, out):
    import xlrd
    log = io.StringIO()
    book = xlrd.open_workbook(path, formatting_info=True, logfile=log)
    for sheet in book.sheets():
        out.append("sheet %s%s" % (sheet.name, " active" if sheet.sheet_selected else ""))
        for r in range(sheet.nrows):
            for c in range(sheet.ncols):
                cell = sheet.cell(r, c)
                if cell.ctype == xlrd.XL_CELL_EMPTY:
                    continue
                xf = book.xf_list[cell.xf_index]
                ref = "%s%d" % (col_name(c), r + 1)
                if cell.ctype == xlrd.XL_CELL_TEXT:
                    line = "%s text %s" % (ref, json.dumps(cell.value, ensure_ascii=False))
                elif cell.ctype in (xlrd.XL_CELL_NUMBER, xlrd.XL_CELL_DATE):
                    line = "%s num %s fmt=%s" % (ref, num(cell.value), fmt_name(xf.format_key))
                elif cell.ctype == xlrd.XL_CELL_BLANK:
                    line = "%s blank" % ref
                else:
                    line = "%s other %r" % (ref, cell.value)
                if xf.font_index != 0:
                    f = book.font_list[xf.font_index]
                    line += " font=%s/%g%s" % (f.name, f.height / 20, "/bold" if f.bold else "")
                if xf.background.fill_pattern:
                    rgb = book.colour_map.get(xf.background.pattern_colour_index)
                    line += " fill=solid/%02X%02X%02X" % tuple(rgb)
                b = xf.border
                sides = {b.left_line_style, b.right_line_style, b.top_line_style, b.bottom_line_style}
                if sides != {0}:
                    line += " border=%s" % ("thin" if sides == {1} else repr(sorted(sides)))
                if xf.alignment.hor_align:
                    line += " align=%s" % {1: "left", 2: "center", 3: "right"}.get(
                        xf.alignment.hor_align, xf.alignment.hor_align)
                out.append(line)
    for w in log.getvalue().splitlines():
        if w.strip():
            out.append("warning: " + w.strip())


def dump_xlsx(path, out):
    import openpyxl
    from openpyxl.utils.datetime import to_excel
    from openpyxl.utils.escape import unescape
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        book = openpyxl.load_workbook(path)
    for sheet in book.worksheets:
        out.append("sheet %s%s" % (sheet.title, " active" if book.active == sheet else ""))
        for row in sheet.iter_rows():
            for cell in row:
                styled = cell.has_style and (cell.fill.patternType or cell.border.left.style)
                if cell.value is None and not styled:
                    continue
                ref = cell.coordinate
                v = cell.value
                if v is None:
                    line = "%s blank" % ref
                elif isinstance(v, str):
                    # openpyxl leaves the format's _xHHHH_ escapes (a carriage return is
                    # _x000D_) undecoded in inline strings; spreadsheet programs decode them.
                    v = unescape(v)
                    line = "%s text %s" % (ref, json.dumps(v, ensure_ascii=False))
                else:
                    if not isinstance(v, (int, float)):
                        v = to_excel(v)
                    line = "%s num %s fmt=%s" % (ref, num(v), fmt_name(cell.number_format))
                f = cell.font
                if (f.name, f.sz, bool(f.b)) != ("Calibri", 11, False):
                    line += " font=%s/%g%s" % (f.name, f.sz, "/bold" if f.b else "")
                if cell.fill.patternType:
                    line += " fill=%s/%s" % (cell.fill.patternType, cell.fill.fgColor.rgb[-6:])
                sides = {cell.border.left.style, cell.border.right.style,
                         cell.border.top.style, cell.border.bottom.style}
                if sides != {None}:
                    line += " border=%s" % ("thin" if sides == {"thin"} else repr(sorted(map(str, sides))))
                if cell.alignment.horizontal:
                    line += " align=%s" % cell.alignment.horizontal
                out.append(line)
    for w in caught:
        out.append("warning: %s" % w.message)


def main():
    path = sys.argv[1]
    out = []
    with open(path, "rb") as f:
        magic = f.read(4)
    if magic == b"PK\x03\x04":
        dump_xlsx(path, out)
    else:
        dump_xls(path, out)
    sys.stdout.write("".join(line + "\n" for line in out))


main()
