#pragma once
// Internal helpers shared by the command families: availability checks, parameter reading
// and document access.

#include <optional>
#include <string>
#include <vector>

#include "tintwerk/doc/tree.hpp"
#include "tintwerk/engine/engine.hpp"

namespace tintwerk::engine::cmd {

using doc::Layer;
using doc::LayerId;

// --- availability --------------------------------------------------------------------------
Availability always(const Engine&);
Availability needDocument(const Engine& e);
Availability needActiveLayer(const Engine& e);
Availability canUndo(const Engine& e);
Availability canRedo(const Engine& e);

// --- parameters --------------------------------------------------------------------------------
// Reads typed parameters; every failure is InvalidParams for the command.
class Params {
 public:
  Params(std::string id, const Json& j) : id_(std::move(id)), j_(j) {}
  // It keeps a reference: a temporary would be gone before the first read.
  Params(std::string id, Json&& j) = delete;
  const Json& json() const { return j_; }
  bool has(const char* key) const { return j_.contains(key) && !j_[key].is_null(); }
  CommandError error(std::string msg) const { return CommandError::invalid(id_, std::move(msg)); }

  Expected<std::optional<std::string>, CommandError> str(const char* key) const;
  // A file path: text without NUL characters (the system would cut the path there).
  Expected<std::optional<std::string>, CommandError> path(const char* key) const;
  Expected<std::optional<bool>, CommandError> boolean(const char* key) const;
  Expected<std::optional<double>, CommandError> number(const char* key, double lo, double hi) const;
  Expected<std::optional<std::int64_t>, CommandError> integer(const char* key, std::int64_t lo,
                                                             std::int64_t hi) const;
  Expected<std::optional<std::uint64_t>, CommandError> id(const char* key) const;
  Expected<std::optional<std::vector<std::uint64_t>>, CommandError> ids(const char* key) const;
  // "#rrggbb" or [r, g, b] on 0..255.
  Expected<std::optional<doc::RgbColor>, CommandError> color(const char* key) const;
  // Stored name ("Multiply") or lower-camel name ("multiply").
  Expected<std::optional<color::BlendMode>, CommandError> blend(const char* key) const;
  // One of `allowed`.
  Expected<std::optional<std::string>, CommandError> choice(const char* key,
                                                            const std::vector<std::string>& allowed) const;

 private:
  std::string id_;
  const Json& j_;
};

#define TW_TRY(var, expr)                                   \
  auto var##_r = (expr);                                    \
  if (!var##_r.ok()) return unexpected(var##_r.error());    \
  auto var = std::move(var##_r).value()

// --- documents and layers ----------------------------------------------------------------------
Expected<OpenDocument*, CommandError> activeDocument(Engine& e);
// The layer named by `layer` (or the active layer); NoSuchLayer / "no active layer".
Expected<LayerId, CommandError> targetLayer(const OpenDocument& od, const Params& p,
                                            const char* key = "layer");
// The layers named by `layers`, else `layer`, else the selected layers, else the active one.
Expected<std::vector<LayerId>, CommandError> targetLayers(const OpenDocument& od, const Params& p);

// JSON descriptions.
Json describeLayer(const doc::Document& d, const Layer& l, bool withChildren = true);
Json describeLayerTree(const doc::Document& d);
// A smart object's filters: {enabled, items: [{command, name, params, blend, opacity, visible,
// rendered}], mask}.
Json describeSmartFilters(const doc::SmartContent& sc);
Json describeHistory(const OpenDocument& od);
Json selectionJson(const LayerSelection& s);

std::string colorHex(const doc::RgbColor& c);
// A fresh default name "Layer N" not used in the document.
std::string nextLayerName(const doc::Document& d, const char* base = "Layer");
// A new empty pixel layer in the document's format.
Layer newPixelLayer(const doc::Document& d, std::string name);

}  // namespace tintwerk::engine::cmd
