#!/usr/bin/env python3
"""Our decoders against ImageMagick's on the same generated files, plus the 24-megapixel
throughput comparison of bench/codecs_bench (ours in process, ImageMagick's convert on the
same files, in one run).

  python3 scripts/compare-imagemagick.py [--build build/release] [--bench] [--keep DIR]

Files are made by ImageMagick 6 (called by its versioned name, never through a wrapper on
PATH); each is decoded by both and the 16-bit RGBA samples are compared. Lossless formats must
match exactly; lossy ones report their largest difference. Colour under fully transparent
pixels is not compared (we keep no colour there)."""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile


def convert_tool():
    for c in ("/usr/bin/convert-im6.q16", "/usr/bin/convert-im6", "/usr/bin/convert"):
        if os.path.exists(c):
            return c
    sys.exit("ImageMagick is not installed (apt-get install imagemagick)")


# name, ImageMagick source arguments, output spec, largest allowed difference in 16-bit units
RGB = ["-size", "97x61", "-seed", "7", "plasma:fractal"]
GREY16 = ["-size", "83x47", "gradient:white-black", "-colorspace", "Gray", "-depth", "16"]
RGBA = ["-size", "97x61", "-seed", "11", "plasma:fractal", "-alpha", "set", "-channel", "A",
        "-fx", "(i+j)%7/6", "+channel"]
CASES = [
    ("png rgb 8", RGB, "png24:{}.png", 0),
    ("png rgba 8", RGBA, "png32:{}.png", 0),
    ("png grey 16", GREY16, "png:{}.png", 0),
    ("png rgb 16", RGB + ["-depth", "16"], "png48:{}.png", 0),
    ("jpeg", RGB, "{}.jpg", 3 * 257),
    ("jpeg grey", GREY16 + ["-depth", "8"], "{}.jpg", 2 * 257),
    ("tiff rgb 8", RGB, "{}.tif", 0),
    ("tiff rgba 16", RGBA + ["-depth", "16"], "{}.tif", 0),
    ("tiff grey 16", GREY16, "{}.tif", 0),
    ("webp lossless", RGBA, "{}.webp", 0, ["-define", "webp:lossless=true"]),
    ("webp lossy", RGB, "{}.webp", 4 * 257, ["-quality", "80"]),
    ("gif", RGB + ["-colors", "200"], "{}.gif", 0),
    ("bmp rgb", RGB, "bmp3:{}.bmp", 0),
    ("bmp rgba", RGBA, "{}.bmp", 0),
    ("tga rgb", RGB, "{}.tga", 0),
    ("tga rgba", RGBA, "{}.tga", 0),
    ("ppm 8", RGB, "{}.ppm", 0),
    ("ppm 16", RGB + ["-depth", "16"], "{}.ppm", 0),
    ("pgm 16", GREY16, "{}.pgm", 0),
    ("pam rgba", RGBA, "{}.pam", 0),
    ("pcx 24-bit", RGB, "{}.pcx", 0),
    ("pcx 8-bit", RGB + ["-colors", "256", "-type", "Palette"], "{}.pcx", 0),
    # Our XPM reader keeps 8 bits per channel; ImageMagick reads its 16-bit colour names.
    ("xpm", RGB + ["-colors", "40"], "{}.xpm", 128),
    ("dds uncompressed", RGBA, "{}.dds", 0, ["-define", "dds:compression=none"]),
    # Block colours are interpolated with our own rounding (two 8-bit steps at most).
    ("dds bc1", RGB, "{}.dds", 2 * 257, ["-define", "dds:compression=dxt1", "-define", "dds:mipmaps=0"]),
    ("dds bc3", RGBA, "{}.dds", 2 * 257, ["-define", "dds:compression=dxt5", "-define", "dds:mipmaps=0"]),
    # ImageMagick converts DPX and HDR from linear light on reading; read them as stored.
    ("dpx 10-bit", RGB + ["-depth", "10"], "{}.dpx", 0, [], ["-set", "colorspace", "sRGB"]),
    ("dpx 16-bit", RGB + ["-depth", "16"], "{}.dpx", 0, [], ["-set", "colorspace", "sRGB"]),
    ("hdr", RGB, "{}.hdr", 257, [], ["-set", "colorspace", "sRGB"]),
    ("fits grey 16", GREY16, "{}.fits", 0),
    ("exr", RGB, "{}.exr", 0),
    ("ico", ["-size", "48x32", "-seed", "5", "plasma:fractal"], "{}.ico", 0),
]


