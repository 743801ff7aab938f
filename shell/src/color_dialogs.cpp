/*
 * Builds the colour-management dialogs from engine query results and opens them through the app's
 * dialog list. colorCommand intercepts three edit commands when they come from a menu with no
 * parameters and returns the opened dialog's id instead of running them. Each dialog names its
 * command and carries the field values read from the engine. askProfileQuestions opens a mismatch
 * dialog for each document whose mismatch has not yet been asked about, and marks it asked so the
 * question comes up once.
 */
#include "color_dialogs.hpp"

#include <algorithm>

#include "tintwerk/shell/app.hpp"
#include "tintwerk/shell/dialogs.hpp"

namespace tintwerk::shell {

namespace {

using Json = nlohmann::json;

// options holds the submitted values and labels their display text, paired by position.
DialogField choice(std::string name, std::string label, std::vector<std::string> options,
                   std::vector<std::string> labels, std::string value) {
  DialogField f;
  f.name = std::move(name);
  f.label = std::move(label);
  f.type = "choice";
  f.options = std::move(options);
  f.optionLabels = std::move(labels);
  f.value = std::move(value);
  return f;
}

DialogField flag(std::string name, std::string label, bool value) {
  DialogField f;
  f.name = std::move(name);
  f.label = std::move(label);
  f.type = "bool";
  f.value = value;
  return f;
}

// Paired by position with kIntentLabels.
const std::vector<std::string> kIntentKeys = {"perceptual", "relative", "saturation", "absolute"};
const std::vector<std::string> kIntentLabels = {"Perceptual", "Relative Colorimetric", "Saturation",
                                                "Absolute Colorimetric"};

// The built-in profiles (of one space, or all), with the selectable RGB profiles' labels.
void profileOptions(engine::Engine& e, const std::string& space, std::vector<std::string>& ids,
                    std::vector<std::string>& labels) {
  // An empty space lists profiles without a filter. On failure the lists keep only the caller's
  // leading entries, and new ones are appended after them. The label falls back to the
  // description.
  auto r = e.execute("edit.installedProfiles", space.empty() ? Json::object() : Json{{"space", space}});
  if (!r.ok()) return;
  for (const Json& p : (*r)["profiles"]) {
    ids.push_back(p["id"].get<std::string>());
    labels.push_back(p.contains("label") ? p["label"].get<std::string>() : p["description"].get<std::string>());
  }
}

std::string spaceOf(const engine::Engine& e) {
  const auto* od = e.active();
  // No active document, and any mode not listed, count as RGB.
  if (!od) return "rgb";
  switch (od->doc().mode) {
    case raster::ColorMode::Grayscale: return "gray";
    case raster::ColorMode::Cmyk: return "cmyk";
    case raster::ColorMode::Lab: return "lab";
    default: return "rgb";
  }
}

Dialog colorSettingsDialog(engine::Engine& e) {
  Json s = Json::object();
  // If the query fails, each field falls back to the default given to value().
  if (auto r = e.execute("edit.colorSettings", Json::object()); r.ok()) s = *r;
  Dialog d;
  d.kind = "command";
  d.title = "Color Settings";
  d.command = "edit.colorSettings";
  d.fields = {
      choice("rgb", "RGB", {"srgb", "adobeRgb", "proPhoto", "displayP3"},
             {"sRGB IEC61966-2.1", "Adobe RGB (1998)", "ProPhoto RGB", "Display P3"}, s.value("rgb", "srgb")),
      choice("gray", "Gray", {"sgray", "grayGamma22", "dotGain20"},
             {"sGray (sRGB tone curve)", "Gray Gamma 2.2", "Dot Gain 20%"}, s.value("gray", "sgray")),
      choice("cmyk", "CMYK", {"coated"}, {"Korvel Tintwerk Coated CMYK"}, "coated"),
      choice("policy", "Embedded profiles", {"preserve", "convert", "off"},
             {"Preserve Embedded Profiles", "Convert to Working RGB", "Off"}, s.value("policy", "preserve")),
      flag("askOnMismatch", "Ask When Opening", s.value("askOnMismatch", true)),
      choice("intent", "Intent", kIntentKeys, kIntentLabels, s.value("intent", "relative")),
      flag("bpc", "Black Point Compensation", s.value("bpc", true)),
  };
  return d;
}

Dialog assignDialog(engine::Engine& e) {
  // The list starts with no management and the working profile. The working label gains the
  // profile's name when profileInfo reports one, and the built-ins are filtered to the document's
  // space.
  std::vector<std::string> ids = {"none", "working"}, labels = {"Don't Color Manage This Document", "Working"};
  const std::string space = spaceOf(e);
  if (auto r = e.execute("edit.profileInfo", Json::object()); r.ok() && r->contains("working"))
    labels[1] = "Working: " + (*r)["working"].get<std::string>();
  profileOptions(e, space, ids, labels);
  Dialog d;
  d.kind = "command";
  d.title = "Assign Profile";
  d.command = "edit.assignProfile";
  d.text = "Assign Profile: the colour numbers stay, what they mean changes.";
  d.fields = {choice("profile", "Profile", ids, labels, "working")};
  return d;
}

Dialog convertDialog(engine::Engine& e) {
  std::vector<std::string> ids = {"working"}, labels = {"Working"};
  // Destination choices are unfiltered, so any space can be picked.
  profileOptions(e, "", ids, labels);
  Json s = Json::object();
  if (auto r = e.execute("edit.colorSettings", Json::object()); r.ok()) s = *r;
  Dialog d;
  d.kind = "command";
  d.title = "Convert to Profile";
  d.command = "edit.convertToProfile";
  if (auto r = e.execute("edit.profileInfo", Json::object()); r.ok())
    d.text = "Source Space: " + (*r)["label"].get<std::string>();
  // The default destination is the first listed built-in, or Working when none came back.
  d.fields = {choice("profile", "Destination Space", ids, labels, ids.size() > 1 ? ids[1] : "working"),
              choice("intent", "Intent", kIntentKeys, kIntentLabels, s.value("intent", "relative")),
              flag("bpc", "Use Black Point Compensation", s.value("bpc", true))};
  return d;
}

}  // namespace

std::optional<engine::CommandResult> colorCommand(App& app, const std::string& id, const Json& params, bool fromMenu) {
  // Calls with parameters, or from outside a menu, return nullopt so the command runs directly.
  // Assign and convert also need an active document.
  if (!fromMenu || !params.empty()) return std::nullopt;
  engine::Engine& e = *app.state().engine;
  std::optional<Dialog> d;
  if (id == "edit.colorSettings") d = colorSettingsDialog(e);
  else if (id == "edit.assignProfile" && e.active()) d = assignDialog(e);
  else if (id == "edit.convertToProfile" && e.active()) d = convertDialog(e);
  if (!d) return std::nullopt;
  return Json{{"dialog", app.state().dialogs.open(std::move(*d)).id}};
}

void askProfileQuestions(App& app) {
  AppState& s = app.state();
  for (auto& od : s.engine->documents()) {
    if (!od->mismatch || od->mismatch->asked) continue;
    od->mismatch->asked = true;
    Dialog d;
    d.kind = "command";
    d.title = "Embedded Profile Mismatch";
    d.command = "color.profileMismatch";
    d.text = "The document \u201c" + od->doc().name + "\u201d has an embedded color profile that does not match the "
             "current working space.\nEmbedded: " + od->mismatch->embedded + "\nWorking: " + od->mismatch->working;
    d.fields = {choice("action", "How to proceed", {"keep", "convert", "discard"},
                       {"Use the embedded profile (instead of the working space)",
                        "Convert document's colors to the working space",
                        "Discard the embedded profile (don't color manage)"},
                       "keep")};
    // The session id ties the answer to this document, whichever document is active when it is
    // given.
    d.params = Json{{"document", od->sessionId}};
    s.dialogs.open(std::move(d));
  }
}

}  // namespace tintwerk::shell
