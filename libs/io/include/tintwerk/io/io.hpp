#pragma once
// Import and save dispatch: bytes of any supported file into a Document (native bundle, PSD,
// single images), and a Document back into a file (native bundle or a flat image).

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tintwerk/base/expected.hpp"
#include "tintwerk/doc/document.hpp"
#include "tintwerk/psd/writer.hpp"

namespace tintwerk::format {
class SaveContext;
}

namespace tintwerk::io {

// Compressed blobs a document's save context keeps natively (the browser keeps less).
inline constexpr std::size_t kSaveCacheBudget = std::size_t(512) << 20;

struct Opened {
  doc::Document document;
  std::vector<std::string> warnings;
  // For a native bundle: a save context filled from the file (digests, compressed blobs and
  // previews), so saving the unchanged document again reuses them.
  std::shared_ptr<format::SaveContext> saveContext = nullptr;
};

// A fresh save context for a document's saves (type-erased for the engine), keeping at most
// `cacheBudget` bytes of compressed blobs between saves.
std::shared_ptr<void> newSaveState(std::size_t cacheBudget = kSaveCacheBudget);

// Progress 0..1; the cancel flag is checked between stages.
struct OpenControl {
  std::function<void(float)> progress;
  const std::atomic<bool>* cancel = nullptr;
  // Memory the save context of an opened bundle may fill with its compressed blobs.
  std::size_t saveCacheBudget = kSaveCacheBudget;
};

// Opens a file's bytes by content (the import dispatch order); `format` forces a codec
// ("png", "jpg", ...).
Expected<Opened> openBytes(std::span<const std::uint8_t> bytes, const std::string& fileName,
                           const std::optional<std::string>& format = std::nullopt,
                           const OpenControl& control = {});


// Writes `d` to `path` by its extension: "inkl" as the native bundle (reusing compressed blobs
// from `ctx` when given), codec formats as the flattened composite. Options: "format" (forces
// the codec), "quality", "lossless", "transparency" (false flattens onto white),
// "targetWidth"/"targetHeight" (resized), "metadata" ("none", "exif", "all"), "tgaBits",
// "ddsCompression" ("none", "bc1", "bc2", "bc3").
// The file is written next to the target and renamed over it once complete. The control's
// progress goes from 0 to 1; a set cancel flag ends the save with "cancelled" and writes nothing.
struct WriteControl {
  std::function<void(float)> progress;
  const std::atomic<bool>* cancel = nullptr;
};
// The document as PSD (or PSB) bytes with the writer's warnings; nothing is written to disk.
Expected<psd::WriteResult> encodePsd(const doc::Document& d, bool psb, const WriteControl& control = {});

Expected<std::vector<std::string>> writeFile(const doc::Document& d, const std::string& path,
                                             const nlohmann::json& options = nlohmann::json::object(),
                                             format::SaveContext* ctx = nullptr,
                                             const WriteControl& control = {});

// Writes bytes to `path` through a temporary file beside it (flushed, then renamed).
Status writeAtomically(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace tintwerk::io
