#!/usr/bin/python3
"""Looks at an X display from outside, as a pupil's display would be seen.

  xwindows.py windows          one line "ID X Y WIDTH HEIGHT" per mapped top-level window
  xwindows.py screen           "WIDTH HEIGHT" of the screen
  xwindows.py lit-area         "X Y WIDTH HEIGHT": the smallest rectangle holding every pixel
                               of the screen that is not black
  xwindows.py close ID         sends the window the close request a window manager sends
                               (WM_DELETE_WINDOW)
  xwindows.py destroy ID       destroys the window (XDestroyWindow), as "xdotool windowclose" does
  xwindows.py click X Y        moves the pointer to X Y and clicks the left button
  xwindows.py keys KEY...      presses and releases each key, as from the keyboard: a letter or
                               digit, or a key name with modifiers such as "Control_L+F12"

The display is $DISPLAY. Needs python3-xlib.
"""

import sys

from Xlib import X, XK, display, protocol
from Xlib.ext import xtest


def top_level_windows(d):
    root = d.screen().root
    for window in root.query_tree().children:
        attributes = window.get_attributes()
        if attributes.map_state == X.IsViewable and not attributes.override_redirect:
            yield window


def lit_area(d):
    screen = d.screen()
    width, height = screen.width_in_pixels, screen.height_in_pixels
    image = screen.root.get_image(0, 0, width, height, X.ZPixmap, 0xFFFFFFFF)
    pixels = memoryview(image.data).cast("I")  # 32 bits a pixel at depth 24
    left, top, right, bottom = width, height, -1, -1
    for y in range(height):
        row = pixels[y * width:(y + 1) * width]
        lit = [x for x in range(width) if row[x] & 0xFFFFFF]
        if lit:
            top = min(top, y)
            bottom = y
            left = min(left, lit[0])
            right = max(right, lit[-1])
    if right < 0:
        return (0, 0, 0, 0)
    return (left, top, right - left + 1, bottom - top + 1)


def press_keys(d, key):
    """Presses the keys of "Control_L+F12" in order and releases them backwards."""
    codes = []
    for name in key.split("+"):
        code = d.keysym_to_keycode(XK.string_to_keysym(name))
        if not code:
            raise SystemExit("no key " + name)
        codes.append(code)
    for code in codes:
        xtest.fake_input(d, X.KeyPress, code)
    for code in reversed(codes):
        xtest.fake_input(d, X.KeyRelease, code)
    d.sync()


def main(argv):
    d = display.Display()
    command = argv[1] if len(argv) > 1 else ""
    if command == "windows":
        for window in top_level_windows(d):
            g = window.get_geometry()
            print(window.id, g.x, g.y, g.width, g.height)
    elif command == "screen":
        screen = d.screen()
        print(screen.width_in_pixels, screen.height_in_pixels)
    elif command == "lit-area":
        print(*lit_area(d))
    elif command == "close" and len(argv) == 3:
        window = d.create_resource_object("window", int(argv[2]))
        protocols = d.intern_atom("WM_PROTOCOLS")
        delete = d.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                             data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(event, event_mask=X.NoEventMask)
        d.flush()
    elif command == "destroy" and len(argv) == 3:
        d.create_resource_object("window", int(argv[2])).destroy()
        d.sync()
    elif command == "click" and len(argv) == 4:
        xtest.fake_input(d, X.MotionNotify, x=int(argv[2]), y=int(argv[3]))
        xtest.fake_input(d, X.ButtonPress, 1)
        xtest.fake_input(d, X.ButtonRelease, 1)
        d.sync()
    elif command == "keys":
        for key in argv[2:]:
            press_keys(d, key)
    else:
        print(__doc__, file=sys.stderr)
        return 2
    d.close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
