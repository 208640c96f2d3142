#!/usr/bin/env python3
"""Peer of bench/xml_import.sh: Python's ElementTree.iterparse reads every row's values of the
document and nothing more (no database). Usage: xml_iterparse_peer.py FILE ROW_TAG
Prints the number of rows and of values read."""
import sys
import xml.etree.ElementTree as ET


def main():
    path, row_tag = sys.argv[1], sys.argv[2]
    rows = values = 0
    for _, element in ET.iterparse(path, events=("end",)):
        if element.tag == row_tag:
            row = [(child.text or "").strip() for child in element]
            rows += 1
            values += len(row)
            element.clear()
    print(rows, values)


if __name__ == "__main__":
    main()
