/*
 * Converts the user's brush presets, a flat JSON array, to and from store records: an index naming
 * each group's file and the flat order, plus one record of presets per group. presetsFromRecords
 * rebuilds the array and collects warnings instead of failing. PresetStoreWriter mirrors the
 * stored name-to-bytes map. Its plan diffs wanted records against that mirror under the store
 * limits, and committed must follow each accepted batch so the next plan diffs against the new
 * contents.
 */
#include "tintwerk/web/preset_store.hpp"

#include <algorithm>
#include <cctype>
#include <set>

#include "tintwerk/base/strings.hpp"
#include "tintwerk/web/browser_rules.hpp"

namespace tintwerk::web {

using nlohmann::json;

namespace {

constexpr const char* kGroupExt = ".ikbrushes";
constexpr int kFormatVersion = 1;

// Bytes of 0x80 and up fail one by one, so each byte of a multibyte UTF-8 character becomes its
// own underscore.
bool allowed(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u < 0x80 && std::isalnum(u)) || c == ' ' || c == '-' || c == '.' || c == '_';
}

bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string groupOf(const json& preset) {
  const auto it = preset.find("group");
  return it != preset.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

bool managedPresetRecord(const std::string& name) {
  // Names with a slash, such as tip records, are never managed, so PresetStoreWriter neither
  // writes nor deletes them.
  return name == kPresetIndexName || (name.find('/') == std::string::npos && endsWith(name, kGroupExt));
}

std::string groupFileName(const std::string& group, const std::vector<std::string>& taken) {
  std::string stem;
  for (char c : group) stem += allowed(c) ? c : '_';
  if (stem.empty()) stem = "User";
  // A leading dot makes a name the record rules refuse, so ".dots" becomes "_dots".
  if (stem.front() == '.') stem.front() = '_';
  // Leave room for the extension and a "-NNNNNN" suffix within the 128-byte name.
  const std::size_t room = 128 - std::string(kGroupExt).size() - 7;
  // kGroupExt is 10 bytes, so room is 111: a 300-byte group name is cut to 111 bytes, and even a
  // six-digit suffix keeps the name within 128.
  if (stem.size() > room) stem.resize(room);
  std::string name = stem + kGroupExt;
  // Tries n = 2, 3, … on the cut stem: with Inks.ikbrushes and Inks-2.ikbrushes taken, the result
  // is Inks-3.ikbrushes.
  for (int n = 2; std::find(taken.begin(), taken.end(), name) != taken.end(); ++n)
    name = stem + "-" + std::to_string(n) + kGroupExt;
  return name;
}

std::vector<PresetRecord> presetRecordsFor(const json& userPresets, bool hadIndex) {
  std::vector<PresetRecord> out;
  const json list = userPresets.is_array() ? userPresets : json::array();
  // With an earlier index but no presets, an empty index is still written, so plan then deletes
  // every group file.
  if (list.empty() && !hadIndex) return out;
  // Groups in the order their first preset appears; the flat order is kept by name.
  std::vector<std::string> groups, files;
  std::vector<json> members;
  json order = json::array();
  for (const auto& p : list) {
    if (!p.is_object()) continue;
    // A missing or non-string group counts as the empty group, whose file is User.ikbrushes.
    const std::string g = groupOf(p);
    auto it = std::find(groups.begin(), groups.end(), g);
    // Computed before any push_back, so for a new group it equals the slot that group is about to
    // get.
    std::size_t i = static_cast<std::size_t>(it - groups.begin());
    if (it == groups.end()) {
      groups.push_back(g);
      // Passing the files chosen so far keeps apart groups that clean to one stem: Soft/Hard and
      // Soft:Hard get Soft_Hard.ikbrushes and Soft_Hard-2.ikbrushes.
      files.push_back(groupFileName(g, files));
      members.push_back(json::array());
    }
    members[i].push_back(p);
    if (p.contains("name")) order.push_back(p["name"]);
  }
  json index{{"format", "tintwerk.brushIndex"}, {"version", kFormatVersion}, {"groups", json::array()},
             {"order", order}};
  for (std::size_t i = 0; i < groups.size(); ++i)
    index["groups"].push_back({{"name", groups[i]}, {"file", files[i]}});
  out.push_back({kPresetIndexName, index.dump()});
  for (std::size_t i = 0; i < groups.size(); ++i) {
    json file{{"format", "tintwerk.brushes"}, {"version", kFormatVersion}, {"group", groups[i]},
              {"presets", members[i]}};
    out.push_back({files[i], file.dump()});
  }
  return out;
}

LoadedPresets presetsFromRecords(const std::vector<PresetRecord>& records) {
  LoadedPresets out;
  std::map<std::string, const PresetRecord*> byName;
  for (const auto& r : records) byName[r.name] = &r;
  const auto idx = byName.find(kPresetIndexName);
  if (idx == byName.end()) return out;
  out.found = true;

  // Parsing without exceptions yields a discarded value on bad JSON, which fails is_object, so a
  // corrupt index warns instead of throwing; found stays true.
  const json index = json::parse(idx->second->bytes, nullptr, false);
  if (!index.is_object() || !index.contains("groups") || !index["groups"].is_array()) {
    out.warnings.push_back(std::string(kPresetIndexName) + ": not a brush preset index");
    return out;
  }
  std::vector<json> loaded;
  std::set<std::string> names;
  for (const auto& g : index["groups"]) {
    const std::string file = g.is_object() && g.contains("file") && g["file"].is_string() ? g["file"].get<std::string>() : "";
    if (file.empty() || !managedPresetRecord(file) || file == kPresetIndexName) {
      out.warnings.push_back(std::string(kPresetIndexName) + ": a group without a valid file");
      continue;
    }
    const auto rec = byName.find(file);
    if (rec == byName.end()) {
      out.warnings.push_back(file + ": missing from the store");
      continue;
    }
    const json body = json::parse(rec->second->bytes, nullptr, false);
    if (!body.is_object() || !body.contains("presets") || !body["presets"].is_array()) {
      out.warnings.push_back(file + ": not a brush preset group");
      continue;
    }
    for (const auto& p : body["presets"]) {
      const std::string name = p.is_object() && p.contains("name") && p["name"].is_string() ? p["name"].get<std::string>() : "";
      if (name.empty() || !p.contains("brush") || !p["brush"].is_object()) {
        out.warnings.push_back(file + ": a preset without a name or brush settings");
        continue;
      }
      // Names are unique across all groups: the first one in index group order is kept.
      if (!names.insert(name).second) {
        out.warnings.push_back(strprintf("%s: a second preset named \"%s\"", file.c_str(), name.c_str()));
        continue;
      }
      loaded.push_back(p);
    }
  }
  // The index's order first, then anything it does not list.
  if (index.contains("order") && index["order"].is_array())
    for (const auto& n : index["order"]) {
      if (!n.is_string()) continue;
      // Each match is moved out of loaded, so a repeated or unknown name is skipped: order B, A
      // over loaded A, B, C gives B, A, C.
      auto it = std::find_if(loaded.begin(), loaded.end(), [&](const json& p) { return p["name"] == n; });
      if (it == loaded.end()) continue;
      out.presets.push_back(*it);
      loaded.erase(it);
    }
  for (auto& p : loaded) out.presets.push_back(std::move(p));
  return out;
}

std::string presetWarningsNotice(const std::vector<std::string>& warnings) {
  if (warnings.empty()) return {};
  const std::size_t more = warnings.size() - 1;
  if (more == 0) return warnings.front();
  return strprintf("%s (+%zu more brush preset %s)", warnings.front().c_str(), more,
                   more == 1 ? "warning" : "warnings");
}

void PresetStoreWriter::setStored(const std::vector<PresetRecord>& records) {
  stored_.clear();
  for (const auto& r : records) stored_[r.name] = r.bytes;
}

std::uint64_t PresetStoreWriter::totalBytes() const {
  std::uint64_t total = 0;
  for (const auto& [name, bytes] : stored_) total += bytes.size();
  return total;
}

// Only managed names count: other wanted records are ignored and other stored ones are kept.
// records and total start from the whole store and are adjusted per put and delete to the size
// after the batch.
Expected<PresetWriteBatch> PresetStoreWriter::plan(const std::vector<PresetRecord>& wanted) const {
  PresetWriteBatch batch;
  std::set<std::string> keep;
  std::uint64_t records = stored_.size();
  std::uint64_t total = totalBytes();
  for (const auto& r : wanted) {
    if (!managedPresetRecord(r.name)) continue;
    keep.insert(r.name);
    auto limit = presetRecordLimit(r.name);
    if (!limit) return unexpected(limit.error());
    // An oversized record reports the store as full and refuses the whole batch.
    if (r.bytes.size() > *limit) return unexpected(kErrPresetStoreFull);
    const auto it = stored_.find(r.name);
    if (it != stored_.end() && it->second == r.bytes) continue;
    if (it != stored_.end()) {
      // A replacement swaps its old size for the new one without changing the count; a new name
      // adds one record.
      total -= it->second.size();
    } else {
      ++records;
    }
    total += r.bytes.size();
    batch.puts.push_back(r);
  }
  for (const auto& [name, bytes] : stored_) {
    if (!managedPresetRecord(name) || keep.count(name)) continue;
    batch.deletes.push_back(name);
    --records;
    total -= bytes.size();
  }
  // Checked on projected totals, so a batch that deletes as much as it adds can pass at a limit.
  if (records > kPresetRecordLimit || total > kPresetStoreByteLimit) return unexpected(kErrPresetStoreFull);
  if (batch.puts.size() + batch.deletes.size() > kQueueLimit) return unexpected(kErrTooManyPending);
  return batch;
}

void PresetStoreWriter::committed(const PresetWriteBatch& batch) {
  // Puts and deletes never share a name, since deletes skip every kept name, so their order here
  // does not matter.
  for (const auto& n : batch.deletes) stored_.erase(n);
  for (const auto& r : batch.puts) stored_[r.name] = r.bytes;
}

}  // namespace tintwerk::web
