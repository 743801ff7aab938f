// Transforms: the mapping forms, the resampler against its formulas and against ImageMagick's
// -distort and -resize where ImageMagick is installed.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "tintwerk/algo/transform.hpp"

namespace tintwerk::algo::xform {
namespace {

// A smooth opaque test picture with some detail: no sample sits on a rounding tie.
Image picture(const Rect& r, unsigned seed, bool opaque = true, bool noise = true) {
  Image img(r, 4, true);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> any(0.05f, 0.95f);
  for (std::int32_t y = r.y0; y < r.y1; ++y)
    for (std::int32_t x = r.x0; x < r.x1; ++x) {
      float* p = img.at(x, y);
      p[0] = 0.5f + 0.4f * std::sin(0.37f * float(x) + 0.11f * float(y));
      p[1] = 0.5f + 0.4f * std::cos(0.23f * float(y) - 0.05f * float(x));
      p[2] = noise ? any(rng) : 0.5f + 0.3f * std::sin(0.9f * float(x * y % 17));
      p[3] = opaque ? 1.f : any(rng);
    }
  return img;
}

Image draw(const Rect& src, const Matrix& m, Interpolation i, const Image& img) {
  auto p = plan(src, m, i);
  EXPECT_TRUE(p.ok());
  return renderAll(p.value(), img);
}

TEST(TransformMapping, QuadsSendTheFrameCornersToTheirPoints) {
  const Frame f{10, 20, 110, 70};
  const std::array<Point, 4> quads[] = {
      {{{10, 20}, {110, 20}, {110, 70}, {10, 70}}},     // identity
      {{{0, 0}, {200, 10}, {190, 120}, {-5, 100}}},     // perspective
      {{{50, 0}, {100, 50}, {50, 100}, {0, 50}}},       // rotated square (affine)
      {{{110, 20}, {10, 20}, {10, 70}, {110, 70}}},     // mirrored
  };
  const Point corners[] = {{f.x0, f.y0}, {f.x1, f.y0}, {f.x1, f.y1}, {f.x0, f.y1}};
  for (const auto& q : quads) {
    auto m = fromQuad(f, q);
    ASSERT_TRUE(m) << q[1].x;
    auto inv = inverse(*m);
    ASSERT_TRUE(inv);
    for (int k = 0; k < 4; ++k) {
      double x, y, bx, by;
      ASSERT_TRUE(m->map(corners[k].x, corners[k].y, x, y));
      EXPECT_NEAR(x, q[std::size_t(k)].x, 1e-9);
      EXPECT_NEAR(y, q[std::size_t(k)].y, 1e-9);
      ASSERT_TRUE(inv->map(x, y, bx, by));
      EXPECT_NEAR(bx, corners[k].x, 1e-9);
      EXPECT_NEAR(by, corners[k].y, 1e-9);
    }
  }
  // A parallelogram's map and its inverse are exactly affine.
  EXPECT_TRUE(fromQuad(f, quads[2])->affine());
  EXPECT_TRUE(inverse(*fromQuad(f, quads[2]))->affine());
  EXPECT_FALSE(fromQuad(f, quads[1])->affine());
}

TEST(TransformMapping, DegenerateQuadsAndSingularMatricesAreRefused) {
  const Frame f{0, 0, 100, 100};
  const double nan = std::nan("");
  const std::array<Point, 4> bad[] = {
      {{{0, 0}, {50, 50}, {100, 100}, {0, 100}}},  // three corners on a line
      {{{0, 0}, {0, 0}, {100, 100}, {0, 100}}},    // two corners together
      {{{0, 0}, {0, 0}, {0, 0}, {0, 0}}},
      {{{0, 0}, {nan, 0}, {100, 100}, {0, 100}}},
  };
  for (const auto& q : bad) EXPECT_FALSE(fromQuad(f, q)) << q[1].x;
  EXPECT_FALSE(fromQuad(Frame{0, 0, 0, 10}, {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}}));
  EXPECT_FALSE(inverse(fromAffine(1, 2, 2, 4, 0, 0)));
  EXPECT_FALSE(inverse(fromAffine(0, 0, 0, 0, 5, 5)));
  EXPECT_FALSE(plan(Rect{0, 0, 10, 10}, fromAffine(1, 2, 2, 4, 0, 0), Interpolation::Bicubic).ok());
  EXPECT_EQ(plan(Rect{0, 0, 10, 10}, fromAffine(0, 0, 0, 0, 0, 0), Interpolation::Nearest).error(), kCollapses);
}

TEST(TransformMapping, RelativeFormScalesAndTurnsAboutTheCentre) {
  const Frame f{0, 0, 40, 20};
  // Positive angles turn clockwise on screen: the right edge's middle goes to the bottom.
  Matrix m = fromRelative(f, 1, 1, 90, 0, 0);
  double x, y;
  ASSERT_TRUE(m.map(40, 10, x, y));
  EXPECT_EQ(x, 20);
  EXPECT_EQ(y, 30);
  m = fromRelative(f, -1, 1, 0, 0, 0);
  ASSERT_TRUE(m.map(0, 5, x, y));
  EXPECT_EQ(x, 40);
  m = fromRelative(f, 0.5, 2, 0, 3, -4);
  ASSERT_TRUE(m.map(20, 10, x, y));
  EXPECT_EQ(x, 23);
  EXPECT_EQ(y, 6);
  EXPECT_EQ(interpolationFromName("bicubicSharper"), Interpolation::Bicubic);
  EXPECT_FALSE(interpolationFromName("lanczos"));
}

TEST(TransformRender, IdentityKeepsEveryPixel) {
  const Rect r{3, -2, 40, 25};
  const Image src = picture(r, 1, false);
  for (auto interp : {Interpolation::Nearest, Interpolation::Bilinear, Interpolation::Bicubic}) {
    const Image out = draw(r, Matrix::identity(), interp, src);
    EXPECT_EQ(out.rect, (Rect{2, -3, 41, 26}));
    for (std::int32_t y = out.rect.y0; y < out.rect.y1; ++y)
      for (std::int32_t x = out.rect.x0; x < out.rect.x1; ++x)
        for (int c = 0; c < 4; ++c) {
          const float want = r.contains(x, y) ? src.at(x, y)[c] : 0.f;
          ASSERT_NEAR(out.at(x, y)[c], want, 2e-6f)
              << int(interp) << " " << x << "," << y << " c" << c;
        }
  }
}

TEST(TransformRender, QuarterTurnsFlipsAndTheMirrorMovePixelsExactly) {
  const Rect r{0, 0, 6, 4};
  const Frame f{0, 0, 6, 4};
  const Image src = picture(r, 2, false);
  struct Case {
    double sx, sy, rot;
    // Where source pixel (x, y) lands.
    std::pair<int, int> (*to)(int, int);
  };
  const Case cases[] = {
      {1, 1, 90, [](int x, int y) { return std::pair<int, int>{4 - y, x - 1}; }},
      {1, 1, 180, [](int x, int y) { return std::pair<int, int>{5 - x, 3 - y}; }},
      {1, 1, -90, [](int x, int y) { return std::pair<int, int>{y + 1, 4 - x}; }},
      {-1, 1, 0, [](int x, int y) { return std::pair<int, int>{5 - x, y}; }},
      {1, -1, 0, [](int x, int y) { return std::pair<int, int>{x, 3 - y}; }},
  };
  for (const Case& c : cases)
    for (auto interp : {Interpolation::Nearest, Interpolation::Bilinear}) {
      const Image out = draw(r, fromRelative(f, c.sx, c.sy, c.rot, 0, 0), interp, src);
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
          auto [dx, dy] = c.to(x, y);
          ASSERT_TRUE(out.rect.contains(dx, dy));
          for (int k = 0; k < 4; ++k)
            ASSERT_NEAR(out.at(dx, dy)[k], src.at(x, y)[k], 2e-6f) << c.rot << " " << c.sx << " " << x << "," << y;
        }
    }
}

