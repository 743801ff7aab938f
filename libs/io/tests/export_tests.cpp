// Export resizing and colour conversion.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <set>
#include <fstream>
#include <iterator>

#include "tintwerk/codecs/codec.hpp"
#include "tintwerk/doc/tree.hpp"
#include "tintwerk/io/io.hpp"
#include "tintwerk/io/resample.hpp"

using namespace tintwerk;
using io::ResampleMethod;

namespace {

constexpr ResampleMethod kAll[] = {ResampleMethod::Nearest,         ResampleMethod::Bilinear,
                                   ResampleMethod::Bicubic,         ResampleMethod::BicubicSmoother,
                                   ResampleMethod::BicubicSharper,  ResampleMethod::BicubicAutomatic};

// Builds an interleaved RGBA float buffer by calling f once per pixel, row by row with x fastest,
// so pixel (x, y) starts at index (y * w + x) * 4. For example, with w = 13, pixel (2, 1) starts
// at (13 + 2) * 4 = 60.
std::vector<float> image(int w, int h, const std::function<std::array<float, 4>(int, int)>& f) {
  std::vector<float> v;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      auto p = f(x, y);
      v.insert(v.end(), p.begin(), p.end());
    }
  return v;
}

// Returns a single-layer, fully opaque document filled with one colour, with an optional ICC
// profile. Export colour conversion can then be checked against a single known value. EXPECT is
// used rather than ASSERT because gtest's fatal assertions only compile in functions that return
// void.
doc::Document flatDoc(int w, int h, std::array<float, 3> rgb, std::optional<std::vector<std::uint8_t>> icc) {
  doc::Document d;
  d.name = "export";
  d.size = {std::uint32_t(w), std::uint32_t(h)};
  d.icc_profile = std::move(icc);
  doc::Layer l;
  l.name = "Background";
  l.content = doc::RasterContent{raster::Surface(d.layerFormat(true))};
  auto px = image(w, h, [&](int, int) { return std::array<float, 4>{rgb[0], rgb[1], rgb[2], 1.f}; });
  EXPECT_TRUE(l.raster()->surface.writeRegion({0, 0, w, h}, px).ok());
  doc::insertAt(d, {}, 0, std::move(l));
  return d;
}

// Reads the whole file and decodes it. On failure it reports the decoder's message through EXPECT
// and returns a default DecodedImage, so the calling test goes on to its own checks.
codecs::DecodedImage readBack(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<std::uint8_t> b{std::istreambuf_iterator<char>(f), {}};
  auto r = codecs::decodeImage(b);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? std::move(*r) : codecs::DecodedImage{};
}

// These are the sRGB curves. encode maps linear light to sRGB values and decode is its inverse.
// The thresholds mark where the linear segment meets the power segment. For example,
// srgbDecode(0.8) is about 0.604.
double srgbEncode(double v) { return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055; }
double srgbDecode(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }

}  // namespace

// A flat colour must come back unchanged from every method, when shrinking (5×3), at the same size
// (13×7), when enlarging (40×19) and when collapsing to one pixel. Because alpha is 0.5, a result
// of 0.3 rather than 0.15 also shows that the output colour is not premultiplied.
TEST(Resample, EveryMethodKeepsAFlatColourAndItsAlpha) {
  auto src = image(13, 7, [](int, int) { return std::array<float, 4>{0.3f, 0.6f, 0.9f, 0.5f}; });
  const std::pair<int, int> sizes[] = {{5, 3}, {13, 7}, {40, 19}, {1, 1}};
  for (auto m : kAll)
    for (auto [w, h] : sizes) {
      auto out = io::resampleRgba(src, 13, 7, w, h, m);
      // The output always holds w * h pixels of four floats, whatever the method.
      ASSERT_EQ(out.size(), std::size_t(w) * std::size_t(h) * 4);
      for (std::size_t i = 0; i < out.size(); i += 4) {
        ASSERT_NEAR(out[i], 0.3f, 1e-5f) << int(m) << " " << w;
        ASSERT_NEAR(out[i + 2], 0.9f, 1e-5f);
        ASSERT_NEAR(out[i + 3], 0.5f, 1e-5f);
      }
    }
}

TEST(Resample, ShrinkingAveragesEverySourcePixel) {
  // A one-pixel checker halved: a kernel that skipped pixels would alias to 0 or 1.
  auto src = image(16, 16, [](int x, int y) {
    const float v = float((x + y) % 2);
    return std::array<float, 4>{v, v, v, 1.f};
  });
  // The checker is only held to its 0.5 average for these averaging kernels.
  for (auto m : {ResampleMethod::Bilinear, ResampleMethod::Bicubic, ResampleMethod::BicubicSmoother}) {
    auto out = io::resampleRgba(src, 16, 16, 8, 8, m);
    // Only the inner 4×4 of the 8×8 result is checked. This keeps out output pixels whose kernel
    // would reach past the image border.
    for (int y = 2; y < 6; ++y)
      for (int x = 2; x < 6; ++x) EXPECT_NEAR(out[std::size_t(y * 8 + x) * 4], 0.5f, 0.02f) << int(m);
  }
}

