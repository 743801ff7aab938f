#!/usr/bin/env bash
# Builds the web edition into build/web/site: the C libraries and toolkit sources (cached
# outside the tree), the module with em++, then the packaged page.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

export NODE_PATH=/usr/share/nodejs
export TINTWERK_WEB_DEPS=${TINTWERK_WEB_DEPS:-$HOME/.cache/tintwerk-web}
JOBS=${JOBS:-2}

bash scripts/web-deps.sh
cmake --preset web -DTINTWERK_WEB_DEPS="$TINTWERK_WEB_DEPS" >/dev/null
cmake --build --preset web -j "$JOBS"
