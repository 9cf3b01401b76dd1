#!/usr/bin/env python3
"""Turns the documents written here in UTF-8 into the form the setup file carries them:

    license_<lang>.txt      -> license_<lang>.rtf      rich text, code page 1251
    description_<lang>.txt  -> description_<lang>.txt  plain text, code page 1251, CR LF

In a licence source, a line starting with "# " is a heading; blank lines separate
paragraphs. Usage: make_documents.py SOURCE_DIR OUTPUT_DIR
"""

import os
import sys


def rtf_escape(text):
    out = []
    for ch in text:
        if ch in "\\{}":
            out.append("\\" + ch)
        elif ord(ch) < 128:
            out.append(ch)
        else:
            # Characters of the code page as \'xx, anything beyond it as a Unicode escape.
            try:
                out.append("".join(f"\\'{b:02x}" for b in ch.encode("cp1251")))
            except UnicodeEncodeError:
                out.append(f"\\u{ord(ch) if ord(ch) < 32768 else ord(ch) - 65536}?")
    return "".join(out)


def license_rtf(source):
    paragraphs, current = [], []
    for line in source.splitlines():
        if not line.strip():
            if current:
                paragraphs.append(" ".join(current))
                current = []
        elif line.startswith("# "):
            if current:
                paragraphs.append(" ".join(current))
                current = []
            paragraphs.append("#" + line[2:].strip())
        else:
            current.append(line.strip())
    if current:
        paragraphs.append(" ".join(current))

    parts = [
        "{\\rtf1\\ansi\\ansicpg1251\\deff0\\deflang1049",
        "{\\fonttbl{\\f0\\fswiss\\fcharset204 Tahoma;}}",
        "{\\colortbl ;\\red40\\green40\\blue40;\\red150\\green70\\blue20;}",
        "\\viewkind4\\uc1\\pard\\cf1\\f0\\fs17",
    ]
    first = True
    for paragraph in paragraphs:
        if paragraph.startswith("#"):
            size = "\\fs26" if first else "\\fs19"
            parts.append(f"\\pard\\sb{0 if first else 160}\\sa80\\cf2\\b{size} {rtf_escape(paragraph[1:])}\\b0\\cf1\\fs17\\par")
        else:
            parts.append(f"\\pard\\sa100\\qj {rtf_escape(paragraph)}\\par")
        first = False
    parts.append("}")
    return "\r\n".join(parts).encode("ascii")


def description_txt(source):
    lines = source.splitlines()
    return "\r\n".join(lines).encode("cp1251") + b"\r\n"


def main(source_dir, output_dir):
    os.makedirs(output_dir, exist_ok=True)
    for lang in ("ru", "en"):
        with open(os.path.join(source_dir, f"license_{lang}.txt"), encoding="utf-8") as f:
            rtf = license_rtf(f.read())
        with open(os.path.join(output_dir, f"license_{lang}.rtf"), "wb") as f:
            f.write(rtf)
        with open(os.path.join(source_dir, f"description_{lang}.txt"), encoding="utf-8") as f:
            text = description_txt(f.read())
        with open(os.path.join(output_dir, f"description_{lang}.txt"), "wb") as f:
            f.write(text)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
