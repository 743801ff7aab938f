/*
 * Tests reading and replacing files in a fresh temporary directory. They cover refusals with their
 * exact messages, mapped versus owned reads, links planted at temporary names, mode and link
 * preservation, stale-temporary cleanup, and unfinished saves.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tintwerk/base/file.hpp"

using namespace tintwerk;
namespace fs = std::filesystem;

namespace {

// Each test gets its own directory under /tmp, created by mkdtemp and removed afterwards.
class Files : public ::testing::Test {
 protected:
  fs::path dir;
  void SetUp() override {
    char tmpl[] = "/tmp/tw-files-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string p(const char* name) const { return (dir / name).string(); }
  static void put(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
  }
  static std::string get(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  static std::span<const std::uint8_t> bytesOf(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
  }
};

// Both functions must give the same message. The NUL path is built with an explicit length of 7 so
// the string keeps the NUL.
TEST_F(Files, ReadRefusesWhatIsNotARegularFileWithThePathAndReason) {
  const std::string missing = p("missing.png");
  struct Case {
    std::string path, error;
  } cases[] = {
      {dir.string(), dir.string() + " is a directory, not a file"},
      {missing, "can't read " + missing + ": No such file or directory"},
      {std::string("a\0b.png", 7), "the path contains a NUL character"},
  };
  for (const auto& c : cases) {
    auto r = files::readFile(c.path);
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error(), c.error);
    auto k = files::checkRegularFile(c.path);
    ASSERT_FALSE(k.ok());
    EXPECT_EQ(k.error(), c.error);
  }
}

#ifndef __EMSCRIPTEN__
// The fifo has no writer, so only the non-blocking open lets readFile return at all.
TEST_F(Files, ReadRefusesAPipeAndADeviceWithoutWaiting) {
  const std::string fifo = p("pipe.psd");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto r = files::readFile(fifo);  // a blocking open would wait for a writer forever
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), fifo + " is not a regular file");
  auto z = files::readFile("/dev/zero");
  ASSERT_FALSE(z.ok());
  EXPECT_EQ(z.error(), "/dev/zero is not a regular file");
}

// ftruncate makes the file four times the threshold, all hole after the first four bytes, so the
// last byte reads as zero. The cap of 1000 is checked before any mapping.
TEST_F(Files, LargeFilesAreMappedAndOnlyWhatIsReadIsTouched) {
  // A sparse file far above the map threshold: mapping it costs no memory until read.
  const std::string big = p("big.psd");
  {
    const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "8BPS", 4, 0), 4);
    ASSERT_EQ(::ftruncate(fd, off_t(files::kMapThreshold) * 4), 0);
    ::close(fd);
  }
  auto r = files::readFile(big);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->mapped());
  ASSERT_EQ(r->size(), files::kMapThreshold * 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r->bytes().data()), 4), "8BPS");
  EXPECT_EQ(r->bytes()[r->size() - 1], 0);
  auto capped = files::readFile(big, 1000);
  ASSERT_FALSE(capped.ok());
  EXPECT_EQ(capped.error(), big + " is larger than 1000 bytes");
}
#endif

// Five bytes sit below the threshold, so they land in the owned buffer.
TEST_F(Files, SmallFilesAreReadWhole) {
  put(p("a.txt"), "hello");
  auto r = files::readFile(p("a.txt"));
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->mapped());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r->bytes().data()), r->size()), "hello");
}

// The two legacy links are removed by the lstat branch, and the patterned one by the ELOOP branch.
// The new temporary is opened with O_EXCL and O_NOFOLLOW, so the victim is never written.
TEST_F(Files, ReplaceNeverFollowsALinkPlantedUnderATemporaryName) {
  const std::string victim = p("victim.txt"), target = p("x.inkl");
  put(victim, "precious");
  // The fixed names of earlier versions and one in the current pattern, all pointing at the victim.
  for (const std::string& link : {target + ".tmp-save", target + ".tmp-tintwerk",
                                 p(".x.inkl.0123456789ab.tw-save")})
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
  ASSERT_TRUE(files::replaceFile(target, bytesOf("new bundle")).ok());
  EXPECT_EQ(get(victim), "precious");
  EXPECT_EQ(get(target), "new bundle");
  struct stat st;
  ASSERT_EQ(::lstat(target.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // Nothing of the save or the planted links is left beside the target.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"victim.txt", "x.inkl"}));
}

// Checks that mode 0600 survives the replacement and that a link at the chosen path stays a link.
TEST_F(Files, ReplaceKeepsTheModeOfTheReplacedFileAndALinkAtThePath) {
  const std::string target = p("private.inkl");
  put(target, "old");
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  ASSERT_TRUE(files::replaceFile(target, bytesOf("new")).ok());
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(get(target), "new");

  // A link at the path the user chose stays a link; the file it names gets the content.
  const std::string link = p("shortcut.inkl");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  ASSERT_TRUE(files::replaceFile(link, bytesOf("through the link")).ok());
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(get(target), "through the link");
}

// The "aaaa" file is unlocked and goes. The "bbbb" file is locked through this test's descriptor,
// so the non-blocking flock fails and it stays. The other document's name fails isTempFor.
TEST_F(Files, StaleTemporaryFilesGoButALiveSaveKeepsItsOwn) {
  const std::string target = p("doc.inkl");
  put(p(".doc.inkl.aaaaaaaaaaaa.tw-save"), "left by a killed save");
  put(p("doc.inkl.tmp-save"), "left by an older version");
  const std::string live = p(".doc.inkl.bbbbbbbbbbbb.tw-save");
  put(live, "being written");
  const int fd = ::open(live.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
#ifndef __EMSCRIPTEN__
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
#endif
  put(p(".other.inkl.cccccccccccc.tw-save"), "another document's save");
  ASSERT_TRUE(files::replaceFile(target, bytesOf("saved")).ok());
  EXPECT_FALSE(fs::exists(p(".doc.inkl.aaaaaaaaaaaa.tw-save")));
  EXPECT_FALSE(fs::exists(p("doc.inkl.tmp-save")));
#ifndef __EMSCRIPTEN__
  EXPECT_TRUE(fs::exists(live));
#endif
  EXPECT_TRUE(fs::exists(p(".other.inkl.cccccccccccc.tw-save")));
  ::close(fd);
}

// Leaving the scope without commit runs the destructor, which unlinks the temporary.
TEST_F(Files, AnUnfinishedReplaceLeavesTheTargetAndNoTemporaryFile) {
  const std::string target = p("keep.inkl");
  put(target, "old");
  std::string temp;
  {
    auto f = files::ReplaceFile::begin(target);
    ASSERT_TRUE(f.ok()) << f.error();
    temp = (*f)->tempPath();
    ASSERT_TRUE((*f)->write(bytesOf("half")).ok());
    EXPECT_TRUE(fs::exists(temp));
  }
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_EQ(get(target), "old");
}

// A missing folder fails when opening the temporary. A directory path and a path holding a NUL
// (length 16 keeps it) are refused early.
TEST_F(Files, ReplaceErrorsNameTheRequestedPathAndTheReason) {
  const std::string noDir = p("no-such-folder/new.inkl");
  auto a = files::replaceFile(noDir, bytesOf("x"));
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error(), "can't save " + noDir + ": No such file or directory");
  auto b = files::replaceFile(dir.string(), bytesOf("x"));
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error(), dir.string() + " is a directory");
  auto c = files::replaceFile(std::string("victim.psd\0.inkl", 16), bytesOf("x"));
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error(), "the path contains a NUL character");
  // Skipped for root, whose writes ignore the directory's 0500 mode.
  if (::geteuid() != 0) {
    const std::string ro = p("ro");
    fs::create_directory(ro);
    ::chmod(ro.c_str(), 0500);
    auto d = files::replaceFile(ro + "/x.inkl", bytesOf("x"));
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error(), "can't save " + ro + "/x.inkl: Permission denied");
  }
}

}  // namespace
