#!/usr/bin/env bash
# Installs the Debian packages the native and em++ builds and their tests need.
# Safe to repeat: apt is skipped when everything is already installed.
set -euo pipefail

PACKAGES=(
  build-essential g++ cmake ninja-build pkg-config git
  googletest libgtest-dev libbenchmark-dev nlohmann-json3-dev
  emscripten nodejs
  zlib1g-dev libzstd-dev libpng-dev
  libjpeg62-turbo-dev libtiff-dev libwebp-dev libgif-dev libheif-dev libjxl-dev libopenexr-dev libqoi-dev libmypaint-dev
  liblcms2-dev liblcms2-utils argyll imagemagick libvips-tools python3-pil
  libimgui-dev libglfw3-dev libgl-dev libegl-dev xvfb xauth python3
  dpkg-dev chromium ccache
  fonts-dejavu-core fonts-material-design-icons-iconfont fonts-droid-fallback
  libfreetype-dev libharfbuzz-dev libfontconfig-dev fonts-liberation2
  clang-14 libclang-rt-14-dev
)

missing=()
for pkg in "${PACKAGES[@]}"; do
  if [[ "$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || true)" != installed ]]; then
    missing+=("$pkg")
  fi
done

if ((${#missing[@]} == 0)); then
  echo "install-deps: all ${#PACKAGES[@]} packages already installed"
  exit 0
fi

SUDO=()
if [[ "$(id -u)" -ne 0 ]]; then SUDO=(sudo); fi
export DEBIAN_FRONTEND=noninteractive

echo "install-deps: installing ${missing[*]}"
"${SUDO[@]}" apt-get update
"${SUDO[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
