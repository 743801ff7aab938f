/*
 * Reads whole files into memory and replaces files atomically. readFile opens without blocking and
 * refuses anything that is not a regular file or is over a size cap. It maps files of at least
 * kMapThreshold bytes read-only and records each mapping in a process-wide set, so
 * releaseMappedPages only advises pages inside a known mapping; smaller files are read into an
 * owned buffer. ReplaceFile::begin resolves a link at the path and clears stale temporaries of the
 * target. It then creates, locks and copies the mode onto a new randomly named temporary beside
 * the target. write appends to it, commit syncs it and renames it over the target, and an
 * uncommitted ReplaceFile removes its temporary when destroyed.
 */
#include "tintwerk/base/file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <set>

namespace tintwerk::files {

namespace {

// Turns an errno value into its system text, e.g. ENOENT gives "No such file or directory", which
// the error strings below end with.
std::string reason(int err) { return std::strerror(err); }

// Live mappings made by readFile, so that releaseMappedPages touches nothing else.
struct Mappings {
  std::mutex m;
  // Ordered by start, then length, which the upper_bound lookup in releaseMappedPages relies on.
  std::set<std::pair<std::uintptr_t, std::size_t>> live;  // (start, length)
  static Mappings& get() {
    static Mappings* p = new Mappings();  // never destroyed: mappings may outlive statics
    return *p;
  }
};
// Its only caller is the mapping branch of readFile, which is compiled out under Emscripten.
[[maybe_unused]] void registerMapping(const void* p, std::size_t n) {
  auto& ms = Mappings::get();
  std::lock_guard<std::mutex> lock(ms.m);
  ms.live.emplace(reinterpret_cast<std::uintptr_t>(p), n);
}
// Erases only the exact (start, length) pair. Callers run it before munmap, so the range is never
// listed after it stops being mapped.
void unregisterMapping(const void* p, std::size_t n) {
  auto& ms = Mappings::get();
  std::lock_guard<std::mutex> lock(ms.m);
  ms.live.erase({reinterpret_cast<std::uintptr_t>(p), n});
}

std::string cantRead(const std::string& path, int err) { return "can't read " + path + ": " + reason(err); }
std::string cantSave(const std::string& path, int err) { return "can't save " + path + ": " + reason(err); }

// A directory gets its own wording; pipes, devices and sockets all get the generic one.
std::string kindRefusal(const std::string& path, mode_t mode) {
  if (S_ISDIR(mode)) return path + " is a directory, not a file";
  return path + " is not a regular file";
}

// "x/y/z" gives "x/y", "/a" gives "/", and "a.txt" gives ".".
std::string dirOf(const std::string& p) {
  const auto slash = p.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

// "x/y/z" gives "z"; a name without a slash comes back whole.
std::string baseOf(const std::string& p) {
  const auto slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Names of our temporary files: "." + target name + "." + 12 hex digits + ".tw-save".
constexpr const char* kTempSuffix = ".tw-save";
// Count of lowercase hex digits between the target name and the suffix.
constexpr std::size_t kTempRandom = 12;

// Matches only the exact shape. For base "doc.inkl" the head ".doc.inkl." is 10 characters, so a
// match is 10 + 12 + 8 = 30 long. Uppercase hex or another document's name fails.
bool isTempFor(const std::string& entry, const std::string& base) {
  const std::string head = "." + base + ".";
  const std::size_t suffix = std::strlen(kTempSuffix);
  if (entry.size() != head.size() + kTempRandom + suffix) return false;
  if (entry.compare(0, head.size(), head) != 0) return false;
  if (entry.compare(entry.size() - suffix, suffix, kTempSuffix) != 0) return false;
  for (std::size_t i = head.size(); i < head.size() + kTempRandom; ++i) {
    const char c = entry[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Removes temporary files of `base` whose writer is gone: a live save holds a lock on its file.
// Also the fixed names earlier versions used.
void removeStaleTemps(const std::string& dir, const std::string& base) {
  // lstat does not follow a link, so a link at a legacy name is removed itself; directories are
  // left alone.
  for (const char* legacy : {".tmp-save", ".tmp-tintwerk"}) {
    const std::string p = dir + "/" + base + legacy;
    struct stat st;
    if (::lstat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(p.c_str());
  }
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (!isTempFor(name, base)) continue;
    const std::string p = dir + "/" + name;
    // O_NOFOLLOW makes a link fail with ELOOP instead of being opened, and O_NONBLOCK keeps a fifo
    // from stalling. Any other open error just skips the entry.
    const int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ELOOP) ::unlink(p.c_str());  // a link planted under our name
      continue;
    }
#ifndef __EMSCRIPTEN__
    // The non-blocking lock succeeds only when no live save holds the file's lock, so only
    // abandoned temporaries are unlinked; close then drops the lock.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(p.c_str());
#else
    ::unlink(p.c_str());
#endif
    ::close(fd);
  }
  ::closedir(d);
}

// Each digit is the low four bits of one 64-bit draw. The generator is seeded once per thread from
// random_device mixed with the process id.
std::string randomHex(std::size_t n) {
  static thread_local std::mt19937_64 rng{std::random_device{}() ^
                                          (std::uint64_t(::getpid()) << 32)};
  static const char* kHex = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(kHex[rng() & 15]);
  return s;
}

}  // namespace

// stat follows links, so a link to a regular file passes. Error texts match readFile's for the
// same path.
Status checkRegularFile(const std::string& path) {
  if (hasNul(path)) return unexpected(std::string("the path contains a NUL character"));
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return unexpected(cantRead(path, errno));
  if (!S_ISREG(st.st_mode)) return unexpected(kindRefusal(path, st.st_mode));
  return {};
}

// Acts only on a range lying wholly inside one mapping made by readFile; anything else is ignored.
void releaseMappedPages(std::span<const std::uint8_t> range) {
#ifndef __EMSCRIPTEN__
  if (range.empty()) return;
  const auto lo = reinterpret_cast<std::uintptr_t>(range.data());
  const std::uintptr_t hi = lo + range.size();
  auto& ms = Mappings::get();
  std::lock_guard<std::mutex> lock(ms.m);
  // upper_bound finds the first mapping starting after lo; stepping back gives the one with the
  // greatest start at or below lo.
  auto it = ms.live.upper_bound({lo, SIZE_MAX});
  if (it == ms.live.begin()) return;
  --it;
  if (lo < it->first || hi > it->first + it->second) return;
  // Whole pages inside the range only: its neighbours may still be wanted.
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  // Rounds inward: with 4096-byte pages, lo 0x1100 and hi 0x3100 give a = 0x2000 and b = 0x3000,
  // so one page is dropped. A range within one page drops nothing.
  const std::uintptr_t a = (lo + page - 1) & ~(page - 1), b = hi & ~(page - 1);
  if (b > a) ::madvise(reinterpret_cast<void*>(a), b - a, MADV_DONTNEED);
#else
  (void)range;
#endif
}

// The source is left without a mapping, so its destructor unmaps nothing.
FileBytes::FileBytes(FileBytes&& o) noexcept
    : owned_(std::move(o.owned_)), map_(o.map_), mapLen_(o.mapLen_) {
  o.map_ = nullptr;
  o.mapLen_ = 0;
}

// Releases this object's own mapping before taking the other's, so it is never leaked.
FileBytes& FileBytes::operator=(FileBytes&& o) noexcept {
  if (this != &o) {
    if (map_) {
      unregisterMapping(map_, mapLen_);
      ::munmap(map_, mapLen_);
    }
    owned_ = std::move(o.owned_);
    map_ = o.map_;
    mapLen_ = o.mapLen_;
    o.map_ = nullptr;
    o.mapLen_ = 0;
  }
  return *this;
}

FileBytes::~FileBytes() {
  if (map_) {
    unregisterMapping(map_, mapLen_);
    ::munmap(map_, mapLen_);
  }
}

// Returns the bytes either mapped or copied. An empty file gives an empty owned buffer.
Expected<FileBytes> readFile(const std::string& path, std::uint64_t maxBytes) {
  if (hasNul(path)) return unexpected(std::string("the path contains a NUL character"));
  // Non-blocking, so that a named pipe is refused below instead of waiting for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return unexpected(cantRead(path, errno));
  // Closes the descriptor on every return. A mapping made from it stays valid after the close.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) return unexpected(cantRead(path, errno));
  if (!S_ISREG(st.st_mode)) return unexpected(kindRefusal(path, st.st_mode));
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  if (size > maxBytes) return unexpected(path + " is larger than " + std::to_string(maxBytes) + " bytes");
  // Reached only where size_t is narrower than the file size, e.g. on 32-bit builds.
  if (size > std::uint64_t(SIZE_MAX)) return unexpected(cantRead(path, EFBIG));
  FileBytes out;
#ifndef __EMSCRIPTEN__
  if (size >= kMapThreshold) {
    void* m = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (m == MAP_FAILED) return unexpected(cantRead(path, errno));
    out.map_ = m;
    out.mapLen_ = static_cast<std::size_t>(size);
    registerMapping(m, out.mapLen_);
    return out;
  }
#endif
  // pread at explicit offsets ignores the file position. Short reads loop, and EINTR retries. If
  // the file grows meanwhile, only the size seen by fstat is read.
  out.owned_.resize(static_cast<std::size_t>(size));
  std::size_t got = 0;
  while (got < out.owned_.size()) {
    const ssize_t n = ::pread(fd, out.owned_.data() + got, out.owned_.size() - got, static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(cantRead(path, errno));
    }
    if (n == 0) break;  // the file shrank while being read
    got += static_cast<std::size_t>(n);
  }
  // Trims to what was actually read when the file shrank.
  out.owned_.resize(got);
  return out;
}

// --- replacing files -------------------------------------------------------------------------

ReplaceFile::~ReplaceFile() {
  // commit sets fd_ to -1 and done_ after a successful rename, so a committed save removes nothing
  // here.
  if (fd_ >= 0) ::close(fd_);
  if (!done_ && !temp_.empty()) ::unlink(temp_.c_str());
}

// path_ is kept for messages; target_ is the file actually replaced.
Expected<std::unique_ptr<ReplaceFile>> ReplaceFile::begin(const std::string& path) {
  if (hasNul(path)) return unexpected(std::string("the path contains a NUL character"));
  if (path.empty() || path.back() == '/') return unexpected(path + " is a directory");
  auto r = std::unique_ptr<ReplaceFile>(new ReplaceFile());
  r->path_ = path;
  r->target_ = path;
  struct stat lst;
  // Only a link at the path itself is resolved. If realpath fails, target_ stays the path and the
  // rename replaces the link.
  if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    // Saving through a link writes the file it names; the link stays.
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf)) r->target_ = buf;
  }
  struct stat st;
  // A missing target is allowed; the new file then gets 0666 less the umask.
  const bool exists = ::stat(r->target_.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return unexpected(path + " is a directory");
  if (exists && !S_ISREG(st.st_mode)) return unexpected("can't save " + path + ": it is not a regular file");
  r->dir_ = dirOf(r->target_);
  const std::string base = baseOf(r->target_);
  removeStaleTemps(r->dir_, base);
  // Up to 16 random names. A collision retries; any other error, or 16 collisions, fails the save.
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string temp = r->dir_ + "/." + base + "." + randomHex(kTempRandom) + kTempSuffix;
    // O_EXCL with O_NOFOLLOW never opens an existing file or a link planted at the name.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return unexpected(cantSave(path, errno));
    }
    r->fd_ = fd;
    r->temp_ = temp;
    break;
  }
  if (r->fd_ < 0) return unexpected(cantSave(path, EEXIST));
#ifndef __EMSCRIPTEN__
  // Held until the save ends, so that another save does not take this file for a stale one.
  (void)::flock(r->fd_, LOCK_EX | LOCK_NB);
#endif
  if (exists) {
    // The replacement keeps the mode (and, where allowed, the owner) of the file it replaces.
    if (::fchmod(r->fd_, st.st_mode & 07777) != 0) return unexpected(cantSave(path, errno));
    if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) (void)::fchown(r->fd_, st.st_uid, st.st_gid);
  }
  return r;
}

