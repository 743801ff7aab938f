#!/usr/bin/env python3
"""Packages the web edition: the binding script (generated glue + ours), the gzip-compressed
module under content-hashed names, the page with SRI integrity values, and the static files."""
import argparse
import base64
import gzip
import hashlib
import os
import shutil
import struct
import zlib

TOOLKIT_DIR = "imgui-1.86"


SERVED_FONTS = (
    ("DejaVu Sans", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"),
    ("Material Icons", "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf"),
    ("Droid Sans Fallback", "/usr/share/fonts-droid-fallback/truetype/DroidSansFallback.ttf"),
)


def sri(data: bytes) -> str:
    return "sha384-" + base64.b64encode(hashlib.sha384(data).digest()).decode()


def write(path: str, data: bytes) -> None:
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def icon(size: int) -> bytes:
    """A plain application icon: a violet rounded square with a light stroke across it."""
    rows = []
    r = size * 0.2
    for y in range(size):
        row = bytearray([0])
        for x in range(size):
            # Rounded-corner mask.
            cx = min(max(x, r), size - 1 - r)
            cy = min(max(y, r), size - 1 - r)
            inside = (x - cx) ** 2 + (y - cy) ** 2 <= r * r
            stroke = abs((x - size * 0.25) - (size * 0.5 - (y - size * 0.25))) < size * 0.06 and \
                size * 0.2 < x < size * 0.8 and size * 0.2 < y < size * 0.8
            if not inside:
                row += bytes((0, 0, 0, 0))
            elif stroke:
                row += bytes((236, 232, 244, 255))
            else:
                row += bytes((0x85, 0x67, 0xAB, 255))
        rows.append(bytes(row))

    def chunk(kind: bytes, body: bytes) -> bytes:
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b"")


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--glue", required=True)
    ap.add_argument("--wasm", required=True)
    ap.add_argument("--binding", required=True)
    ap.add_argument("--web", required=True)
    ap.add_argument("--out", required=True)
    a = ap.parse_args()

    glue = open(a.glue, "rb").read()
    ours = open(a.binding, "rb").read()
    binding = b"// Generated glue of the editor module, then our binding.\n" + glue + b"\n" + ours
    wasm = open(a.wasm, "rb").read()
    # Fixed header time so that the same module gives the same bytes.
    wasm_gz = gzip.compress(wasm, compresslevel=9, mtime=0)
    digest = hashlib.sha256(binding + wasm).hexdigest()[:16]
    binding_name = f"inkloom-web-{digest}.js"
    wasm_name = f"inkloom-web-{digest}_bg.wasm.gz"

    out = a.out
    page_dir = os.path.join(out, "korvel-tintwerk")
    # Old hashed files would pile up; the site is rebuilt whole.
    if os.path.isdir(out):
        shutil.rmtree(out)
    write(os.path.join(page_dir, binding_name), binding)
    write(os.path.join(page_dir, wasm_name), wasm_gz)

    agent_rel = os.path.join("korvel-tintwerk", "snippets", TOOLKIT_DIR, "inline0.js")
    agent = open(os.path.join(a.web, agent_rel), "rb").read()
    write(os.path.join(out, agent_rel), agent)

    template = open(os.path.join(a.web, "korvel-tintwerk", "index.html.in"), encoding="utf-8").read()
    page = (template.replace("@BINDING@", binding_name).replace("@WASM_GZ@", wasm_name)
            .replace("@BINDING_SRI@", sri(binding)).replace("@AGENT_SRI@", sri(agent))
            .replace("@TOOLKIT_DIR@", TOOLKIT_DIR))
    assert "@" + "BINDING" not in page and "@WASM" not in page
    write(os.path.join(page_dir, "index.html"), page.encode("utf-8"))

    for rel in ("index.html", "korvel-tintwerk/manifest.webmanifest", "assets/ow-zoomhud.js"):
        write(os.path.join(out, rel), open(os.path.join(a.web, rel), "rb").read())
    # Interface fonts from their Debian packages, gzip-compressed; the page lists them in
    # fonts/manifest.txt and the module fetches the CJK fallback only when text needs it.
    manifest = []
    for family, path in SERVED_FONTS:
        if not os.path.exists(path):
            raise SystemExit(f"web-site: {path} is missing (run scripts/install-deps.sh)")
        name = os.path.basename(path) + ".gz"
        data = gzip.compress(open(path, "rb").read(), compresslevel=9, mtime=0)
        write(os.path.join(page_dir, "fonts", name), data)
        manifest.append(f"{family}\t{name}\n")
    write(os.path.join(page_dir, "fonts", "manifest.txt"), "".join(manifest).encode("utf-8"))
    for size in (180, 512):
        write(os.path.join(out, "assets", "appicons", f"korvel-tintwerk-{size}.png"), icon(size))

    print(f"web-site: {out}: module {len(wasm)} bytes, gzip {len(wasm_gz)} bytes, "
          f"binding {len(binding)} bytes ({binding_name})")


if __name__ == "__main__":
    main()
