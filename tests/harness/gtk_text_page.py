#!/usr/bin/python3
# A GTK 3 text view of marked lines (tests/support/LineMarkers) in another process, for the
# scrolling-capture screen tests. Prints "ready X Y W H" (the text view's visible area in root
# coordinates) once on screen, then runs until killed.
#
#   gtk_text_page.py LINES X Y W H
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

LEVELS = [0, 95, 135, 175, 215, 255]
WORDS = "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu".split()


def cube(code):
    return "#%02x%02x%02x" % (LEVELS[code // 36], LEVELS[code // 6 % 6], LEVELS[code % 6])


def main():
    lines, x, y, width, height = (int(value) for value in sys.argv[1:6])
    window = Gtk.Window(title="gtk text page")
    window.set_default_size(width, height)
    window.move(x, y)
    scrolled = Gtk.ScrolledWindow()
    scrolled.set_policy(Gtk.PolicyType.NEVER, Gtk.PolicyType.ALWAYS)
    view = Gtk.TextView()
    view.set_editable(False)
    view.set_cursor_visible(False)
    view.set_monospace(True)
    text = view.get_buffer()
    tags = {}

    def tag(colour, role):
        key = (colour, role)
        if key not in tags:
            tags[key] = text.create_tag(None, **{role: colour})
        return tags[key]

    for number in range(lines):
        end = text.get_end_iter()
        for colour in ("#ff00ff", cube(number // 216), cube(number % 216)):
            text.insert_with_tags(end, " ", tag(colour, "background"))
            end = text.get_end_iter()
        words = " ".join(WORDS[(number + k) % len(WORDS)] for k in range(6))
        hue = ["#b03030", "#307030", "#303090", "#806000", "#700070", "#007070"][number % 6]
        text.insert_with_tags(end, " line %04d %s" % (number, words), tag(hue, "foreground"))
        if number + 1 < lines:
            text.insert(text.get_end_iter(), "\n")
    scrolled.add(view)
    window.add(scrolled)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()

    def ready():
        gdk_window = view.get_window(Gtk.TextWindowType.TEXT)
        _, left, top = gdk_window.get_origin()
        print("ready %d %d %d %d" % (left, top, gdk_window.get_width(), gdk_window.get_height()), flush=True)
        return False

    GLib.timeout_add(600, ready)
    Gtk.main()


main()
