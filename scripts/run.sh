#!/usr/bin/env bash
# Installs dependencies, builds the native preset and starts the editor.
# Until the desktop editor exists this is the headless command interface: JSON requests on
# stdin, one per line, replies on stdout. Set-up output goes to stderr and reads no stdin,
# so piped requests reach the editor untouched.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."

{
  bash scripts/install-deps.sh
  cmake --preset native
  cmake --build --preset native -j 2
} </dev/null >&2

EDITOR_BIN=build/native/apps/cli/tintwerk
if [[ ! -x "$EDITOR_BIN" ]]; then
  echo "run.sh: $EDITOR_BIN was not built" >&2
  exit 1
fi
exec "$EDITOR_BIN" --headless "$@"
