/*
 * Table tests for the browser rules: which preset record names are accepted and their size limits,
 * the running checks on records read from the store, download MIME types, the open-dialog accept
 * list, query switches, canvas backing-store sizing and upload file names. Each case pins one
 * input to its expected result.
 */
#include "tintwerk/web/browser_rules.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace tintwerk::web {
namespace {

// Each kind has its own limit. A name is refused as invalid for bad characters, a leading dot in
// the stem, or a slash outside the one tips/ prefix. It is refused as unknown when its extension
// does not fit its place; the check is case-sensitive, so INDEX.JSON fails.
TEST(PresetRecordLimit, NamesAndTheirLimits) {
  struct Case {
    std::string name;
    std::uint64_t limit;  // 0: refused
    const char* error;
  } cases[] = {
      {"index.json", 4 * kMiB, nullptr},
      {"actions.json", 16 * kMiB, nullptr},
      {"patterns.json", 256 * kMiB, nullptr},
      {"tips/round 01.iktip", 64 * kMiB, nullptr},
      {"Soft_Brushes-2.ikbrushes", 16 * kMiB, nullptr},
      {"a.b.ikbrushes", 16 * kMiB, nullptr},
      // The stem after "tips/" may not begin with a dot.
      {"tips/.hidden.iktip", 0, kErrInvalidPresetName},
      {".hidden.ikbrushes", 0, kErrInvalidPresetName},
      {"", 0, kErrInvalidPresetName},
      {"tips/", 0, kErrInvalidPresetName},
      {"sub/x.ikbrushes", 0, kErrInvalidPresetName},
      {"tips/sub/x.iktip", 0, kErrInvalidPresetName},
      {"caf\xC3\xA9.ikbrushes", 0, kErrInvalidPresetName},
      {"semi;colon.ikbrushes", 0, kErrInvalidPresetName},
      {"notes.txt", 0, kErrUnknownPresetType},
      {"tips/x.ikbrushes", 0, kErrUnknownPresetType},
      {"x.iktip", 0, kErrUnknownPresetType},
      {"INDEX.JSON", 0, kErrUnknownPresetType},
  };
  for (const auto& c : cases) {
    // Tags each failure with the case's name, since one test runs the whole table.
    SCOPED_TRACE(c.name);
    auto r = presetRecordLimit(c.name);
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
    } else {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(*r, c.limit);
    }
  }
}

TEST(PresetRecordLimit, StemLengthIsOneTo128Bytes) {
  const std::string ext = ".ikbrushes";
  // A name of 118 a's plus the 10-byte extension is exactly 128 bytes and passes; one more byte
  // fails.
  EXPECT_TRUE(presetRecordLimit(std::string(128 - ext.size(), 'a') + ext).ok());
  EXPECT_EQ(presetRecordLimit(std::string(129 - ext.size(), 'a') + ext).error(), kErrInvalidPresetName);
  // For tips the prefix does not count.
  EXPECT_TRUE(presetRecordLimit("tips/" + std::string(122, 'b') + ".iktip").ok());
  // 122 b's plus the 6-byte .iktip make 128 bytes after the prefix and pass; 123 make 129 and
  // fail.
  EXPECT_EQ(presetRecordLimit("tips/" + std::string(123, 'b') + ".iktip").error(), kErrInvalidPresetName);
}

TEST(PresetReadCheck, SizeAtAndOverTheLimit) {
  PresetReadCheck check;
  EXPECT_TRUE(check.admit("index.json", 4 * kMiB).ok());
  // 5 MiB is over the index's 4 MiB limit and fails with the size error.
  EXPECT_EQ(check.admit("index.json", 5 * kMiB).error(), kErrPresetTooLarge);
  // A refused record is not counted.
  EXPECT_EQ(check.records(), 1u);
  EXPECT_EQ(check.totalBytes(), 4 * kMiB);
}

TEST(PresetReadCheck, StoreTotalAndRecordCount) {
  PresetReadCheck check;
  // Eight patterns files of 256 MiB fill the 2 GiB exactly; one more byte is over.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(check.admit("patterns.json", 256 * kMiB).ok());
  EXPECT_EQ(check.totalBytes(), kPresetStoreByteLimit);
  EXPECT_EQ(check.admit("index.json", 1).error(), kErrPresetStoreSize);
  // A zero-byte record still fits at the byte limit; only the record count grows.
  EXPECT_TRUE(check.admit("index.json", 0).ok());

  PresetReadCheck many;
  // The loop admits exactly kPresetRecordLimit records, so the literal below pins that constant,
  // and the next record fails on count, not size.
  for (std::uint64_t i = 0; i < kPresetRecordLimit; ++i) ASSERT_TRUE(many.admit("index.json", 0).ok());
  EXPECT_EQ(many.records(), 154099u);
  EXPECT_EQ(many.admit("index.json", 0).error(), kErrPresetRecordLimit);
}

