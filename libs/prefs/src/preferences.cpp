/*
 * Holds the preferences record as one ordered JSON object built from the schema's defaults, with a
 * revision counter that moves only when the stored JSON actually differs. Every read or write
 * first validates its dotted path with findNode, then walks root_ by the split segments. Schema
 * paths are checked and merged through checkValue, while entries below a Record node are edited as
 * plain JSON and the whole record is rechecked. load parses stored text and falls back to defaults
 * either wholesale or value by value, reporting what it reset and what unknown keys it dropped.
 */
#include "tintwerk/prefs/preferences.hpp"

#include <utility>

#include "tintwerk/base/strings.hpp"

namespace tintwerk::prefs {

namespace {

// Matches the bound on free-form records; checked before converting a caller's value,
// because the conversion recurses.
constexpr int kMaxInputDepth = 100;

// Walks the value with an explicit stack instead of recursion and returns true as soon as any node
// sits more than limit levels down; a scalar is depth 1, so [[1]] has depth 3.
template <class J>
bool deeperThan(const J& v, int limit) {
  std::vector<std::pair<const J*, int>> stack{{&v, 1}};
  while (!stack.empty()) {
    auto [p, d] = stack.back();
    stack.pop_back();
    if (d > limit) return true;
    if (p->is_structured())
      for (const auto& child : *p) stack.emplace_back(&child, d + 1);
  }
  return false;
}

// Splits on every dot, keeping empty segments, and maps the first segment through
// canonicalTopLevel, so "ui.theme" yields ["interface", "theme"]. An empty path gives no segments;
// callers run findNode first, which refuses empty segments.
std::vector<std::string> splitPath(std::string_view path) {
  std::vector<std::string> out;
  if (path.empty()) return out;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = path.find('.', start);
    // With no dot left, npos as the count takes the rest of the path.
    out.emplace_back(path.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  out[0] = std::string(canonicalTopLevel(out[0]));
  return out;
}

// Collects the parser's own description of the first syntax error.
struct ErrorCollector : nlohmann::json_sax<Json> {
  std::string message;
  // Every value event is accepted, so the parse runs on until the first syntax error.
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  // Keeps the library's exception text and returns false, which stops the parse at that error.
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    message = ex.what();
    return false;
  }
};

// Parses the text a second time with the collecting handler, because the non-throwing parse in
// load only marks its result discarded and keeps no message.
std::string parseErrorText(const char* first, const char* last) {
  ErrorCollector collector;
  Json::sax_parse(first, last, &collector);
  std::string msg = collector.message;
  // Drop the library's "[json.exception.parse_error.101] " tag.
  if (!msg.empty() && msg[0] == '[') {
    auto end = msg.find("] ");
    if (end != std::string::npos) msg.erase(0, end + 2);
  }
  // Falls back to a fixed text when the collector saw no error or stripping the tag left nothing.
  if (msg.empty()) msg = "the preferences are not valid JSON";
  return msg;
}

// Only space, tab, newline and carriage return count as blank; empty text is blank too.
bool blank(std::string_view text) {
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  return true;
}

// childPath("", "general") is "general"; childPath("general", "beepWhenDone") is
// "general.beepWhenDone".
std::string childPath(const std::string& parent, const std::string& key) {
  return parent.empty() ? key : parent + "." + key;
}

// Reads what it can of a stored group; unreadable values fall back one by one.
Json readGroup(const Node& node, const Json& stored, const std::string& path,
               LoadReport& report) {
  // The result follows the schema's member order, not the stored order, and holds every member of
  // the group.
  Json out = Json::object();
  for (const auto& m : node.members) {
    std::string p = childPath(path, m.key);
    auto it = stored.find(m.key);
    // A missing member takes its default silently; it is not counted as reset.
    if (it == stored.end()) {
      out[m.key] = defaultsOf(m);
    } else if (m.isGroup()) {
      // A nested group is read member by member, so one bad leaf in it does not reset its
      // siblings; only a stored non-object resets the group whole.
      if (it->is_object()) {
        out[m.key] = readGroup(m, *it, p, report);
      } else {
        out[m.key] = defaultsOf(m);
        report.resetPaths.push_back(p);
      }
    } else {
      // Leaves are checked without a base, and checkValue's normalised form (integral floats as
      // integers, numbers as floats) is what gets kept.
      auto checked = checkValue(m, *it, p);
      if (checked) {
        out[m.key] = std::move(*checked);
      } else {
        out[m.key] = defaultsOf(m);
        report.resetPaths.push_back(p);
      }
    }
  }
  // Unknown keys are reported at this level only and nothing below them is read, so one dropped
  // path covers its whole subtree.
  for (const auto& [key, value] : stored.items()) {
    (void)value;
    if (!node.member(key)) report.droppedPaths.push_back(childPath(path, key));
  }
  return out;
}

}  // namespace

Message LoadReport::resetMessage() const {
  return Message{std::string(kMsgWereReset), {{"error", error}}};
}

// resetPaths are joined with ", " into the {paths} placeholder.
Message LoadReport::partialResetBody() const {
  return Message{std::string(kMsgSomeResetBody), {{"paths", join(resetPaths, ", ")}}};
}

// Starts from the schema's defaults with revision 0.
Preferences::Preferences() : root_(defaultsOf(schema())) {}

// findNode validates the path, including segments below a Record, but cannot know a record's
// contents; the walk then checks that those segments exist in the stored record. An empty path
// returns a copy of the whole root.
Expected<Json> Preferences::get(std::string_view dottedPath) const {
  std::vector<std::string> rest;
  if (!findNode(dottedPath, &rest)) return unexpected(unknownPreference(dottedPath));
  auto segments = splitPath(dottedPath);
  const Json* slot = &root_;
  for (const auto& seg : segments) {
    if (!slot->is_object()) return unexpected(unknownPreference(dottedPath));
    auto it = slot->find(seg);
    if (it == slot->end()) return unexpected(unknownPreference(dottedPath));
    slot = &*it;
  }
  return *slot;
}

// Builds the new slot value aside and assigns it only after every check passes, so a refused value
// leaves root_ and revision_ untouched.
Status Preferences::set(std::string_view dottedPath, const nlohmann::json& value) {
  std::vector<std::string> rest;
  const Node* node = findNode(dottedPath, &rest);
  if (!node) return unexpected(unknownPreference(dottedPath));
  if (deeperThan(value, kMaxInputDepth))
    return unexpected("`" + std::string(dottedPath) + "` is nested more than " +
                      std::to_string(kMaxInputDepth) + " levels deep");
  const Json candidate(value);

  auto segments = splitPath(dottedPath);
  // schemaDepth counts the segments that name schema nodes: for "shortcuts.file.open" it is 3 - 2
  // = 1, so slot ends at the shortcuts record.
  std::size_t schemaDepth = segments.size() - rest.size();
  Json* slot = &root_;
  for (std::size_t i = 0; i < schemaDepth; ++i) slot = &(*slot)[segments[i]];

  Json next;
  if (rest.empty()) {
    // Passing the current slot as base lets a group value name only some members; the others keep
    // their stored values.
    auto checked = checkValue(*node, candidate, dottedPath, *slot);
    if (!checked) return unexpected(std::move(checked).error());
    next = std::move(*checked);
  } else {
    // An entry inside a free-form record; intermediate objects are created as needed.
    next = *slot;
    Json* cur = &next;
    for (const auto& seg : rest) {
      // A scalar or list in the way cannot hold a named entry, so the path counts as unknown;
      // "workspaces.x" fails here because that record is a list.
      if (!cur->is_object()) return unexpected(unknownPreference(dottedPath));
      cur = &(*cur)[seg];
      // A newly inserted intermediate entry is null and would fail the is_object check on the next
      // segment; making it an object lets "a.b.c" be created inside an empty record.
      if (cur->is_null() && &seg != &rest.back()) *cur = Json::object();
    }
    *cur = candidate;
    std::string recordPath;
    for (std::size_t i = 0; i < schemaDepth; ++i) recordPath = childPath(recordPath, segments[i]);
    // The edited record is rechecked whole under its own path, so the combined value must keep the
    // record's JSON type and depth bound; beyond that the result is not used.
    auto checked = checkValue(*node, next, recordPath);
    if (!checked) return unexpected(std::move(checked).error());
  }
  // Storing an equal value changes nothing and does not bump the revision.
  if (*slot != next) {
    *slot = std::move(next);
    ++revision_;
  }
  return {};
}

Status Preferences::reset(std::string_view dottedPath) {
  std::vector<std::string> rest;
  const Node* node = findNode(dottedPath, &rest);
  if (!node) return unexpected(unknownPreference(dottedPath));
  auto segments = splitPath(dottedPath);
  std::size_t schemaDepth = segments.size() - rest.size();
  Json* slot = &root_;
  for (std::size_t i = 0; i < schemaDepth; ++i) slot = &(*slot)[segments[i]];

  // A schema path returns its node to defaults; the empty path rebuilds the whole record.
  if (rest.empty()) {
    Json def = defaultsOf(*node);
    if (*slot != def) {
      *slot = std::move(def);
      ++revision_;
    }
    return {};
  }
  // Inside a record the walk creates nothing: a missing or non-object step means there is nothing
  // to remove, and that counts as success.
  Json* cur = slot;
  for (std::size_t i = 0; i + 1 < rest.size(); ++i) {
    if (!cur->is_object()) return {};
    auto it = cur->find(rest[i]);
    if (it == cur->end()) return {};
    cur = &*it;
  }
  // The revision moves only when a key was actually erased.
  if (cur->is_object() && cur->erase(rest.back()) > 0) ++revision_;
  return {};
}

// Indents by two spaces, keeps non-ASCII text unescaped and replaces invalid UTF-8 instead of
// throwing.
std::string Preferences::serialize() const {
  return root_.dump(2, ' ', false, Json::error_handler_t::replace);
}

LoadReport Preferences::load(std::string_view text) {
  LoadReport report;
  if (blank(text)) {
    replace(defaultsOf(schema()));
    return report;
  }
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // The non-throwing parse marks bad text as discarded rather than raising.
  Json doc = Json::parse(first, last, nullptr, false);
  if (doc.is_discarded()) {
    report.error = parseErrorText(first, last);
    replace(defaultsOf(schema()));
    return report;
  }
  // Valid JSON that is not an object, such as a list or a number, also resets everything.
  if (!doc.is_object()) {
    report.error = "the preferences are not a JSON object";
    replace(defaultsOf(schema()));
    return report;
  }
  // Readable text is taken value by value; replace keeps the revision when the result equals the
  // current record.
  replace(readGroup(schema(), doc, std::string(), report));
  return report;
}

// Comparing before assigning means reloading identical content leaves revision_ unchanged.
void Preferences::replace(Json next) {
  if (root_ != next) {
    root_ = std::move(next);
    ++revision_;
  }
}

const Json& Preferences::leaf(std::string_view group, std::string_view key) const {
  // Every known leaf is always present and valid, so these lookups cannot miss.
  return root_.find(std::string(group))->find(std::string(key)).value();
}

// These accessors convert with get<T> on leaves whose schema kind fixes their JSON type: integers
// here, booleans below.
int Preferences::historyStates() const {
  return leaf("performance", "historyStates").get<int>();
}

std::int64_t Preferences::memoryUsageMb() const {
  return leaf("performance", "memoryUsageMb").get<std::int64_t>();
}

bool Preferences::allowNonLinearHistory() const {
  return leaf("historyOptions", "allowNonLinearHistory").get<bool>();
}

bool Preferences::makeLayerVisibilityChangesUndoable() const {
  return leaf("historyOptions", "makeLayerVisibilityChangesUndoable").get<bool>();
}

}  // namespace tintwerk::prefs
