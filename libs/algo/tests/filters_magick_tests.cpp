// Filters against ImageMagick's own operators on small images, plane by plane through raw float
// files. Skipped where `convert` cannot run (the browser build, machines without ImageMagick).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <string>

#include "tintwerk/algo/filters.hpp"

namespace tintwerk::algo::filter {
namespace {

bool haveMagick() {
#if defined(__EMSCRIPTEN__)
  return false;
#else
  static const bool ok = std::system("convert -version >/dev/null 2>&1") == 0;
  return ok;
#endif
}

#define TW_NEED_MAGICK() \
  if (!haveMagick()) GTEST_SKIP() << "ImageMagick's convert is not available here"

// Runs `convert` with `ops` on one plane of w×h floats (0..1); nullopt when it fails.
std::optional<std::vector<float>> magick(const std::vector<float>& plane, int w, int h, const std::string& ops) {
  const std::string base = testing::TempDir() + "tw_magick_" +
                           testing::UnitTest::GetInstance()->current_test_info()->name();
  const std::string in = base + "_in.raw", out = base + "_out.raw";
  {
    std::ofstream f(in, std::ios::binary);
    f.write(reinterpret_cast<const char*>(plane.data()), std::streamsize(plane.size() * sizeof(float)));
  }
  const std::string raw = " -depth 32 -define quantum:format=floating-point -endian LSB ";
  const std::string cmd = "convert -size " + std::to_string(w) + "x" + std::to_string(h) + raw + "gray:" + in +
                          " " + ops + raw + "gray:" + out + " 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return std::nullopt;
  std::vector<float> res(plane.size());
  std::ifstream f(out, std::ios::binary);
  f.read(reinterpret_cast<char*>(res.data()), std::streamsize(res.size() * sizeof(float)));
  if (!f) return std::nullopt;
  std::remove(in.c_str());
  std::remove(out.c_str());
  return res;
}

Image magickImage(const Rect& r, int ch, bool alpha, unsigned seed, int levels = 255) {
  Image img(r, ch, alpha);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> lv(0, levels);
  for (float& v : img.data) v = float(lv(rng)) / float(levels);
  // Some clear pixels and a clear corner, so premultiplication matters.
  if (alpha)
    for (std::int32_t y = r.y0; y < r.y1; ++y)
      for (std::int32_t x = r.x0; x < r.x1; ++x)
        if ((x - r.x0) < 4 && (y - r.y0) < 5) img.at(x, y)[ch - 1] = 0.f;
  return img;
}

std::vector<float> plane(const Image& img, int c, bool premultiply) {
  std::vector<float> p(std::size_t(img.rect.area()));
  const int ch = img.channels;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const float* px = img.data.data() + i * std::size_t(ch);
    p[i] = premultiply && img.alpha && c < ch - 1 ? px[c] * px[ch - 1] : px[c];
  }
  return p;
}

// Compares every channel of `ours` (premultiplied when asked) with ImageMagick's result of `ops`
// on the same channel of `src`.
void compare(const Image& src, const Image& ours, const std::string& ops, bool premultiply, float tol) {
  const int w = src.rect.width(), h = src.rect.height();
  for (int c = 0; c < src.channels; ++c) {
    const auto ref = magick(plane(src, c, premultiply), w, h, ops);
    ASSERT_TRUE(ref) << "convert failed for " << ops;
    const std::vector<float> got = plane(ours, c, premultiply);
    float worst = 0;
    std::size_t at = 0;
    for (std::size_t i = 0; i < got.size(); ++i)
      if (std::abs(got[i] - (*ref)[i]) > worst) worst = std::abs(got[i] - (*ref)[i]), at = i;
    EXPECT_LE(worst, tol) << ops << ", channel " << c << " at (" << at % std::size_t(w) << ", " << at / std::size_t(w)
                          << "): ours " << got[at] << ", ImageMagick " << (*ref)[at];
  }
}

const Rect kMagickRect = Rect::xywh(0, 0, 37, 29);

TEST(MagickReference, SampledGaussianMatchesGaussianBlurOnPremultipliedColour) {
  TW_NEED_MAGICK();
  const Image src = magickImage(kMagickRect, 4, true, 1);
  for (double r : {1.0, 2.5, 4.0}) {
    const int h = int(std::ceil(3 * r));
    compare(src, gaussianBlur(src, kMagickRect, r),
            "-virtual-pixel black -gaussian-blur " + std::to_string(h) + "x" + std::to_string(r), true, 2e-4f);
  }
}

TEST(MagickReference, BoxPassesMatchConvolveWithRectangles) {
  TW_NEED_MAGICK();
  const Image src = magickImage(kMagickRect, 2, true, 2);
  const std::string conv = " -define convolve:scale=! -morphology Convolve Rectangle:";
  // Box Blur: one square mean (the running average from radius 5, taps below).
  for (int n : {1, 3, 6}) {
    const std::string s = std::to_string(2 * n + 1);
    compare(src, boxBlur(src, kMagickRect, n), "-virtual-pixel black" + conv + s + "x" + s, true, 2e-4f);
  }
  // A wide Gaussian: its three boxes along rows, then along columns, each reading black outside.
  for (double r : {4.5, 7.0}) {
    std::string ops = "-virtual-pixel black";
    for (int w : gaussianBoxes(r)) ops += conv + std::to_string(w) + "x1";
    for (int w : gaussianBoxes(r)) ops += conv + "1x" + std::to_string(w);
    compare(src, gaussianBlur(src, kMagickRect, r), ops, true, 2e-4f);
  }
}

TEST(MagickReference, MedianMatchesStatisticMedianOnThreeByThree) {
  TW_NEED_MAGICK();
  const Image src = magickImage(kMagickRect, 4, true, 3);
  // Radius 1 is the full 3×3 square; outside reads 0 (black).
  compare(src, median(src, kMagickRect, 1), "-virtual-pixel black -statistic Median 3x3", false, 2e-5f);
  // 16-bit levels go through the direct selection.
  const Image deep = magickImage(kMagickRect, 1, false, 4, 65535);
  compare(deep, median(deep, kMagickRect, 1), "-virtual-pixel black -statistic Median 3x3", false, 2e-5f);
}

TEST(MagickReference, MinimumAndMaximumMatchErodeAndDilate) {
  TW_NEED_MAGICK();
  const Image src = magickImage(kMagickRect, 3, false, 5);
  struct Case {
    double r;
    Preserve p;
    std::string kernel;
  };
  // Outside pixels are not read; ImageMagick's edge pixels repeat, which never changes an
  // extreme of a square or a disc around an inside pixel.
  const Case cases[] = {{1, Preserve::Squareness, "Square:1"}, {3, Preserve::Squareness, "Square:3"},
                        {2, Preserve::Roundness, "Disk:2"}, {4.3, Preserve::Roundness, "Disk:4.3"}};
  for (const Case& c : cases) {
    compare(src, minMax(src, kMagickRect, c.r, false, c.p, false), "-virtual-pixel edge -morphology Erode " + c.kernel,
            false, 2e-5f);
    compare(src, minMax(src, kMagickRect, c.r, true, c.p, false), "-virtual-pixel edge -morphology Dilate " + c.kernel,
            false, 2e-5f);
  }
}

TEST(MagickReference, OffsetWrapMatchesRoll) {
  TW_NEED_MAGICK();
  const Image src = magickImage(kMagickRect, 2, true, 6);
  const std::pair<int, int> shifts[] = {{5, 3}, {-8, 11}, {37 * 3 + 2, -29 * 2 - 1}};
  for (const auto& [h, v] : shifts) {
    char roll[64];
    std::snprintf(roll, sizeof roll, "-roll %+d%+d", h, v);
    compare(src, offset(src, kMagickRect, h, v, Undefined::Wrap), roll, false, 2e-5f);
  }
}

}  // namespace
}  // namespace tintwerk::algo::filter