TEST(TransformRender, RotatedEdgesAreSmoothExceptWithNearest) {
  const Rect r{0, 0, 32, 32};
  Image src(r, 4, true);
  for (std::size_t i = 0; i < src.data.size(); i += 4) src.data[i] = 1, src.data[i + 3] = 1;
  const Matrix m = fromRelative(Frame{0, 0, 32, 32}, 1, 1, 30, 0, 0);
  for (auto interp : {Interpolation::Nearest, Interpolation::Bilinear, Interpolation::Bicubic}) {
    const Image out = draw(r, m, interp, src);
    int partial = 0;
    for (std::size_t i = 3; i < out.data.size(); i += 4) partial += out.data[i] > 0.02f && out.data[i] < 0.98f;
    if (interp == Interpolation::Nearest) EXPECT_EQ(partial, 0);
    else EXPECT_GT(partial, 60) << int(interp);
    // Colour stays red wherever anything shows.
    for (std::size_t i = 0; i < out.data.size(); i += 4)
      if (out.data[i + 3] > 0) {
        ASSERT_NEAR(out.data[i], 1.f, 1e-4f);
      }
  }
}

TEST(TransformRender, ReductionIsPerAxisAndOnlyForBicubic) {
  const Rect r{0, 0, 200, 100};
  const Frame f{0, 0, 200, 100};
  auto p = plan(r, fromRelative(f, 0.1, 1, 0, 0, 0), Interpolation::Bicubic).value();
  EXPECT_EQ(p.reducedWidth, 20);
  EXPECT_EQ(p.reducedHeight, 100);
  p = plan(r, fromRelative(f, 0.005, 0.005, 0, 0, 0), Interpolation::Bicubic).value();
  EXPECT_EQ(p.reducedWidth, 3);  // 200 / 64
  EXPECT_EQ(p.reducedHeight, 2);
  p = plan(r, fromRelative(f, 0.1, 0.1, 0, 0, 0), Interpolation::Bilinear).value();
  EXPECT_FALSE(p.reduces());

  // Horizontal stripes one pixel high survive a horizontal squeeze untouched.
  Image src(r, 4, true);
  for (std::int32_t y = 0; y < 100; ++y)
    for (std::int32_t x = 0; x < 200; ++x) {
      float* q = src.at(x, y);
      q[0] = q[1] = q[2] = float(y % 2);
      q[3] = 1;
    }
  const Image out = draw(r, fromAffine(0.1, 0, 0, 1, 0, 0), Interpolation::Bicubic, src);
  for (std::int32_t y = 2; y < 98; ++y)
    for (std::int32_t x = 2; x < 18; ++x) ASSERT_NEAR(out.at(x, y)[0], float(y % 2), 1e-4f) << x << "," << y;
}

