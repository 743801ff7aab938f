#pragma once
// Internal: path objects and lookups shared by the path, shape and fill-layer commands.

#include <string>

#include "commands/common.hpp"
#include "commands/select_util.hpp"
#include "tintwerk/doc/path.hpp"

namespace tintwerk::compose {
struct CompositeBuffer;
}

namespace tintwerk::engine {

namespace pathcmd {
// A path as JSON and back ({subpaths, fillRule, inverted}); the error names what is wrong.
Json pathJson(const doc::Path& p);
Expected<doc::Path, std::string> pathFrom(const Json& j);
// "work", "layer" or a saved path's name.
Expected<const doc::Path*, CommandError> findPath(const OpenDocument& od, const std::string& name);
// A path parameter: a path object, "work" or a saved path's name.
Expected<doc::Path, CommandError> pathParam(const OpenDocument& od, const cmd::Params& p, const char* key);
// The path's coverage as mask bytes over the part of `canvas` it reaches.
algo::MaskBuffer pathMask(const doc::Path& p, const raster::Rect& canvas, bool antiAlias);
// Closed polygons around the mask's pixels that are at least half in, simplified to `tol`.
std::vector<std::vector<doc::Point>> traceMask(const algo::MaskBuffer& m, double tol);
}  // namespace pathcmd

namespace cmd {
// A pixel layer holding the buffer's pixels (only tiles with something in them are stored).
doc::Layer pixelLayerFrom(const doc::Document& d, const compose::CompositeBuffer& b, std::string name);
}  // namespace cmd

void registerShapeCommands(std::vector<CommandSpec>& out);

}  // namespace tintwerk::engine
