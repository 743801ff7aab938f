#!/usr/bin/env python3
"""Starts the desktop editor under Xvfb with an automation socket and drives it."""
import base64, json, os, shutil, struct, sys, tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from editor import png_pixels, run_flow, write_png  # noqa: E402,F401


def flow(s, binary):
    tmp = s.home
    readable = os.path.join(tmp, "in")
    os.makedirs(readable)
    write_png(os.path.join(readable, "dot.png"), 40, 30)
    ed = s.editor(binary, allow_read=readable, size="1200x760")
    c, editor_proc = ed.c, ed.proc

    r = c.ask({"request": "ui.inspect"})
    assert r["result"]["documents"] == [] and r["result"]["theme"] == "pro", r
    assert r["result"]["title"] == "Korvel Tintwerk", r["result"]["title"]

    r = c.ask({"request": "app.open", "path": "/etc/hostname"})
    assert r == {"id": c.n, "error": "the path is outside the automation read authority"}, r
    r = c.ask({"request": "app.open", "path": os.path.join(readable, "dot.png")})
    assert r["result"]["name"] == "dot.png", r
    docs = c.ask({"request": "ui.inspect"})["result"]["documents"]
    assert [(d["name"], d["width"], d["height"]) for d in docs] == [("dot.png", 40, 30)], docs
    c.ask({"request": "engine.execute", "command": "file.close"})
    r = c.ask({"request": "ui.set", "center": [1, 2]})
    assert r["error"] == "no document open", r

    r = c.ask({"request": "engine.execute", "command": "file.new",
               "params": {"name": "e2e", "width": 640, "height": 480, "background": "white"}})
    assert "result" in r, r
    r = c.ask({"request": "engine.execute", "command": "layer.new.layer", "params": {"name": "Ink"}})
    assert "result" in r, r
    r = c.ask({"request": "engine.execute", "command": "no.such.command"})
    assert r["error"].startswith("unknown command"), r

    r = c.ask({"request": "ui.inspect"})
    res = r["result"]
    assert len(res["documents"]) == 1 and res["documents"][0]["width"] == 640, res
    assert res["title"].endswith("e2e \u2014 Korvel Tintwerk"), res["title"]
    assert "layers" in res["panels"], res["panels"]

    # A shortcut through the raw-input path: Ctrl+1 is 100 %.
    r = c.ask({"request": "ui.key", "key": "Ctrl+1"})
    assert r["result"]["delivered"], r
    zoom = c.ask({"request": "ui.inspect"})["result"]["documents"][0]["view"]["zoom"]
    assert abs(zoom - 1.0) < 1e-6, zoom
    # Tool letter H selects the Hand tool.
    c.ask({"request": "ui.key", "key": "h"})
    assert c.ask({"request": "ui.inspect"})["result"]["tool"] == "Hand"

    r = c.ask({"request": "ui.set", "theme": "bogus"})
    assert "error" in r, r
    menus = c.ask({"request": "ui.menu.list"})["result"]["menus"]
    assert [m["label"] for m in menus] == ["File", "Edit", "Image", "Layer", "Type", "Select",
                                           "Filter", "View", "Window", "Help"], menus

    r = c.ask({"request": "ui.screenshot"})
    shot = r["result"]
    w, h, rows = png_pixels(base64.b64decode(shot["data"]))
    assert (w, h) == (shot["width"], shot["height"]) and w > 0, (w, h, shot["width"])
    colours = set()
    for y in range(0, h, 7):
        row = rows[y]
        for x in range(0, w * 4, 28):
            colours.add(row[x:x + 3])
    assert len(colours) > 8, "screenshot is nearly uniform: %d colours" % len(colours)

    # Menu invocation follows the enabled rules and reaches the shell's view handlers.
    r = c.ask({"request": "ui.menu.invoke", "command": "view.zoomIn"})
    assert "result" in r, r
    zoom = c.ask({"request": "ui.inspect"})["result"]["documents"][0]["view"]["zoom"]
    assert abs(zoom - 2.0) < 1e-6, zoom

    # Five screenshots in one frame: the fifth is refused at once, the others answered.
    batch = ""
    for k in range(5):
        batch += json.dumps({"request": "ui.screenshot", "id": 1000 + k}) + "\n"
    c.s.sendall(batch.encode())
    replies = {}
    while len(replies) < 5:
        while b"\n" not in c.buf:
            c.buf += c.s.recv(1 << 20)
        line, c.buf = c.buf.split(b"\n", 1)
        rep = json.loads(line)
        replies[rep["id"]] = rep
    assert replies[1004] == {"id": 1004, "error": "too many screenshots pending (at most 4)"}, replies[1004]
    assert all("result" in replies[1000 + k] for k in range(4))

    # A dialog opened, filled in and confirmed; while it is open, document changes are refused.
    r = c.ask({"request": "ui.dialog.open", "kind": "newDocument"})
    did = r["result"]["id"]
    r = c.ask({"request": "engine.execute", "command": "layer.new.layer"})
    assert r["error"] == "command is unavailable while a modal dialog is open", r
    r = c.ask({"request": "ui.dialog.set", "dialog": did, "fields": {"name": "Dlg", "width": 120, "height": 90}})
    assert r["result"]["fields"]["width"] == 120, r
    r = c.ask({"request": "ui.dialog.set", "dialog": did, "field": "width", "value": "wide"})
    assert r["error"] == "`width` must be a number", r
    dialogs = c.ask({"request": "ui.inspect"})["result"]["dialogs"]
    assert [(d["id"], d["fields"]["name"]) for d in dialogs] == [(did, "Dlg")], dialogs
    shot = c.ask({"request": "ui.screenshot"})["result"]
    assert shot["width"] > 0
    r = c.ask({"request": "ui.dialog.confirm", "dialog": did})
    assert "result" in r, r
    res = c.ask({"request": "ui.inspect"})["result"]
    assert res["dialogs"] == [] and res["documents"][res["activeDocument"]]["name"] == "Dlg", res

    # app.save writes the active document as file.save does.
    saved = os.path.join(tmp, "saved.png")
    r = c.ask({"request": "app.save", "path": saved})
    assert r["result"]["path"] == saved, r
    with open(saved, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n" and struct.unpack(">II", head[16:24]) == (120, 90), head
    res = c.ask({"request": "ui.inspect"})["result"]
    assert not res["documents"][res["activeDocument"]]["modified"], res

    # The CPU path draws the same canvas image as the GPU path.
    r = c.ask({"request": "app.open", "path": os.path.join(readable, "dot.png")})
    assert "result" in r, r
    c.ask({"request": "ui.set", "zoom": 4, "center": [20, 15]})
    def canvas_block():
        res = c.ask({"request": "ui.inspect"})["result"]
        area = res["canvasArea"]
        shot = c.ask({"request": "ui.screenshot"})["result"]
        w, h, rows = png_pixels(base64.b64decode(shot["data"]))
        ppp = res["window"]["pixelsPerPoint"]
        cx, cy = int((area[0] + area[2]) / 2 * ppp), int((area[1] + area[3]) / 2 * ppp)
        return [rows[y][(cx - 60) * 4:(cx + 60) * 4] for y in range(cy - 40, cy + 40)], res
    gpu, res = canvas_block()
    assert res["timings"]["renderPath"] == "gpu", res["timings"]
    r = c.ask({"request": "ui.gpu.simulateLoss"})
    assert r["result"] == {"wasActive": True, "gpuInfo": "simulated (ui.gpu.simulateLoss)"}, r
    cpu, res = canvas_block()
    assert res["timings"]["renderPath"] == "cpu", res["timings"]
    assert any(n["title"] == "Drawing on the CPU" for n in res["notices"]), res["notices"]
    diff = sum(1 for a, b in zip(b"".join(gpu), b"".join(cpu)) if abs(a - b) > 3)
    assert diff < len(b"".join(gpu)) // 50, "CPU and GPU canvas differ in %d bytes" % diff
    assert len(set(bytes(row[i:i + 3]) for row in cpu for i in range(0, len(row), 12))) > 8, "flat CPU canvas"

    # Quitting asks about the modified document; cancel keeps the editor running.
    r = c.ask({"request": "app.quit"})
    assert r["result"]["quit"] is False, r
    pid = r["result"]["dialog"]
    prompt = c.ask({"request": "ui.inspect"})["result"]["dialogs"][0]
    assert prompt["kind"] == "unsavedChanges" and prompt["choices"] == ["save", "dontSave", "cancel"], prompt
    r = c.ask({"request": "ui.dialog.confirm", "dialog": pid, "choice": "cancel"})
    assert "result" in r, r
    assert editor_proc.poll() is None
    r = c.ask({"request": "app.quit"})
    while r["result"] is not True and r["result"].get("quit") is not True:
        r = c.ask({"request": "ui.dialog.confirm", "dialog": r["result"]["dialog"], "choice": "dontSave"})
        assert "result" in r, r
    editor_proc.wait(timeout=20)
    print("e2e: ok")
    return 0


def main():
    binary = sys.argv[1]
    return run_flow(lambda s: flow(s, binary), "1280x800x24", "tw-e2e-")


if __name__ == "__main__":
    sys.exit(main())
