#pragma once
// File services the engine's file commands call. The application installs them (the codecs,
// the native bundle and the PSD reader live below the engine's callers, not inside it);
// without them the commands answer with the texts below.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tintwerk/base/expected.hpp"
#include "tintwerk/doc/document.hpp"

namespace tintwerk::engine {

struct JobStatus;

struct OpenedFile {
  doc::Document document;
  std::vector<std::string> warnings;
};

struct FileIo {
  // Decodes an opened file's bytes; `format` forces a reader (file.openAs). Runs on a job
  // worker; reports progress through the status and checks its cancel flag.
  std::function<Expected<OpenedFile>(std::span<const std::uint8_t> bytes, const std::string& fileName,
                                     const std::optional<std::string>& format, JobStatus& status)>
      decode;
  // Writes the document to `path` in the format its extension names (layered formats keep
  // layers, flat ones get the composite); replaces an existing file only once the new one is
  // complete. Returns the warnings of what the format could not keep.
  std::function<Expected<std::vector<std::string>>(const doc::Document& d, const std::string& path,
                                                   const nlohmann::json& options)>
      write;
};

inline constexpr const char* kNoImporter = "no importer configured";
inline constexpr const char* kNoWriter = "no document writer configured";

}  // namespace tintwerk::engine
