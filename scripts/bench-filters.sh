#!/usr/bin/env bash
# Filters on a 6000×4000 8-bit RGBA image beside libvips in one run: vips gaussblur σ=10 with
# float precision and a mask cut at 3σ (min-ampl e^-4.5), on one thread, then our filter_bench
# (whole commands). Needs a native build tree (build/native) and libvips-tools.
#   bash scripts/bench-filters.sh [benchmark filter regex]
set -euo pipefail
cd "$(dirname "$0")/.."
filter=${1:-.}
if ! command -v vips >/dev/null; then
  echo "vips not found (apt-get install libvips-tools)" >&2
  exit 1
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# A noisy opaque-ish RGBA picture, as the benchmark's layer.
for b in 0 1 2 3; do
  vips gaussnoise "$tmp/n$b.v" 6000 4000 --mean 128 --sigma 60 --seed $((b + 1))
  vips cast "$tmp/n$b.v" "$tmp/c$b.v" uchar
done
vips bandjoin "$tmp/c0.v $tmp/c1.v $tmp/c2.v $tmp/c3.v" "$tmp/in.v"
cpu() { /usr/bin/time -f "%U %S" "$@" 2>&1 >/dev/null | tail -1 | awk '{printf "%.2f", $1 + $2}'; }
echo "vips gaussblur sigma=10 (float, min-ampl 0.0111 = 3 sigma), one thread:"
for i in 1 2 3; do
  echo "  run $i: $(VIPS_CONCURRENCY=1 cpu vips gaussblur "$tmp/in.v" "$tmp/out.v" 10 --precision float --min-ampl 0.0111) CPU-s"
done
echo "vips median 3x3 and 21x21 (rank), one thread:"
echo "  3x3:   $(VIPS_CONCURRENCY=1 cpu vips median "$tmp/in.v" "$tmp/out.v" 3) CPU-s"
echo "  21x21: $(VIPS_CONCURRENCY=1 cpu vips median "$tmp/in.v" "$tmp/out.v" 21) CPU-s"
cmake --build --preset native --target filter_bench >/dev/null
build/native/bench/filter_bench --benchmark_filter="$filter"
