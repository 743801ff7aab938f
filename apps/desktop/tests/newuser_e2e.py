#!/usr/bin/env python3
"""What a new user does first, driven over the automation socket as the README describes it:
start the editor on an X display with --control and --allow-read, open a PSD, see its merged
image at 100 %, zoom, pan and rotate the view, use F7, Tab and Ctrl+Z, click exact Layers panel
rows, find the preferences again after a restart, and get asked before a modified document
closes.

usage: newuser_e2e.py EDITOR [PSD_DIR]  (default $TINTWERK_TESTDATA/psd-tools; TW_E2E_SHOTS=dir keeps
the screenshots)
"""
import os, shutil, struct, sys, tempfile, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from editor import SKIP, png_pixels, run_flow  # noqa: E402

PSD = "clipping-mask.psd"


def psd_merged(path):
    """The merged image of an 8-bit RGB PSD as rows of RGB bytes, read straight from the file."""
    with open(path, "rb") as f:
        data = f.read()
    sig, ver, _, ch, h, w, depth, mode = struct.unpack(">4sH6sHIIHH", data[:26])
    assert sig == b"8BPS" and ver == 1 and depth == 8 and mode == 3, (sig, ver, depth, mode)
    pos = 26
    for _ in range(3):  # colour mode data, image resources, layer and mask information
        n, = struct.unpack(">I", data[pos:pos + 4])
        pos += 4 + n
    comp, = struct.unpack(">H", data[pos:pos + 2])
    pos += 2
    planes = []
    if comp == 0:
        for c in range(ch):
            planes.append(data[pos + c * w * h:pos + (c + 1) * w * h])
    elif comp == 1:
        counts = struct.unpack(">%dH" % (ch * h), data[pos:pos + 2 * ch * h])
        pos += 2 * ch * h
        for c in range(ch):
            plane = bytearray()
            for y in range(h):
                row, end = bytearray(), pos + counts[c * h + y]
                while pos < end:
                    n = data[pos]
                    pos += 1
                    if n < 128:
                        row += data[pos:pos + n + 1]
                        pos += n + 1
                    elif n > 128:
                        row += bytes([data[pos]]) * (257 - n)
                        pos += 1
                assert len(row) == w, "bad PackBits row"
                plane += row
            planes.append(bytes(plane))
    else:
        raise AssertionError("compression %d" % comp)
    r, g, b = planes[:3]
    return w, h, [bytes(v for x in range(w) for v in (r[y * w + x], g[y * w + x], b[y * w + x])) for y in range(h)]


def crop(rows, x0, y0, w, h):
    return [rows[y][x0 * 4:(x0 + w) * 4] for y in range(y0, y0 + h)]


def mean_abs_diff(shot_rows, ref_rows, w, h):
    """Shot rows are RGBA, reference rows RGB."""
    total = 0
    for y in range(h):
        s, r = shot_rows[y], ref_rows[y]
        for x in range(w):
            for c in range(3):
                total += abs(s[x * 4 + c] - r[x * 3 + c])
    return total / (w * h * 3)


def rotate_cw(w, h, rows):
    """The RGB image turned 90 degrees clockwise: h wide, w high."""
    return [bytes(v for x in range(h) for v in rows[h - 1 - x][y * 3:y * 3 + 3]) for y in range(w)]


def rotate_ccw(w, h, rows):
    return [bytes(v for x in range(h) for v in rows[x][(w - 1 - y) * 3:(w - y) * 3]) for y in range(w)]


class Flow:
    def __init__(self, ed, shots):
        self.ed, self.shots, self.n = ed, shots, 0

    def settle(self):
        # A screenshot draws every visible tile; then wait for none to be pending.
        self.ed.screenshot()
        for _ in range(200):
            if self.ed.inspect()["timings"]["tilesPending"] == 0:
                return
            time.sleep(0.02)

    def shot(self, label):
        self.settle()
        self.n += 1
        path = os.path.join(self.shots, "newuser_%02d_%s.png" % (self.n, label)) if self.shots else None
        return png_pixels(self.ed.screenshot(path))

    def doc_on_screen(self, dw, dh):
        """Top-left pixel of the document on screen at 100 % and no rotation, from the view."""
        res = self.ed.inspect()
        view = res["documents"][res["activeDocument"]]["view"]
        ppp = res["window"]["pixelsPerPoint"]
        x0, y0, x1, y1 = res["canvasArea"]
        cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
        z = view["zoom"]
        return (round((cx - view["center"][0] * z) * ppp), round((cy - view["center"][1] * z) * ppp)), res


