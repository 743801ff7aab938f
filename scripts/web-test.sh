#!/usr/bin/env bash
# Builds the web edition and runs its browser tests in Debian's headless Chromium.
# --no-build tests the site already in build/web/site (scripts/test.sh builds it with the tests).
# Exits 77 (skipped) only when Chromium is not installed and cannot be.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

if [[ ! -x /usr/bin/chromium ]]; then
  sudo=(); [[ "$(id -u)" -ne 0 ]] && sudo=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends chromium >&2 || true
fi
if [[ ! -x /usr/bin/chromium ]]; then
  echo "web-test: SKIPPED: Chromium could not be installed, so the browser tests did not run" >&2
  exit 77
fi
if ! command -v npm >/dev/null; then
  sudo=(); [[ "$(id -u)" -ne 0 ]] && sudo=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends npm >&2
fi

if [[ "${1:-}" != --no-build ]]; then
  bash scripts/web-build.sh
fi
cd tests/web
npm ci --no-audit --no-fund >&2
node --test --test-reporter=spec browser.test.mjs
