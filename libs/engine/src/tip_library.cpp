/*
 * Keeps a process-wide cache of brush tips keyed by content id, backed by a TipStorage of read,
 * write and list callbacks. One Library holds the storage and the map behind a single mutex. Each
 * public function takes that lock, and load fills the map lazily from storage, checking that the
 * decoded content matches the requested id. addTip encodes, writes and caches, and setTipStorage
 * swaps the storage and empties the cache. directoryTipStorage implements the callbacks on a
 * directory, which userDataDirectory chooses from the environment.
 */
#include "tintwerk/engine/tip_library.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

namespace tintwerk::engine {
namespace {

namespace fs = std::filesystem;

// The decoded tip plus its sampled form. The sampled form is built once and shared, so callers
// keep it after the cache is cleared.
struct Entry {
  paint::StoredTip tip;
  std::shared_ptr<const paint::SampledTip> sampled;
};

TipStorage defaultStorage();

struct Library {
  Library() : storage(defaultStorage()) {}
  std::mutex m;
  TipStorage storage;
  // Entry pointers returned by load point into this map. They stay valid across later inserts
  // until setTipStorage clears it.
  std::map<std::string, Entry> tips;
};

Library& library() {
  // Native builds keep tips with the user's data unless the application installs another
  // storage; the browser build has no such directory and waits for its preset store.
  static Library l;
  return l;
}

std::string missing(const std::string& id) {
  return std::string("the brush tip `") + id + "` is not in the tip library";
}

// Caller holds the lock.
Expected<Entry*> load(Library& l, const std::string& id) {
  // The id is validated before tipFileName ever sees it. Every storage failure reads as "missing";
  // only a decode error names the file.
  if (!paint::validTipId(id)) return unexpected(missing(id));
  if (auto it = l.tips.find(id); it != l.tips.end()) return &it->second;
  if (!l.storage.read) return unexpected(missing(id));
  auto bytes = l.storage.read(paint::tipFileName(id));
  if (!bytes.ok()) return unexpected(missing(id));
  auto tip = paint::decodeTip(*bytes);
  if (!tip.ok()) return unexpected(paint::tipFileName(id) + ": " + tip.error());
  // A file whose pixels don't match its name is someone else's tip.
  if (paint::tipContentId(*tip) != id) return unexpected(missing(id));
  Entry e;
  e.sampled = std::make_shared<const paint::SampledTip>(paint::sampledFrom(*tip));
  e.tip = std::move(*tip);
  // The find above failed under the same lock, so this always inserts.
  return &l.tips.emplace(id, std::move(e)).first->second;
}

TipStorage defaultStorage() {
#ifdef __EMSCRIPTEN__
  return {};
#else
  // With neither variable set, the storage has no callbacks. load then reports every uncached id
  // as missing, and addTip only caches.
  const std::string dir = userDataDirectory();
  return dir.empty() ? TipStorage{} : directoryTipStorage(dir);
#endif
}

}  // namespace

void setTipStorage(TipStorage storage) {
  Library& l = library();
  std::lock_guard lock(l.m);
  l.storage = std::move(storage);
  // Drops entries from the previous storage; sampled tips already handed out survive through their
  // shared_ptr.
  l.tips.clear();
}

TipStorage directoryTipStorage(std::string dir) {
  TipStorage s;
  s.read = [dir](const std::string& name) -> Expected<std::string> {
    const fs::path path = fs::path(dir) / name;
    std::error_code ec;
    // The store's own bound for one tip; a larger file is not read at all.
    const auto size = fs::file_size(path, ec);
    if (ec) return unexpected("can't read " + name);
    if (size > 64u * 1024u * 1024u) return unexpected(name + ": the file is too large for a brush tip");
    std::ifstream f(path, std::ios::binary);
    if (!f) return unexpected("can't read " + name);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    return bytes;
  };
  s.write = [dir](const std::string& name, const std::string& bytes) -> Status {
    const fs::path path = fs::path(dir) / name;
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return unexpected("can't create " + path.parent_path().string() + ": " + ec.message());
    // Writes to name.tmp and renames. A failed write therefore leaves the file under the final
    // name untouched rather than truncated.
    const fs::path tmp = path.string() + ".tmp";
    {
      std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
      if (!f) return unexpected("can't write " + tmp.string());
      f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      // Checked inside the block; the stream closes at the brace, before the rename.
      if (!f.flush()) return unexpected("can't write " + tmp.string());
    }
    fs::rename(tmp, path, ec);
    if (ec) return unexpected("can't write " + path.string() + ": " + ec.message());
    return {};
  };
  s.list = [dir]() {
    std::vector<std::string> out;
    std::error_code ec;
    // A missing `tips` directory sets ec and yields an empty list. Names come back as "tips/…"
    // relative to dir, the same form read takes.
    for (fs::directory_iterator it(fs::path(dir) / "tips", ec), end; !ec && it != end; it.increment(ec)) {
      const std::string n = it->path().filename().string();
      if (n.size() > 6 && n.compare(n.size() - 6, 6, ".iktip") == 0) out.push_back("tips/" + n);
    }
    return out;
  };
  return s;
}

std::string userDataDirectory() {
  // XDG_DATA_HOME wins over HOME; empty values count as unset.
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) return std::string(x) + "/korvel-tintwerk";
  if (const char* h = std::getenv("HOME"); h && *h) return std::string(h) + "/.local/share/korvel-tintwerk";
  return {};
}

Expected<std::string> addTip(const paint::StoredTip& tip, std::string* storageError) {
  auto bytes = paint::encodeTip(tip);
  if (!bytes.ok()) return unexpected(bytes.error());
  const std::string id = paint::tipContentId(tip);
  Library& l = library();
  std::lock_guard lock(l.m);
  if (l.storage.write) {
    auto st = l.storage.write(paint::tipFileName(id), *bytes);
    // A write failure doesn't fail addTip. The tip is still cached for this process, and the
    // message goes to storageError when given.
    if (!st.ok() && storageError) *storageError = st.error();
  }
  Entry e;
  e.tip = tip;
  e.sampled = std::make_shared<const paint::SampledTip>(paint::sampledFrom(tip));
  // Replaces any entry already cached under the same id.
  l.tips[id] = std::move(e);
  return id;
}

Expected<paint::StoredTip> storedTip(const std::string& id) {
  Library& l = library();
  std::lock_guard lock(l.m);
  auto e = load(l, id);
  if (!e.ok()) return unexpected(e.error());
  // Returns a copy, so callers can't alter the cached tip.
  return (*e)->tip;
}

Expected<std::shared_ptr<const paint::SampledTip>> sampledTip(const std::string& id) {
  Library& l = library();
  std::lock_guard lock(l.m);
  auto e = load(l, id);
  if (!e.ok()) return unexpected(e.error());
  return (*e)->sampled;
}

std::vector<std::string> tipIds() {
  Library& l = library();
  std::lock_guard lock(l.m);
  std::vector<std::string> out;
  for (const auto& kv : l.tips) out.push_back(kv.first);
  if (l.storage.list)
    for (const std::string& n : l.storage.list()) {
      // 27 is "tips/" (5) plus a 16-character id plus ".iktip" (6); other names are skipped.
      if (n.size() != 5 + 16 + 6) continue;
      const std::string id = n.substr(5, 16);
      if (paint::validTipId(id)) out.push_back(id);
    }
  // Cached and stored ids overlap, so sorting then unique gives each id once.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace tintwerk::engine