Status ReplaceFile::write(std::span<const std::uint8_t> bytes) {
  // Refuses after commit or on an object without an open temporary.
  if (fd_ < 0 || done_) return unexpected(cantSave(path_, EBADF));
  std::size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(cantSave(path_, errno));
    }
    off += static_cast<std::size_t>(n);
  }
  return {};
}

// fsync comes before rename, so the target name never points at unflushed data. fd_ is cleared
// before close so the destructor won't close it twice. done_ is set only after the rename
// succeeds, so a failed rename leaves the temporary for the destructor to unlink.
Status ReplaceFile::commit() {
  if (fd_ < 0 || done_) return unexpected(cantSave(path_, EBADF));
  if (::fsync(fd_) != 0) return unexpected(cantSave(path_, errno));
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return unexpected(cantSave(path_, errno));
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return unexpected(cantSave(path_, errno));
  done_ = true;
  // The rename itself reaches the disk only with the directory.
  const int dfd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A directory that can't be opened or synced does not fail a save whose rename already
  // succeeded.
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

// On any failure, f's destructor removes the temporary and the target stays as it was.
Status replaceFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  auto f = ReplaceFile::begin(path);
  if (!f) return unexpected(std::move(f).error());
  if (auto w = (*f)->write(bytes); !w) return w;
  return (*f)->commit();
}

}  // namespace tintwerk::files
