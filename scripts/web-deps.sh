#!/usr/bin/env bash
# Builds the C libraries of the web edition with Debian's em++ from pinned Debian source
# packages, into a cache outside the tree, and unpacks the toolkit's sources there.
# Idempotent: a library whose stamp exists is skipped.
#   TINTWERK_WEB_DEPS  cache directory (default ~/.cache/tintwerk-web); installs into $DIR/prefix
set -euo pipefail

DIR=${TINTWERK_WEB_DEPS:-$HOME/.cache/tintwerk-web}
PREFIX=$DIR/prefix
JOBS=${JOBS:-2}
export NODE_PATH=/usr/share/nodejs

# Main-archive bookworm versions (security-only uploads are not downloadable as source).
ZLIB=1:1.2.13.dfsg-1
ZSTD=1.5.4+dfsg2-5
PNG=1.6.39-2+deb12u5
JPEG=1:2.1.5-2
WEBP=1.2.4-0.2+deb12u1
LCMS=2.14-2+deb12u1
IMGUI=1.86+ds-1
FREETYPE=2.12.1+dfsg-5+deb12u4
HARFBUZZ=6.0.0+dfsg-3

mkdir -p "$DIR" "$PREFIX"

# Source packages come through a private apt configuration under $DIR/apt: only the
# bookworm deb-src index, fetched once, so neither /etc/apt nor root is needed and a fresh
# machine takes the same path as a warm one. Progress goes to stderr: callers capture stdout.
APTDIR=$DIR/apt
export APT_CONFIG=$APTDIR/apt.conf
ensure_src_index() {
  [[ -f $APTDIR/.updated ]] && return
  command -v dpkg-source >/dev/null || { echo "web-deps: dpkg-dev is needed (apt-get install dpkg-dev)" >&2; exit 1; }
  echo "web-deps: fetching the bookworm source index into $APTDIR" >&2
  mkdir -p "$APTDIR/sources.list.d" "$APTDIR/lists/partial" "$APTDIR/cache/archives/partial" \
    "$APTDIR/preferences.d"
  printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: bookworm\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    >"$APTDIR/sources.list.d/bookworm-src.sources"
  : >"$APTDIR/sources.list"
  cat >"$APT_CONFIG" <<CONF
Dir::Etc::sourcelist "$APTDIR/sources.list";
Dir::Etc::sourceparts "$APTDIR/sources.list.d";
Dir::Etc::preferencesparts "$APTDIR/preferences.d";
Dir::State::lists "$APTDIR/lists";
Dir::Cache "$APTDIR/cache";
Dir::State::status "/var/lib/dpkg/status";
Debug::NoLocking "true";
APT::Sandbox::User "$(id -un)";
CONF
  apt-get update -q >&2
  touch "$APTDIR/.updated"
}

