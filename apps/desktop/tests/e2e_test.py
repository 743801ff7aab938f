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

        r = c.ask({"request": "app.quit"})
        assert r["result"] is True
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
