#!/usr/bin/env python3
"""Tools, Layers panel and menus of the desktop editor, driven over the automation socket:
tool letters and options kept across a restart, F7 and Tab, Ctrl+Z, clicks on exact Layers
panel rows (select, eye sweep as one history step, rename by double click), thumbnails."""
import base64, os, shutil, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_test import Client, png_pixels  # noqa: E402

SKIP = 77


class Editor:
    def __init__(self, binary, display, tmp, env):
        self.sock = os.path.join(tmp, "control-%d.sock" % time.monotonic_ns())
        self.proc = subprocess.Popen([binary, "--control", self.sock, "--size", "1200x900"], env=env)
        for _ in range(400):
            if os.path.exists(self.sock):
                break
            if self.proc.poll() is not None:
                raise RuntimeError("editor exited with %s" % self.proc.returncode)
            time.sleep(0.05)
        self.c = Client(self.sock)

    def ask(self, req):
        return self.c.ask(req)

    def run(self, command, **params):
        r = self.ask({"request": "engine.execute", "command": command, "params": params})
        assert "result" in r, (command, r)
        return r["result"]

    def inspect(self):
        return self.ask({"request": "ui.inspect"})["result"]

    def settle(self, frames=3):
        # Each input step is one frame; moving the pointer to where it is lets frames pass.
        for _ in range(frames):
            self.ask({"request": "ui.move", "x": 600, "y": 300})

    def quit(self):
        r = self.ask({"request": "app.quit"})
        assert r["result"] is True, r
        self.proc.wait(timeout=20)


def rows(ed):
    return ed.inspect()["layersPanel"]["rows"]


def row(ed, name):
    for r in rows(ed):
        if r["name"] == name:
            return r
    raise AssertionError("no row %s in %s" % (name, [r["name"] for r in rows(ed)]))


def main():
    binary = sys.argv[1]
    xvfb = shutil.which("Xvfb")
    if not xvfb:
        print("SKIP: Xvfb is not installed (apt-get install xvfb)")
        return SKIP
    tmp = tempfile.mkdtemp(prefix="tw-desk-tools-")
    display = os.environ.get("TW_E2E_DISPLAY") or ":%d" % (600 + os.getpid() % 300)
    xproc = subprocess.Popen([xvfb, display, "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    env = dict(os.environ, DISPLAY=display, XDG_CONFIG_HOME=os.path.join(tmp, "cfg"))
    ed = None
    try:
        for _ in range(100):
            if os.path.exists("/tmp/.X11-unix/X" + display[1:]):
                break
            time.sleep(0.05)
        ed = Editor(binary, display, tmp, env)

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
        ed.quit()
        ed = Editor(binary, display, tmp, env)
        insp = ed.inspect()
        assert insp["tool"] == "Gradient", insp["tool"]
        assert insp["toolOptions"]["gradient_style"] == "radial", insp["toolOptions"]
        ed.quit()
        ed = None
        print("desk tools e2e: ok")
        return 0
    finally:
        if ed and ed.proc.poll() is None:
            ed.proc.kill()
        xproc.terminate()
        xproc.wait()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
