#!/usr/bin/env python3
"""Side-by-side figures for opening, saving and compositing a large layered document.

Generates a 6000 x 4000 ten-layer 8-bit RGB PSD (uncompressed channels: photo-like layers,
a solid colour layer, transparent areas, layer masks) and, in one run, measures our side and
its peers:

  open PSD       tintwerk --headless app.open        (peer: a JavaScript PSD library on node
                                                       when one is installed)
  first save     app.save to .inkl                   (peer: zstd -1 on the same raw bytes)
  second save    app.save again, unchanged
  reopen+save    app.open of the .inkl, then app.save
  open .inkl     app.open of the bundle
  composite      compose_bench BM_Composite10Layers/1 (peer: vips composite, one thread, the
                                                       same ten layers and modes)

CPU seconds are user+system of the process during one request (read from /proc), peak RSS is
the high-water mark during that request (reset before it). Usage:

  scripts/perf-compare.py [--build build/native] [--work /tmp/tw-perf] [--keep] [--skip-composite]
"""
import argparse
import os
import random
import shutil
import struct
import subprocess
import sys
import time
import json

W, H = 6000, 4000
TICK = os.sysconf("SC_CLK_TCK")


# --- document ---------------------------------------------------------------------------------

def texture_bank(seed, rows=97, width=W + 512):
    """Smooth horizontal ramps with a little noise: compresses like a photo, not like a flat."""
    rnd = random.Random(seed)
    bank = []
    for r in range(rows):
        base = rnd.randrange(256)
        slope = rnd.uniform(-0.08, 0.08)
        noise = rnd.randbytes(width)
        row = bytes((int(base + slope * x + (noise[x] & 31)) & 255) for x in range(width))
        bank.append(row)
    return bank


# name, rect (left, top, w, h), blend key, opacity, content kind, mask kind
LAYERS = [
    ("Background", (0, 0, W, H), b"norm", 255, "photo", None),
    ("Photo", (0, 0, W, H), b"norm", 255, "photo", None),
    ("Colour", (0, 0, W, H), b"mul ", 255, "solid", None),
    ("Cut-out", (500, 400, 3000, 2000), b"scrn", 255, "cutout", None),
    ("Masked", (0, 0, W, H), b"over", 255, "photo", "half"),
    ("Soft", (1000, 500, 4000, 3000), b"sLit", 200, "photo", None),
    ("Sparse", (0, 0, W, H), b"norm", 255, "sparse", None),
    ("Multiply", (2500, 1500, 3000, 2000), b"mul ", 255, "photo", "half"),
    ("Faded", (0, 0, W, H), b"norm", 153, "photo", None),
    ("Screen", (3500, 1800, 2000, 2000), b"scrn", 255, "photo", None),
]


