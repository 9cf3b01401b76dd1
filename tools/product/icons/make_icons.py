#!/usr/bin/env python3
"""Draws the product's icons with ImageMagick: the program icon (the same emblem as the
setup file's, from resources/pictures/make_pictures.py), the project-file icon and the
folder icon that VTIcons.dll carries. The icons are kept in the repository, so a build
needs neither ImageMagick nor this script; run it again after changing a picture:

    python3 tools/product/icons/make_icons.py

Each icon has 16, 32 and 48 pixel entries as 32-bit bitmaps (every Windows version reads
them) and a 256 pixel entry as PNG, which is how large icons are stored since Vista and
what keeps the file small; older systems never pick the large entry.
"""

import os
import struct
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "resources", "pictures"))

from make_pictures import ORANGE_DARK, ORANGE_LIGHT, bmp32, logo, magick, rgba  # noqa: E402

SIZES = [16, 32, 48, 256]


def write_ico(pngs, name):
    entries = []
    for png in pngs:
        width, height, data = rgba(png)
        if width >= 256:
            with open(png, "rb") as f:
                blob = f.read()
        else:
            body = bmp32(width, height, data)[14:]  # without the file header
            # Bitmap entries have double height (colour plus mask); the alpha channel
            # carries the shape, so the AND mask stays all zero.
            info = bytearray(body[:40])
            struct.pack_into("<i", info, 8, height * 2)
            mask_row = ((width + 31) // 32) * 4
            blob = bytes(info) + body[40:] + bytes(mask_row * height)
        entries.append((width, height, blob))
    out = struct.pack("<HHH", 0, 1, len(entries))
    offset = 6 + 16 * len(entries)
    for width, height, blob in entries:
        out += struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
    for _, _, blob in entries:
        out += blob
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(out)


def png_for_icon(src, path):
    """A 32-bit PNG with alpha, stripped of dates so the file does not change on every run."""
    magick(src, "-define", "png:color-type=6", "-define", "png:exclude-chunks=date,time", "-strip", path)


def project_file(path, size):
    """A sheet with a folded corner, ruled lines and the product's emblem."""
    s = 512
    base = path + ".big.png"
    fold = s * 0.24
    left, top, right, bottom = s * 0.17, s * 0.06, s * 0.83, s * 0.94
    magick(
        "-size", f"{s}x{s}", "xc:none",
        # the sheet's shadow, then the sheet
        "-fill", "#00000030",
        "-draw", f"polygon {left+8},{top+10} {right-fold+8},{top+10} {right+8},{top+fold+10} {right+8},{bottom+10} {left+8},{bottom+10}",
        "-fill", "#FBFAF8", "-stroke", "#8A8886", "-strokewidth", f"{s*0.022}",
        "-draw", f"polygon {left},{top} {right-fold},{top} {right},{top+fold} {right},{bottom} {left},{bottom}",
        # the folded corner
        "-fill", "#D9D6D2",
        "-draw", f"polygon {right-fold},{top} {right-fold},{top+fold} {right},{top+fold}",
        # ruled lines above the emblem
        "-stroke", "#B9B6B2", "-strokewidth", f"{s*0.03}",
        "-draw", f"line {left+s*0.1},{top+s*0.16} {right-fold-s*0.06},{top+s*0.16}",
        "-draw", f"line {left+s*0.1},{top+s*0.27} {right-s*0.1},{top+s*0.27}",
        "-draw", f"line {left+s*0.1},{top+s*0.38} {right-s*0.1},{top+s*0.38}",
        base,
    )
    emblem = path + ".emblem.png"
    logo(emblem, int(s * 0.46))
    magick(base, emblem, "-geometry", f"+{int(s*0.27)}+{int(s*0.44)}", "-composite", path + ".full.png")
    if size <= 16:
        # At 16 pixels the lines turn to mush: the sheet and a plain emblem read better.
        small = path + ".small.png"
        magick(
            "-size", f"{s}x{s}", "xc:none",
            "-fill", "#FBFAF8", "-stroke", "#6E6C6A", "-strokewidth", f"{s*0.06}",
            "-draw", f"polygon {left},{top} {right-fold},{top} {right},{top+fold} {right},{bottom} {left},{bottom}",
            "-fill", "#CFCBC6",
            "-draw", f"polygon {right-fold},{top} {right-fold},{top+fold} {right},{top+fold}",
            small,
        )
        magick(small, emblem, "-geometry", f"+{int(s*0.27)}+{int(s*0.44)}", "-composite", path + ".full.png")
    magick(path + ".full.png", "-resize", f"{size}x{size}", path + ".sized.png")
    png_for_icon(path + ".sized.png", path)


def folder(path, size):
    """A folder in the product's orange with the emblem's ribbon on its front."""
    s = 512
    r = s * 0.05
    back = ("-fill", "#B8561E", "-stroke", "#8F3F12", "-strokewidth", f"{s*0.018}",
            "-draw", f"roundrectangle {s*0.06},{s*0.16} {s*0.42},{s*0.34} {r},{r}",
            "-draw", f"roundrectangle {s*0.06},{s*0.24} {s*0.94},{s*0.86} {r},{r}")
    paper = ("-fill", "#FBFAF8", "-stroke", "#C9C5C0", "-strokewidth", f"{s*0.01}",
             "-draw", f"rectangle {s*0.12},{s*0.3} {s*0.88},{s*0.6}")
    front_shape = f"polygon {s*0.06},{s*0.40} {s*0.94},{s*0.40} {s*0.94},{s*0.86} {s*0.06},{s*0.86}"
    magick("-size", f"{s}x{s}", "xc:none", *back, *paper, path + ".back.png")
    magick(
        "-size", f"{s}x{s}", f"gradient:{ORANGE_LIGHT}-{ORANGE_DARK}",
        "(", "-size", f"{s}x{s}", "xc:black", "-fill", "white", "-draw", front_shape, ")",
        "-alpha", "off", "-compose", "CopyOpacity", "-composite", path + ".front.png",
    )
    ribbon = []
    if size > 16:
        ribbon = ["-fill", "none", "-stroke", "#FFFFFFE0", "-strokewidth", f"{s*0.06}",
                  "-draw", "stroke-linejoin round stroke-linecap round "
                  + f"polyline {s*0.4},{s*0.5} {s*0.5},{s*0.74} {s*0.6},{s*0.5}"]
    magick(
        path + ".back.png", path + ".front.png", "-composite",
        "-fill", "none", "-stroke", "#9A4716", "-strokewidth", f"{s*0.018}", "-draw", front_shape,
        "-stroke", "#FFFFFF60", "-strokewidth", f"{s*0.012}",
        "-draw", f"line {s*0.08},{s*0.42} {s*0.92},{s*0.42}",
        *ribbon,
        "-resize", f"{size}x{size}", path + ".sized.png",
    )
    png_for_icon(path + ".sized.png", path)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        t = lambda name: os.path.join(tmp, name)
        for size in SIZES:
            logo(t(f"logo{size}.tmp.png"), size)
            png_for_icon(t(f"logo{size}.tmp.png"), t(f"logo{size}.png"))
            project_file(t(f"project{size}.png"), size)
            folder(t(f"folder{size}.png"), size)
        write_ico([t(f"logo{size}.png") for size in SIZES], "vantorel.ico")
        write_ico([t(f"project{size}.png") for size in SIZES], "project.ico")
        write_ico([t(f"folder{size}.png") for size in SIZES], "folder.ico")


if __name__ == "__main__":
    sys.exit(main())