# fetch NAME VERSION -> prints the unpacked source directory
fetch() {
  local name=$1 ver=$2 key=${2#*:}
  local dir=$DIR/$name-$key
  if [[ ! -f $dir/.unpacked ]]; then
    ensure_src_index
    rm -rf "$dir" && mkdir -p "$dir/dl"
    (cd "$dir/dl" && apt-get source --only-source "$name=$ver" >&2)
    local src
    src=$(find "$dir/dl" -mindepth 1 -maxdepth 1 -type d | head -1)
    mv "$src" "$dir/src"
    rm -rf "$dir/dl"
    touch "$dir/.unpacked"
  fi
  echo "$dir"
}

# cmake_dep NAME VERSION SUBDIR [cmake args...]
cmake_dep() {
  local name=$1 ver=$2 sub=$3
  shift 3
  local dir
  dir=$(fetch "$name" "$ver")
  if [[ -f $dir/.built ]]; then
    echo "web-deps: $name $ver already built"
    return
  fi
  echo "web-deps: building $name $ver"
  emcmake cmake -S "$dir/src/$sub" -B "$dir/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_PREFIX_PATH="$PREFIX" -DCMAKE_FIND_ROOT_PATH="$PREFIX" \
    -DBUILD_SHARED_LIBS=OFF "$@" >"$dir/configure.log"
  cmake --build "$dir/build" -j "$JOBS" >"$dir/build.log"
  cmake --install "$dir/build" >"$dir/install.log"
  touch "$dir/.built"
}

# zlib's CMake file lists a Windows resource the Debian source drops; its configure script suits.
zdir=$(fetch zlib "$ZLIB")
if [[ -f $zdir/.built ]]; then
  echo "web-deps: zlib $ZLIB already built"
else
  echo "web-deps: building zlib $ZLIB"
  rm -rf "$zdir/build" && cp -r "$zdir/src" "$zdir/build"
  (cd "$zdir/build" && emconfigure ./configure --static --prefix="$PREFIX" >"$zdir/configure.log" &&
    emmake make -j "$JOBS" libz.a >"$zdir/build.log" && emmake make install >"$zdir/install.log")
  touch "$zdir/.built"
fi
cmake_dep libzstd "$ZSTD" build/cmake -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_SHARED=OFF \
  -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_TESTS=OFF -DZSTD_MULTITHREAD_SUPPORT=OFF
cmake_dep libpng1.6 "$PNG" . -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
  -DPNG_EXECUTABLES=OFF -DPNG_HARDWARE_OPTIMIZATIONS=OFF -DZLIB_ROOT="$PREFIX"
cmake_dep libjpeg-turbo "$JPEG" . -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF \
  -DWITH_TURBOJPEG=OFF -DCMAKE_INSTALL_LIBDIR="$PREFIX/lib" -DCMAKE_INSTALL_INCLUDEDIR="$PREFIX/include" \
  -DSIZE_T=4 -DUNSIGNED_LONG=4  # its type-size probe misreads wasm objects
cmake_dep libwebp "$WEBP" . -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF \
  -DWEBP_BUILD_DWEBP=OFF -DWEBP_BUILD_GIF2WEBP=OFF -DWEBP_BUILD_IMG2WEBP=OFF \
  -DWEBP_BUILD_VWEBP=OFF -DWEBP_BUILD_WEBPINFO=OFF -DWEBP_BUILD_WEBPMUX=OFF \
  -DWEBP_BUILD_EXTRAS=OFF -DWEBP_BUILD_WEBP_JS=OFF -DWEBP_ENABLE_SIMD=OFF -DWEBP_USE_THREAD=OFF

# Little CMS has no CMake file in this release; its configure script builds the library alone
# (no JPEG/TIFF for its tools, no threads), and only the library, headers and pkg-config file
# are installed.
ldir=$(fetch lcms2 "$LCMS")
if [[ -f $ldir/.built ]]; then
  echo "web-deps: lcms2 $LCMS already built"
else
  echo "web-deps: building lcms2 $LCMS"
  rm -rf "$ldir/build" && cp -r "$ldir/src" "$ldir/build"
  # configure runs its probe programs under node, whose own fetch would try to load the wasm.
  (cd "$ldir/build" && NODE_OPTIONS=--no-experimental-fetch emconfigure ./configure --prefix="$PREFIX" --disable-shared --enable-static \
    --without-jpeg --without-tiff --without-zlib --without-threads >"$ldir/configure.log" &&
    emmake make -j "$JOBS" -C src >"$ldir/build.log" &&
    { emmake make -C src install && emmake make -C include install &&
      emmake make install-pkgconfigDATA; } >"$ldir/install.log")
  touch "$ldir/.built"
fi

# Text: FreeType for outlines (no compressed or colour-bitmap fonts), HarfBuzz for shaping
# through its own OpenType font functions (no FreeType glue, no threads). HarfBuzz is one
# amalgamated file compiled directly: its build system would add a configure pass longer
# than the compile itself.
cmake_dep freetype "$FREETYPE" . -DFT_DISABLE_ZLIB=ON -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON \
  -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON
hdir=$(fetch harfbuzz "$HARFBUZZ")
if [[ -f $hdir/.built ]]; then
  echo "web-deps: harfbuzz $HARFBUZZ already built"
else
  echo "web-deps: building harfbuzz $HARFBUZZ"
  rm -rf "$hdir/build" && mkdir -p "$hdir/build"
  em++ -std=c++11 -O2 -fno-exceptions -fno-rtti -DHB_NO_MT -DHB_NO_FALLBACK_SHAPE \
    -c "$hdir/src/src/harfbuzz.cc" -o "$hdir/build/harfbuzz.o" >"$hdir/build.log" 2>&1
  emar rcs "$PREFIX/lib/libharfbuzz.a" "$hdir/build/harfbuzz.o"
  mkdir -p "$PREFIX/include/harfbuzz"
  cp "$hdir"/src/src/hb.h "$hdir"/src/src/hb-*.h "$PREFIX/include/harfbuzz/"
  touch "$hdir/.built"
fi
# The toolkit is compiled by our own build from these sources (apps/web).
imgui_dir=$(fetch imgui "$IMGUI")
ln -sfn "$imgui_dir/src" "$DIR/imgui"
echo "web-deps: ready in $DIR (prefix $PREFIX, toolkit $DIR/imgui)"
