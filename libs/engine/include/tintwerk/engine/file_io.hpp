#pragma once
// File services the engine's file commands call. The application installs them (the codecs,
// the native bundle and the PSD reader live below the engine's callers, not inside it);
// without them the commands answer with the texts below.

#include <atomic>
#include <functional>
#include <memory>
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
  // What the writer keeps between saves of this document (the native bundle's compressed tiles,
  // digests and previews), made by the application's file services; opaque to the engine.
  std::shared_ptr<void> saveState = nullptr;
};

// Progress (0..1) and cancel flag of a write that runs as a job.
struct WriteControl {
  std::function<void(float)> progress;
  const std::atomic<bool>* cancel = nullptr;
  // The document's save state (see OpenedFile); absent for exports.
  std::shared_ptr<void> saveState = nullptr;
};

struct FileIo {
  // Decodes an opened file's bytes; `format` forces a reader (file.openAs). Runs on a job
  // worker; reports progress through the status and checks its cancel flag.
  std::function<Expected<OpenedFile>(std::span<const std::uint8_t> bytes, const std::string& fileName,
                                     const std::optional<std::string>& format, JobStatus& status)>
      decode;
  // Writes the document to `path` in the format its extension names (layered formats keep
  // layers, flat ones get the composite); replaces an existing file only once the new one is
  // complete. Returns the warnings of what the format could not keep. Saves run it on a job
  // worker with the job's progress and cancel flag; exports run it directly with neither.
  std::function<Expected<std::vector<std::string>>(const doc::Document& d, const std::string& path,
                                                   const nlohmann::json& options, const WriteControl& control)>
      write;
  // A fresh save state for a document that has none yet; without it saves keep nothing.
  std::function<std::shared_ptr<void>()> newSaveState;
};

inline constexpr const char* kNoImporter = "no importer configured";
inline constexpr const char* kNoWriter = "no document writer configured";

}  // namespace tintwerk::engine
