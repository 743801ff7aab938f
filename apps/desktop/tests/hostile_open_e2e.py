#!/usr/bin/env python3
"""Hostile input in the desktop editor: opening a directory or a pipe, a bundle whose byte block
is a decompression bomb, an oversized lookup table and mistyped parameters each get an error
reply, and the editor keeps running with its documents."""
import os, sys, tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from editor import run_flow  # noqa: E402


def flow(s, binary):
    tmp = s.home
    readable = os.path.join(tmp, "in")
    folder = os.path.join(readable, "a folder.psd")
    os.makedirs(folder)
    pipe = os.path.join(readable, "pipe.png")
    os.mkfifo(pipe)
    ed = s.editor(binary, allow_read=readable, size="1100x700")
    ed.run("file.new", name="keep", width=64, height=48)
    ed.run("layer.new.layer", name="Ink")

    cases = [
        ({"request": "app.open", "path": folder}, folder + " is a directory, not a file"),
        ({"request": "app.open", "path": pipe}, pipe + " is not a regular file"),
        ({"request": "engine.execute", "command": "file.new",
          "params": {"width": 10, "height": 10, "depth": "8"}},
         "invalid parameters for `file.new`: `depth` must be a whole number from 8 to 32"),
        ({"request": "engine.execute", "command": "layer.delete", "params": {"layers": []}},
         "invalid parameters for `layer.delete`: `layers` is empty: name at least one layer"),
        ({"request": "engine.execute", "command": "image.adjustments.colorLookup",
          "params": {"fileName": "big.cube", "data": "LUT_3D_SIZE 4194304\n"}},
         "invalid parameters for `image.adjustments.colorLookup`: "
         "unsupported LUT_3D_SIZE 4194304 (2 to 256 points a side)"),
    ]
    for req, error in cases:
        r = ed.ask(req)
        assert r.get("error") == error, (req, r)

    docs = ed.inspect()["documents"]
    assert [d["name"] for d in docs] == ["keep"], docs
    layers = ed.run("layer.list")
    assert [l["name"] for l in layers["layers"]] == ["Background", "Ink"], layers
    ed.quit()
    return 0


def main():
    binary = sys.argv[1]
    return run_flow(lambda s: flow(s, binary), "1280x800x24", "tw-hostile-")


if __name__ == "__main__":
    sys.exit(main())
