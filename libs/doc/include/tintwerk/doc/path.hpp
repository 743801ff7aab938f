#pragma once
// The document's path types are the vector library's.

#include "tintwerk/vector/path.hpp"

namespace tintwerk::doc {

using vector::FillRule;
using vector::Knot;
using vector::Path;
using vector::PathOp;
using vector::Point;
using vector::Subpath;

}  // namespace tintwerk::doc