TEST(TransformRender, HorizonAndSizeLimits) {
  const Rect r{0, 0, 100, 100};
  // w = 1.5 − 0.02·x: the frame's right quarter lies behind the horizon.
  Matrix m;
  m.m = {1, 0, 0, 0, 1, 0, -0.02, 0, 1.5};
  auto p = plan(r, m, Interpolation::Bilinear);
  ASSERT_FALSE(p.ok());  // its image reaches the coordinate limit
  EXPECT_NE(p.error().find("at most 268435456"), std::string::npos) << p.error();
  auto clipped = plan(r, m, Interpolation::Bilinear, Rect{-500, -500, 1000, 1000});
  ASSERT_TRUE(clipped.ok()) << clipped.error();
  const Image out = renderAll(clipped.value(), picture(r, 3));
  int drawn = 0;
  for (std::int32_t y = out.rect.y0; y < out.rect.y1; ++y)
    for (std::int32_t x = out.rect.x0; x < out.rect.x1; ++x)
      if (out.at(x, y)[3] > 0) {
        ++drawn;
        // Every drawn pixel comes from the front of the horizon.
        const Matrix& b = clipped.value().backward;
        ASSERT_GT(b.w(x + 0.5, y + 0.5), 0) << x << "," << y;
      }
  EXPECT_GT(drawn, 5000);
  // A huge scale asks for no terapixel buffer.
  EXPECT_FALSE(plan(r, fromAffine(1e5, 0, 0, 1e5, 0, 0), Interpolation::Nearest).ok());
}

