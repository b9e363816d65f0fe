#!/usr/bin/env python3
"""Reads brokered bodies as standard readers do, for the body table.

Arguments come in threes: the reader ("json" or "form"), the bytes sent in
hex, and the text the phone was shown in hex. For each three, one line:
"same" when the shown text, read as JSON, is what the reader reads of the
bytes sent (objects as their pairs in order, a form as its pairs), else
"differs". Exits 1 on arguments it cannot use.
"""

import json
import sys
import urllib.parse


def reading(reader, sent):
    if reader == "json":
        return json.loads(sent.decode("utf-8"), object_pairs_hook=list)
    pairs = urllib.parse.parse_qsl(sent.decode("utf-8"), keep_blank_values=True, errors="strict")
    return [tuple(pair) for pair in pairs]


def main(arguments):
    if len(arguments) % 3 != 0:
        return 1
    for at in range(0, len(arguments), 3):
        reader, sent, shown = arguments[at], bytes.fromhex(arguments[at + 1]), bytes.fromhex(arguments[at + 2])
        read = json.loads(shown.decode("utf-8"), object_pairs_hook=list)
        print("same" if read == reading(reader, sent) else "differs")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
