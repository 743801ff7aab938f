// Guides: new, move, delete and clear. Positions are in document pixels, each change one
// history state; a guide's colour override follows it when it moves and goes with it.

#include <algorithm>
#include <cmath>

#include "commands/common.hpp"
#include "commands/registry.hpp"
#include "tintwerk/base/strings.hpp"

namespace tintwerk::engine {
namespace {

using namespace cmd;
using doc::Document;

// Far enough past any canvas for a guide parked outside it, small enough for the 1/32-pixel
// integers other formats store guides in.
constexpr double kGuideLimit = 1'000'000;
// Caps the horizontal and vertical guides counted together. Only newGuideCmd checks it, since
// moving or deleting never adds a guide.
constexpr std::size_t kMaxGuides = 10'000;

const char* kGuideOrientationMsg = "`orientation` must be \"horizontal\" or \"vertical\"";

// Returns true for vertical. TW_TRY passes on any error from p.choice, and an absent orientation
// becomes the error below.
Expected<bool, CommandError> guideVerticalParam(const Params& p) {
  TW_TRY(o, p.choice("orientation", {"horizontal", "vertical"}));
  if (!o) return unexpected(p.error(kGuideOrientationMsg));
  return *o == "vertical";
}

// The position must lie within plus or minus kGuideLimit, and a missing position is an error
// rather than a default.
Expected<double, CommandError> guidePositionParam(const Params& p) {
  TW_TRY(pos, p.number("position", -kGuideLimit, kGuideLimit));
  if (!pos) return unexpected(p.error("`position` is required (document pixels)"));
  return *pos;
}

// Returns a reference into d, so writes through it change the copy that is later committed. It
// must not be used once d is moved into commit.
std::vector<double>& guideLine(Document& d, bool vertical) {
  return vertical ? d.guides.vertical : d.guides.horizontal;
}

// The empty check comes first because with no guides the upper bound would be -1, leaving no valid
// index. With three guides the accepted range is 0..2.
Expected<std::size_t, CommandError> guideIndexParam(const Params& p, const Document& d, bool vertical) {
  const std::vector<double>& list = vertical ? d.guides.vertical : d.guides.horizontal;
  if (list.empty()) return unexpected(CommandError::failed(vertical ? "there are no vertical guides"
                                                                    : "there are no horizontal guides"));
  TW_TRY(i, p.integer("index", 0, std::int64_t(list.size()) - 1));
  if (!i) return unexpected(p.error("`index` is required"));
  return std::size_t(*i);
}

Json describeGuides(const Document& d) {
  Json colors = Json::array();
  for (const doc::GuideColor& c : d.guides.colors)
    colors.push_back({{"orientation", c.vertical ? "vertical" : "horizontal"},
                      {"position", c.position},
                      {"rgb", colorHex(c.rgb)}});
  return Json{{"horizontal", d.guides.horizontal}, {"vertical", d.guides.vertical}, {"colors", colors}};
}

// New and move pass the index so the caller learns which entry changed. Delete and clear pass
// none, and their reply holds only the guides.
Json guideReply(const Document& d, bool vertical, std::optional<std::size_t> index) {
  Json r{{"guides", describeGuides(d)}};
  if (index) {
    r["orientation"] = vertical ? "vertical" : "horizontal";
    r["index"] = *index;
  }
  return r;
}

// Guides are appended with no duplicate check, so two may share a position. With two vertical
// guides already present, a new vertical one gets index 2.
CommandResult newGuideCmd(Engine& e, const Json& j) {
  Params p("view.newGuide", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(vertical, guideVerticalParam(p));
  TW_TRY(pos, guidePositionParam(p));
  const Document& cur = od->doc();
  // Once 10,000 guides exist in total, the new one is refused before anything is copied.
  if (cur.guides.horizontal.size() + cur.guides.vertical.size() >= kMaxGuides)
    return unexpected(CommandError::failed("there are too many guides: delete some first"));
  Document d = cur;
  guideLine(d, vertical).push_back(pos);
  const std::size_t index = guideLine(d, vertical).size() - 1;
  // The edited copy is committed as one history state, and the reply is then read back from the
  // committed document.
  e.commit(*od, "New Guide", std::move(d));
  return guideReply(od->doc(), vertical, index);
}

CommandResult moveGuideCmd(Engine& e, const Json& j) {
  Params p("view.moveGuide", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(vertical, guideVerticalParam(p));
  TW_TRY(i, guideIndexParam(p, od->doc(), vertical));
  TW_TRY(pos, guidePositionParam(p));
  Document d = od->doc();
  double& at = guideLine(d, vertical)[i];
  // An unchanged position returns before commit, so no empty history state is recorded. The reply
  // uses the uncommitted copy, which equals the current document.
  if (at == pos) return guideReply(d, vertical, i);  // nothing to record
  // Must run before the assignment below, because it matches colours against the old position
  // still held in at. A coloured vertical guide moved from 100 to 250 has its colour entry
  // rewritten to 250.
  for (doc::GuideColor& c : d.guides.colors)
    if (c.vertical == vertical && c.position == at) c.position = pos;
  at = pos;
  e.commit(*od, "Move Guide", std::move(d));
  return guideReply(od->doc(), vertical, i);
}

CommandResult deleteGuideCmd(Engine& e, const Json& j) {
  Params p("view.deleteGuide", j);
  TW_TRY(od, activeDocument(e));
  TW_TRY(vertical, guideVerticalParam(p));
  TW_TRY(i, guideIndexParam(p, od->doc(), vertical));
  Document d = od->doc();
  std::vector<double>& list = guideLine(d, vertical);
  // The position is copied before the erase, which would invalidate the element it refers to.
  const double at = list[i];
  list.erase(list.begin() + std::ptrdiff_t(i));
  // The colour stays while another guide still sits at the same place.
  if (std::find(list.begin(), list.end(), at) == list.end())
    d.guides.colors.erase(std::remove_if(d.guides.colors.begin(), d.guides.colors.end(),
                                         [&](const doc::GuideColor& c) {
                                           return c.vertical == vertical && c.position == at;
                                         }),
                          d.guides.colors.end());
  e.commit(*od, "Delete Guide", std::move(d));
  return guideReply(od->doc(), vertical, std::nullopt);
}

CommandResult clearGuidesCmd(Engine& e, const Json&) {
  TW_TRY(od, activeDocument(e));
  if (od->doc().guides.horizontal.empty() && od->doc().guides.vertical.empty())
    return unexpected(CommandError::failed("the document has no guides"));
  Document d = od->doc();
  // Resetting the whole guides value drops the colour overrides as well as both lists.
  d.guides = {};
  e.commit(*od, "Clear Guides", std::move(d));
  // The orientation argument has no effect here, since a reply with no index carries only the
  // guides.
  return guideReply(od->doc(), false, std::nullopt);
}

// Availability for move, delete and clear. It fails with no open document or when both lists are
// empty, matching the refusal in clearGuidesCmd.
Availability needGuides(const Engine& e) {
  const OpenDocument* od = e.active();
  if (!od) return unexpected(std::string(doc::kMsgNoDocumentOpen));
  if (od->doc().guides.horizontal.empty() && od->doc().guides.vertical.empty())
    return unexpected(std::string("the document has no guides"));
  return {};
}

}  // namespace

void registerGuideCommands(std::vector<CommandSpec>& out) {
  const std::string o = "\"orientation\":\"horizontal\"|\"vertical\"";
  const std::string ret = " → {guides, orientation, index}";
  // New Guide needs only an open document. The other three also need at least one guide, through
  // needGuides.
  out.push_back({"view.newGuide", "New Guide…", {"View"}, "{" + o + ",\"position\":px}" + ret, needDocument,
                 newGuideCmd, "", true, {}});
  out.push_back({"view.moveGuide", "Move Guide", {}, "{" + o + ",\"index\":index,\"position\":px}" + ret,
                 needGuides, moveGuideCmd, "", true, {}});
  out.push_back({"view.deleteGuide", "Delete Guide", {}, "{" + o + ",\"index\":index} → {guides}", needGuides,
                 deleteGuideCmd, "", true, {}});
  out.push_back({"view.clearGuides", "Clear Guides", {"View"}, "{} → {guides}", needGuides, clearGuidesCmd, "",
                 true, {}});
}

}  // namespace tintwerk::engine
