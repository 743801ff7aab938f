/*
 * Formats command errors, reads parameter names out of a command's parameter description, and
 * keeps the catalogue of command specs. The catalogue is built once by registerAllCommands into
 * specs_; an index of (id, position) pairs, sorted by id, lets find binary-search it. When an id
 * is unknown, suggestions scores every catalogue id and a few former ids by normalised edit
 * distance and offers at most three close ones.
 */
#include "tintwerk/engine/command.hpp"

#include <algorithm>

#include "commands/registry.hpp"
#include "tintwerk/base/strings.hpp"

namespace tintwerk::engine {

// Unavailable and InvalidParams put ": " before their message, but UnknownCommand appends its
// message directly, because that message already begins with "; did you mean".
std::string CommandError::display() const {
  switch (kind) {
    case Kind::UnknownCommand:
      return "unknown command `" + id + "`" + message;
    case Kind::Unavailable:
      return "command `" + id + "` is not available right now: " + message;
    case Kind::InvalidParams:
      return "invalid parameters for `" + id + "`: " + message;
    case Kind::NoDocument:
      return "no active document";
    case Kind::NoSuchLayer:
      return "no such layer " + std::to_string(layer);
    case Kind::NoSuchLayerHint:
      return "no such layer " + std::to_string(layer) + "; " + hint;
    case Kind::Failed:
      return message;
    case Kind::Cancelled:
      return "cancelled";
  }
  return message;
}

// Scans from the first '{' and tracks nesting across braces, brackets and parentheses. At depth 1,
// a quoted string followed directly by ':' is a key. Example: {"radius": number, "mode": "a"|"b"}
// gives radius and mode, while "a" and "b" are skipped. Text with no '{' gives no keys and a
// closed list.
ParamKeys parseParamKeys(std::string_view d) {
  ParamKeys out;
  const std::size_t open = d.find('{');
  if (open == std::string_view::npos) return out;
  int depth = 0;
  std::size_t end = d.size();
  for (std::size_t i = open; i < d.size(); ++i) {
    const char c = d[i];
    if (c == '{' || c == '[' || c == '(') {
      ++depth;
    } else if (c == '}' || c == ']' || c == ')') {
      if (--depth == 0) {
        end = i;
        break;
      }
    } else if (c == '"' && depth == 1) {
      const std::size_t close = d.find('"', i + 1);
      // An unterminated quote stops the scan, so the body then runs to the end of the text.
      if (close == std::string_view::npos) break;
      if (close + 1 < d.size() && d[close + 1] == ':')
        out.keys.emplace_back(d.substr(i + 1, close - i - 1));
      i = close;
    }
  }
  // The body runs from the opening brace up to its matching close, or to the end when there is no
  // match. A "..." or the ellipsis character anywhere in it marks the list as open, which turns
  // off the unknown-key check.
  std::string_view body = d.substr(open, end - open);
  if (body.find("...") != std::string_view::npos || body.find("\xE2\x80\xA6") != std::string_view::npos)
    out.open = true;
  return out;
}

Catalogue::Catalogue() {
  registerAllCommands(specs_);
  index_.reserve(specs_.size());
  for (std::size_t i = 0; i < specs_.size(); ++i) index_.emplace_back(specs_[i].id, i);
  std::sort(index_.begin(), index_.end());
}

const Catalogue& Catalogue::instance() {
  // A function-local static, so it is built on first use and that initialisation runs only once
  // even across threads.
  static const Catalogue c;
  return c;
}

const CommandSpec* Catalogue::find(std::string_view id) const {
  auto it = std::lower_bound(index_.begin(), index_.end(), id,
                             [](const auto& e, std::string_view k) { return e.first < k; });
  if (it == index_.end() || it->first != id) return nullptr;
  return &specs_[it->second];
}

std::vector<std::string> Catalogue::suggestions(std::string_view unknown) const {
  struct Candidate {
    double score;
    std::string id;
  };
  std::vector<Candidate> cands;
  auto score = [&](std::string_view candidate) {
    // Normalised edit distance; a shared last segment counts as a strong hint.
    const double dist = static_cast<double>(editDistance(unknown, candidate));
    const double len = static_cast<double>(std::max(unknown.size(), candidate.size()));
    // The distance is divided by the longer length, so 0 means equal and 1 means nothing in
    // common. A shared last segment lowers the score by 0.25; for example, a ratio of 0.7 becomes
    // 0.45 and passes the 0.6 cut below.
    double s = dist / std::max(1.0, len);
    auto lastSeg = [](std::string_view v) {
      auto p = v.rfind('.');
      return p == std::string_view::npos ? v : v.substr(p + 1);
    };
    if (lastSeg(unknown) == lastSeg(candidate)) s -= 0.25;
    return s;
  };
  for (const auto& spec : specs_) cands.push_back({score(spec.id), spec.id});
  // Former ids: an exact match answers with the current id alone. Otherwise the current id, when
  // the catalogue has it, is scored as its former name plus 0.01.
  static const std::pair<const char*, const char*> kFormer[] = {
      {"engine.commands", "command.list"},
      {"document.undo", "edit.undo"},
      {"document.redo", "edit.redo"}};
  for (const auto& [former, now] : kFormer) {
    if (unknown == former) return {now};
    if (find(now)) cands.push_back({score(former) + 0.01, now});
  }
  // The sort is stable, so ids with equal scores keep catalogue order.
  std::stable_sort(cands.begin(), cands.end(),
                   [](const Candidate& a, const Candidate& b) { return a.score < b.score; });
  std::vector<std::string> out;
  for (const auto& c : cands) {
    // Scores above 0.6 end the list. An id seen twice (scored directly and through a former name)
    // is kept once, and at most three are returned.
    if (c.score > 0.6) break;
    if (std::find(out.begin(), out.end(), c.id) == out.end()) out.push_back(c.id);
    if (out.size() == 3) break;
  }
  return out;
}

}  // namespace tintwerk::engine
