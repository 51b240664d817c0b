#!/usr/bin/python3
"""Desktop stand-ins for the intake end-to-end test and the clipboard benchmark,
under the session's X display:

  x11_helper.py png OUT W H SEED [opaque]   a picture with varied colours and alpha
  x11_helper.py bmp OUT EXPECTED.png W H    a 32-bit V5 bitmap whose alpha is told only
                                            by its alpha mask; EXPECTED holds its pixels
  x11_helper.py ui OUT W H SEED             a screenshot-like picture (panels, text lines)
  x11_helper.py own TARGET FILE             owns CLIPBOARD offering only TARGET with the
                                            file's bytes (INCR past 256 KiB) until replaced
  x11_helper.py burst LOG INTERVAL_MS FILE...  owns CLIPBOARD with each PNG in turn, one
                                            every INTERVAL_MS; logs "<ms> <n>" per change
  x11_helper.py target LOG                  a small window that logs its key presses and,
                                            on Ctrl+V, what the clipboard holds
  x11_helper.py same A B                    exit 0 when two pictures (PNG, or a 32-bit
                                            bitmap) have the same RGBA pixels
"""
import os
import random
import struct
import sys
import time

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import Gdk, GdkPixbuf, GLib, Gtk  # noqa: E402


def save_rgba(path, w, h, rgba):
    pb = GdkPixbuf.Pixbuf.new_from_bytes(GLib.Bytes.new(bytes(rgba)), GdkPixbuf.Colorspace.RGB, True, 8, w, h, w * 4)
    pb.savev(path, "png", [], [])


def pattern(w, h, seed, opaque=False):
    out = bytearray(w * h * 4)
    for y in range(h):
        for x in range(w):
            i = (y * w + x) * 4
            out[i] = (x * 5 + seed) % 256
            out[i + 1] = (y * 9 + seed * 3) % 256
            out[i + 2] = (x * y + seed) % 256
            out[i + 3] = 255 if opaque else (40 + (x + y) * 3) % 256
    return out