def read_u16(path):
    with open(path, "rb") as f:
        data = f.read()
    return struct.unpack("<%dH" % (len(data) // 2), data)


def compare(ours, theirs):
    """Largest and mean difference, colour skipped where both alphas are zero."""
    worst, total, n = 0, 0, 0
    for i in range(0, len(ours), 4):
        channels = (3,) if ours[i + 3] == 0 and theirs[i + 3] == 0 else (0, 1, 2, 3)
        for c in channels:
            d = abs(ours[i + c] - theirs[i + c])
            worst = max(worst, d)
            total += d
            n += 1
    return worst, total / max(n, 1)


def pixel_check(build, work, im):
    bench = os.path.join(build, "bench", "codecs_bench")
    if not os.path.exists(bench):
        sys.exit("%s is missing: cmake --build %s --target codecs_bench" % (bench, build))
    print("%-18s %-10s %10s %10s  %s" % ("file", "ours", "max diff", "mean diff", "verdict"))
    failures = 0
    for case in CASES:
        name, src, spec, allowed = case[:4]
        extra = case[4] if len(case) > 4 else []
        read = case[5] if len(case) > 5 else []
        stem = os.path.join(work, name.replace(" ", "_"))
        out = spec.format(stem)
        path = out.split(":", 1)[-1]
        made = subprocess.run([im] + src + extra + [out], capture_output=True)
        if made.returncode != 0 or not os.path.exists(path):
            print("%-18s %-10s %10s %10s  skipped (ImageMagick can't write it)" % (name, "-", "-", "-"))
            continue
        ours = subprocess.run([bench, "--dump", path, stem + ".ours"], capture_output=True, text=True)
        if ours.returncode != 0:
            print("%-18s %-10s %10s %10s  OURS FAILED: %s" % (name, "-", "-", "-", ours.stderr.strip()))
            failures += 1
            continue
        w, h, fmt = ours.stdout.split()
        # -auto-orient: ImageMagick otherwise ignores a Targa's bottom-up row order.
        theirs = subprocess.run([im, path + "[0]"] + read + ["-auto-orient", "-depth", "16", "rgba:" + stem + ".im"],
                                capture_output=True)
        if theirs.returncode != 0:
            print("%-18s %-10s %10s %10s  skipped (ImageMagick can't read it back)" % (name, fmt, "-", "-"))
            continue
        a, b = read_u16(stem + ".ours"), read_u16(stem + ".im")
        if len(a) != len(b):
            print("%-18s %-10s %10s %10s  SIZE DIFFERS (ours %sx%s, %d vs %d samples)" %
                  (name, fmt, "-", "-", w, h, len(a), len(b)))
            failures += 1
            continue
        worst, mean = compare(a, b)
        ok = worst <= allowed
        failures += 0 if ok else 1
        verdict = ("equal" if worst == 0 else "within %d" % allowed) if ok else "DIFFERS"
        print("%-18s %-10s %10d %10.2f  %s" % (name, fmt, worst, mean, verdict))
    return failures


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build/release")
    ap.add_argument("--bench", action="store_true", help="also run the 24-megapixel throughput comparison")
    ap.add_argument("--keep", help="keep the generated files in this folder")
    args = ap.parse_args()
    im = convert_tool()
    print("ImageMagick:", subprocess.run([im, "-version"], capture_output=True, text=True).stdout.splitlines()[0])
    work = args.keep or tempfile.mkdtemp(prefix="tw-im-")
    os.makedirs(work, exist_ok=True)
    try:
        failures = pixel_check(args.build, work, im)
        if args.bench:
            env = dict(os.environ, TW_CODECS_BENCH_DIR=work)
            subprocess.run([os.path.join(args.build, "bench", "codecs_bench")], env=env, check=False)
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
