#!/usr/bin/env python3
"""Draws the setup program's pictures with ImageMagick and writes them as the bitmaps and
the icon that resources/setup.rc links in. The outputs are kept in the repository, so a
build needs neither ImageMagick nor this script; run it again after changing a picture:

    python3 resources/pictures/make_pictures.py

Bitmaps with transparency are 32-bit with straight alpha (the program premultiplies them
when it loads them); the splash is a plain 24-bit picture, as the host expects.
"""

import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CONVERT = "/usr/bin/convert" if os.path.exists("/usr/bin/convert") else "convert"

ORANGE_LIGHT = "#F6B04E"
ORANGE_DARK = "#D9601C"
BACKGROUND = "#474646"  # RGB 71, 70, 70: the skin's background


def magick(*args):
    subprocess.run([CONVERT, *args], check=True)


def rgba(path):
    """Width, height and straight RGBA rows of a picture, top row first."""
    size = subprocess.run([CONVERT, path, "-format", "%w %h", "info:"], check=True, capture_output=True).stdout
    width, height = (int(x) for x in size.split())
    data = subprocess.run([CONVERT, path, "-depth", "8", "rgba:-"], check=True, capture_output=True).stdout
    return width, height, data


def bmp32(width, height, data):
    rows = []
    for y in range(height - 1, -1, -1):  # bottom-up
        row = bytearray()
        for x in range(width):
            r, g, b, a = data[(y * width + x) * 4:(y * width + x) * 4 + 4]
            row += bytes((b, g, r, a))
        rows.append(bytes(row))
    pixels = b"".join(rows)
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 32, 0, len(pixels), 3780, 3780, 0, 0)
    return b"BM" + struct.pack("<IHHI", 14 + len(header) + len(pixels), 0, 0, 14 + len(header)) + header + pixels


def write_bmp32(png, name):
    width, height, data = rgba(png)
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(bmp32(width, height, data))


