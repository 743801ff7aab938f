// Documents and the session: new, close, activate, move, inspect, pixel reads.

#include <cmath>

#include "commands/common.hpp"
#include "commands/registry.hpp"
#include "tintwerk/base/strings.hpp"
#include "tintwerk/raster/convert.hpp"

namespace tintwerk::engine {

// Reads the composited image at one point. documentPixel returns this when no `layer` is given.
Json compositePixel(const doc::Document& d, std::int32_t x, std::int32_t y);

namespace {

using namespace cmd;
using raster::ColorMode;
using raster::SampleType;

// The largest accepted width and height. The number 300000 is also written out in error messages
// and in the file.new signature text, so those must change together with it.
constexpr std::int64_t kMaxCanvas = 300000;

// The accepted `mode` names. modeFromParam maps each of them, and its fallback to Rgb is reached
// here only by "rgb", since choice() has already refused anything else.
const std::vector<std::string> kModes = {"rgb",  "grayscale",    "cmyk",    "lab",
                                         "bitmap", "indexed", "multichannel", "duotone"};

ColorMode modeFromParam(const std::string& s) {
  if (s == "grayscale") return ColorMode::Grayscale;
  if (s == "cmyk") return ColorMode::Cmyk;
  if (s == "lab") return ColorMode::Lab;
  if (s == "bitmap") return ColorMode::Bitmap;
  if (s == "indexed") return ColorMode::Indexed;
  if (s == "multichannel") return ColorMode::Multichannel;
  if (s == "duotone") return ColorMode::Duotone;
  return ColorMode::Rgb;
}

// The new-document validator.
std::optional<CommandError> validateNew(const Json& j) {
  // Checks run in order and the first failure is returned. Width and height are read before the
  // presence check, so a value out of range reports its range rather than "required".
  Params p("file.new", j);
  auto w = p.integer("width", 1, kMaxCanvas);
  if (!w.ok()) return w.error();
  auto h = p.integer("height", 1, kMaxCanvas);
  if (!h.ok()) return h.error();
  if (!p.has("width") || !p.has("height"))
    return p.error("`width` and `height` are required (pixels, 1 to 300000)");
  auto res = p.number("resolution", 1, 29999);
  if (!res.ok()) return res.error();
  auto mode = p.choice("mode", kModes);
  if (!mode.ok()) return mode.error();
  // The range 8..32 is narrowed right after to exactly 8, 16 or 32. For example, 24 passes the
  // range check and is then refused.
  auto depth = p.integer("depth", 8, 32);
  if (!depth.ok()) return depth.error();
  const std::int64_t dv = depth.value().value_or(8);
  if (dv != 8 && dv != 16 && dv != 32) return p.error("`depth` must be 8, 16 or 32");
  const std::string m = mode.value().value_or("rgb");
  // Bitmap, indexed and duotone must be 8-bit, and 32-bit is allowed only for rgb and grayscale.
  // So cmyk at 16 bits passes, while cmyk at 32 is refused.
  if ((m == "bitmap" || m == "indexed" || m == "duotone") && dv != 8)
    return p.error((m == "indexed" ? "an " : "a ") + m + " document must be 8 bits per channel");
  if (dv == 32 && m != "rgb" && m != "grayscale")
    return p.error("32-bit documents must be rgb or grayscale");
  // Anything other than the four keywords must parse as a colour. "#000000" and [0, 0, 0] pass,
  // while a name such as "red" does not.
  if (p.has("background") && !(j["background"].is_string() &&
                               (j["background"] == "white" || j["background"] == "black" ||
                                j["background"] == "transparent" ||
                                j["background"] == "backgroundColor"))) {
    auto c = p.color("background");
    if (!c.ok())
      return p.error(
          "`background` must be white, black, transparent, backgroundColor or a colour");
  }
  auto name = p.str("name");
  if (!name.ok()) return name.error();
  return std::nullopt;
}

// Defaults when keys are missing: resolution 72, mode rgb, depth 8, background white, and a
// generated name.
CommandResult fileNew(Engine& e, const Json& j) {
  // The validator has checked every key; they are read through the same typed readers, so a
  // null counts as absent here as it does there.
  Params p("file.new", j);
  TW_TRY(width, p.integer("width", 1, kMaxCanvas));
  TW_TRY(height, p.integer("height", 1, kMaxCanvas));
  TW_TRY(resolution, p.number("resolution", 1, 29999));
  TW_TRY(mode, p.choice("mode", kModes));
  TW_TRY(depthParam, p.integer("depth", 8, 32));
  TW_TRY(nameParam, p.str("name"));
  // Repeats the required-size check, so this function still refuses a call that has no size.
  if (!width || !height) return unexpected(p.error("`width` and `height` are required (pixels, 1 to 300000)"));
  Document d;
  d.size.width = static_cast<std::uint32_t>(*width);
  d.size.height = static_cast<std::uint32_t>(*height);
  d.resolution_dpi = resolution.value_or(72.0);
  d.mode = modeFromParam(mode.value_or("rgb"));
  const std::int64_t depth = depthParam.value_or(8);
  d.depth = depth == 16 ? SampleType::U16 : depth == 32 ? SampleType::F32 : SampleType::U8;
  if (nameParam && !nameParam->empty()) {
    d.name = *nameParam;
  } else {
    // Picks the smallest "Untitled-N" not used by any open document's name. The name of a closed
    // document can therefore be reused.
    int n = 1;
    for (;;) {
      std::string candidate = "Untitled-" + std::to_string(n);
      bool used = false;
      for (const auto& od : e.documents()) used = used || od->doc().name == candidate;
      if (!used) {
        d.name = candidate;
        break;
      }
      ++n;
    }
  }
  // An indexed document starts with a 256-entry grey ramp, where entry i is i/255 on all three
  // channels.
  if (d.mode == ColorMode::Indexed) {
    doc::ColorTable t;
    for (int i = 0; i < 256; ++i) t.colors.push_back({i / 255.f, i / 255.f, i / 255.f});
    d.color_table = t;
  }

  // Starts as white. "transparent" clears it, and "backgroundColor" copies the engine's current
  // background colour.
  std::optional<doc::RgbColor> bg = doc::RgbColor{1, 1, 1};
  if (p.has("background")) {
    const Json& b = j["background"];
    if (b == "black") bg = doc::RgbColor{0, 0, 0};
    else if (b == "transparent") bg.reset();
    else if (b == "backgroundColor") bg = e.background;
    else if (b != "white") {
      TW_TRY(c, p.color("background"));
      if (c) bg = *c;
    }
  }

  Layer layer;
  if (bg) {
    // The Background layer is opaque; its colour lives in the surface's default pixel, so a
    // fresh canvas holds no tiles.
    layer.name = "Background";
    // Builds the opaque layer format. The RGB colour is converted into the document's mode with
    // alpha 1, and that converted value becomes the surface's default pixel.
    const raster::PixelFormat fmt = d.layerFormat(false);
    float rgb[3] = {bg->r, bg->g, bg->b};
    float samples[raster::kMaxChannels];
    raster::fromRgb(fmt, rgb, 1.f, samples);
    layer.content = doc::RasterContent{
        raster::Surface::withDefault(fmt, std::span<const float>(samples, fmt.channels()))};
  } else {
    // With a transparent background, the first layer is an ordinary pixel layer named "Layer 1",
    // and `d.background` stays unset.
    layer = newPixelLayer(d, "Layer 1");
  }
  // Inserted at position 0 at the root of the tree; the returned id is then used both as the
  // background id and as the selection.
  const LayerId id = doc::insertAt(d, {}, 0, std::move(layer));
  if (bg) d.background = id;
  // The name is copied before `d` is moved into the engine, because `d` cannot be read after the
  // move.
  const std::string name = d.name;
  // The new layer becomes both the active layer and the only selected layer.
  OpenDocument& od = e.addDocument(std::move(d), LayerSelection{id, {id}});
  return Json{{"document", od.sessionId}, {"name", name}};
}

// Without the key, this returns the active document's index. With the key, it searches by
// sessionId, not by position, and fails when no open document has that id.
Expected<std::size_t, CommandError> documentIndex(Engine& e, const Params& p, const char* key) {
  TW_TRY(id, p.id(key));
  if (!id) {
    if (!e.activeIndex()) return unexpected(CommandError::noDocument());
    return *e.activeIndex();
  }
  for (std::size_t i = 0; i < e.documents().size(); ++i)
    if (e.documents()[i]->sessionId == *id) return i;
  return unexpected(CommandError::failed("no such document " + std::to_string(*id)));
}

CommandResult fileClose(Engine& e, const Json& j) {
  Params p("file.close", j);
  TW_TRY(i, documentIndex(e, p, "document"));
  // The id is read before the close, because the entry is gone afterwards.
  const std::uint64_t id = e.documents()[i]->sessionId;
  e.closeDocument(i);
  return Json{{"closed", Json::array({id})}};
}

// Closes from the last document to the first, so each index stays valid. `closed` lists the ids in
// that reverse order.
CommandResult fileCloseAll(Engine& e, const Json&) {
  Json closed = Json::array();
  while (!e.documents().empty()) {
    closed.push_back(e.documents().back()->sessionId);
    e.closeDocument(e.documents().size() - 1);
  }
  return Json{{"closed", closed}};
}

CommandResult fileCloseOthers(Engine& e, const Json& j) {
  Params p("file.closeOthers", j);
  TW_TRY(keep, documentIndex(e, p, "document"));
  const std::uint64_t keepId = e.documents()[keep]->sessionId;
  Json closed = Json::array();
  // Walks backwards so that removing entry i never shifts the entries not yet visited. The loop
  // after it finds the kept document's new index and activates it, since the removals may have
  // moved it.
  for (std::size_t i = e.documents().size(); i-- > 0;) {
    if (e.documents()[i]->sessionId == keepId) continue;
    closed.push_back(e.documents()[i]->sessionId);
    e.closeDocument(i);
  }
  for (std::size_t i = 0; i < e.documents().size(); ++i)
    if (e.documents()[i]->sessionId == keepId) e.setActiveIndex(i);
  return Json{{"closed", closed}};
}

CommandResult documentActivate(Engine& e, const Json& j) {
  Params p("document.activate", j);
  // Unlike close and inspect, this command needs an explicit `document`; it does not fall back to
  // the active one.
  if (!p.has("document")) return unexpected(p.error("missing `document`"));
  TW_TRY(i, documentIndex(e, p, "document"));
  e.setActiveIndex(i);
  return Json{{"document", e.documents()[i]->sessionId}, {"name", e.documents()[i]->doc().name}};
}

CommandResult documentMove(Engine& e, const Json& j) {
  Params p("document.move", j);
  if (!p.has("to")) return unexpected(CommandError::failed("missing `to`"));
  TW_TRY(from, documentIndex(e, p, "document"));
  // The range 0..size-1 is also valid after the document is removed and reinserted. For example,
  // with [A, B, C] and A moved to 2: erasing gives [B, C], and inserting at 2 gives [B, C, A].
  TW_TRY(to, p.integer("to", 0, static_cast<std::int64_t>(e.documents().size()) - 1));
  auto& docs = e.documents();
  // The active document is remembered by sessionId, because its index changes when entries shift.
  // The loop below then restores it at its new position.
  const std::uint64_t activeId = e.active() ? e.active()->sessionId : 0;
  auto moving = std::move(docs[from]);
  docs.erase(docs.begin() + static_cast<std::ptrdiff_t>(from));
  docs.insert(docs.begin() + static_cast<std::ptrdiff_t>(*to), std::move(moving));
  for (std::size_t i = 0; i < docs.size(); ++i)
    if (docs[i]->sessionId == activeId) e.setActiveIndex(i);
  Json order = Json::array();
  for (const auto& d : docs) order.push_back(d->sessionId);
  return Json{{"documents", order}};
}

Json describeDocument(const OpenDocument& od) {
  const Document& d = od.doc();
  // Indexed by the numeric value of the sample type, so this list must follow the enum's order.
  // stoi turns the text into a JSON number.
  static const char* kDepth[] = {"8", "16", "32"};
  Json j;
  j["document"] = od.sessionId;
  j["id"] = d.id;
  j["name"] = d.name;
  j["width"] = d.size.width;
  j["height"] = d.size.height;
  j["resolution"] = d.resolution_dpi;
  j["mode"] = std::string(raster::colorModeName(d.mode));
  j["depth"] = std::stoi(kDepth[static_cast<int>(d.depth)]);
  j["layers"] = describeLayerTree(d);
  j["layerCount"] = doc::countLayers(d.layers);
  j["background"] = d.background ? Json(*d.background) : Json(nullptr);
  // Merges "activeLayer" and "selectedLayers" into the top level of the object.
  j.update(selectionJson(od.selection));
  j["channels"] = d.channels.size();
  j["guides"] = Json{{"horizontal", d.guides.horizontal}, {"vertical", d.guides.vertical}};
  j["hasSelection"] = d.selection.has_value();
  j["revision"] = od.revision;
  j["modified"] = od.modified();
  j["history"] = describeHistory(od);
  Json snaps = Json::array();
  for (const auto& s : od.snapshots) snaps.push_back({{"id", s.id}, {"name", s.name}});
  j["snapshots"] = snaps;
  // "path" is present only when the document has a file path.
  if (!od.filePath.empty()) j["path"] = od.filePath;
  return j;
}

CommandResult documentInspect(Engine& e, const Json& j) {
  Params p("document.inspect", j);
  TW_TRY(i, documentIndex(e, p, "document"));
  return describeDocument(*e.documents()[i]);
}

CommandResult sessionInspect(Engine& e, const Json&) {
  Json docs = Json::array();
  // "active" marks the entry whose position equals the engine's active index.
  for (std::size_t i = 0; i < e.documents().size(); ++i) {
    const auto& od = *e.documents()[i];
    docs.push_back({{"document", od.sessionId},
                    {"name", od.doc().name},
                    {"modified", od.modified()},
                    {"active", e.activeIndex() == i}});
  }
  return Json{{"documents", docs},
              {"active", e.active() ? Json(e.active()->sessionId) : Json(nullptr)},
              {"foreground", colorHex(e.foreground)},
              {"background", colorHex(e.background)}};
}

// Both `x` and `y` are required, and any int32 value is accepted, with no check against the
// canvas. Without `layer`, the composite is read. With `layer`, the result holds that layer's raw
// samples plus their RGBA conversion.
CommandResult documentPixel(Engine& e, const Json& j) {
  Params p("document.pixel", j);
  TW_TRY(od, activeDocument(e));
  if (!p.has("x") || !p.has("y")) return unexpected(p.error("`x` and `y` are required"));
  TW_TRY(x, p.integer("x", INT32_MIN, INT32_MAX));
  TW_TRY(y, p.integer("y", INT32_MIN, INT32_MAX));
  if (!p.has("layer"))
    return compositePixel(od->doc(), static_cast<std::int32_t>(*x), static_cast<std::int32_t>(*y));
  TW_TRY(id, targetLayer(*od, p));
  // targetLayer has already confirmed that the id resolves, so `l` is not null here. A layer
  // without a pixel surface gives the "no pixels" error instead.
  const Layer* l = doc::findLayer(od->doc(), id);
  const raster::Surface* s = doc::layerSurface(*l);
  if (!s) return unexpected(CommandError::failed("the layer has no pixels"));
  float samples[raster::kMaxChannels];
  s->readPixel(static_cast<std::int32_t>(*x), static_cast<std::int32_t>(*y), samples);
  float rgba[4];
  raster::toRgba(s->format(), samples, rgba);
  return Json{{"rgba", {rgba[0], rgba[1], rgba[2], rgba[3]}},
              {"samples", std::vector<float>(samples, samples + s->format().channels())}};
}

}  // namespace

// Specs are built positionally. Only file.new passes a validator (validateNew); the others pass
// {}. The defaults written in file.new's signature text must stay in step with the value_or
// defaults used in fileNew.
void registerDocumentCommands(std::vector<CommandSpec>& out) {
  CommandSpec spec;
  spec = {"file.new", "New…", {"File"},
          "{\"name\":text?,\"width\":px (1..300000),\"height\":px (1..300000),"
          "\"resolution\":ppi=72,\"mode\":\"rgb\"|\"grayscale\"|\"cmyk\"|\"lab\"|\"bitmap\"|"
          "\"indexed\"|\"multichannel\"|\"duotone\"=\"rgb\",\"depth\":8|16|32=8,"
          "\"background\":\"white\"|\"black\"|\"transparent\"|\"backgroundColor\"|colour=\"white\"}"
          " → {document, name}",
          always, fileNew, "Cmd+N", true, validateNew};
  out.push_back(spec);
  out.push_back({"file.close", "Close", {"File"}, "{\"document\":id?} → {closed}", needDocument,
                 fileClose, "Cmd+W", true, {}});
  out.push_back({"file.closeAll", "Close All", {"File"}, "{} → {closed}", needDocument,
                 fileCloseAll, "Cmd+Alt+W", true, {}});
  out.push_back({"file.closeOthers", "Close Others", {"File"}, "{\"document\":id?} → {closed}",
                 needDocument, fileCloseOthers, "Cmd+Alt+P", true, {}});
  out.push_back({"document.activate", "Activate Document", {}, "{\"document\":id} → {document, name}",
                 needDocument, documentActivate, "", false, {}});
  out.push_back({"document.move", "Move Document", {},
                 "{\"document\":id?,\"to\":index} → {documents}", needDocument, documentMove, "",
                 false, {}});
  out.push_back({"document.inspect", "Inspect Document", {}, "{\"document\":id?} → the document",
                 needDocument, documentInspect, "", false, {}});
  out.push_back({"session.inspect", "Inspect Session", {}, "{} → {documents, active}", always,
                 sessionInspect, "", false, {}});
  out.push_back({"document.pixel", "Read Pixel", {},
                 "{\"x\":px,\"y\":px,\"layer\":id?} → {rgba, samples}", needDocument,
                 documentPixel, "", false, {}});
}

}  // namespace tintwerk::engine
