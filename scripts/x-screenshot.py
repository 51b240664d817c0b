#!/usr/bin/python3
"""Saves the whole X screen ($DISPLAY) as a PNG: x-screenshot.py OUT.png [X Y W H]
(with a box: only that part of the screen). Used by the end-to-end scripts under
Xvfb so that the page can be looked at."""
import sys

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402

root = Gdk.get_default_root_window()
if root is None:
    sys.exit("x-screenshot: no display")
box = [int(v) for v in sys.argv[2:6]] if len(sys.argv) >= 6 else [0, 0, root.get_width(), root.get_height()]
pixbuf = Gdk.pixbuf_get_from_window(root, *box)
if pixbuf is None:
    sys.exit("x-screenshot: the screen could not be read")
pixbuf.savev(sys.argv[1], "png", [], [])
