#!/usr/bin/env python3
"""Frame-time figures of the desktop editor under Xvfb, driven over its automation socket.

usage: scripts/desktop_measure.py build/<dir>/apps/desktop/tintwerk-desktop [--display :11] [--cpu]

Reports: time to first frame; frame times while panning (Hand tool drags) and zooming (wheel)
a 6000 x 4000, 10-layer document at 100 % and at fit; tiles uploaded after a one-tile edit.
"""
import os, statistics, sys, time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "apps", "desktop", "tests"))
from editor import Display, Editor  # noqa: E402


def settle(c):
    """Waits until every visible tile is drawn (a screenshot renders them all)."""
    c.ok({"request": "ui.screenshot"})
    for _ in range(200):
        if c.ok({"request": "ui.inspect"})["timings"]["tilesPending"] == 0:
            return
        time.sleep(0.02)


def frames_during(c, action):
    """The frames of an input action: each pointer event is delivered in a frame of its own."""
    n = action()
    return c.ok({"request": "ui.inspect"})["timings"]["recentFrames"][-n:]


def summary(label, frames):
    ms = sorted(f["ms"] for f in frames)
    if not ms:
        print("%-34s no frames" % label)
        return
    p95 = ms[min(len(ms) - 1, int(len(ms) * 0.95))]
    print("%-34s frames %3d  median %6.1f ms  p95 %6.1f ms  max %6.1f ms  tiles %d" % (
        label, len(ms), statistics.median(ms), p95, ms[-1], sum(f["uploads"] for f in frames)))


def drag(c, x0, y0, dx, dy, steps):
    ev = [{"x": x0, "y": y0, "state": "move"}, {"x": x0, "y": y0, "state": "press"}]
    for i in range(1, steps + 1):
        ev.append({"x": x0 + dx * i / steps, "y": y0 + dy * i / steps, "state": "drag"})
    ev.append({"x": x0 + dx, "y": y0 + dy, "state": "release"})
    c.ok({"request": "ui.pointer", "events": ev})
    return len(ev)


def wheel(c, x, y, notches):
    ev = [{"x": x, "y": y, "state": "move", "modifiers": ["ctrl"], "wheel": (1 if notches > 0 else -1)} for _ in range(abs(notches))]
    c.ok({"request": "ui.pointer", "events": ev})
    return len(ev)


def main():
    editor = sys.argv[1]
    if "--display" in sys.argv:
        os.environ["TW_E2E_DISPLAY"] = sys.argv[sys.argv.index("--display") + 1]
    cpu = "--cpu" in sys.argv
    disp = Display("1600x1000x24")
    ed = None
    try:
        ed = Editor(editor, disp, size="1440x900", extra=["--cpu"] if cpu else [], timeout=300)
        c = ed
        first = -1
        while first < 0:  # set once the first frame has been presented
            first = c.ok({"request": "ui.inspect"})["timings"]["firstFrameMs"]
        print("path: %s" % ("cpu" if cpu else "gpu"))
        print("time to first frame: %.0f ms (process start to first presented frame)" % first)

        # 6000 x 4000, background plus nine layers with filled rectangles in several blend modes.
        c.ok({"request": "engine.execute", "command": "file.new",
              "params": {"name": "big", "width": 6000, "height": 4000, "background": "white"}})
        modes = ["normal", "multiply", "screen", "overlay", "darken", "lighten", "difference", "softLight", "normal"]
        for i, mode in enumerate(modes):
            c.ok({"request": "engine.execute", "command": "layer.new.layer", "params": {"name": "L%d" % i}})
            c.ok({"request": "engine.execute", "command": "select.rect",
                  "params": {"x": 300 * i, "y": 200 * i, "width": 3000, "height": 2200}})
            c.ok({"request": "engine.execute", "command": "edit.fill",
                  "params": {"contents": "color", "color": [(40 * i) % 256, (90 + 30 * i) % 256, (200 - 20 * i) % 256]}})
            r = c.ask({"request": "engine.execute", "command": "layer.setProps", "params": {"blend": mode, "opacity": 0.8}})
            if "error" in r and i == 0:
                print("(layer blend not set: %s)" % r["error"])
        c.ok({"request": "engine.execute", "command": "select.deselect"})
        c.ok({"request": "ui.set", "tool": "hand"})
        res = c.ok({"request": "ui.inspect"})
        x0, y0, x1, y1 = res["canvasArea"]
        cx, cy = (x0 + x1) / 2, (y0 + y1) / 2

        for label, setup in (("100%", {"zoom": 1, "center": [3000, 2000]}), ("fit", {"fit": True})):
            c.ok(dict({"request": "ui.set"}, **setup))
            settle(c)
            summary("pan at %s (50-step drag)" % label,
                    frames_during(c, lambda: drag(c, cx, cy, 300, 200, 50)))
            c.ok(dict({"request": "ui.set"}, **setup))
            settle(c)
            summary("zoom at %s (3 wheel notches in)" % label, frames_during(c, lambda: wheel(c, cx, cy, 3)))

        # A one-tile edit at 100 %: only that tile is uploaded again.
        c.ok({"request": "ui.set", "zoom": 1, "center": [3000, 2000]})
        c.ok({"request": "engine.execute", "command": "select.rect",
              "params": {"x": 2950, "y": 1950, "width": 20, "height": 20}})
        settle(c)
        total = c.ok({"request": "ui.inspect"})["timings"]["gpuUploadsTotal"]
        c.ok({"request": "engine.execute", "command": "edit.fill", "params": {"contents": "black"}})
        settle(c)
        t = c.ok({"request": "ui.inspect"})["timings"]
        print("tiles uploaded after a one-tile edit: %d" % (t["gpuUploadsTotal"] - total))
        print("slow frames (over 50 ms) so far: %d" % t["slowFrames"])
        c.ask({"request": "engine.execute", "command": "file.close"})
        ed.quit()
        ed = None
    finally:
        if ed:
            ed.stop()
        disp.close()


if __name__ == "__main__":
    main()
