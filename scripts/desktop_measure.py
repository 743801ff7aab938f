#!/usr/bin/env python3
"""Frame-time figures of the desktop editor under Xvfb, driven over its automation socket.

usage: scripts/desktop_measure.py build/<dir>/apps/desktop/tintwerk-desktop [--display :11] [--cpu]

Reports: time to first frame; frame times while panning (Hand tool drags) and zooming (wheel)
a 6000 x 4000, 10-layer document at 100 % and at fit; tiles uploaded after a one-tile edit.
"""
import json, os, shutil, socket, statistics, subprocess, sys, tempfile, time


class Client:
    def __init__(self, path):
        self.s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.s.connect(path)
        self.s.settimeout(300)
        self.buf = b""
        self.n = 0

    def ask(self, req):
        self.n += 1
        self.s.sendall((json.dumps(dict(req, id=self.n)) + "\n").encode())
        while True:
            while b"\n" not in self.buf:
                chunk = self.s.recv(1 << 20)
                if not chunk:
                    raise RuntimeError("editor closed the socket")
                self.buf += chunk
            line, self.buf = self.buf.split(b"\n", 1)
            reply = json.loads(line)
            if reply.get("id") == self.n:
                return reply

    def ok(self, req):
        r = self.ask(req)
        if "error" in r:
            raise RuntimeError("%s: %s" % (req, r["error"]))
        return r["result"]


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
    display = sys.argv[sys.argv.index("--display") + 1] if "--display" in sys.argv else ":11"
    cpu = "--cpu" in sys.argv
    tmp = tempfile.mkdtemp(prefix="tw-measure-")
    xproc = None
    if not os.path.exists("/tmp/.X11-unix/X" + display[1:]):
        xproc = subprocess.Popen(["Xvfb", display, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1)
    sock = os.path.join(tmp, "c.sock")
    env = dict(os.environ, DISPLAY=display, XDG_CONFIG_HOME=os.path.join(tmp, "cfg"))
    args = [editor, "--control", sock, "--size", "1440x900"] + (["--cpu"] if cpu else [])
    ed = subprocess.Popen(args, env=env, stderr=subprocess.PIPE, text=True)
    try:
        while not os.path.exists(sock):
            time.sleep(0.02)
        c = Client(sock)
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
        r = c.ask({"request": "app.quit"})
        while isinstance(r.get("result"), dict) and r["result"].get("dialog"):
            r = c.ask({"request": "ui.dialog.confirm", "dialog": r["result"]["dialog"], "choice": "dontSave"})
        ed.wait(timeout=30)
    finally:
        if ed.poll() is None:
            ed.kill()
        if xproc:
            xproc.terminate()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
