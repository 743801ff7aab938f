#pragma once
// What the shell shows while a live stroke runs: the active document with the stroke so far in
// its target, and the area that changed since the shell last looked.

#include "tintwerk/doc/document.hpp"
#include "tintwerk/engine/engine.hpp"
#include "tintwerk/raster/rect.hpp"

namespace tintwerk::engine {

// False when no live stroke runs on the active document. Otherwise `out` is the document with
// the live preview in the stroke's target, `damage` the area changed since the previous call
// (then cleared) and `touched` everything the stroke has changed so far.
bool liveDisplay(const Engine& e, doc::Document& out, raster::Rect* damage, raster::Rect* touched);

}  // namespace tintwerk::engine
