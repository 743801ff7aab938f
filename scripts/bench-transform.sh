#!/usr/bin/env bash
# Transform speed beside ImageMagick's -distort in one run: a 24-megapixel RGBA layer rotated
# 30° bicubic and reduced to 10 %, with peak memory.
#   bash scripts/bench-transform.sh [build-dir]   (default build/native; needs the select_bench target)
set -euo pipefail
build=${1:-build/native}
im=""
for c in /usr/bin/convert-im6.q16 /usr/bin/convert-im6 /usr/bin/convert; do
  [ -x "$c" ] && { im=$c; break; }
done
echo "== ours (select_bench, 6000 x 4000 float RGBA)"
"$build/bench/select_bench" --benchmark_filter='Rotate30|Scale10Percent'
if [ -z "$im" ]; then
  echo "ImageMagick is not installed: no comparison"
  exit 0
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$im" -size 6000x4000 gradient:red-blue -alpha set "$tmp/in.miff"
run() {
  local label=$1
  shift
  /usr/bin/time -f "$label: %e s, peak %M KB" "$im" "$tmp/in.miff" "$@" null: 2>&1 | tail -1
}
echo "== ImageMagick $("$im" -version | head -1 | cut -d' ' -f3) (Q16, 6000 x 4000 RGBA)"
run "rotate 30 (point filter, catrom interpolation)" -virtual-pixel transparent -filter point -interpolate catrom +distort SRT 30
run "rotate 30 (default EWA)" -virtual-pixel transparent +distort SRT 30
run "scale 10 percent (-distort SRT 0.1)" -virtual-pixel transparent +distort SRT 0.1,0
run "scale 10 percent (-resize, Keys a=-0.75)" -filter Cubic -define filter:b=0 -define filter:c=0.75 -resize 10%