def ui_picture(w, h, seed):
    """Flat panels and rows of glyph-like strokes, as a desktop screenshot has."""
    rnd = random.Random(seed)
    img = bytearray(bytes([rnd.randrange(230, 250), rnd.randrange(230, 250), rnd.randrange(235, 255), 255]) * (w * h))

    def fill(x0, y0, x1, y1, c):
        row = bytes(c) * (x1 - x0)
        for y in range(max(0, y0), min(h, y1)):
            i = (y * w + x0) * 4
            img[i:i + len(row)] = row

    fill(0, 0, w, 40, (rnd.randrange(40, 80), rnd.randrange(40, 80), rnd.randrange(60, 100), 255))  # title bar
    fill(0, 40, 260, h, (rnd.randrange(200, 225), 220, 228, 255))  # side bar
    for _ in range(6):  # cards and pictures
        x0, y0 = rnd.randrange(280, w - 400), rnd.randrange(60, h - 300)
        fill(x0, y0, x0 + rnd.randrange(200, 380), y0 + rnd.randrange(120, 280),
             (rnd.randrange(256), rnd.randrange(256), rnd.randrange(256), 255))
    # A photo: a gradient with grain.
    px0, py0, pw, ph = rnd.randrange(300, w - 700), rnd.randrange(80, h - 420), 560, 340
    for y in range(ph):
        row = bytearray(pw * 4)
        for x in range(pw):
            g = rnd.randrange(-12, 12)
            row[x * 4:x * 4 + 4] = bytes((min(255, max(0, 90 + x // 4 + g)), min(255, max(0, 60 + y // 3 + g)),
                                          min(255, max(0, 140 - x // 8 + g)), 255))
        i = ((py0 + y) * w + px0) * 4
        img[i:i + len(row)] = row
    # Text: words of strokes with anti-aliased edges.
    for line in range(60, h - 20, 22):
        x = rnd.randrange(10, 300)
        for _ in range(rnd.randrange(0, 14)):
            word = rnd.randrange(20, 90)
            for gx in range(x, min(w - 3, x + word), 3):
                hgt = rnd.randrange(6, 12)
                edge = bytes((rnd.randrange(110, 200),) * 3 + (255,))
                for yy in range(line + 12 - hgt, line + 12):
                    i = (yy * w + gx) * 4
                    img[i:i + 12] = bytes((30, 30, 40, 255)) * 2 + edge
            x += word + 8
            if x > w - 100:
                break
    return img


def write_bmp(path, w, h, rgba):
    """V5 header, 32-bit uncompressed (BI_RGB), zero colour masks, alpha mask 0xFF000000."""
    rows = []
    for y in range(h - 1, -1, -1):
        row = bytearray()
        for x in range(w):
            i = (y * w + x) * 4
            row += bytes((rgba[i + 2], rgba[i + 1], rgba[i], rgba[i + 3]))
        rows.append(bytes(row))
    pixels = b"".join(rows)
    header = struct.pack("<IiiHHIIiiII", 124, w, h, 1, 32, 0, len(pixels), 2835, 2835, 0, 0)
    header += struct.pack("<IIII", 0, 0, 0, 0xFF000000) + b"sRGB" + bytes(36) + struct.pack("<III", 0, 0, 0)
    header += struct.pack("<IIII", 4, 0, 0, 0)
    assert len(header) == 124
    with open(path, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", 14 + 124 + len(pixels), 0, 0, 14 + 124) + header + pixels)


def read_rgba(path):
    data = open(path, "rb").read()
    if data[:2] == b"BM":
        off = struct.unpack_from("<I", data, 10)[0]
        hs, w, h = struct.unpack_from("<Iii", data, 14)
        bpp, comp = struct.unpack_from("<HI", data, 28)
        if bpp != 32 or comp not in (0, 3):
            raise SystemExit(f"{path}: not a 32-bit bitmap")
        top_down = h < 0
        h = abs(h)
        out = bytearray(w * h * 4)
        for y in range(h):
            src = off + (y if top_down else h - 1 - y) * w * 4
            for x in range(w):
                b, g, r, a = data[src + x * 4:src + x * 4 + 4]
                out[(y * w + x) * 4:(y * w + x) * 4 + 4] = bytes((r, g, b, a))
        return w, h, bytes(out)
    pb = GdkPixbuf.Pixbuf.new_from_file(path)
    if not pb.get_has_alpha():
        pb = pb.add_alpha(False, 0, 0, 0)
    w, h, stride = pb.get_width(), pb.get_height(), pb.get_rowstride()
    px = pb.get_pixels()
    return w, h, b"".join(px[y * stride:y * stride + w * 4] for y in range(h))


class Owner:
    """Owns CLIPBOARD through GTK, which answers TARGETS and sends INCR itself."""

    def __init__(self, target):
        self.widget = Gtk.Invisible()
        self.clipboard = Gdk.Atom.intern("CLIPBOARD", False)
        self.target = Gdk.Atom.intern(target, False)
        Gtk.selection_add_target(self.widget, self.clipboard, self.target, 0)
        self.widget.connect("selection-get", self.on_get)
        self.data = b""

    def on_get(self, _widget, selection, _info, _time):
        selection.set(self.target, 8, self.data)

    def take(self, data):
        self.data = data
        return Gtk.selection_owner_set(self.widget, self.clipboard, Gdk.CURRENT_TIME)


def cmd_own(target, path):
    owner = Owner(target)
    if not owner.take(open(path, "rb").read()):
        raise SystemExit("own: could not take the clipboard")
    owner.widget.connect("selection-clear-event", lambda *_: Gtk.main_quit())
    print("owned", flush=True)
    Gtk.main()


def cmd_burst(log, interval_ms, paths):
    owner = Owner("image/png")
    pictures = [open(p, "rb").read() for p in paths]
    out = open(log, "w")
    state = {"n": 0}

    def next_one():
        n = state["n"]
        if n == len(pictures):
            out.close()
            GLib.timeout_add(30000, Gtk.main_quit)  # keep serving the last one a while
            return False
        owner.take(pictures[n])
        Gdk.flush()
        out.write(f"{time.time() * 1000:.1f} {n}\n")
        out.flush()
        state["n"] = n + 1
        return True

    next_one()
    GLib.timeout_add(interval_ms, next_one)
    Gtk.main()


def cmd_target(log):
    out = open(log, "a", buffering=1)
    win = Gtk.Window(title="paste-target")
    win.set_default_size(300, 200)
    clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)

    def got_image(_c, pixbuf):
        out.write(f"pasted {pixbuf.get_width()}x{pixbuf.get_height()}\n" if pixbuf else "pasted none\n")

    def on_key(_w, event):
        name = Gdk.keyval_name(Gdk.keyval_to_lower(event.keyval))
        ctrl = bool(event.state & Gdk.ModifierType.CONTROL_MASK)
        out.write(f"key {'ctrl+' if ctrl else ''}{name}\n")
        if ctrl and name == "v":
            clipboard.request_image(got_image)
        return True

    win.connect("key-press-event", on_key)
    win.connect("destroy", Gtk.main_quit)
    win.show_all()
    Gtk.main()


def main(argv):
    cmd = argv[1] if len(argv) > 1 else ""
    if cmd == "png":
        w, h, seed = int(argv[3]), int(argv[4]), int(argv[5])
        save_rgba(argv[2], w, h, pattern(w, h, seed, len(argv) > 6))
    elif cmd == "bmp":
        w, h = int(argv[4]), int(argv[5])
        px = pattern(w, h, 11)
        write_bmp(argv[2], w, h, px)
        save_rgba(argv[3], w, h, px)
    elif cmd == "ui":
        w, h, seed = int(argv[3]), int(argv[4]), int(argv[5])
        save_rgba(argv[2], w, h, ui_picture(w, h, seed))
    elif cmd == "own":
        cmd_own(argv[2], argv[3])
    elif cmd == "burst":
        cmd_burst(argv[2], int(argv[3]), argv[4:])
    elif cmd == "target":
        cmd_target(argv[2])
    elif cmd == "same":
        a, b = read_rgba(argv[2]), read_rgba(argv[3])
        if a != b:
            diff = "size" if a[:2] != b[:2] else "pixels"
            raise SystemExit(f"same: {argv[2]} and {argv[3]} differ in {diff} ({a[0]}x{a[1]} vs {b[0]}x{b[1]})")
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