TEST(Resample, NearestRepeatsAndCubicFollowsARamp) {
  auto src = image(4, 2, [](int x, int y) { return std::array<float, 4>{float(x) / 3, float(y), 0, 1}; });
  // Enlarging 4×2 to 8×4 turns each source pixel into a 2×2 block. Output (x, y) must therefore
  // equal source (x / 2, y / 2) exactly in red and green. For example, output (5, 3) comes from
  // source (2, 1).
  auto nn = io::resampleRgba(src, 4, 2, 8, 4, ResampleMethod::Nearest);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) {
      EXPECT_EQ(nn[std::size_t(y * 8 + x) * 4], src[std::size_t((y / 2) * 4 + x / 2) * 4]);
      EXPECT_EQ(nn[std::size_t(y * 8 + x) * 4 + 1], src[std::size_t((y / 2) * 4 + x / 2) * 4 + 1]);
    }
  // Bicubic is cubic convolution with a = −0.75: away from the edges an enlarged ramp takes the
  // kernel's weights of its four neighbours.
  auto ramp = image(32, 1, [](int x, int) { return std::array<float, 4>{float(x) / 31, 0, 0, 1}; });
  auto up = io::resampleRgba(ramp, 32, 1, 64, 1, ResampleMethod::Bicubic);
  // This is the cubic convolution kernel written out for a = -0.75. For |t| < 1 it is (a + 2)|t|³
  // - (a + 3)|t|² + 1, which gives the 1.25 and -2.25. For 1 ≤ |t| < 2 it is a(|t|³ - 5|t|² + 8|t|
  // - 4), and it is zero beyond 2.
  const auto keys = [](double t) {
    t = std::fabs(t);
    return t < 1 ? 1.25 * t * t * t - 2.25 * t * t + 1 : t < 2 ? -0.75 * (t * t * t - 5 * t * t + 8 * t - 4) : 0.0;
  };
  // Output x from 8 to 55 keeps all four taps inside 0..31. For example, x = 8 gives srcX = 3.75
  // with taps 2..5, and x = 55 gives 27.25 with taps 26..29.
  for (int x = 8; x < 56; ++x) {
    // This maps pixel centres for a 2× enlargement: output centre x + 0.5 falls at source
    // coordinate (x + 0.5) / 2.
    const double srcX = (x + 0.5) / 2 - 0.5;
    double sum = 0, wsum = 0;
    for (int s = int(std::floor(srcX)) - 1; s <= int(std::floor(srcX)) + 2; ++s)
      sum += keys(s - srcX) * s / 31, wsum += keys(s - srcX);
    EXPECT_NEAR(up[std::size_t(x) * 4], sum / wsum, 1e-5) << x;
  }
}

TEST(Resample, TransparentColourDoesNotBleedAndAutomaticPicksByDirection) {
  // Invisible red beside opaque blue: the result holds no red where anything is visible.
  auto src = image(8, 1, [](int x, int) {
    return x < 4 ? std::array<float, 4>{1, 0, 0, 0} : std::array<float, 4>{0, 0, 1, 1};
  });
  // If colour were mixed without regard to alpha, the invisible red would leak into output pixels
  // near the seam. So any pixel with alpha above zero must have red within 1e-6 of zero.
  for (auto m : kAll) {
    auto out = io::resampleRgba(src, 8, 1, 5, 1, m);
    for (std::size_t i = 0; i < out.size(); i += 4)
      if (out[i + 3] > 0) {
        EXPECT_NEAR(out[i], 0.f, 1e-6f) << int(m);
      }
  }
  // x * y % 7 gives an uneven pattern, so different kernels give different results. The equalities
  // then show that Automatic uses Sharper when shrinking 9→4 and Smoother when enlarging 9→20.
  auto g = image(9, 9, [](int x, int y) { return std::array<float, 4>{float(x * y % 7) / 6, 0.5f, 0, 1}; });
  EXPECT_EQ(io::resampleRgba(g, 9, 9, 4, 4, ResampleMethod::BicubicAutomatic),
            io::resampleRgba(g, 9, 9, 4, 4, ResampleMethod::BicubicSharper));
  EXPECT_EQ(io::resampleRgba(g, 9, 9, 20, 20, ResampleMethod::BicubicAutomatic),
            io::resampleRgba(g, 9, 9, 20, 20, ResampleMethod::BicubicSmoother));
  // An unknown name gives a value that tests false. Known names are spelled in camelCase.
  EXPECT_FALSE(io::resampleMethodFromName("lanczos"));
  EXPECT_EQ(io::resampleMethodFromName("bicubicSharper"), ResampleMethod::BicubicSharper);
}

