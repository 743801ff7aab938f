#!/usr/bin/env python3
"""Starts the desktop editor with an automation socket and talks to it.

Shared by the desktop flows and scripts/desktop_measure.py:

    with Display() as disp:                  # $TW_E2E_DISPLAY, else a private Xvfb
        ed = Editor(binary, disp, allow_read=dir, size="1200x900")
        ed.run("file.new", width=64, height=64)
        png = ed.screenshot("shot.png")
        ed.quit()                            # or ed.stop() to kill it

A flow script's main is usually `return run_flow(body, screen, prefix)`: body(session) starts its
editors with session.editor(binary, ...), and they, the display and the scratch home are cleaned
up afterwards.
"""
import base64, json, os, shutil, socket, stat, struct, subprocess, tempfile, time, zlib

SKIP = 77


class Skip(Exception):
    """The flow cannot run here (no Xvfb); the caller exits with SKIP."""


def png_pixels(data):
    """Decodes an 8-bit RGBA, non-interlaced PNG (what the editor writes) to rows of bytes."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, w, h = 8, b"", 0, 0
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
    """One JSON line out, the reply with the same id back (other lines are skipped)."""

    def __init__(self, path, timeout=60):
        self.s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.s.connect(path)
        self.s.settimeout(timeout)
        self.buf = b""
        self.n = 0

    def read_reply(self):
        while b"\n" not in self.buf:
            chunk = self.s.recv(1 << 20)
            if not chunk:
                raise RuntimeError("editor closed the socket")
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return json.loads(line)

    def ask(self, req):
        self.n += 1
        self.s.sendall((json.dumps(dict(req, id=self.n)) + "\n").encode())
        while True:
            reply = self.read_reply()
            if reply.get("id") == self.n:
                return reply

    def close(self):
        self.s.close()


class Display:
    """The X display to run on: $TW_E2E_DISPLAY when set, else a private Xvfb.

    Raises Skip when Xvfb is needed but not installed."""

    def __init__(self, screen="1600x1000x24"):
        self.proc = None
        self.name = os.environ.get("TW_E2E_DISPLAY")
        if self.name:
            return
        xvfb = shutil.which("Xvfb")
        if not xvfb:
            raise Skip("Xvfb is not installed (apt-get install xvfb)")
        for attempt in range(20):
            n = 100 + (os.getpid() * 7 + attempt * 13) % 800
            if os.path.exists("/tmp/.X11-unix/X%d" % n) or os.path.exists("/tmp/.X%d-lock" % n):
                continue
            self.name = ":%d" % n
            self.proc = subprocess.Popen([xvfb, self.name, "-screen", "0", screen, "-nolisten", "tcp"],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            for _ in range(200):
                if os.path.exists("/tmp/.X11-unix/X%d" % n) or self.proc.poll() is not None:
                    break
                time.sleep(0.05)
            if self.proc.poll() is None:
                return
            self.proc = None
        raise RuntimeError("could not start Xvfb on a free display")

    def close(self):
        if self.proc:
            self.proc.terminate()
            self.proc.wait()
            self.proc = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Editor:
    """One editor process with its automation socket.

    `home` holds the socket and, unless `config` is given, the preferences directory, so that a
    second Editor on the same home finds the first one's preferences (a restart)."""

    def __init__(self, binary, display, home=None, allow_read=None, size="1200x900", config=None,
                 extra=(), timeout=60, stderr=None):
        self.home = home or tempfile.mkdtemp(prefix="tw-editor-")
        self.own_home = home is None
        self.sock = os.path.join(self.home, "control-%d.sock" % time.monotonic_ns())
        env = dict(os.environ, DISPLAY=display.name if isinstance(display, Display) else display,
                   XDG_CONFIG_HOME=config or os.path.join(self.home, "cfg"))
        args = [binary, "--control", self.sock, "--size", size]
        if allow_read:
            args += ["--allow-read", allow_read]
        self.proc = subprocess.Popen(args + list(extra), env=env, stderr=stderr)
        for _ in range(600):
            if os.path.exists(self.sock):
                break
            if self.proc.poll() is not None:
                raise RuntimeError("editor exited with %s" % self.proc.returncode)
            time.sleep(0.05)
        else:
            self.stop()
            raise RuntimeError("the editor's socket did not appear")
        mode = stat.S_IMODE(os.stat(self.sock).st_mode)
        assert mode == 0o600, "socket mode %o" % mode
        self.c = Client(self.sock, timeout)

    def ask(self, req):
        return self.c.ask(req)

    def ok(self, req):
        r = self.ask(req)
        if "error" in r:
            raise AssertionError("%s: %s" % (req, r["error"]))
        return r["result"]

    def run(self, command, **params):
        r = self.ask({"request": "engine.execute", "command": command, "params": params})
        assert "result" in r, (command, r)
        return r["result"]

    def inspect(self, **filt):
        return self.ok(dict({"request": "ui.inspect"}, **filt))

    def settle(self, frames=3, at=(600, 300)):
        # Each input step is one frame; moving the pointer to where it is lets frames pass.
        for _ in range(frames):
            self.ask({"request": "ui.move", "x": at[0], "y": at[1]})

    def screenshot(self, path=None):
        """The window as PNG bytes (also written to `path` when given)."""
        data = base64.b64decode(self.ok({"request": "ui.screenshot"})["data"])
        if path:
            with open(path, "wb") as f:
                f.write(data)
        return data

    def quit(self, choice="dontSave"):
        """app.quit, answering unsaved-changes prompts with `choice`; None expects no prompt."""
        r = self.ask({"request": "app.quit"})
        if choice is None:
            assert r.get("result") is True, r
        while isinstance(r.get("result"), dict) and not r["result"].get("quit") and r["result"].get("dialog"):
            r = self.ask({"request": "ui.dialog.confirm", "dialog": r["result"]["dialog"], "choice": choice})
            assert "result" in r, r
        self.proc.wait(timeout=30)
        self._cleanup()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self._cleanup()

    def _cleanup(self):
        if getattr(self, "c", None):
            self.c.close()
            self.c = None
        if self.own_home:
            shutil.rmtree(self.home, ignore_errors=True)


class Session:
    """A display, a scratch home and the editors started on them, cleaned up together."""

    def __init__(self, screen, prefix):
        self.disp = Display(screen)
        self.home = tempfile.mkdtemp(prefix=prefix)
        self.editors = []

    def editor(self, binary, **kw):
        kw.setdefault("home", self.home)
        ed = Editor(binary, self.disp, **kw)
        self.editors.append(ed)
        return ed

    def close(self):
        for ed in self.editors:
            ed.stop()  # a no-op for one that quit
        self.disp.close()
        shutil.rmtree(self.home, ignore_errors=True)


def run_flow(body, screen="1280x800x24", prefix="tw-flow-"):
    """body(session)'s exit status; SKIP, with the reason printed, where there is no display."""
    try:
        session = Session(screen, prefix)
    except Skip as e:
        print("SKIP: %s" % e)
        return SKIP
    try:
        return body(session)
    finally:
        session.close()
