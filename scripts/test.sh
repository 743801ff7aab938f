#!/usr/bin/env bash
# Installs what the builds need, then builds and tests the native tree (g++), the one em++ tree
# (core tests under node and the browser edition's module) and the browser edition in headless
# Chromium. Every step runs even when an earlier one failed; the exit status is non-zero when any
# step failed. Each step's wall time is printed at the end. TINTWERK_FUZZ_SMOKE=1 adds a short run
# of every fuzz target (scripts/fuzz.sh --smoke).
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."

# Debian's emscripten finds its node modules here.
export NODE_PATH=/usr/share/nodejs
export TINTWERK_WEB_DEPS=${TINTWERK_WEB_DEPS:-$HOME/.cache/tintwerk-web}
JOBS=${JOBS:-2}  # the machines have two cores

failed=()
timings=()
step() {
  local name=$1 start rc=0
  shift
  echo "==> $name"
  start=$(date +%s)
  "$@" || rc=$?
  timings+=("$(printf '%6d s  %s%s' $(($(date +%s) - start)) "$name" "$( ((rc == 0)) || echo '  (failed)')")")
  if ((rc != 0)); then
    echo "==> FAILED: $name" >&2
    failed+=("$name")
    return 1
  fi
}

# The browser tests; exit 77 from them means Chromium could not be installed.
browser_tests() {
  local rc=0
  bash scripts/web-test.sh --no-build || rc=$?
  if ((rc == 77)); then
    echo "==> SKIPPED: test web (browser): Chromium could not be installed"
    return 0
  fi
  return "$rc"
}

total_start=$(date +%s)
step "install dependencies" bash scripts/install-deps.sh

# The web libraries are fetched and built alongside the native build, at a lower priority: their
# downloads and serial configure probes fill the gaps the native compile leaves.
webdeps_log=$(mktemp)
nice -n 10 bash scripts/web-deps.sh >"$webdeps_log" 2>&1 &
webdeps_pid=$!
web_deps() {
  local rc=0
  wait "$webdeps_pid" || rc=$?
  cat "$webdeps_log"
  rm -f "$webdeps_log"
  return "$rc"
}

step "configure native" cmake --preset native &&
  step "build native" cmake --build --preset native -j "$JOBS" &&
  step "test native" ctest --preset native || true

step "web dependencies (wait; built alongside the native steps)" web_deps &&
  step "configure web" cmake --preset web -DTINTWERK_WEB_DEPS="$TINTWERK_WEB_DEPS" &&
  step "build web" cmake --build --preset web-all -j "$JOBS" &&
  { step "test web (node)" ctest --preset web || true
    step "test web (browser)" browser_tests; } || true

# The fuzz targets' smoke run needs its own clang tree with sanitizers (about 15 minutes cold on
# two cores, 3 minutes of runs), more than a CI run can spend; it runs when asked.
if [[ ${TINTWERK_FUZZ_SMOKE:-0} == 1 ]]; then
  step "fuzz smoke" bash scripts/fuzz.sh --smoke --jobs "$JOBS" || true
fi

echo "==> step times"
printf '%s\n' "${timings[@]}"
printf '%6d s  total\n' $(($(date +%s) - total_start))
if command -v ccache >/dev/null; then
  ccache --show-stats 2>/dev/null | grep -E '^ *(Hits|Misses):' | sed 's/^/  ccache /' || true
fi

if ((${#failed[@]} > 0)); then
  echo "test.sh: failed steps: ${failed[*]}" >&2
  exit 1
fi