// Exporting the document with the profile the test calls p3 under "profile": "srgb" must embed the
// sRGB profile built the same way and convert the pixels. The expected pixels are computed
// independently: decode, apply the matrix, clamp, encode.
TEST(Export, SrgbProfileConvertsTheColoursAndEmbedsSrgb) {
  const auto p3 = codecs::profileFromCicp(codecs::Cicp{12, 13, 0, true})->icc;
  const auto srgb = codecs::profileFromCicp(codecs::Cicp{1, 13, 0, true})->icc;
  const std::array<float, 3> c = {0.8f, 0.4f, 0.3f};
  const std::string path = testing::TempDir() + "export_p3.png";
  ASSERT_TRUE(io::writeFile(flatDoc(4, 4, c, p3), path, {{"profile", "srgb"}}).ok());
  auto d = readBack(path);
  EXPECT_EQ(d.icc, srgb);
  // Display P3 to sRGB in linear light (both D65).
  const double m[3][3] = {{1.2249, -0.2247, 0}, {-0.0420, 1.0419, 0}, {-0.0197, -0.0786, 1.0979}};
  const double lin[3] = {srgbDecode(c[0]), srgbDecode(c[1]), srgbDecode(c[2])};
  auto px = codecs::flatImageFromSurface(d.pixels, d.width, d.height).rgba;
  for (int k = 0; k < 3; ++k) {
    // Results outside 0..1 cannot be stored, so they are clamped. For example, red 0.8 decodes to
    // 0.604, green 0.4 to 0.133, and 1.2249 * 0.604 - 0.2247 * 0.133 ≈ 0.710, which encodes to
    // about 0.860.
    const double want = srgbEncode(std::clamp(m[k][0] * lin[0] + m[k][1] * lin[1] + m[k][2] * lin[2], 0.0, 1.0));
    EXPECT_NEAR(px[std::size_t(k)], want, 0.006) << k;
  }

  // "document" keeps both the colours and the document's own profile.
  ASSERT_TRUE(io::writeFile(flatDoc(4, 4, c, p3), path, {{"profile", "document"}}).ok());
  auto kept = readBack(path);
  EXPECT_EQ(kept.icc, p3);
  auto kp = codecs::flatImageFromSurface(kept.pixels, 4, 4).rgba;
  // 0.5 / 255 is half an 8-bit level, the most that rounding to 8 bits can move a value. The 1e-6
  // allows for float error.
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(kp[std::size_t(k)], c[std::size_t(k)], 0.5 / 255 + 1e-6);
  // Without a profile the document is sRGB already: nothing changes, nothing is embedded.
  ASSERT_TRUE(io::writeFile(flatDoc(4, 4, c, std::nullopt), path, {{"profile", "srgb"}}).ok());
  auto plain = readBack(path);
  // An empty icc means the decoded file carries no embedded profile.
  EXPECT_TRUE(plain.icc.empty());
  EXPECT_NEAR(codecs::flatImageFromSurface(plain.pixels, 4, 4).rgba[0], c[0], 0.5 / 255 + 1e-6);
}

TEST(Export, ResampleOptionReachesTheResize) {
  // Nearest keeps the two flat colours of a split image exactly; a cubic mixes them at the seam.
  doc::Document d;
  d.name = "split";
  d.size = {8, 2};
  doc::Layer l;
  l.name = "Background";
  l.content = doc::RasterContent{raster::Surface(d.layerFormat(true))};
  // The left four columns are white and the right four are black.
  auto px = image(8, 2, [](int x, int) { return x < 4 ? std::array<float, 4>{1, 1, 1, 1} : std::array<float, 4>{0, 0, 0, 1}; });
  ASSERT_TRUE(l.raster()->surface.writeRegion({0, 0, 8, 2}, px).ok());
  doc::insertAt(d, {}, 0, std::move(l));
  const std::string path = testing::TempDir() + "export_resample.png";
  // The helper writes the document at 12×3 with the given method, reads the file back and collects
  // the distinct 8-bit red levels of the first row.
  auto values = [&](const char* method) {
    EXPECT_TRUE(io::writeFile(d, path, {{"targetWidth", 12}, {"targetHeight", 3}, {"resample", method}}).ok());
    auto r = readBack(path);
    std::set<int> v;
    for (std::size_t i = 0; i < std::size_t(r.width); ++i)
      v.insert(int(std::lround(codecs::flatImageFromSurface(r.pixels, r.width, r.height).rgba[i * 4] * 255)));
    return v;
  };
  // Nearest, when widening 8 to 12, can only repeat the two source levels. Bicubic produces at
  // least one level in between at the seam.
  EXPECT_EQ(values("nearest"), (std::set<int>{0, 255}));
  EXPECT_GT(values("bicubic").size(), 2u);
  // An unknown resample method fails the whole write, with the method name quoted in the message.
  auto bad = io::writeFile(d, path, {{"targetWidth", 12}, {"targetHeight", 3}, {"resample", "lanczos"}});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "unknown resample method `lanczos`");
}