def rows_of(ed):
    return ed.inspect()["layersPanel"]["rows"]


def row(ed, name):
    for r in rows_of(ed):
        if r["name"] == name:
            return r
    raise AssertionError("no row %r in %s" % (name, [r["name"] for r in rows_of(ed)]))


def flow(s, binary, root, data):
    started = time.monotonic()
    home = s.home
    shots = os.environ.get("TW_E2E_SHOTS")
    ed = s.editor(binary, allow_read=data, size="1400x900")
    f = Flow(ed, shots)

    # Files outside --allow-read stay closed; the PSD opens.
    r = ed.ask({"request": "app.open", "path": "/etc/passwd"})
    assert r.get("error") == "the path is outside the automation read authority", r
    r = ed.ask({"request": "app.open", "path": os.path.join(data, PSD)})
    assert r["result"]["name"] == PSD, r
    w, h, ref = psd_merged(os.path.join(data, PSD))
    res = ed.inspect()
    doc = res["documents"][res["activeDocument"]]
    assert (doc["name"], doc["width"], doc["height"]) == (PSD, w, h), doc

    # At 100 % the canvas shows the file's merged image.
    ed.ok({"request": "ui.key", "key": "Ctrl+1"})
    ed.ok({"request": "ui.set", "center": [w / 2, h / 2]})
    sw, sh, px = f.shot("100")
    (x0, y0), res = f.doc_on_screen(w, h)
    assert 0 <= x0 and x0 + w <= sw and 0 <= y0 and y0 + h <= sh, (x0, y0, sw, sh)
    diff = mean_abs_diff(crop(px, x0, y0, w, h), ref, w, h)
    print("canvas at 100 %% vs merged image: mean abs diff %.2f" % diff)
    assert diff < 3.0, diff

    # Zoom in and out from the keyboard, pan with the Hand tool, rotate the view.
    ed.ok({"request": "ui.key", "key": "Ctrl+="})
    v = ed.inspect()["documents"][0]["view"]
    assert abs(v["zoom"] - 2.0) < 1e-6, v
    ed.ok({"request": "ui.key", "key": "Ctrl+-"})
    ed.ok({"request": "ui.key", "key": "Ctrl+-"})
    v = ed.inspect()["documents"][0]["view"]
    assert v["zoom"] < 1.0, v
    ed.ok({"request": "ui.key", "key": "Ctrl+1"})
    ed.ok({"request": "ui.set", "center": [w / 2, h / 2]})
    ed.ok({"request": "ui.key", "key": "h"})
    x0p, y0p, x1p, y1p = ed.inspect()["canvasArea"]
    cx, cy = (x0p + x1p) / 2, (y0p + y1p) / 2
    ev = [{"x": cx, "y": cy, "state": "move"}, {"x": cx, "y": cy, "state": "press"}]
    ev += [{"x": cx + 8 * i, "y": cy + 5 * i, "state": "drag"} for i in range(1, 6)]
    ev += [{"x": cx + 40, "y": cy + 25, "state": "release"}]
    ed.ok({"request": "ui.pointer", "events": ev})
    ed.settle(2)
    v = ed.inspect()["documents"][0]["view"]
    assert abs(v["center"][0] - (w / 2 - 40)) < 1.01 and abs(v["center"][1] - (h / 2 - 25)) < 1.01, v
    ed.ok({"request": "ui.set", "center": [w / 2, h / 2], "rotation": 90})
    sw, sh, px = f.shot("rotated")
    (x0, y0), res = f.doc_on_screen(w, h)
    # Turned a quarter: the h-wide, w-high picture sits centred where the canvas centre is.
    ppp = res["window"]["pixelsPerPoint"]
    ax0, ay0, ax1, ay1 = res["canvasArea"]
    rx, ry = round((ax0 + ax1) / 2 * ppp - h / 2), round((ay0 + ay1) / 2 * ppp - w / 2)
    got = crop(px, rx, ry, h, w)
    best = min(mean_abs_diff(got, rotate_cw(w, h, ref), h, w), mean_abs_diff(got, rotate_ccw(w, h, ref), h, w))
    print("canvas rotated 90 degrees vs merged image turned: mean abs diff %.2f" % best)
    assert best < 6.0, best
    ed.ok({"request": "ui.set", "rotation": 0})

    # F7 shows and hides the Layers panel; Tab hides every panel and brings them back.
    ed.ok({"request": "ui.key", "key": "F7"})
    assert "layers" not in ed.inspect()["panels"]
    ed.ok({"request": "ui.key", "key": "F7"})
    assert "layers" in ed.inspect()["panels"]
    ed.ok({"request": "ui.key", "key": "Tab"})
    assert ed.inspect()["panels"] == []
    ed.ok({"request": "ui.key", "key": "Tab"})
    assert "layers" in ed.inspect()["panels"]
    ed.settle(2)

    # Clicking exactly on a row's name selects that layer; its eye hides it; Ctrl+Z undoes that.
    names = [r["name"] for r in rows_of(ed)]
    assert len(names) >= 2, names
    for name in (names[-1], names[0]):
        r0 = row(ed, name)
        ed.ok({"request": "ui.click", "x": r0["nameAt"][0] + 4, "y": r0["nameAt"][1]})
        ed.settle(2)
        assert ed.inspect()["layers"]["active"] == r0["layer"], (name, ed.inspect()["layers"], r0)
    top = row(ed, names[0])
    assert top["visible"], top
    ed.ok({"request": "ui.click", "x": top["eye"][0], "y": top["eye"][1]})
    ed.settle(2)
    assert not row(ed, names[0])["visible"]
    res = ed.inspect()
    assert res["documents"][res["activeDocument"]]["modified"], res["documents"]
    f.shot("hidden")
    ed.ok({"request": "ui.key", "key": "Ctrl+z"})
    ed.settle(2)
    assert row(ed, names[0])["visible"]
    ed.ok({"request": "ui.click", "x": top["eye"][0], "y": top["eye"][1]})
    ed.settle(2)
    assert not row(ed, names[0])["visible"]

    # Closing the modified document asks first; Cancel keeps it, Don't Save closes it.
    ed.ok({"request": "ui.key", "key": "Ctrl+w"})
    ed.settle(2)
    dialogs = ed.inspect()["dialogs"]
    assert [d["kind"] for d in dialogs] == ["unsavedChanges"], dialogs
    f.shot("close_prompt")
    ed.ok({"request": "ui.dialog.confirm", "dialog": dialogs[0]["id"], "choice": "cancel"})
    res = ed.inspect()
    assert res["dialogs"] == [] and len(res["documents"]) == 1, res["dialogs"]
    ed.ok({"request": "ui.key", "key": "Ctrl+w"})
    ed.settle(2)
    dialogs = ed.inspect()["dialogs"]
    assert [d["kind"] for d in dialogs] == ["unsavedChanges"], dialogs
    ed.ok({"request": "ui.dialog.confirm", "dialog": dialogs[0]["id"], "choice": "dontSave"})
    assert ed.inspect()["documents"] == []

    # Preferences survive a restart: the theme and the tool.
    ed.ok({"request": "ui.set", "theme": "proLight"})
    ed.ok({"request": "ui.key", "key": "b"})
    assert ed.inspect()["tool"] == "Brush"
    time.sleep(1.5)  # the preferences writer batches changes
    ed.settle(3)
    ed.quit(None)
    ed = s.editor(binary, allow_read=data, size="1400x900")
    res = ed.inspect()
    assert res["theme"] == "proLight" and res["tool"] == "Brush", (res["theme"], res["tool"])
    ed.quit(None)
    print("new-user flow: ok in %.1f s" % (time.monotonic() - started))
    return 0


def main():
    binary = sys.argv[1]
    root = os.environ.get("TINTWERK_TESTDATA", "/work/shared/testdata")
    data = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else os.path.join(root, "psd-tools"))
    if not os.path.isfile(os.path.join(data, PSD)):
        print("SKIP: %s is not in %s" % (PSD, data))
        return SKIP
    return run_flow(lambda s: flow(s, binary, root, data), "1600x1000x24", "tw-newuser-")


if __name__ == "__main__":
    sys.exit(main())
