# The web edition's third-party pieces, built by scripts/web-deps.sh into a cache outside the
# tree: C libraries under $TINTWERK_WEB_DEPS/prefix and the toolkit's sources in
# $TINTWERK_WEB_DEPS/imgui. Without them (the web-core preset) nothing here is defined.

set(TINTWERK_WEB_DEPS "" CACHE PATH "cache directory of scripts/web-deps.sh")
set(TINTWERK_WEB_DEPS_FOUND OFF)
if(NOT TINTWERK_WEB_DEPS)
  return()
endif()

set(_tw_prefix ${TINTWERK_WEB_DEPS}/prefix)
foreach(_lib libz.a libzstd.a libpng16.a libjpeg.a libwebp.a liblcms2.a)
  if(NOT EXISTS ${_tw_prefix}/lib/${_lib})
    message(FATAL_ERROR "TINTWERK_WEB_DEPS=${TINTWERK_WEB_DEPS} lacks lib/${_lib}: run scripts/web-deps.sh")
  endif()
endforeach()
if(NOT EXISTS ${TINTWERK_WEB_DEPS}/imgui/imgui.cpp)
  message(FATAL_ERROR "TINTWERK_WEB_DEPS=${TINTWERK_WEB_DEPS} lacks the toolkit sources: run scripts/web-deps.sh")
endif()
set(TINTWERK_WEB_DEPS_FOUND ON)

# The toolchain searches only its sysroot; add the prefix as a second root, and let
# pkg-config see nothing but the prefix.
list(APPEND CMAKE_FIND_ROOT_PATH ${_tw_prefix})
list(APPEND CMAKE_PREFIX_PATH ${_tw_prefix})
set(ENV{PKG_CONFIG_LIBDIR} "${_tw_prefix}/lib/pkgconfig:${_tw_prefix}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ZLIB_ROOT ${_tw_prefix})

# Header-only pieces from the host (the QOI reference header), behind a link like the JSON
# library's so that /usr/include itself stays out of reach.
set(_tw_host ${CMAKE_BINARY_DIR}/host-headers-web)
file(MAKE_DIRECTORY ${_tw_host})
if(EXISTS /usr/include/qoi.h)
  file(CREATE_LINK /usr/include/qoi.h ${_tw_host}/qoi.h SYMBOLIC)
endif()
add_library(tintwerk_web_host_headers INTERFACE)
target_include_directories(tintwerk_web_host_headers INTERFACE ${_tw_host})

# Dear ImGui with its GLFW and OpenGL 3 backends (GLFW emulation and WebGL2 under em++).
set(_tw_imgui ${TINTWERK_WEB_DEPS}/imgui)
add_library(tintwerk_imgui STATIC
  ${_tw_imgui}/imgui.cpp ${_tw_imgui}/imgui_draw.cpp ${_tw_imgui}/imgui_tables.cpp
  ${_tw_imgui}/imgui_widgets.cpp ${_tw_imgui}/backends/imgui_impl_glfw.cpp
  ${_tw_imgui}/backends/imgui_impl_opengl3.cpp)
add_library(tintwerk::imgui ALIAS tintwerk_imgui)
target_include_directories(tintwerk_imgui SYSTEM PUBLIC ${_tw_imgui})
target_link_options(tintwerk_imgui INTERFACE -sUSE_GLFW=3 -sUSE_WEBGL2=1 -sMIN_WEBGL_VERSION=2
  -sMAX_WEBGL_VERSION=2)