TEST(DownloadMimeType, TableByExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"a.png", "image/png"},
      {"a.JPG", "image/jpeg"},
      {"a.jpeg", "image/jpeg"},
      {"a.tif", "image/tiff"},
      {"a.tiff", "image/tiff"},
      {"a.webp", "image/webp"},
      {"a.gif", "image/gif"},
      {"a.psd", "image/vnd.adobe.photoshop"},
      {"a.psb", "image/vnd.adobe.photoshop"},
      {"a.ora", "image/openraster"},
      {"a.kra", "application/x-krita"},
      {"a.krz", "application/x-krita"},
      {"a.inkl", "application/octet-stream"},
      {"a.png.bak", "application/octet-stream"},
      {"png", "application/octet-stream"},
      {"dir.png/file", "application/octet-stream"},
  };
  // Matching uses the last extension of the last path component, without regard to case: a.JPG
  // maps to JPEG, while a.png.bak, a bare png and dir.png/file fall back to octet-stream.
  for (const auto& [name, mime] : cases) EXPECT_EQ(downloadMimeType(name), mime) << name;
}

TEST(OpenExtensions, AcceptListStartsAndEndsAsGiven) {
  const std::string accept = openAcceptList();
  // rfind at position 0 checks a prefix; the lines after check that listed extensions appear
  // somewhere, with no empty entry and no trailing comma.
  EXPECT_EQ(accept.rfind(".inkl,.pdn,.ora,.xcf,.xcfgz,.gz,.kra,.krz,.psd,.psb,.psdt,.png,", 0), 0u);
  for (const char* e : {".raf", ".heic", ".dicom", ".qoi", ".exr"})
    EXPECT_NE(accept.find(std::string(e) + ","), std::string::npos) << e;
  EXPECT_EQ(accept.find(",,"), std::string::npos);
  EXPECT_NE(accept.back(), ',');
}

TEST(QuerySwitches, SubstringTests) {
  struct Case {
    const char* query;
    bool cpu, webgl;
  } cases[] = {
      {"", false, false},
      {"?cpu", true, false},
      {"?renderer=webgl", false, true},
      {"?renderer=webgl&cpu=1", true, true},
      {"?mode=gpu", false, false},
      {"?WEBGL", false, false},
  };
  for (const auto& c : cases) {
    // Switches are case-sensitive substring matches: cpu anywhere sets cpuPath, ?mode=gpu does
    // not, and ?WEBGL does not set webglOnly.
    const QuerySwitches q = parseQuerySwitches(c.query);
    EXPECT_EQ(q.cpuPath, c.cpu) << c.query;
    EXPECT_EQ(q.webglOnly, c.webgl) << c.query;
  }
}

TEST(BackingStoreSize, FollowsThePixelRatio) {
  struct Case {
    double w, h, ratio;
    int bw, bh;
    double ppp;
  } cases[] = {
      {1280, 800, 1, 1280, 800, 1},
      {1280, 800, 2, 2560, 1600, 2},
      {1280, 800, 1.5, 1920, 1200, 1.5},
      {1000.5, 333.3, 1.25, 1251, 417, 1.25},  // rounded to whole pixels
      {640, 480, 0.5, 320, 240, 0.5},          // zoomed out
      {0, 0, 2, 2, 2, 2},                      // a hidden canvas still has one point
      {800, 600, 0, 800, 600, 1},              // nonsense ratios count as 1
      {800, 600, -2, 800, 600, 1},
      {800, 600, std::nan(""), 800, 600, 1},
      {std::nan(""), 600, 2, 2, 1200, 2},
  };
  for (const auto& c : cases) {
    // Sizes round to whole pixels with at least one point per side: 1000.5 × 1.25 = 1250.625 gives
    // 1251, 0 × 2 gives 1 × 2 = 2, and a NaN width gives 2 like a zero one.
    const CanvasSize s = backingStoreSize(c.w, c.h, c.ratio);
    EXPECT_EQ(s.width, c.bw) << c.w << " x " << c.ratio;
    EXPECT_EQ(s.height, c.bh) << c.h << " x " << c.ratio;
    EXPECT_EQ(s.pixelsPerPoint, c.ppp) << c.ratio;
  }
}

TEST(UploadName, LastComponentOrDropped) {
  // The part after the last slash or backslash is kept; an empty result or .. becomes "dropped".
  EXPECT_EQ(uploadName("photo.psd"), "photo.psd");
  EXPECT_EQ(uploadName("a/b\\c.png"), "c.png");
  EXPECT_EQ(uploadName(""), "dropped");
  EXPECT_EQ(uploadName("dir/"), "dropped");
  EXPECT_EQ(uploadName(".."), "dropped");
}

}  // namespace
}  // namespace tintwerk::web