def channel_rows(kind, layer, ch, w, h, banks):
    """Yields the rows of one channel (ch -1 is alpha, -2 the mask)."""
    if ch == -2:  # revealed in the top half, hidden below, a ramp between
        full, none = b"\xff" * w, b"\x00" * w
        ramp_rows = 64
        for y in range(h):
            if y < h // 2:
                yield full
            elif y < h // 2 + ramp_rows:
                yield bytes([255 - (y - h // 2) * 4]) * w
            else:
                yield none
        return
    if kind == "solid":
        v = (200, 150, 90, 255)[ch if ch >= 0 else 3]
        row = bytes([v]) * w
        for _ in range(h):
            yield row
        return
    if ch == -1:
        if kind == "cutout":  # opaque inside a 300-pixel transparent border
            inner = b"\x00" * 300 + b"\xff" * (w - 600) + b"\x00" * 300
            for y in range(h):
                yield inner if 300 <= y < h - 300 else b"\x00" * w
        elif kind == "sparse":  # one 1000 x 1000 patch of content
            row = b"\x00" * 2000 + b"\xff" * 1000 + b"\x00" * (w - 3000)
            for y in range(h):
                yield row if 1500 <= y < 2500 else b"\x00" * w
        else:
            row = b"\xff" * w
            for _ in range(h):
                yield row
        return
    bank = banks[ch]
    for y in range(h):
        if kind == "sparse" and not (1500 <= y < 2500):
            yield b"\x00" * w
            continue
        off = (y * 7 + layer * 37 + ch * 11) % 509
        yield bank[(y // 3 + layer * 7) % len(bank)][off:off + w]


def write_psd(path):
    banks = [texture_bank(100 + c) for c in range(3)]
    be16 = lambda v: struct.pack(">H", v & 0xFFFF)
    be32 = lambda v: struct.pack(">I", v & 0xFFFFFFFF)
    records = bytearray()
    plan = []  # per layer: list of (channel id, w, h)
    raw_bytes = 0
    for i, (name, (l, t, w, h), key, opacity, kind, mask) in enumerate(LAYERS):
        chans = [0, 1, 2] if i == 0 else [-1, 0, 1, 2]
        if mask:
            chans.append(-2)
        raw_bytes += w * h * 4 + (w * h if mask else 0)
        records += be32(t) + be32(l) + be32(t + h) + be32(l + w) + be16(len(chans))
        for c in chans:
            records += be16(c) + be32(2 + w * h)
        records += b"8BIM" + key + bytes([opacity, 0, 0 if i == 0 else 8, 0])
        extra = bytearray()
        if mask:
            extra += be32(20) + be32(t) + be32(l) + be32(t + h) + be32(l + w) + bytes([0, 0, 0, 0])
        else:
            extra += be32(0)
        extra += be32(0)
        nb = name.encode()
        pas = bytes([len(nb)]) + nb
        while len(pas) % 4:
            pas += b"\0"
        extra += pas
        records += be32(len(extra)) + extra
        plan.append((kind, chans, w, h))
    data_len = sum(len(chans) * (2 + w * h) for kind, chans, w, h in plan)
    info_len = 2 + len(records) + data_len
    pad = info_len % 2
    info_len += pad
    with open(path, "wb") as f:
        f.write(b"8BPS" + be16(1) + b"\0" * 6 + be16(3) + be32(H) + be32(W) + be16(8) + be16(3))
        f.write(be32(0) + be32(0))
        f.write(be32(4 + info_len + 4))
        f.write(be32(info_len) + be16(len(LAYERS)) + records)
        for i, (kind, chans, w, h) in enumerate(plan):
            for c in chans:
                f.write(be16(0))
                for row in channel_rows(kind, i, c, w, h, banks):
                    f.write(row)
        if pad:
            f.write(b"\0")
        f.write(be32(0))
        # Merged image: raw white (the layers are what is read).
        f.write(be16(0))
        white = b"\xff" * (W * H)
        for _ in range(3):
            f.write(white)
    return raw_bytes


def write_raw_layers(workdir):
    """The same layers as full-canvas RGBA raw files for vips (transparent outside each layer)."""
    banks = [texture_bank(100 + c) for c in range(3)]
    out = []
    for i, (name, (l, t, w, h), key, opacity, kind, mask) in enumerate(LAYERS):
        p = os.path.join(workdir, "layer%d.rgba" % i)
        chans = [0, 1, 2, -1]
        gens = [channel_rows(kind, i, c, w, h, banks) if not (i == 0 and c == -1) else None for c in chans]
        mrows = channel_rows(kind, i, -2, w, h, banks) if mask else None
        with open(p, "wb") as f:
            empty = b"\0" * (W * 4)
            for y in range(H):
                if not (t <= y < t + h):
                    f.write(empty)
                    continue
                rows = [next(g) if g else b"\xff" * w for g in gens]
                if mrows:
                    m = next(mrows)
                    rows[3] = bytes(a * b // 255 for a, b in zip(rows[3], m)) if m[0] not in (0, 255) or m[-1] != m[0] else (rows[3] if m[0] == 255 else b"\0" * w)
                if opacity != 255:
                    rows[3] = rows[3].translate(bytes(v * opacity // 255 for v in range(256)))
                px = bytearray(w * 4)
                for c in range(4):
                    px[c::4] = rows[c]
                f.write(b"\0" * (l * 4) + bytes(px) + b"\0" * ((W - l - w) * 4))
        out.append(p)
    return out


# --- measuring ----------------------------------------------------------------------------------

class Proc:
    """A headless session; each request is measured in CPU time, wall time and peak RSS."""

    def __init__(self, exe):
        self.p = subprocess.Popen([exe, "--headless"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True, bufsize=1)

    def cpu(self):
        with open("/proc/%d/stat" % self.p.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICK

    def hwm_mb(self):
        with open("/proc/%d/status" % self.p.pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024
        return 0

    def ask(self, req):
        try:
            with open("/proc/%d/clear_refs" % self.p.pid, "w") as f:
                f.write("5")
        except OSError:
            pass
        c0, t0 = self.cpu(), time.time()
        self.p.stdin.write(json.dumps(req) + "\n")
        self.p.stdin.flush()
        reply = json.loads(self.p.stdout.readline())
        t1, c1 = time.time(), self.cpu()
        if "error" in reply:
            raise SystemExit("request %s failed: %s" % (req, reply["error"]))
        return {"cpu": c1 - c0, "wall": t1 - t0, "rss_mb": self.hwm_mb()}

    def close(self):
        self.p.stdin.write(json.dumps({"request": "app.quit"}) + "\n")
        self.p.stdin.flush()
        self.p.wait()


def run_measured(cmd, **kw):
    """CPU seconds (children's user+system), wall seconds, peak RSS of one command."""
    t0 = time.time()
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, **kw)
    _, status, ru = os.wait4(p.pid, 0)
    err = p.stderr.read().decode(errors="replace")
    if status != 0:
        raise SystemExit("%s failed: %s" % (cmd[0], err))
    return {"cpu": ru.ru_utime + ru.ru_stime, "wall": time.time() - t0, "rss_mb": ru.ru_maxrss / 1024, "stderr": err}


def fmt(m):
    return "%.2f CPU-s (%.2f s wall), %.0f MB peak" % (m["cpu"], m["wall"], m["rss_mb"])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build/native")
    ap.add_argument("--work", default="/tmp/tw-perf")
    ap.add_argument("--keep", action="store_true", help="reuse a generated document in --work")
    ap.add_argument("--skip-composite", action="store_true")
    ap.add_argument("--only", default="", help="comma list: open,save,composite")
    args = ap.parse_args()
    only = set(filter(None, args.only.split(",")))
    exe = os.path.join(args.build, "apps/cli/tintwerk")
    os.makedirs(args.work, exist_ok=True)
    psd = os.path.join(args.work, "doc.psd")
    inkl = os.path.join(args.work, "doc.inkl")
    if not (args.keep and os.path.exists(psd)):
        t = time.time()
        raw = write_psd(psd)
        print("generated %s (%.0f MB) in %.0f s" % (psd, os.path.getsize(psd) / 1e6, time.time() - t), flush=True)
    raw = sum(w * h * 4 + (w * h if m else 0) for _, (l, t, w, h), _, _, _, m in LAYERS)
    class Rows(list):
        def append(self, r):
            super().append(r)
            print("%-34s %-52s %s" % r, flush=True)
    rows = Rows()
    if not only or "open" in only or "save" in only:
        s = Proc(exe)
        op = s.ask({"request": "app.open", "path": psd})
        rows.append(("open PSD", fmt(op), "raw layer bytes %.0f MB; peak/raw %.2f" % (raw / 1e6, op["rss_mb"] * 1048576 / raw)))
        node_psd = [d for d in os.listdir("/usr/share/nodejs") if "psd" in d.lower()] if os.path.isdir("/usr/share/nodejs") else []
        rows.append(("  peer: JS PSD library", "not installed (%s)" % (node_psd or "none in /usr/share/nodejs"), ""))
        if os.path.exists(inkl):
            os.unlink(inkl)
        if not only or "save" in only:
            first = s.ask({"request": "app.save", "path": inkl})
            second = s.ask({"request": "app.save", "path": inkl})
            s.close()
            # zstd -1 over the same raw layer bytes: the PSD's channel data, one thread.
            z = run_measured(["zstd", "-1", "-T1", "-q", "-f", "-o", os.path.join(args.work, "doc.psd.zst"), psd])
            rows.append(("first .inkl save", fmt(first), "bundle %.0f MB" % (os.path.getsize(inkl) / 1e6)))
            rows.append(("  peer: zstd -1 -T1 on the PSD", fmt(z), "ratio %.2f" % (first["cpu"] / z["cpu"])))
            rows.append(("second save, unchanged", fmt(second), "%.1f %% of the first" % (100 * second["cpu"] / max(first["cpu"], 1e-9))))
            r = Proc(exe)
            ro = r.ask({"request": "app.open", "path": inkl})
            rs = r.ask({"request": "app.save", "path": inkl})
            r.close()
            rows.append(("open .inkl", fmt(ro), "%.2f x the PSD open" % (ro["cpu"] / max(op["cpu"], 1e-9))))
            rows.append(("save after reopening", fmt(rs), "%.1f %% of the first" % (100 * rs["cpu"] / max(first["cpu"], 1e-9))))
        else:
            s.close()
    if not args.skip_composite and (not only or "composite" in only):
        bench = os.path.join(args.build, "bench/compose_bench")
        out = subprocess.run([bench, "--benchmark_filter=BM_Composite10Layers/1/", "--benchmark_format=json",
                              "--benchmark_min_time=0.01"], check=True, capture_output=True, text=True).stdout
        b = json.loads(out)["benchmarks"][0]
        secs = b["cpu_time"] / {"ms": 1e3, "us": 1e6, "ns": 1e9, "s": 1}[b["time_unit"]]
        ours = {"cpu": secs, "wall": secs, "rss_mb": 0}  # one thread: the benchmark thread's CPU time
        rows.append(("composite 10 layers, 1 thread", "%.2f CPU-s" % secs, "compose_bench (6000x4000, ten layers)"))
        if shutil.which("vips"):
            files = write_raw_layers(args.work)
            vfiles = []
            for p in files:
                v = p[:-5] + ".v"
                raw_v = p[:-5] + ".raw.v"
                subprocess.run(["vips", "rawload", p, raw_v, str(W), str(H), "4"], check=True)
                subprocess.run(["vips", "copy", raw_v, v, "--interpretation", "srgb"], check=True)
                os.unlink(raw_v)
                vfiles.append(v)
            # VipsBlendMode numbers: over, multiply, screen, overlay, soft light.
            modes = {b"norm": "2", b"mul ": "14", b"scrn": "15", b"over": "16", b"sLit": "22"}
            ml = " ".join(modes[L[2]] for L in LAYERS[1:])
            vc = run_measured(["vips", "composite", " ".join(vfiles), os.path.join(args.work, "out.v"), ml,
                               "--vips-concurrency=1"], env=dict(os.environ, VIPS_CONCURRENCY="1"))
            rows.append(("  peer: vips composite, 1 thread", fmt(vc), "ratio %.2f" % (ours["cpu"] / vc["cpu"])))
        else:
            rows.append(("  peer: vips composite", "vips not installed (apt-get install libvips-tools)", ""))


if __name__ == "__main__":
    main()