def write_ico(pngs, name):
    """An icon with one 32-bit entry per size (BMP-style entries, readable everywhere)."""
    entries = []
    for png in pngs:
        width, height, data = rgba(png)
        body = bmp32(width, height, data)[14:]  # without the file header
        # Icon entries have double height (colour plus mask) and an all-zero AND mask.
        info = bytearray(body[:40])
        struct.pack_into("<i", info, 8, height * 2)
        mask_row = ((width + 31) // 32) * 4
        entries.append((width, height, bytes(info) + body[40:] + bytes(mask_row * height)))
    out = struct.pack("<HHH", 0, 1, len(entries))
    offset = 6 + 16 * len(entries)
    for width, height, blob in entries:
        out += struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
    for _, _, blob in entries:
        out += blob
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(out)


def logo(path, size):
    """The product's emblem: a folded ribbon V on an orange rounded square."""
    s = size * 4  # drawn large, then reduced, for smooth edges
    r = s * 0.22
    base = path + ".base.png"
    magick(
        "-size", f"{s}x{s}", f"gradient:{ORANGE_LIGHT}-{ORANGE_DARK}",
        "(", "-size", f"{s}x{s}", "xc:black", "-fill", "white",
        "-draw", f"roundrectangle {s*0.04},{s*0.04} {s*0.96},{s*0.96} {r},{r}", ")",
        "-alpha", "off", "-compose", "CopyOpacity", "-composite", base,
    )
    magick(
        base,
        "-fill", "none", "-stroke", "#FFFFFFEE", "-strokewidth", f"{s*0.11}",
                "-draw", "stroke-linejoin round stroke-linecap round " + f"polyline {s*0.27},{s*0.28} {s*0.5},{s*0.74} {s*0.73},{s*0.28}",
        "-stroke", "#FFFFFF70", "-strokewidth", f"{s*0.045}",
        "-draw", f"line {s*0.4},{s*0.28} {s*0.6},{s*0.28}",
        "-resize", f"{size}x{size}",
        path,
    )


def main():
    with tempfile.TemporaryDirectory() as tmp:
        t = lambda name: os.path.join(tmp, name)

        # Icon of the setup file.
        sizes = [16, 32, 48, 64]
        for size in sizes:
            logo(t(f"logo{size}.png"), size)
        write_ico([t(f"logo{size}.png") for size in sizes], "setup.ico")

        # Welcome page: the product's emblem, a package, the maker's mark.
        logo(t("product.png"), 256)
        write_bmp32(t("product.png"), "welcome_product.bmp")

        s = 512
        magick(
            "-size", f"{s}x{s}", "xc:none",
            "-fill", "#8A6A48", "-draw", f"polygon {s*0.5},{s*0.12} {s*0.9},{s*0.3} {s*0.5},{s*0.48} {s*0.1},{s*0.3}",
            "-fill", "#B88A58", "-draw", f"polygon {s*0.1},{s*0.3} {s*0.5},{s*0.48} {s*0.5},{s*0.92} {s*0.1},{s*0.72}",
            "-fill", "#9C744A", "-draw", f"polygon {s*0.9},{s*0.3} {s*0.5},{s*0.48} {s*0.5},{s*0.92} {s*0.9},{s*0.72}",
            "-fill", ORANGE_DARK, "-draw", f"polygon {s*0.3},{s*0.21} {s*0.7},{s*0.39} {s*0.7},{s*0.5} {s*0.3},{s*0.32}",
            "-fill", "#FFFFFFCC", "-stroke", "none",
            "-draw", f"polygon {s*0.18},{s*0.45} {s*0.42},{s*0.56} {s*0.42},{s*0.62} {s*0.18},{s*0.51}",
            "-resize", "128x128", t("box.png"),
        )
        write_bmp32(t("box.png"), "welcome_box.bmp")

        s = 256
        magick(
            "-size", f"{s}x{s}", "xc:none",
            "-fill", "#5A5959", "-stroke", "#8C8B8B", "-strokewidth", f"{s*0.03}",
            "-draw", f"circle {s/2},{s/2} {s/2},{s*0.04}",
            "-stroke", ORANGE_LIGHT, "-strokewidth", f"{s*0.09}", "-fill", "none",
            "-draw", f"line {s*0.36},{s*0.24} {s*0.36},{s*0.76}",
                        "-draw", "stroke-linejoin round stroke-linecap round " + f"polyline {s*0.68},{s*0.24} {s*0.4},{s*0.5} {s*0.68},{s*0.76}",
            "-resize", "64x64", t("maker.png"),
        )
        write_bmp32(t("maker.png"), "welcome_maker.bmp")

        # Language window: a globe.
        s = 256
        magick(
            "-size", f"{s}x{s}", "xc:none",
            "-fill", "#3C7FC2", "-stroke", "#9CC8F0", "-strokewidth", f"{s*0.035}",
            "-draw", f"circle {s/2},{s/2} {s/2},{s*0.06}",
            "-fill", "none",
            "-draw", f"ellipse {s/2},{s/2} {s*0.2},{s*0.44} 0,360",
            "-draw", f"line {s/2},{s*0.06} {s/2},{s*0.94}",
            "-draw", f"line {s*0.06},{s/2} {s*0.94},{s/2}",
            "-draw", f"ellipse {s/2},{s*0.06} {s*0.4},{s*0.22} 30,150",
            "-draw", f"ellipse {s/2},{s*0.94} {s*0.4},{s*0.22} 210,330",
            "-resize", "64x64", t("globe.png"),
        )
        write_bmp32(t("globe.png"), "language.bmp")

        # The two languages' flags.
        magick("-size", "24x16", "xc:white",
               "-fill", "#0039A6", "-draw", "rectangle 0,5 23,10",
               "-fill", "#D52B1E", "-draw", "rectangle 0,11 23,15",
               "-fill", "none", "-stroke", "#00000040", "-draw", "rectangle 0,0 23,15", t("ru.png"))
        write_bmp32(t("ru.png"), "flag_ru.bmp")
        stripes = []
        for i in range(0, 16, 2):
            stripes += ["-draw", f"rectangle 0,{i} 23,{i}"]
        magick("-size", "24x16", "xc:white", "-fill", "#B22234", *stripes,
               "-fill", "#3C3B6E", "-draw", "rectangle 0,0 10,8",
               "-fill", "white", "-draw", "point 2,2", "-draw", "point 5,2", "-draw", "point 8,2",
               "-draw", "point 3,4", "-draw", "point 6,4", "-draw", "point 2,6", "-draw", "point 5,6",
               "-draw", "point 8,6",
               "-fill", "none", "-stroke", "#00000040", "-draw", "rectangle 0,0 23,15", t("en.png"))
        write_bmp32(t("en.png"), "flag_en.bmp")

        # Completion picture.
        s = 512
        magick(
            "-size", f"{s}x{s}", "xc:none",
            "-fill", "#4E9E5C", "-stroke", "#8FD19B", "-strokewidth", f"{s*0.03}",
            "-draw", f"circle {s/2},{s/2} {s/2},{s*0.05}",
            "-fill", "none", "-stroke", "white", "-strokewidth", f"{s*0.09}",
                        "-draw", "stroke-linejoin round stroke-linecap round " + f"polyline {s*0.27},{s*0.52} {s*0.44},{s*0.69} {s*0.74},{s*0.35}",
            "-resize", "128x128", t("complete.png"),
        )
        write_bmp32(t("complete.png"), "complete.bmp")

        # Splash: 712 x 476, 24 bits per pixel.
        logo(t("splash_logo.png"), 200)
        magick(
            "-size", "712x476", f"radial-gradient:#5E5C5B-{BACKGROUND}",
            t("splash_logo.png"), "-geometry", "+256+70", "-composite",
            "-font", "DejaVu-Sans-Bold", "-pointsize", "48", "-fill", "white",
            "-gravity", "North", "-annotate", "+0+292", "Van Torel",
            "-font", "DejaVu-Sans", "-pointsize", "18", "-fill", ORANGE_LIGHT,
            "-annotate", "+0+356", "K E S T R O V A",
            "-font", "DejaVu-Sans", "-pointsize", "13", "-fill", "#C8C8C8",
            "-annotate", "+0+420", "Version 5.0",
            "-type", "TrueColor", "BMP3:" + os.path.join(HERE, "splash.bmp"),
        )


if __name__ == "__main__":
    sys.exit(main())
