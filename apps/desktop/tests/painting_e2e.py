#!/usr/bin/env python3
"""Painting in the desktop editor as a user does it, driven over the automation socket: a new
document from the New Document dialog, a rectangular selection dragged with the marquee (M),
then Brush (B) strokes dragged across it. The stroke is clipped by the selection while it is
drawn live and when it is committed, is one history state, and the editor keeps running.

usage: painting_e2e.py EDITOR  (TW_E2E_SHOTS=dir keeps the screenshot)
"""
import base64, os, shutil, sys, tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from editor import png_pixels, run_flow  # noqa: E402


def to_doc(ins, x, y):
    """Screen point to document pixel for an unrotated, unflipped view."""
    a = ins["canvasArea"]
    v = ins["documents"][ins["activeDocument"]]["view"]
    assert v["rotation"] == 0 and not ins["flip_horizontal"], v
    scale = v["zoom"] / ins["window"]["pixelsPerPoint"]
    return (v["center"][0] + (x - (a[0] + a[2]) / 2) / scale, v["center"][1] + (y - (a[1] + a[3]) / 2) / scale)


def drag(ed, x0, y0, x1, y1, steps=12):
    events = [{"x": x0, "y": y0, "state": "move"}, {"x": x0, "y": y0, "state": "press"}]
    for i in range(1, steps + 1):
        events.append({"x": x0 + (x1 - x0) * i / steps, "y": y0 + (y1 - y0) * i / steps, "state": "drag"})
    events.append({"x": x1, "y": y1, "state": "release"})
    ed.ok({"request": "ui.pointer", "events": events})
    ed.settle()


def history(ed):
    return ed.run("document.inspect")["history"]["states"]


def pixel(ed, x, y):
    return ed.run("document.pixel", x=int(x), y=int(y))["rgba"]


def flow(s, binary):
    tmp = s.home
    ed = s.editor(binary, size="1200x900")
    # File > New through its dialog, with its defaults.
    r = ed.ok({"request": "ui.menu.invoke", "command": "file.new"})
    assert "dialog" in r, r
    ed.ok({"request": "ui.dialog.confirm", "dialog": r["dialog"]})
    ed.settle()
    ins = ed.inspect()
    assert ins["documents"][ins["activeDocument"]]["name"] == "Untitled-1", ins["documents"]

    # A rectangular selection dragged on the canvas.
    ed.ok({"request": "ui.key", "key": "m"})
    assert ed.inspect()["tool"] == "RectMarquee"
    drag(ed, 400, 300, 700, 450)
    ins = ed.inspect()
    sx0, sy0 = to_doc(ins, 400, 300)
    sx1, sy1 = to_doc(ins, 700, 450)

    # Brush strokes across it, wider than the selection, twice (the second one begins while
    # the first one's preview is still held on the canvas).
    ed.ok({"request": "ui.key", "key": "b"})
    assert ed.inspect()["tool"] == "Brush"
    ed.run("tools.setBrush", size=30, hardness=1, opacity=1, flow=1)
    before = history(ed)
    drag(ed, 300, 380, 900, 380, steps=30)
    drag(ed, 300, 420, 900, 420, steps=30)
    assert ed.proc.poll() is None, "the editor died while painting"
    after = history(ed)
    assert after == before + ["Brush Tool", "Brush Tool"], (before, after)

    # Paint inside the selection, none on the stroke's line outside it.
    ins = ed.inspect()
    _, y = to_doc(ins, 550, 380)
    inside = pixel(ed, (sx0 + sx1) / 2, y)
    left = pixel(ed, sx0 - 40, y)
    right = pixel(ed, sx1 + 40, y)
    assert inside[0] < 0.1 and inside[3] > 0.99, inside
    assert left[:3] == [1, 1, 1] and right[:3] == [1, 1, 1], (left, right)
    assert sy0 < y < sy1

    shot = ed.screenshot(os.path.join(os.environ.get("TW_E2E_SHOTS", tmp), "painting_selection.png"))
    w, h, _ = png_pixels(shot)
    assert w > 0 and h > 0
    ed.quit()
    print("ok")
    return 0


def main():
    binary = sys.argv[1]
    return run_flow(lambda s: flow(s, binary), "1280x900x24", "tw-painting-")


if __name__ == "__main__":
    sys.exit(main())