// --- against ImageMagick -----------------------------------------------------------------------

#ifndef __EMSCRIPTEN__
std::string convertTool() {
  for (const char* c : {"/usr/bin/convert-im6.q16", "/usr/bin/convert-im6"})
    if (std::filesystem::exists(c)) return c;
  return {};
}

void writeRaw16(const Image& img, const std::string& path) {
  std::ofstream f(path, std::ios::binary);
  for (float v : img.data) {
    const auto q = std::uint16_t(std::lround(std::clamp(v, 0.f, 1.f) * 65535));
    f.put(char(q & 0xff)).put(char(q >> 8));
  }
}

Image readRaw16(const Rect& r, const std::string& path) {
  Image img(r, 4, true);
  std::ifstream f(path, std::ios::binary);
  for (float& v : img.data) {
    const int lo = f.get(), hi = f.get();
    v = float(lo | (hi << 8)) / 65535.f;
  }
  EXPECT_TRUE(f.good()) << path;
  return img;
}

// Runs ImageMagick on src (opaque) and returns its W × H result at the origin.
Image magick(const Image& src, const std::string& ops, int W, int H) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("tw-xform-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                    std::to_string(std::rand()));
  std::filesystem::create_directories(dir);
  const std::string in = (dir / "in.raw").string(), out = (dir / "out.raw").string();
  writeRaw16(src, in);
  const std::string cmd = convertTool() + " -size " + std::to_string(src.rect.width()) + "x" +
                          std::to_string(src.rect.height()) + " -depth 16 rgba:" + in + " " + ops +
                          " -depth 16 rgba:" + out;
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  Image res = readRaw16(Rect::xywh(0, 0, W, H), out);
  std::filesystem::remove_all(dir);
  return res;
}

// Compares where the source footprint lies well inside the frame; nearest may differ on rare ties.
void compareInterior(const Image& ours, const Image& theirs, const Matrix& back, const Rect& src, bool nearest,
                     const char* what) {
  int checked = 0, off = 0;
  float worst = 0;
  for (std::int32_t y = theirs.rect.y0; y < theirs.rect.y1; ++y)
    for (std::int32_t x = theirs.rect.x0; x < theirs.rect.x1; ++x) {
      double u, v;
      if (!back.map(x + 0.5, y + 0.5, u, v)) continue;
      if (u < src.x0 + 3 || v < src.y0 + 3 || u > src.x1 - 3 || v > src.y1 - 3) continue;
      ++checked;
      const float* a = ours.rect.contains(x, y) ? ours.at(x, y) : nullptr;
      ASSERT_TRUE(a) << what;
      float d = 0;
      for (int c = 0; c < 4; ++c) d = std::max(d, std::fabs(a[c] - theirs.at(x, y)[c]));
      if (nearest) off += d > 1e-3f;
      else worst = std::max(worst, d);
    }
  EXPECT_GT(checked, 1000) << what;
  if (nearest) EXPECT_LE(off, checked / 500) << what << ": " << off << " of " << checked;
  else EXPECT_LT(worst, 2e-4f) << what;
}

