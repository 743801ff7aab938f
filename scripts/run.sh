#!/usr/bin/env bash
# Installs dependencies, builds the native preset and starts the desktop editor.
# With --headless it starts the headless command interface instead: JSON requests on stdin,
# one per line, replies on stdout. Set-up output goes to stderr and reads no stdin, so piped
# requests reach the editor untouched. Other arguments go to the editor
# (for example --control PATH --allow-read DIR).
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."

{
  bash scripts/install-deps.sh
  cmake --preset native
  cmake --build --preset native -j 2
} </dev/null >&2

if [[ "${1:-}" == "--headless" ]]; then
  shift
  CLI_BIN=build/native/apps/cli/tintwerk
  if [[ ! -x "$CLI_BIN" ]]; then
    echo "run.sh: $CLI_BIN was not built" >&2
    exit 1
  fi
  exec "$CLI_BIN" --headless "$@"
fi

EDITOR_BIN=build/native/apps/desktop/tintwerk-desktop
if [[ ! -x "$EDITOR_BIN" ]]; then
  echo "run.sh: $EDITOR_BIN was not built" >&2
  exit 1
fi
# The editor needs a display; without one, start a virtual X server for it.
if [[ -z "${DISPLAY:-}" ]]; then
  if ! pgrep -x Xvfb >/dev/null || [[ ! -e /tmp/.X11-unix/X99 ]]; then
    Xvfb :99 -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
    for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X99 ]] && break; sleep 0.1; done
  fi
  export DISPLAY=:99
  echo "run.sh: no DISPLAY; the editor runs on the virtual display :99" >&2
fi
exec "$EDITOR_BIN" "$@"
