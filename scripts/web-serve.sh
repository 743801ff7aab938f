#!/usr/bin/env bash
# Builds the web edition and serves it on a loopback port: bash scripts/web-serve.sh [PORT]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

PORT=${1:-8080}
bash scripts/install-deps.sh >&2
bash scripts/web-build.sh >&2
echo "Korvel Tintwerk: http://127.0.0.1:$PORT/  (Ctrl+C stops the server)" >&2
exec python3 -m http.server "$PORT" --bind 127.0.0.1 --directory build/web/site