TEST(TransformMagick, AffineAndPerspectiveMatchDistort) {
  if (convertTool().empty()) GTEST_SKIP() << "ImageMagick is not installed";
  const Rect r{0, 0, 96, 64};
  const Frame f{0, 0, 96, 64};
  const Image src = picture(r, 7);
  const int W = 160, H = 140;
  struct Interp {
    Interpolation ours;
    const char* name;
  };
  const Matrix affines[] = {fromAffine(std::cos(0.5), std::sin(0.5), -std::sin(0.5), std::cos(0.5), 40.3, 7.1),
                            fromAffine(1.37, 0.21, -0.4, 0.83, 20.25, 30.5)};
  const std::array<Point, 4> quad{{{12.5, 8}, {140, 20.5}, {120, 130}, {25, 100}}};
  for (const Interp& in : {Interp{Interpolation::Nearest, "Nearest"}, Interp{Interpolation::Bilinear, "Bilinear"}}) {
    const std::string common =
        std::string("-virtual-pixel transparent -filter point -interpolate ") + in.name +
        " -define distort:viewport=" + std::to_string(W) + "x" + std::to_string(H) + "+0+0";
    for (const Matrix& m : affines) {
      char args[256];
      std::snprintf(args, sizeof args, " -distort AffineProjection '%.17g,%.17g,%.17g,%.17g,%.17g,%.17g'", m.m[0], m.m[3],
                    m.m[1], m.m[4], m.m[2], m.m[5]);
      const Image theirs = magick(src, common + args, W, H);
      compareInterior(draw(r, m, in.ours, src), theirs, *inverse(m), r, in.ours == Interpolation::Nearest, in.name);
    }
    const Matrix pm = *fromQuad(f, quad);
    char args[512];
    std::snprintf(args, sizeof args, " -distort Perspective '0,0 %g,%g 96,0 %g,%g 96,64 %g,%g 0,64 %g,%g'", quad[0].x,
                  quad[0].y, quad[1].x, quad[1].y, quad[2].x, quad[2].y, quad[3].x, quad[3].y);
    const Image theirs = magick(src, common + args, W, H);
    compareInterior(draw(r, pm, in.ours, src), theirs, *inverse(pm), r, in.ours == Interpolation::Nearest,
                    "perspective");
  }
}

TEST(TransformMagick, BicubicReductionMatchesResizeWithKeysCubic) {
  if (convertTool().empty()) GTEST_SKIP() << "ImageMagick is not installed";
  const Rect r{0, 0, 97, 61};
  // Smooth enough not to ring past 0..1: ImageMagick clamps between its two passes.
  const Image src = picture(r, 9, true, false);
  for (auto [w, h] : {std::pair<int, int>{37, 23}, {150, 90}, {97, 30}}) {
    const Image theirs = magick(src,
                                "-filter Cubic -define filter:b=0 -define filter:c=0.75 -resize " +
                                    std::to_string(w) + "x" + std::to_string(h) + "!",
                                w, h);
    const Image ours = resample(src, w, h, ResampleMode::Bicubic);
    float worst = 0;
    std::size_t at = 0;
    for (std::size_t i = 0; i < ours.data.size(); ++i)
      if (std::fabs(ours.data[i] - theirs.data[i]) > worst) worst = std::fabs(ours.data[i] - theirs.data[i]), at = i;
    EXPECT_LT(worst, 2e-3f) << w << "x" << h << " at pixel " << at / 4 % std::size_t(w) << "," << at / 4 / std::size_t(w)
                            << " channel " << at % 4;
  }
}
#endif

TEST(TransformResample, ModesFollowTheirKernels) {
  const Rect r{0, 0, 9, 9};
  const Image g = picture(r, 11);
  // Automatic picks sharper when shrinking and smoother when growing, per axis.
  EXPECT_EQ(resample(g, 4, 4, ResampleMode::BicubicAutomatic).data, resample(g, 4, 4, ResampleMode::BicubicSharper).data);
  EXPECT_EQ(resample(g, 20, 20, ResampleMode::BicubicAutomatic).data,
            resample(g, 20, 20, ResampleMode::BicubicSmoother).data);
  // An axis that keeps its size is copied whatever the mode.
  for (auto m : {ResampleMode::Bilinear, ResampleMode::BicubicSmoother, ResampleMode::BicubicSharper}) {
    const Image o = resample(g, 9, 4, m);
    const Image t = resample(resample(g, 9, 9, m), 9, 4, m);
    EXPECT_EQ(o.data, t.data);
  }
  // Values stay within 0..1 after a ringing kernel.
  Image step(Rect{0, 0, 16, 1}, 4, true);
  for (int x = 0; x < 16; ++x) step.at(x, 0)[0] = x < 8 ? 0.f : 1.f, step.at(x, 0)[3] = 1;
  for (float v : resample(step, 37, 1, ResampleMode::BicubicSharper).data) {
    EXPECT_GE(v, 0.f);
    EXPECT_LE(v, 1.f);
  }
}

}  // namespace
}  // namespace tintwerk::algo::xform
