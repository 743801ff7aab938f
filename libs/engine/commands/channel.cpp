// Extra (alpha and spot) channels: new, duplicate, delete, rename, move, list, visibility and
// options.

#include <algorithm>

#include "commands/registry.hpp"
#include "commands/select_util.hpp"
#include "tintwerk/base/strings.hpp"

namespace tintwerk::engine {
namespace {

using namespace cmd;
using doc::Document;

// The key is required. A non-negative integer below the channel count is taken as an index. Any
// other value is matched as a name, and the first channel with that name wins. An out-of-range
// integer, such as 5 with three channels, fails with "no such channel". A numeric string such as
// "1" is looked up as a name, not as an index.
Expected<std::size_t, CommandError> channelParam(const Params& p, const Document& d, const char* key = "channel") {
  if (!p.has(key)) return unexpected(p.error(strprintf("`%s` is required", key)));
  const Json& v = p.json()[key];
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0 && std::size_t(v.get<std::int64_t>()) < d.channels.size())
    return std::size_t(v.get<std::int64_t>());
  if (v.is_string())
    for (std::size_t i = 0; i < d.channels.size(); ++i)
      if (d.channels[i].name == v.get<std::string>()) return i;
  return unexpected(CommandError::failed("no such channel"));
}

// The name is optional. When present it must be non-empty and at most 255 in size().
Expected<std::optional<std::string>, CommandError> nameParam(const Params& p) {
  TW_TRY(name, p.str("name"));
  if (name && name->empty()) return unexpected(p.error("`name` must not be empty"));
  if (name && name->size() > 255) return unexpected(p.error("`name` is longer than 255 characters"));
  return name;
}

const char* indicatesName(doc::ChannelIndicates i) {
  return i == doc::ChannelIndicates::SelectedAreas ? "selectedAreas" : "maskedAreas";
}

Json describeChannel(const Document& d, std::size_t i) {
  const doc::Channel& c = d.channels[i];
  // The bounds come from the channel surface's mask bounds. The opacity, stored as 0..1, is
  // reported as 0..100.
  const raster::Rect b = algo::maskBounds(c.surface);
  return Json{{"index", i},
              {"name", c.name},
              {"spot", c.spot},
              {"color", colorHex(c.color)},
              {"opacity", c.opacity * 100.0},
              {"indicates", indicatesName(c.indicates)},
              {"visible", c.visible},
              {"bounds", Json{{"x", b.x0}, {"y", b.y0}, {"width", b.width()}, {"height", b.height()}}}};
}

// Applies the optional appearance parameters shared by new and options.
Expected<void, CommandError> applyOptions(const Params& p, doc::Channel& c) {
  // All four values are read and validated before any field is touched, so a bad value leaves `c`
  // unchanged. Absent keys keep the channel's current values.
  TW_TRY(color, p.color("color"));
  TW_TRY(opacity, numberIn(p, "opacity", 0, 100));
  TW_TRY(indicates, p.choice("indicates", {"maskedAreas", "selectedAreas"}));
  TW_TRY(spot, p.boolean("spot"));
  if (color) c.color = *color;
  // The percentage is stored as a fraction. For example, 50 becomes 0.5.
  if (opacity) c.opacity = float(*opacity / 100.0);
  if (indicates)
    c.indicates = *indicates == "selectedAreas" ? doc::ChannelIndicates::SelectedAreas : doc::ChannelIndicates::MaskedAreas;
  if (spot) c.spot = *spot;
  return {};
}

// Returns `base` if no channel uses it. Otherwise it appends " 2", " 3" and so on until a free
// name is found. For example, if "Alpha 1 copy" is taken, the result is "Alpha 1 copy 2".
std::string uniqueName(const Document& d, const std::string& base) {
  auto used = [&](const std::string& n) {
    return std::any_of(d.channels.begin(), d.channels.end(), [&](const doc::Channel& c) { return c.name == n; });
  };
  if (!used(base)) return base;
  for (int n = 2;; ++n) {
    const std::string name = base + " " + std::to_string(n);
    if (!used(name)) return name;
  }
}

CommandResult newChannel(Engine& e, const Json& j) {
  Params p("channel.new", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(name, nameParam(p));
  TW_TRY(fromSel, p.boolean("fromSelection"));
  Document d = od->doc();
  doc::Channel c;
  if (!name) {
    // The default name uses the smallest free N from 1 upward. With "Alpha 1" and "Alpha 3"
    // present, the new channel is "Alpha 2".
    int n = 1;
    while (std::any_of(d.channels.begin(), d.channels.end(),
                       [&](const doc::Channel& x) { return x.name == "Alpha " + std::to_string(n); }))
      ++n;
    c.name = "Alpha " + std::to_string(n);
  } else {
    c.name = *name;
  }
  // The options are applied before the surface is chosen. A bad option fails the command before
  // anything is committed.
  if (auto ok = applyOptions(p, c); !ok.ok()) return unexpected(ok.error());
  if (fromSel.value_or(false)) {
    if (!d.selection) return unexpected(CommandError::failed(algo::kMsgNoSelection));
    // The channel takes a copy of the selection surface. Without `fromSelection` it keeps the
    // default-constructed surface of doc::Channel.
    c.surface = *d.selection;
  }
  c.visible = true;
  // New channels are always appended, so the result's index is the last one.
  d.channels.push_back(std::move(c));
  const std::size_t index = d.channels.size() - 1;
  e.commit(*od, "New Channel", std::move(d));
  // The result is read back from `od->doc()` after the commit rather than from the moved-from `d`.
  return describeChannel(od->doc(), index);
}

CommandResult duplicateChannel(Engine& e, const Json& j) {
  Params p("channel.duplicate", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(i, channelParam(p, od->doc()));
  TW_TRY(name, nameParam(p));
  Document d = od->doc();
  // The duplicate copies every field of the source. Only the name is replaced, either by the given
  // name or by a unique "<name> copy".
  doc::Channel c = d.channels[i];
  c.name = name ? *name : uniqueName(d, c.name + " copy");
  // The copy is inserted directly after its source, which is why the returned index is i + 1.
  d.channels.insert(d.channels.begin() + std::ptrdiff_t(i) + 1, std::move(c));
  e.commit(*od, "Duplicate Channel", std::move(d));
  return describeChannel(od->doc(), i + 1);
}

CommandResult deleteChannel(Engine& e, const Json& j) {
  Params p("channel.delete", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(i, channelParam(p, od->doc()));
  Document d = od->doc();
  // The name is saved before the erase, because the result reports it.
  const std::string name = d.channels[i].name;
  d.channels.erase(d.channels.begin() + std::ptrdiff_t(i));
  e.commit(*od, "Delete Channel", std::move(d));
  return Json{{"deleted", name}, {"channels", od->doc().channels.size()}};
}

CommandResult renameChannel(Engine& e, const Json& j) {
  Params p("channel.rename", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(i, channelParam(p, od->doc()));
  TW_TRY(name, nameParam(p));
  if (!name) return unexpected(p.error("`name` is required"));
  Document d = od->doc();
  d.channels[i].name = *name;
  e.commit(*od, "Rename Channel", std::move(d));
  return describeChannel(od->doc(), i);
}

CommandResult moveChannel(Engine& e, const Json& j) {
  Params p("channel.move", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(i, channelParam(p, od->doc()));
  const std::int64_t last = std::int64_t(od->doc().channels.size()) - 1;
  // `to` is limited to an existing index, so a one-channel document can only ask for 0, which
  // fails as "already there".
  TW_TRY(to, p.integer("to", 0, last));
  if (!to) return unexpected(p.error("`to` is required"));
  if (std::size_t(*to) == i) return unexpected(CommandError::failed("the channel is already there"));
  Document d = od->doc();
  doc::Channel c = std::move(d.channels[i]);
  // Erasing first makes `to` a position in the final list. For example, with four channels, moving
  // 0 to 3 puts that channel last.
  d.channels.erase(d.channels.begin() + std::ptrdiff_t(i));
  d.channels.insert(d.channels.begin() + std::ptrdiff_t(*to), std::move(c));
  e.commit(*od, "Move Channel", std::move(d));
  return describeChannel(od->doc(), std::size_t(*to));
}

CommandResult listChannels(Engine& e, const Json&) {
  TW_TRY(od, activeDocument(e));
  Json list = Json::array();
  for (std::size_t i = 0; i < od->doc().channels.size(); ++i) list.push_back(describeChannel(od->doc(), i));
  return Json{{"channels", list}};
}

CommandResult setVisible(Engine& e, const Json& j) {
  Params p("channel.setVisible", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(i, channelParam(p, od->doc()));
  TW_TRY(visible, p.boolean("visible"));
  // Without `visible` the flag is toggled. Setting it to the value it already has changes nothing.
  const bool now = visible.value_or(!od->doc().channels[i].visible);
  if (now != od->doc().channels[i].visible) {
    // Showing a channel is a view change, not an edit: no history state.
    Document d = od->doc();
    d.channels[i].visible = now;
    // The new document is installed directly, without e.commit, so no history state is created.
    od->current = std::make_shared<const Document>(std::move(d));
    od->damaged = std::nullopt;
  }
  return describeChannel(od->doc(), i);
}

// Changes the name and appearance of one channel. A commit happens even when no option is given.
CommandResult options(Engine& e, const Json& j) {
  Params p("channel.options", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(i, channelParam(p, od->doc()));
  TW_TRY(name, nameParam(p));
  Document d = od->doc();
  doc::Channel& c = d.channels[i];
  // The name is written before the options are validated. If they fail, the working copy is
  // discarded along with it.
  if (name) c.name = *name;
  if (auto ok = applyOptions(p, c); !ok.ok()) return unexpected(ok.error());
  e.commit(*od, "Channel Options", std::move(d));
  return describeChannel(od->doc(), i);
}

// Commands that need an existing channel are available only when a document is open and has at
// least one extra channel.
Availability needChannels(const Engine& e) {
  const OpenDocument* od = e.active();
  if (!od) return unexpected(std::string(doc::kMsgNoDocumentOpen));
  if (od->doc().channels.empty()) return unexpected(std::string("the document has no extra channels"));
  return {};
}

}  // namespace

void registerChannelCommands(std::vector<CommandSpec>& out) {
  // The appearance parameter text is shared by the new and options signatures. `desc` is the
  // result shape shared by the commands that return one channel.
  const std::string look =
      "\"color\":colour?,\"opacity\":0..100?,\"indicates\":\"maskedAreas\"|\"selectedAreas\"?,\"spot\":bool?";
  const std::string desc = " → {index, name, spot, color, opacity, indicates, visible, bounds}";
  out.push_back({"channel.new", "New Channel…", {},
                 "{\"name\":text? (default: Alpha N),\"fromSelection\":bool=false," + look + "}" + desc, needDocument,
                 newChannel, "", true, {}});
  out.push_back({"channel.duplicate", "Duplicate Channel…", {}, "{\"channel\":index|name,\"name\":text?}" + desc,
                 needChannels, duplicateChannel, "", true, {}});
  out.push_back({"channel.delete", "Delete Channel", {}, "{\"channel\":index|name} → {deleted, channels}", needChannels,
                 deleteChannel, "", true, {}});
  out.push_back({"channel.rename", "Rename Channel", {}, "{\"channel\":index|name,\"name\":text}" + desc, needChannels,
                 renameChannel, "", true, {}});
  out.push_back({"channel.move", "Move Channel", {}, "{\"channel\":index|name,\"to\":index}" + desc, needChannels,
                 moveChannel, "", true, {}});
  out.push_back({"channel.list", "List Channels", {}, "{} → {channels}", needDocument, listChannels, "", false, {}});
  out.push_back({"channel.setVisible", "Show Channel", {}, "{\"channel\":index|name,\"visible\":bool? (default: toggle)}" + desc,
                 needChannels, setVisible, "", false, {}});
  out.push_back({"channel.options", "Channel Options…", {}, "{\"channel\":index|name,\"name\":text?," + look + "}" + desc,
                 needChannels, options, "", true, {}});
}

}  // namespace tintwerk::engine
