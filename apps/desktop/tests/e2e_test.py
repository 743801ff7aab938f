#!/usr/bin/env python3
"""Starts the desktop editor under Xvfb with an automation socket and drives it."""
import base64, json, os, shutil, socket, stat, struct, subprocess, sys, tempfile, time, zlib

SKIP = 77


def png_pixels(data):
    """Decodes an 8-bit RGBA, non-interlaced PNG (what the editor writes) to rows of bytes."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, w = 8, b"", 0
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            w, h, depth, ctype = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and ctype == 6, "expected RGBA8"
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    raw, stride, rows, prev = zlib.decompress(idat), w * 4, [], bytearray(w * 4)
    for y in range(h):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if f == 1: line[i] = (line[i] + a) & 255
            elif f == 2: line[i] = (line[i] + b) & 255
            elif f == 3: line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return w, h, rows


def write_png(path, w, h):
    """A small opaque RGB gradient."""
    raw = b"".join(b"\x00" + bytes((x * 6) & 255 for x in range(w) for _ in range(3)) for _ in range(h))
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


class Client:
    def __init__(self, path):
        self.s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.s.connect(path)
        self.s.settimeout(60)
        self.buf = b""
        self.n = 0

    def ask(self, req):
        self.n += 1
        req = dict(req, id=self.n)
        self.s.sendall((json.dumps(req) + "\n").encode())
        while b"\n" not in self.buf:
            chunk = self.s.recv(1 << 20)
            if not chunk:
                raise RuntimeError("editor closed the socket")
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        reply = json.loads(line)
        assert reply.get("id") == self.n, reply
        return reply


def main():
    editor = sys.argv[1]
    xvfb = shutil.which("Xvfb")
    if not xvfb:
        print("SKIP: Xvfb is not installed (apt-get install xvfb)")
        return SKIP
    tmp = tempfile.mkdtemp(prefix="tw-e2e-")
    display = ":%d" % (90 + os.getpid() % 500)
    xproc = subprocess.Popen([xvfb, display, "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    env = dict(os.environ, DISPLAY=display, XDG_CONFIG_HOME=os.path.join(tmp, "cfg"))
    sock = os.path.join(tmp, "control.sock")
    editor_proc = None
    try:
        for _ in range(100):
            if os.path.exists("/tmp/.X11-unix/X" + display[1:]):
                break
            time.sleep(0.05)
        readable = os.path.join(tmp, "in")
        os.makedirs(readable)
        write_png(os.path.join(readable, "dot.png"), 40, 30)
        editor_proc = subprocess.Popen([editor, "--control", sock, "--allow-read", readable,
                                        "--size", "1200x760"], env=env)
        for _ in range(400):
            if os.path.exists(sock):
                break
            if editor_proc.poll() is not None:
                raise RuntimeError("editor exited with %s" % editor_proc.returncode)
            time.sleep(0.05)
        mode = stat.S_IMODE(os.stat(sock).st_mode)
        assert mode == 0o600, "socket mode %o" % mode
        c = Client(sock)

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
    finally:
        if editor_proc and editor_proc.poll() is None:
            editor_proc.kill()
        xproc.terminate()
        xproc.wait()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
