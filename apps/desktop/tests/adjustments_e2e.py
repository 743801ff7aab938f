#!/usr/bin/env python3
"""Adjustments in the desktop editor, driven over the automation socket: a Curves layer made
from the Adjustments panel, a curve point dragged in Properties (one history state), and the
Image > Adjustments > Levels dialog previewed, cancelled and committed."""
import base64, os, struct, sys, time, zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from editor import png_pixels, run_flow  # noqa: E402


def write_ramp(path, w, h):
    """An opaque grey ramp, white on the left to black on the right (the left end stays in view
    beside a dialog over the canvas's middle)."""
    raw = b"".join(b"\x00" + bytes(v for x in range(w) for v in [255 - x * 255 // (w - 1)] * 3) for _ in range(h))
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def centre(r):
    return (r[0] + r[2]) / 2, (r[1] + r[3]) / 2


class Session:
    def __init__(self, c, shots):
        self.c, self.shots, self.n = c, shots, 0

    def ask(self, req):
        r = self.c.ask(req)
        assert "error" not in r, (req, r)
        return r["result"]

    def inspect(self):
        return self.ask({"request": "ui.inspect"})

    def wait_for(self, pred, what):
        for _ in range(100):
            ins = self.inspect()
            if pred(ins):
                return ins
            time.sleep(0.05)
        raise AssertionError("timed out waiting for " + what + ": " + str(self.inspect().get("adjustments")))

    def control(self, name):
        ins = self.wait_for(lambda i: name in i["adjustments"]["controls"], name)
        return ins["adjustments"]["controls"][name]

    def click(self, name):
        x, y = centre(self.control(name))
        self.ask({"request": "ui.click", "x": x, "y": y})

    def history(self):
        return self.ask({"request": "engine.execute", "command": "document.inspect"})["history"]

    def screenshot(self, label):
        shot = self.ask({"request": "ui.screenshot"})
        data = base64.b64decode(shot["data"])
        if self.shots:
            self.n += 1
            with open(os.path.join(self.shots, "%02d-%s.png" % (self.n, label)), "wb") as f:
                f.write(data)
        return png_pixels(data)


def canvas_mean(shot, x1, skip=None):
    """Mean grey level over the part of the window left of the dock, leaving out `skip`
    (x0, y0, x1, y1), the area a dialog covers."""
    w, h, rows = shot
    total, n = 0, 0
    for y in range(80, h - 40, 4):
        row = rows[y]
        for x in range(60, min(w, x1), 4):
            if skip and skip[0] <= x <= skip[2] and skip[1] <= y <= skip[3]:
                continue
            total += row[x * 4]
            n += 1
    return total / n


def darker_points(a, b, x1, skip):
    """Sample points outside `skip` where shot `a` is darker than shot `b` by more than 10 levels."""
    w, h, ra = a
    rb = b[2]
    n = 0
    for y in range(80, h - 40, 4):
        for x in range(60, min(w, x1), 4):
            if skip[0] <= x <= skip[2] and skip[1] <= y <= skip[3]:
                continue
            if ra[y][x * 4] < rb[y][x * 4] - 10:
                n += 1
    return n


def dialog_area(ins):
    """The dialog's window around its controls, with room for its title bar and padding."""
    rects = [r for name, r in ins["adjustments"]["controls"].items() if name.startswith("dialog.")]
    return (min(r[0] for r in rects) - 40, min(r[1] for r in rects) - 70,
            max(r[2] for r in rects) + 40, max(r[3] for r in rects) + 40)


def states(history):
    return [s["name"] if isinstance(s, dict) else s for s in (history["states"] if isinstance(history, dict) else history)]


def flow(session, binary):
    readable = os.path.join(session.home, "in")
    os.makedirs(readable)
    write_ramp(os.path.join(readable, "ramp.png"), 256, 160)
    ed = session.editor(binary, allow_read=readable, size="1200x760")
    s = Session(ed.c, os.environ.get("TW_E2E_SHOTS"))
    s.ask({"request": "app.open", "path": os.path.join(readable, "ramp.png")})
    dock_x = s.inspect()["window"]["width"] - 300
    s.ask({"request": "ui.key", "key": "Ctrl+0"})  # fit on screen
    before = s.screenshot("opened")
    mean0 = canvas_mean(before, dock_x)

    # Adjustments panel: the Curves button makes a Curves layer and shows its properties.
    s.click("tab.Adjustments")
    rows0 = len(states(s.history()))
    s.click("adjustments.curves")
    ins = s.wait_for(lambda i: i["adjustments"]["propertiesLayer"] is not None, "the Curves properties")
    layer = ins["adjustments"]["propertiesLayer"]
    names = states(s.history())
    assert len(names) == rows0 + 1 and names[-1] == "New Curves Layer", names

    # Drag the middle of the curve down: many updates, one history state, a darker image.
    x0, y0, x1, y1 = s.control("properties.curve")
    mx, my = (x0 + x1) / 2, (y0 + y1) / 2
    events = [{"x": mx, "y": my, "state": "move"}, {"x": mx, "y": my, "state": "press"}]
    for k in range(1, 9):
        events.append({"x": mx, "y": my + (y1 - my) * 0.6 * k / 8, "state": "drag"})
    events.append({"x": mx, "y": my + (y1 - my) * 0.6, "state": "release"})
    s.ask({"request": "ui.pointer", "events": events})
    s.wait_for(lambda i: not i["adjustments"]["dragging"], "the drag to end")
    names = states(s.history())
    assert len(names) == rows0 + 2 and names[-1] == "Modify Adjustment Layer", names
    after = s.screenshot("curve-dragged")
    mean1 = canvas_mean(after, dock_x)
    assert mean1 < mean0 - 3, (mean0, mean1)
    # One undo takes the whole drag back.
    s.ask({"request": "engine.execute", "command": "edit.undo"})
    assert len(states(s.history())) == rows0 + 2  # the undone state stays as redo
    undone = canvas_mean(s.screenshot("undone"), dock_x)
    assert abs(undone - mean0) < 1.5, (undone, mean0)
    s.ask({"request": "engine.execute", "command": "edit.redo"})

    # Image > Adjustments > Levels on the ramp: preview without history, Cancel restores.
    lst = s.ask({"request": "engine.execute", "command": "layer.list"})
    pixel = [l["id"] for l in lst["layers"] if l["id"] != layer][0]
    s.ask({"request": "engine.execute", "command": "layer.select", "params": {"layer": pixel}})
    rows1 = len(states(s.history()))
    r = s.ask({"request": "ui.menu.invoke", "command": "image.adjustments.levels"})
    assert r == {"dialog": "levels"}, r
    refused = s.c.ask({"request": "engine.execute", "command": "layer.new.layer"})
    assert refused.get("error") == "command is unavailable while a modal dialog is open", refused
    x0, y0, x1, y1 = s.control("dialog.outWhite")
    # The control's rectangle includes its label on the right; the slider frame ends before it.
    fx1 = x1 - 110
    events = [{"x": fx1, "y": (y0 + y1) / 2, "state": "move"}, {"x": fx1, "y": (y0 + y1) / 2, "state": "press"}]
    for k in range(1, 6):
        events.append({"x": fx1 - (fx1 - x0) * 0.5 * k / 5, "y": (y0 + y1) / 2, "state": "drag"})
    events.append({"x": x0 + (x1 - x0) * 0.5, "y": (y0 + y1) / 2, "state": "release"})
    s.ask({"request": "ui.pointer", "events": events})
    ins = s.wait_for(lambda i: "gray" in (i["adjustments"]["dialog"] or {}).get("params", {}), "the dialog's levels")
    assert ins["adjustments"]["dialog"]["params"]["gray"]["outWhite"] < 200, ins["adjustments"]["dialog"]
    # The modal dialog dims the window and covers the canvas's middle: compare the canvas
    # around it with the preview on and off, both under the dialog.
    area = dialog_area(ins)
    shot_on = s.screenshot("levels-preview")
    s.click("dialog.preview")
    s.wait_for(lambda i: i["adjustments"]["dialog"] and not i["adjustments"]["dialog"]["preview"], "the preview to go off")
    shot_off = s.screenshot("levels-preview-off")
    # The bright end of the ramp beside the dialog: darker with the preview than without.
    darker = darker_points(shot_on, shot_off, dock_x, area)
    assert darker > 100, darker
    assert darker_points(shot_off, shot_on, dock_x, area) == 0
    s.click("dialog.preview")
    s.wait_for(lambda i: i["adjustments"]["dialog"] and i["adjustments"]["dialog"]["preview"], "the preview to come back")
    assert darker_points(s.screenshot("levels-preview-on"), shot_off, dock_x, area) > 100
    s.click("dialog.cancel")
    s.wait_for(lambda i: i["adjustments"]["dialog"] is None, "the dialog to close")
    assert len(states(s.history())) == rows1
    restored = canvas_mean(s.screenshot("levels-cancelled"), dock_x)
    assert abs(restored - mean1) < 1.5, (restored, mean1)

    # Again, with OK: one "Levels" state.
    s.ask({"request": "ui.menu.invoke", "command": "image.adjustments.levels"})
    x0, y0, x1, y1 = s.control("dialog.outWhite")
    events[0]["x"] = events[1]["x"] = x1 - 110
    s.ask({"request": "ui.pointer", "events": events})
    s.wait_for(lambda i: "gray" in (i["adjustments"]["dialog"] or {}).get("params", {}), "the dialog's levels")
    s.click("dialog.ok")
    s.wait_for(lambda i: i["adjustments"]["dialog"] is None, "the dialog to close")
    names = states(s.history())
    assert len(names) == rows1 + 1 and names[-1] == "Levels", names
    committed = canvas_mean(s.screenshot("levels-ok"), dock_x)
    assert committed < mean1 - 3, (committed, mean1)

    # The document is modified: quit without saving it.
    ed.quit("dontSave")
    print("adjustments e2e: ok")
    return 0


def main():
    binary = sys.argv[1]
    return run_flow(lambda s: flow(s, binary), "1280x800x24", "tw-adj-e2e-")


if __name__ == "__main__":
    sys.exit(main())
