#!/usr/bin/python3
"""Draws the web interface's images into webui/files/images/ (run once; the
files are committed as program resources). Simple flat shapes: each image is
a small grid of palette indices drawn by a few helpers, written as PNG
(zlib) or GIF (LZW with fixed-width codes)."""
import os
import struct
import sys
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "webui", "files", "images")

BLUE = (0x24, 0x98, 0xE3)
DARK = (0x33, 0x3D, 0x47)
GREY = (0xB0, 0xB8, 0xC0)
LIGHT = (0xEE, 0xF2, 0xF5)
GREEN = (0x3C, 0xA5, 0x4A)
RED = (0xD9, 0x3B, 0x3B)
ORANGE = (0xF0, 0x9A, 0x1A)
WHITE = (0xFF, 0xFF, 0xFF)


class Image:
    def __init__(self, w, h, bg=None):
        self.w, self.h = w, h
        self.px = [[bg] * w for _ in range(h)]  # None: transparent

    def rect(self, x0, y0, x1, y1, c):
        for y in range(max(0, y0), min(self.h, y1)):
            for x in range(max(0, x0), min(self.w, x1)):
                self.px[y][x] = c

    def disc(self, cx, cy, r, c):
        for y in range(self.h):
            for x in range(self.w):
                if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
                    self.px[y][x] = c

    def tri_down(self, x0, y0, size, c):
        for i in range(size):
            self.rect(x0 + i, y0 + i, x0 + 2 * size - i - 1, y0 + i + 1, c)

    def tri_right(self, x0, y0, size, c):
        for i in range(size):
            self.rect(x0 + i, y0 + i, x0 + i + 1, y0 + 2 * size - i - 1, c)

    def check(self, c, off=0):
        s = min(self.w, self.h)
        for i in range(s // 3):
            self.rect(off + s // 6 + i, s // 2 + i - 1, off + s // 6 + i + 2, s // 2 + i + 1, c)
        for i in range(s // 2):
            self.rect(off + s // 2 - 1 + i, s * 5 // 6 - i - 2, off + s // 2 + 1 + i, s * 5 // 6 - i, c)

    def cross(self, c, off=0):
        s = min(self.w, self.h)
        for i in range(s // 4, s * 3 // 4):
            self.rect(off + i, i, off + i + 2, i + 2, c)
            self.rect(off + s - i - 2, i, off + s - i, i + 2, c)


def png(img, path):
    raw = b""
    for row in img.px:
        raw += b"\0" + b"".join(bytes(c) + b"\xff" if c else b"\0\0\0\0" for c in row)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", img.w, img.h, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    open(path, "wb").write(data)


def gif(img, path):
    colours = []
    for row in img.px:
        for c in row:
            if c and c not in colours:
                colours.append(c)
    palette = [(0, 0, 0)] + colours  # index 0: transparent
    palette += [(0, 0, 0)] * (128 - len(palette))
    indices = [0 if c is None else palette.index(c) for row in img.px for c in row]
    # Codes of 8 bits with a clear code every 100 pixels: the code table
    # never grows past 256 entries, so the width never changes.
    clear, end = 128, 129
    codes = []
    for i, v in enumerate(indices):
        if i % 100 == 0:
            codes.append(clear)
        codes.append(v)
    codes.append(end)
    stream = bytes(codes)
    blocks = b"".join(bytes([len(stream[i:i + 255])]) + stream[i:i + 255] for i in range(0, len(stream), 255))
    data = b"GIF89a" + struct.pack("<HHBBB", img.w, img.h, 0xF6, 0, 0)
    data += b"".join(bytes(c) for c in palette)
    data += b"\x21\xf9\x04\x01\x00\x00\x00\x00"  # index 0 is transparent
    data += b"\x2c" + struct.pack("<HHHHB", 0, 0, img.w, img.h, 0) + b"\x07" + blocks + b"\x00\x3b"
    open(path, "wb").write(data)


def header(colour):
    img = Image(120, 60)
    img.rect(0, 0, 120, 60, colour)
    img.rect(70, 10, 110, 50, LIGHT)
    img.rect(78, 18, 102, 42, colour)
    return img


def tool_icon(colour, mark=None):
    img = Image(48, 48)
    img.disc(24, 24, 22, colour)
    img.disc(24, 24, 14, WHITE)
    if mark:
        img.disc(24, 24, 8, mark)
    return img


def state_icon(colour, kind):
    img = Image(16, 16)
    img.disc(8, 8, 7, colour)
    if kind == "check":
        img.check(WHITE)
    elif kind == "cross":
        img.cross(WHITE)
    elif kind == "half":
        img.rect(3, 7, 13, 9, WHITE)
    return img


def product_icon(colour):
    img = Image(32, 32)
    img.rect(2, 2, 30, 30, colour)
    img.rect(8, 8, 24, 24, WHITE)
    img.rect(12, 12, 20, 20, colour)
    return img


def main():
    os.makedirs(OUT, exist_ok=True)
    gifs = {}
    plus = Image(9, 9, WHITE)
    plus.rect(0, 0, 9, 1, GREY), plus.rect(0, 8, 9, 9, GREY), plus.rect(0, 0, 1, 9, GREY), plus.rect(8, 0, 9, 9, GREY)
    minus = Image(9, 9, WHITE)
    minus.px = [row[:] for row in plus.px]
    minus.rect(2, 4, 7, 5, DARK)
    plus.rect(2, 4, 7, 5, DARK), plus.rect(4, 2, 5, 7, DARK)
    gifs["collapse.gif"] = minus
    gifs["expand.gif"] = plus
    for name, colour in (("dropdown-arrow-active.gif", BLUE), ("dropdown-arrow.gif", GREY)):
        img = Image(11, 6)
        img.tri_down(0, 0, 6, colour)
        gifs[name] = img
    spinner = Image(16, 16)
    for i, (x, y) in enumerate(((8, 2), (13, 8), (8, 13), (2, 8))):
        spinner.disc(x, y, 2, BLUE if i == 0 else GREY)
    gifs["indicator.gif"] = spinner
    for name, img in gifs.items():
        gif(img, os.path.join(OUT, name))

    pngs = {}
    for name, tri in (("arr_collapse.png", "down"), ("arr_expand.png", "right")):
        img = Image(12, 12)
        if tri == "down":
            img.tri_down(0, 3, 6, DARK)
        else:
            img.tri_right(3, 0, 6, DARK)
        pngs[name] = img
    att = Image(16, 16)
    att.tri_down(1, 2, 7, ORANGE)
    att.px = att.px[::-1]
    att.rect(7, 6, 9, 11, WHITE), att.rect(7, 12, 9, 13, WHITE)
    pngs["att_small.png"] = att
    logo = Image(96, 32)
    logo.rect(0, 4, 24, 28, BLUE)
    logo.rect(6, 10, 18, 22, WHITE)
    for i in range(4):
        logo.rect(30 + i * 16, 10, 42 + i * 16, 22, DARK)
    pngs["company_logo.png"] = logo
    pngs["error.png"] = state_icon(RED, "cross")
    pngs["ok.png"] = state_icon(GREEN, "check")
    headers = {
        "header_add_remove_components_bg.png": GREEN,
        "header_install_upgrade_product_bg.png": BLUE,
        "header_login_bg.png": DARK,
        "header_main_bg.png": BLUE,
        "header_repair_products_bg.png": ORANGE,
        "header_uninstall_patch_bg.png": GREY,
        "header_uninstall_product_bg.png": RED,
        "header_update_components_bg.png": GREEN,
    }
    for name, colour in headers.items():
        pngs[name] = header(colour)
    tools = {
        "icon_add_remove_components_bg.png": (GREEN, None),
        "icon_add_remove_components_disabled_bg.png": (GREY, None),
        "icon_arrow.png": (BLUE, WHITE),
        "icon_arrow_disabled_bg.png": (GREY, WHITE),
        "icon_default_bg.png": (BLUE, None),
        "icon_install_upgrade_product_bg.png": (BLUE, GREEN),
        "icon_rwcp.png": (DARK, BLUE),
        "icon_rwfm.png": (DARK, GREEN),
        "icon_repair_product_bg.png": (ORANGE, None),
        "icon_uninstall_patch_bg.png": (GREY, RED),
        "icon_uninstall_product_bg.png": (RED, None),
        "icon_update_components_bg.png": (GREEN, BLUE),
    }
    for name, (colour, mark) in tools.items():
        pngs[name] = tool_icon(colour, mark)
    pngs["icon_default_product.png"] = product_icon(BLUE)
    pngs["icon_default_product_disabled.png"] = product_icon(GREY)
    pngs["icon_installed_bg.png"] = state_icon(GREEN, "check")
    pngs["icon_not_installed_bg.png"] = state_icon(GREY, None)
    pngs["icon_partly_installed_bg.png"] = state_icon(BLUE, "half")
    pngs["icon_updates_available_bg.png"] = state_icon(ORANGE, "half")
    pngs["installed.png"] = state_icon(GREEN, "check")
    pngs["mixed.png"] = state_icon(BLUE, "half")
    pngs["not-installed.png"] = state_icon(GREY, "cross")
    for name, img in pngs.items():
        png(img, os.path.join(OUT, name))
    print("%d GIF and %d PNG images in %s" % (len(gifs), len(pngs), OUT), file=sys.stderr)


main()
