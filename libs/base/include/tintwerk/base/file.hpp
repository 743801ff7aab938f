#pragma once
// Files named by users and scripts. Reading accepts regular files only and maps large ones
// instead of copying them; writing goes through a temporary file in the target's directory that
// replaces the target only once it is complete and on disk. Every failure names the path the
// caller gave and the system's reason.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tintwerk/base/expected.hpp"

namespace tintwerk::files {

// A path holding a NUL character would be cut short by the system.
inline bool hasNul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

// Why `path` can't be read as a file, or nothing: it must exist and be a regular file (links
// are followed, as opening does). Texts: "{path} is a directory, not a file", "{path} is not a
// regular file", "can't read {path}: {reason}".
Status checkRegularFile(const std::string& path);

// The bytes of a file: read into memory when small, mapped read-only when large, so a reader
// touches only the pages it looks at.
class FileBytes {
 public:
  FileBytes() = default;
  FileBytes(FileBytes&& o) noexcept;
  FileBytes& operator=(FileBytes&& o) noexcept;
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  ~FileBytes();

  std::span<const std::uint8_t> bytes() const {
    return map_ ? std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(map_), mapLen_)
                : std::span<const std::uint8_t>(owned_);
  }
  std::size_t size() const { return bytes().size(); }
  bool mapped() const { return map_ != nullptr; }

 private:
  friend Expected<FileBytes> readFile(const std::string& path, std::uint64_t maxBytes);
  std::vector<std::uint8_t> owned_;
  void* map_ = nullptr;
  std::size_t mapLen_ = 0;
};

// Lets the system drop the pages of `range` when it lies in a file that readFile mapped and the
// caller has finished reading it: they stop counting towards the process's memory and read the
// same if touched again. Anything else is left alone.
void releaseMappedPages(std::span<const std::uint8_t> range);

inline constexpr std::uint64_t kNoSizeLimit = ~std::uint64_t(0);
// Files at least this large are mapped rather than read.
inline constexpr std::uint64_t kMapThreshold = std::uint64_t(32) << 20;

// Reads a regular file (see checkRegularFile); a file larger than `maxBytes` is refused with
// "{path} is larger than {n} bytes".
Expected<FileBytes> readFile(const std::string& path, std::uint64_t maxBytes = kNoSizeLimit);

// Replaces `path` with new content written in pieces. The temporary file is created beside the
// target with an unpredictable name, exclusively and without following links, keeps the mode of
// the file it replaces, is flushed to disk and renamed over the target, and the directory is
// flushed after the rename. Temporary files that an earlier, interrupted save left are removed.
// A link at `path` itself is kept: the file it points to is replaced. Destroying the object
// before commit() removes the temporary file and leaves the target untouched.
class ReplaceFile {
 public:
  ReplaceFile() = default;
  ReplaceFile(const ReplaceFile&) = delete;
  ReplaceFile& operator=(const ReplaceFile&) = delete;
  ~ReplaceFile();

  // Starts the replacement; errors: "the path contains a NUL character", "{path} is a
  // directory", "can't save {path}: {reason}".
  static Expected<std::unique_ptr<ReplaceFile>> begin(const std::string& path);
  Status write(std::span<const std::uint8_t> bytes);
  Status commit();
  // The temporary file's path (for tests).
  const std::string& tempPath() const { return temp_; }

 private:
  std::string path_;    // as the caller gave it
  std::string target_;  // the file that is replaced (links at `path_` resolved)
  std::string dir_;
  std::string temp_;
  int fd_ = -1;
  bool done_ = false;
};

// Writes `bytes` to `path` through ReplaceFile.
Status replaceFile(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace tintwerk::files
