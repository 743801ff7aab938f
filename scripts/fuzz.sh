#!/usr/bin/env bash
# Builds the libFuzzer targets (clang-14, address and undefined-behaviour sanitizers) in
# build/fuzz, generates their seed corpora with fuzz_seeds, and runs each target for a while.
#
#   scripts/fuzz.sh [--seconds N] [--smoke] [--jobs N] [TARGET...]
#
# --seconds N   run each target (and each codec) for N seconds (default 60)
# --codec-seconds N  the time of each decoder's run of fuzz_codecs (default: --seconds)
# --smoke       a short run for CI: 4 seconds per target and 2 per codec
# TARGET        fuzz_psd, fuzz_psd_descriptor, fuzz_inkl, fuzz_codecs, fuzz_open, fuzz_lut,
#               fuzz_profile, fuzz_prefs, fuzz_tip, fuzz_commands, fuzz_presets (default: all)
#
# Corpora grow in build/fuzz/corpus/<target> across runs; a crash is saved in
# build/fuzz/artifacts/<target>/ and makes the script exit non-zero. The summary lists the
# executions and crashes of every run. TINTWERK_FUZZ_EXTRA_SEEDS=DIR adds DIR's files (for
# example the shared PSD test files) to the PSD and open corpora.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."

seconds=60
codecSeconds=""
jobs=2
targets=()
while (($#)); do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --codec-seconds) codecSeconds=$2; shift 2 ;;
    --smoke) seconds=4; codecSeconds=2; shift ;;
    --jobs) jobs=$2; shift 2 ;;
    -h|--help) sed -n '2,17p' "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done
codecSeconds=${codecSeconds:-$seconds}
all=(fuzz_psd fuzz_psd_descriptor fuzz_inkl fuzz_codecs fuzz_open fuzz_lut fuzz_profile fuzz_prefs fuzz_tip fuzz_commands fuzz_presets)
((${#targets[@]})) || targets=("${all[@]}")

CC=${CC:-clang-14}
CXX=${CXX:-clang++-14}
if ! command -v "$CXX" >/dev/null; then
  echo "fuzz: $CXX is missing (Debian packages clang-14 and libclang-rt-14-dev)" >&2
  exit 77
fi

build=build/fuzz
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g -O1"
if [[ ! -f $build/build.ninja ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="" -DCMAKE_C_FLAGS_RELWITHDEBINFO="" \
    -DTINTWERK_FUZZ=ON -DTINTWERK_BENCH=OFF -DTINTWERK_APPS=OFF -DTINTWERK_WERROR=ON >&2
fi
cmake --build "$build" -j "$jobs" --target fuzz_seeds "${targets[@]}" >&2

seeds=$build/seeds
rm -rf "$seeds"
"$build/fuzz/fuzz_seeds" "$seeds" >&2
if [[ -n ${TINTWERK_FUZZ_EXTRA_SEEDS:-} && -d $TINTWERK_FUZZ_EXTRA_SEEDS ]]; then
  mkdir -p "$seeds/psd" "$seeds/open"
  find "$TINTWERK_FUZZ_EXTRA_SEEDS" -maxdepth 1 -type f -size -2M -name '*.ps[db]' -exec cp {} "$seeds/psd/" \;
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
summary=()
failed=0

# run NAME BINARY SECONDS SEED_DIR [extra libFuzzer flags...]
run() {
  local name=$1 bin=$2 secs=$3 seedDir=$4
  shift 4
  local corpus=$build/corpus/$name artifacts=$build/artifacts/$name log=$build/logs/$name.log
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  local start=$SECONDS rc=0
  [[ -d $seedDir ]] || seedDir=""
  "$bin" "$corpus" ${seedDir:+"$seedDir"} -max_total_time="$secs" -rss_limit_mb=2560 -timeout=25 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$@" >"$log" 2>&1 || rc=$?
  local execs
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  local crashes
  crashes=$(find "$artifacts" -type f -newer "$log.start" 2>/dev/null | wc -l)
  if ((rc != 0)); then
    failed=1
    summary+=("$(printf '%-26s %9s execs  %3ss  FAILED (exit %s, %s new artifacts; see %s)' "$name" "${execs:-?}" $((SECONDS - start)) "$rc" "$crashes" "$log")")
  else
    summary+=("$(printf '%-26s %9s execs  %3ss  ok' "$name" "${execs:-?}" $((SECONDS - start)))")
  fi
}

for t in "${targets[@]}"; do
  bin=$build/fuzz/$t
  case $t in
    fuzz_codecs)
      # One run per decoder (the format fixed, its own corpus), then the selector form.
      for dir in "$seeds"/codec_*; do
        ext=${dir##*/codec_}
        mkdir -p "$build/logs"; touch "$build/logs/$t.$ext.log.start"
        TW_FUZZ_FORMAT=$ext run "$t.$ext" "$bin" "$codecSeconds" "$dir"
      done
      ;;
    fuzz_commands)
      mkdir -p "$build/logs"; touch "$build/logs/$t.log.start"
      run "$t" "$bin" "$seconds" "$seeds/commands" -dict="$seeds/commands.dict" -max_len=4096
      continue
      ;;
  esac
  seedName=${t#fuzz_}
  mkdir -p "$build/logs"; touch "$build/logs/$t.log.start"
  run "$t" "$bin" "$seconds" "$seeds/$seedName"
done

printf '%s\n' "${summary[@]}"
exit $failed
