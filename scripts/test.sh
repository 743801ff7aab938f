#!/usr/bin/env bash
# Builds and tests the native preset, then the em++ core libraries under node.
# Both halves always run; the exit status is non-zero when any step failed.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/install-deps.sh

# Debian's emscripten finds its node modules here.
export NODE_PATH=/usr/share/nodejs
JOBS=2  # the machines have two cores

failed=()
step() {
  local name=$1
  shift
  echo "==> $name"
  if ! "$@"; then
    echo "==> FAILED: $name" >&2
    failed+=("$name")
    return 1
  fi
}

for preset in native web-core; do
  step "configure $preset" cmake --preset "$preset" &&
    step "build $preset" cmake --build --preset "$preset" -j "$JOBS" &&
    step "test $preset" ctest --preset "$preset" || true
done

# The web edition in headless Chromium; exit 77 means Chromium could not be installed.
echo "==> test web (browser)"
web_rc=0
bash scripts/web-test.sh || web_rc=$?
if ((web_rc == 77)); then
  echo "==> SKIPPED: test web (browser): Chromium could not be installed"
elif ((web_rc != 0)); then
  echo "==> FAILED: test web (browser)" >&2
  failed+=("test web (browser)")
fi

if ((${#failed[@]} > 0)); then
  echo "test.sh: failed steps: ${failed[*]}" >&2
  exit 1
fi
