#pragma once
// Internal helpers shared by the selection, channel and clipboard commands.

#include <optional>
#include <string>

#include "commands/common.hpp"
#include "tintwerk/algo/selection.hpp"

namespace tintwerk::engine::cmd {

// "no document open" / "no selection".
Availability needSelection(const Engine& e);

// A number parameter in lo..hi with the message "<key> must be a number in lo..hi".
Expected<std::optional<double>, CommandError> numberIn(const Params& p, const char* key, double lo, double hi);

// The composite over r as 8-bit RGBA, rendered in bands.
algo::Rgba8Image compositeRgba8(const doc::Document& d, const raster::Rect& r);

// {selected, bounds?} of a document's selection.
Json selectionResult(const doc::Document& d);

// Stores `sel` (absent when empty) and commits the state.
void commitSelection(Engine& e, OpenDocument& od, doc::Document d, std::optional<raster::Surface> sel,
                     const std::string& stateName);

}  // namespace tintwerk::engine::cmd
