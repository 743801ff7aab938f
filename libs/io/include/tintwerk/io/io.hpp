#pragma once
// Import and save dispatch: bytes of any supported file into a Document (native bundle, PSD,
// single images), and a Document back into a file (native bundle or a flat image).

#include <atomic>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tintwerk/base/expected.hpp"
#include "tintwerk/doc/document.hpp"

namespace tintwerk::format {
class SaveContext;
}

namespace tintwerk::io {

struct Opened {
  doc::Document document;
  std::vector<std::string> warnings;
};

// Progress 0..1; the cancel flag is checked between stages.
struct OpenControl {
  std::function<void(float)> progress;
  const std::atomic<bool>* cancel = nullptr;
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
Expected<std::vector<std::string>> writeFile(const doc::Document& d, const std::string& path,
                                             const nlohmann::json& options = nlohmann::json::object(),
                                             format::SaveContext* ctx = nullptr,
                                             const WriteControl& control = {});

// Writes bytes to `path` through a temporary file beside it (flushed, then renamed).
Status writeAtomically(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace tintwerk::io
