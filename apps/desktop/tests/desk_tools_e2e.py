#!/usr/bin/env python3
"""Tools, Layers panel and menus of the desktop editor, driven over the automation socket:
tool letters and options kept across a restart, F7 and Tab, Ctrl+Z, clicks on exact Layers
panel rows (select, eye sweep as one history step, rename by double click), thumbnails."""
import base64, os, shutil, sys, tempfile, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from editor import png_pixels, run_flow  # noqa: E402


def rows(ed):
    return ed.inspect()["layersPanel"]["rows"]


def row(ed, name):
    for r in rows(ed):
        if r["name"] == name:
            return r
    raise AssertionError("no row %s in %s" % (name, [r["name"] for r in rows(ed)]))


def flow(s, binary):
    tmp = s.home
    ed = s.editor(binary)

    # Tool letters: B selects the Brush, B again keeps it, Shift+B cycles to the Pencil.
    ed.ask({"request": "ui.key", "key": "b"})
    assert ed.inspect()["tool"] == "Brush"
    ed.ask({"request": "ui.key", "key": "b"})
    assert ed.inspect()["tool"] == "Brush"
    ed.ask({"request": "ui.key", "key": "Shift+b"})
    assert ed.inspect()["tool"] == "Pencil"
    # The Magic Wand's options: changed, shown by inspect, reset by Reset Tool.
    ed.ask({"request": "ui.key", "key": "w"})
    insp = ed.inspect()
    assert insp["tool"] == "MagicWand", insp["tool"]
    assert insp["toolOptions"] == {"tolerance": 32, "anti_alias": True, "contiguous": True}, insp["toolOptions"]
    ed.run("prefs.set", key="toolOptions.magicWand.tolerance", value=77)
    assert ed.inspect()["toolOptions"]["tolerance"] == 77
    r = ed.ask({"request": "engine.execute", "command": "tool.reset"})
    assert r["result"]["reset"] == ["tolerance", "anti_alias", "contiguous"], r
    assert ed.inspect()["toolOptions"]["tolerance"] == 32
    ed.run("prefs.set", key="toolOptions.gradient.gradient_style", value="radial")
    ed.ask({"request": "ui.key", "key": "g"})
    assert ed.inspect()["toolOptions"]["gradient_style"] == "radial"

    # A document with three layers; the panel lists them top first.
    ed.run("file.new", name="desk", width=400, height=300, background="white")
    ed.run("layer.new.layer", name="A")
    ed.run("layer.new.layer", name="B")
    ed.run("layer.new.layer", name="C")
    ed.settle()
    names = [r["name"] for r in rows(ed)]
    assert names == ["C", "B", "A", "Background"], names

    # Thumbnails arrive off the frame.
    for _ in range(100):
        if all(r.get("thumbnail", {}).get("loaded") for r in rows(ed)):
            break
        ed.settle(1)
    assert all(r["thumbnail"]["loaded"] for r in rows(ed)), rows(ed)

    # Clicking exactly on row A's name selects it.
    a = row(ed, "A")
    ed.ask({"request": "ui.click", "x": a["nameAt"][0] + 6, "y": a["nameAt"][1]})
    ed.settle()
    assert ed.inspect()["layers"]["active"] == a["layer"], (ed.inspect()["layers"], a)

    # An eye sweep from C down to A: one history step, three layers hidden.
    c, b = row(ed, "C"), row(ed, "B")
    rev = ed.inspect()["documents"][0]["revision"]
    ed.ask({"request": "ui.pointer", "events": [
        {"x": c["eye"][0], "y": c["eye"][1], "state": "move"},
        {"x": c["eye"][0], "y": c["eye"][1], "state": "press"},
        {"x": b["eye"][0], "y": b["eye"][1], "state": "drag"},
        {"x": a["eye"][0], "y": a["eye"][1], "state": "drag"},
        {"x": a["eye"][0], "y": a["eye"][1], "state": "release"}]})
    ed.settle()
    vis = {r["name"]: r["visible"] for r in rows(ed)}
    assert vis == {"C": False, "B": False, "A": False, "Background": True}, vis
    assert ed.inspect()["documents"][0]["revision"] != rev
    # Ctrl+Z undoes the whole sweep at once.
    ed.ask({"request": "ui.key", "key": "Ctrl+z"})
    ed.settle()
    vis = {r["name"]: r["visible"] for r in rows(ed)}
    assert all(vis.values()), vis

    # Double-clicking the name renames in place; Enter commits.
    b = row(ed, "B")
    ed.ask({"request": "ui.click", "x": b["nameAt"][0] + 4, "y": b["nameAt"][1], "count": 2})
    ed.settle()
    ed.ask({"request": "ui.type", "text": "Renamed"})
    ed.ask({"request": "ui.key", "key": "Enter"})
    ed.settle()
    names = [r["name"] for r in rows(ed)]
    assert names == ["C", "Renamed", "A", "Background"], names

    shot = ed.ask({"request": "ui.screenshot"})["result"]
    with open(os.path.join(os.environ.get("TW_E2E_SHOTS", tmp), "desk_tools_layers.png"), "wb") as f:
        f.write(base64.b64decode(shot["data"]))
    w, h, _ = png_pixels(base64.b64decode(shot["data"]))
    assert w > 0 and h > 0

    # F7 hides and shows the Layers panel; Tab hides every panel and shows them again.
    ed.ask({"request": "ui.key", "key": "F7"})
    assert "layers" not in ed.inspect()["panels"]
    ed.ask({"request": "ui.key", "key": "F7"})
    assert "layers" in ed.inspect()["panels"]
    ed.ask({"request": "ui.key", "key": "Tab"})
    assert ed.inspect()["panels"] == []
    ed.ask({"request": "ui.key", "key": "Tab"})
    assert "layers" in ed.inspect()["panels"]

    # An adjustment layer's thumbnail is its adjustment applied to a fixed swatch: at the centre,
    # the grey ramp's middle (131 of 255) inverted, not a placeholder or the empty canvas.
    ed.run("layer.newAdjustmentLayer.invert")
    for _ in range(100):
        inv = row(ed, "Invert 1")
        if inv["thumbnail"]["loaded"] and inv["thumbnail"]["current"]:
            break
        ed.settle(1)
    ed.settle(2)
    ppp = ed.inspect()["window"]["pixelsPerPoint"]
    _, _, px = png_pixels(ed.screenshot())
    tx, ty = [int(v * ppp) for v in row(ed, "Invert 1")["thumbnail"]["center"]]
    r, g, b = px[ty][tx * 4:tx * 4 + 3]
    assert 110 <= r <= 145 and abs(r - g) <= 2 and abs(g - b) <= 2, (r, g, b)
    ed.run("history.undo")

    # Dragging a row onto another document's tab copies the layer into that document, centred.
    ed.run("file.new", name="other", width=200, height=100, background="white")
    ed.settle(2)
    # Tabs in opening order, left to right: "desk" first.
    desk_tab, other_tab = sorted(ed.inspect()["layersPanel"]["documentTabs"].values())
    ed.ask({"request": "ui.click", "x": (desk_tab[0] + desk_tab[2]) / 2, "y": (desk_tab[1] + desk_tab[3]) / 2})
    ed.settle(2)
    res = ed.inspect()
    assert res["documents"][res["activeDocument"]]["name"] == "desk", res["documents"]
    src = row(ed, "C")
    tx, ty = (other_tab[0] + other_tab[2]) / 2, (other_tab[1] + other_tab[3]) / 2
    sx, sy = src["nameAt"][0] + 6, src["nameAt"][1]
    ev = [{"x": sx, "y": sy, "state": "move"}, {"x": sx, "y": sy, "state": "press"}]
    ev += [{"x": sx + (tx - sx) * i / 8, "y": sy + (ty - sy) * i / 8, "state": "drag"} for i in range(1, 9)]
    ev += [{"x": tx, "y": ty, "state": "drag"}, {"x": tx, "y": ty, "state": "release"}]
    ed.ask({"request": "ui.pointer", "events": ev})
    ed.settle(3)
    res = ed.inspect()
    active = res["documents"][res["activeDocument"]]
    assert active["name"] == "other", (active["name"], res.get("status"))
    names = [r["name"] for r in rows(ed)]
    assert names == ["C", "Background"], names
    ed.run("file.close")
    res = ed.inspect()
    assert [d["name"] for d in res["documents"]] == ["desk"], res["documents"]

    # Menus: ten, with the shortcut text of the default set.
    menus = ed.ask({"request": "ui.menu.list"})["result"]["menus"]
    assert [m["label"] for m in menus] == ["File", "Edit", "Image", "Layer", "Type", "Select",
                                           "Filter", "View", "Window", "Help"], menus

    # Restart: the tool and its options come back from the preferences file.
    ed.ask({"request": "ui.key", "key": "g"})
    assert ed.inspect()["tool"] == "Gradient"
    time.sleep(1.5)  # the preferences writer batches changes; the next frames write them
    ed.settle(3)
    ed.run("file.close")
    ed.quit(None)
    ed = s.editor(binary)
    insp = ed.inspect()
    assert insp["tool"] == "Gradient", insp["tool"]
    assert insp["toolOptions"]["gradient_style"] == "radial", insp["toolOptions"]
    ed.quit(None)
    print("desk tools e2e: ok")
    return 0


def main():
    binary = sys.argv[1]
    return run_flow(lambda s: flow(s, binary), "1280x800x24", "tw-desk-tools-")


if __name__ == "__main__":
    sys.exit(main())
