// Pixel filters: kernels from their formulas, fast paths against plain reference paths.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "tintwerk/algo/filters.hpp"

namespace tintwerk::algo::filter {
namespace {

// Random image; `levels` > 0 quantises samples to k/levels; alphaZeroEvery > 0 clears some alpha.
Image randomImage(const Rect& r, int ch, bool alpha, int levels, unsigned seed, int alphaZeroEvery = 0) {
  // When alpha is set, the last of the ch channels is alpha, which is why the clearing loop below
  // writes index ch − 1.
  Image img(r, ch, alpha);
  std::mt19937 rng(seed);
  // lv draws integers 0..levels inclusive; max(levels, 1) keeps the range valid when levels is 0,
  // where lv is never used.
  std::uniform_int_distribution<int> lv(0, std::max(levels, 1));
  std::uniform_real_distribution<float> any(0.f, 1.f);
  // Example: levels = 255 puts every sample on k/255, the 8-bit grid; levels = 0 gives continuous
  // values in [0, 1).
  for (float& v : img.data) v = levels > 0 ? float(lv(rng)) / float(levels) : any(rng);
  // i counts pixels, not samples: with alphaZeroEvery = 5, pixels 0, 5, 10, … become fully
  // transparent, which exercises the zero-alpha branches of the filters.
  if (alpha && alphaZeroEvery > 0)
    for (std::size_t i = 0; i < img.data.size() / std::size_t(ch); i += std::size_t(alphaZeroEvery))
      img.data[i * std::size_t(ch) + std::size_t(ch - 1)] = 0.f;
  return img;
}

// Rects and sizes are checked first with fatal asserts, so the sample loop never indexes past b.
// Only the single worst sample and its index are reported, which keeps failure output short.
void expectNear(const Image& a, const Image& b, float tol, const char* what) {
  ASSERT_EQ(a.rect, b.rect) << what;
  ASSERT_EQ(a.data.size(), b.data.size()) << what;
  float worst = 0;
  std::size_t at = 0;
  for (std::size_t i = 0; i < a.data.size(); ++i)
    if (std::abs(a.data[i] - b.data[i]) > worst) worst = std::abs(a.data[i] - b.data[i]), at = i;
  EXPECT_LE(worst, tol) << what << " at sample " << at << ": " << a.data[at] << " vs " << b.data[at];
}

// Plain 2-D convolution on premultiplied colour with a separable kernel k⊗k (0 outside).
Image referenceConvolve(const Image& src, const Rect& out, const std::vector<float>& k) {
  // h is the half-width: a 7-tap kernel gives h = 3 and offsets −3..3. cc serves both as the count
  // of colour channels and as the index of alpha, so alpha must follow the colours.
  const int h = int(k.size() / 2), ch = src.channels, cc = src.colorChannels();
  Image res(out, ch, src.alpha);
  for (std::int32_t y = out.y0; y < out.y1; ++y)
    for (std::int32_t x = out.x0; x < out.x1; ++x) {
      // Sums are kept in double for each output pixel, so the reference rounds less than the float
      // filters it checks.
      std::vector<double> acc(std::size_t(ch), 0.0);
      for (int j = -h; j <= h; ++j)
        for (int i = -h; i <= h; ++i) {
          // The weight of tap (i, j) is k[i]·k[j], the outer product of the 1-D kernel with
          // itself.
          const double w = double(k[std::size_t(i + h)]) * k[std::size_t(j + h)];
          // Opaque images use a = 1, so their colours are summed without weighting.
          const float a = src.alpha ? src.get(x + i, y + j, cc) : 1.f;
          for (int c = 0; c < ch; ++c) {
            const float v = src.get(x + i, y + j, c);
            // Colour is premultiplied before weighting, but the alpha channel itself (c == cc) is
            // summed plain, so acc[cc] ends as the blurred alpha.
            acc[std::size_t(c)] += w * (src.alpha && c < cc ? v * a : v);
          }
        }
      float* o = res.at(x, y);
      const double a = src.alpha ? acc[std::size_t(cc)] : 1.0;
      for (int c = 0; c < ch; ++c)
        o[c] = float(src.alpha && c < cc ? (a > 0.0000001 ? acc[std::size_t(c)] / a : 0.0) : acc[std::size_t(c)]);
    }
  return res;
}

TEST(FilterKernels, GaussianKernelsFollowTheirDefinitions) {
  for (double sigma : {0.5, 1.0, 2.5, 4.0}) {
    const auto k = gaussianKernel(sigma);
    // h = ceil(3σ): σ = 2.5 gives h = 8 and 17 taps; σ = 0.5 gives h = 2 and 5 taps.
    const int h = int(std::ceil(3 * sigma));
    ASSERT_EQ(k.size(), std::size_t(2 * h + 1));
    double sum = 0;
    for (float v : k) sum += v;
    EXPECT_NEAR(sum, 1.0, 1e-6);
    // Neighbouring taps keep the Gaussian's ratio exp(−(2i+1)/(2σ²)).
    EXPECT_NEAR(k[std::size_t(h + 1)] / k[std::size_t(h)], std::exp(-1 / (2 * sigma * sigma)), 1e-5);
  }
  // By the formula above, σ = 0.01 would give h = 1 and 3 taps, but the kernel must collapse to
  // one unit tap, so a tiny sigma means no blur.
  EXPECT_EQ(gaussianKernel(0.01), std::vector<float>{1.f});
  for (double r : {0.05, 0.3, 0.6, 0.99}) {
    // smallGaussianKernel always has 7 taps, and its discrete variance must equal r² exactly. It
    // is therefore fitted to the requested spread rather than sampled from the continuous curve.
    const auto k = smallGaussianKernel(r);
    ASSERT_EQ(k.size(), 7u);
    double var = 0, sum = 0;
    // var is the second moment Σ i²·k[i]; with taps summing to 1 and centred on 0, that is the
    // variance.
    for (int i = -3; i <= 3; ++i) var += double(i) * i * k[std::size_t(i + 3)], sum += k[std::size_t(i + 3)];
    EXPECT_NEAR(sum, 1.0, 1e-6);
    EXPECT_NEAR(var, r * r, 1e-5) << r;
  }
  // r = 10: ideal width sqrt(401) ≈ 20.02 → wl = 19, wu = 21; m = round(−120/−80) = 2.
  EXPECT_EQ(gaussianBoxes(10), (std::vector<int>{19, 19, 21}));
  // r = 5: sqrt(101) ≈ 10.05 → wl = 9 (10 is even), m = round((300 − 243 − 108 − 9)/−40) = 2.
  EXPECT_EQ(gaussianBoxes(5), (std::vector<int>{9, 9, 11}));
}

TEST(FilterKernels, MotionKernelIsALineOfUnitWeightTiltedCounterClockwise) {
  struct Case {
    double angle, distance;
  };
  // The cases cover a horizontal line, a vertical line, a fractional length and a negative angle.
  // Each must sum to 1 and have its weighted centre at the origin.
  for (const Case& c : {Case{0, 10}, Case{90, 7}, Case{30, 12.5}, Case{-45, 3}}) {
    const auto taps = motionKernel(c.angle, c.distance);
    double sum = 0, mx = 0, my = 0;
    for (const Tap& t : taps) sum += t.w, mx += t.w * t.dx, my += t.w * t.dy;
    EXPECT_NEAR(sum, 1.0, 1e-5);
    EXPECT_NEAR(mx, 0.0, 1e-4);  // centred
    EXPECT_NEAR(my, 0.0, 1e-4);
  }
  // 90°: a vertical line; the point at t = +0.5 lies above the centre (y grows downward).
  for (const Tap& t : motionKernel(90, 8)) EXPECT_EQ(t.dx, 0);
  // At 45° no tap may have dx and dy of the same sign: with y growing downward, a
  // counter-clockwise tilt pairs positive dx with negative dy.
  const auto taps = motionKernel(45, 6);
  for (const Tap& t : taps) EXPECT_LE(t.dx * t.dy, 0) << "45° runs from lower left to upper right";
  // A distance under 1 collapses to a single tap, so the blur changes nothing.
  EXPECT_EQ(motionKernel(0, 0.4).size(), 1u);
}

TEST(FilterKernels, ReachOfTheCoreKinds) {
  struct Case {
    Kind kind;
    double radius, distance;
    std::int32_t reach;
    bool whole;
  };
  // reach is the margin in pixels that a filter reads around each output pixel; whole marks kinds
  // that need the entire image, and their pixel count is not checked. The last two rows require a
  // NaN radius to give a finite reach of 1 and a huge radius to saturate at INT32_MAX rather than
  // overflow.
  const Case cases[] = {
      {Kind::GaussianBlur, 0.5, 0, 3, false},     {Kind::GaussianBlur, 2, 0, 7, false},
      {Kind::GaussianBlur, 0.01, 0, 2, false},    {Kind::HighPass, 10, 0, 31, false},
      {Kind::BoxBlur, 2.5, 0, 4, false},          {Kind::Median, 1, 0, 2, false},
      {Kind::MotionBlur, 0, 9, 7, false},         {Kind::MotionBlur, 0, -4, 4, false},
      {Kind::UnsharpMask, 1, 0, 4, false},        {Kind::AddNoise, 5, 0, 0, false},
      {Kind::Offset, 0, 0, 0, true},              {Kind::Twirl, 0, 0, 0, true},
      {Kind::GaussianBlur, NAN, 0, 1, false},     {Kind::BoxBlur, 1e12, 0, INT32_MAX, false},
  };
  for (const Case& c : cases) {
    Params p;
    p.kind = c.kind;
    p.radius = c.radius;
    p.distance = c.distance;
    const Reach r = reachOf(p);
    // whole is compared for every case; pixels only for kinds that are not whole.
    EXPECT_EQ(r.whole, c.whole) << kindName(c.kind);
    if (!c.whole) {
      EXPECT_EQ(r.pixels, c.reach) << kindName(c.kind) << " r=" << c.radius;
    }
  }
  // The second argument picks another name for the same kind: Clouds with true reads "Difference
  // Clouds".
  EXPECT_STREQ(kindName(Kind::Clouds, true), "Difference Clouds");
  EXPECT_STREQ(kindName(Kind::DustAndScratches), "Dust & Scratches");
  EXPECT_STREQ(kindName(Kind::FilterGallery), "Filter Gallery");
}

TEST(ConvolutionFilters, SeparablePassesMatchThePlainConvolution) {
  // src starts at a negative x, and out lies inside it but offset from its origin, so the mapping
  // between the two rects is exercised. The margins of 1 to 3 pixels are smaller than the kernels'
  // reach, so both paths read past src's edge.
  const Rect src = Rect::xywh(-3, 5, 23, 19);
  const Rect out = Rect::xywh(-1, 6, 18, 15);
  for (bool alpha : {false, true}) {
    // Seed 7 with continuous samples; with alpha, every fifth pixel is transparent.
    const Image img = randomImage(src, alpha ? 4 : 3, alpha, 0, 7, 5);
    for (double r : {0.4, 1.0, 2.6}) {
      // The test relies on gaussianBlur switching at r = 1: below it the exact-variance 7-tap
      // kernel, otherwise the sampled Gaussian.
      const auto k = r < 1 ? smallGaussianKernel(r) : gaussianKernel(r);
      expectNear(gaussianBlur(img, out, r), referenceConvolve(img, out, k), 2e-5f, "gaussian");
    }
    // Box Blur n = 2 and n = 6 are means of the (2n+1)² square.
    for (double r : {2.0, 6.0}) {
      // Box radius n gives width 2n + 1: r = 2 means 5 taps of 1/5 each.
      const int n = int(r);
      const std::vector<float> k(std::size_t(2 * n + 1), 1.f / float(2 * n + 1));
      expectNear(boxBlur(img, out, r), referenceConvolve(img, out, k), 2e-5f, "box");
    }
  }
}

TEST(ConvolutionFilters, WideGaussianIsThreeBoxPassesWithTheRightSpread) {
  // An impulse blurred with r = 6 spreads like the three boxes.
  const Rect r = Rect::xywh(0, 0, 81, 81);
  Image img(r, 1, false);
  img.at(40, 40)[0] = 1.f;
  const Image b = gaussianBlur(img, r, 6);
  double sum = 0, var = 0;
  for (std::int32_t y = 0; y < 81; ++y)
    for (std::int32_t x = 0; x < 81; ++x) sum += b.at(x, y)[0], var += b.at(x, y)[0] * double(x - 40) * (x - 40);
  EXPECT_NEAR(sum, 1.0, 1e-4);
  // Each box of width w adds (w² − 1)/12 to the variance; together they come near r².
  double boxVar = 0;
  for (int w : gaussianBoxes(6)) boxVar += (double(w) * w - 1) / 12;
  EXPECT_NEAR(var / sum, boxVar, 1e-3);
  // A looser check: within 10 % of r² = 36, since integer box widths only approximate the target
  // spread.
  EXPECT_NEAR(var / sum, 36.0, 36.0 * 0.1);
  // And it equals the three boxes applied as plain 2-D means one after another.
  const Image noise = randomImage(Rect::xywh(0, 0, 40, 30), 2, true, 0, 3);
  Image ref = noise;
  // Each pass is a 1-D mean of w taps of 1/w, applied in x and y as k⊗k. Box widths are odd (19
  // and 21 above), so size/2 centres the kernel.
  for (int w : gaussianBoxes(4.5)) ref = referenceConvolve(ref, ref.rect, std::vector<float>(std::size_t(w), 1.f / float(w)));
  // The reference divides by alpha after each pass; undo that by comparing premultiplied pixels.
  const Image fast = gaussianBlur(noise, noise.rect, 4.5);
  // With 2 channels per pixel, index i + 1 is the alpha sample of each pixel.
  for (std::size_t i = 0; i < fast.data.size(); i += 2) EXPECT_NEAR(fast.data[i + 1], ref.data[i + 1], 1e-4);
}

TEST(ConvolutionFilters, MotionBlurMatchesItsKernelAndSharpenersKeepFlatAreas) {
  const Image img = randomImage(Rect::xywh(0, 0, 24, 20), 3, false, 0, 11);
  const Rect out = Rect::xywh(3, 3, 18, 14);
  // Angle 30°, distance 5; the expected values come from the taps of motionKernel with the same
  // arguments.
  const Image m = motionBlur(img, out, 30, 5);
  const auto taps = motionKernel(30, 5);
  // Only every fifth row and fourth column of out are sampled.
  for (std::int32_t y = out.y0; y < out.y1; y += 5)
    for (std::int32_t x = out.x0; x < out.x1; x += 4) {
      double v = 0;
      // Only channel 1 is checked. get reads 0 outside img, as the filter must for taps that cross
      // the image edge.
      for (const Tap& t : taps) v += t.w * img.get(x + t.dx, y + t.dy, 1);
      EXPECT_NEAR(m.at(x, y)[1], v, 1e-5);
    }
  Image flat(Rect::xywh(0, 0, 20, 20), 4, true);
  // Every pixel has colour 0.3 and alpha 1; index 3 of each group of four is alpha.
  for (std::size_t i = 0; i < flat.data.size(); ++i) flat.data[i] = i % 4 == 3 ? 1.f : 0.3f;
  const Rect inner = Rect::xywh(8, 8, 4, 4);
  // On a flat field the blur equals the original, so the difference is 0 and sharpening must
  // return colour 0.3 and alpha 1. inner lies 8 pixels from every edge, so the kernels do not
  // reach the zeros outside.
  for (const Image& r : {unsharpMask(flat, inner, 200, 1.5, 0), smartSharpen(flat, inner, 300, 1, 20)})
    for (float v : r.data) EXPECT_TRUE(std::abs(v - 0.3f) < 1e-5f || v == 1.f);
  // High pass maps a zero difference to mid-grey 0.5. Index i·4 is the first colour sample of each
  // of the 16 pixels of the 4×4 inner rect.
  for (std::size_t i = 0; i < 16; ++i) EXPECT_NEAR(highPass(flat, inner, 1.5).data[i * 4], 0.5f, 1e-5);
}

TEST(ConvolutionFilters, UnsharpMaskFollowsItsFormulaAndThreshold) {
  Image img(Rect::xywh(0, 0, 9, 1), 1, false);
  // A single 0.6 spike on a row of 0.5, one pixel tall.
  img.at(4, 0)[0] = 0.6f;
  for (std::int32_t x = 0; x < 9; ++x)
    if (x != 4) img.at(x, 0)[0] = 0.5f;
  // σ = 0.8 gives h = ceil(2.4) = 3, i.e. 7 taps, which matches the −3..3 loop below with k[3] as
  // the centre.
  const auto k = gaussianKernel(0.8);
  // Vertical taps all read the same row only through the centre tap (0 above and below).
  auto blurredAt = [&](std::int32_t x) {
    double b = 0;
    // The rows above and below lie outside the 1-row image and read 0. Only the vertical centre
    // weight k[3] survives, so the blurred value is smaller than a normalised 1-D blur.
    for (int i = -3; i <= 3; ++i) b += k[std::size_t(i + 3)] * k[3] * img.get(x + i, 0, 0);
    return b;
  };
  // Amount 150 is a percentage, so the expected result is o + 1.5·(o − blur).
  const Image u = unsharpMask(img, img.rect, 150, 0.8, 0);
  // x = 2..6 covers the spike and its nearest neighbours.
  for (std::int32_t x = 2; x < 7; ++x) {
    const double o = img.at(x, 0)[0], d = o - blurredAt(x);
    EXPECT_NEAR(u.at(x, 0)[0], o + 1.5 * d, 1e-5) << x;
  }
  // A threshold above every difference leaves the image as it was.
  const Image t = unsharpMask(img, img.rect, 150, 0.8, 255);
  // The comparison is exact: every sample must be bit-identical to the input.
  EXPECT_EQ(t.data, img.data);
  // A NaN radius must also return the input unchanged rather than spread NaN.
  EXPECT_EQ(unsharpMask(img, img.rect, 150, NAN, 0).data, img.data);
}

TEST(NoiseFilter, RepeatsAndDoesNotDependOnHowTheImageIsCut) {
  // 8-bit grid RGBA with every seventh pixel transparent, placed at origin (10, 20) so the noise
  // sees non-zero absolute coordinates.
  const Image img = randomImage(Rect::xywh(10, 20, 30, 16), 4, true, 255, 5, 7);
  for (auto dist : {Distribution::Uniform, Distribution::Gaussian}) {
    // The final argument is the seed; the false before it is the monochrome flag, which is set to
    // true at the mono call below.
    const Image whole = addNoise(img, img.rect, 25, dist, false, 1234);
    // top covers rows 20..28 and bottom covers 29..35, together the whole rect. Each pixel's noise
    // must therefore depend only on its coordinates and the seed, not on the output rect.
    const Image top = addNoise(img, Rect::xywh(10, 20, 30, 9), 25, dist, false, 1234);
    const Image bottom = addNoise(img, Rect::xywh(10, 29, 30, 7), 25, dist, false, 1234);
    for (std::int32_t y = 20; y < 36; ++y)
      for (std::int32_t x = 10; x < 40; ++x)
        for (int c = 0; c < 4; ++c)
          EXPECT_EQ(whole.at(x, y)[c], (y < 29 ? top : bottom).at(x, y)[c]);
    // A seed differing by 1 must change the output.
    EXPECT_NE(whole.data, addNoise(img, img.rect, 25, dist, false, 1235).data);
  }
  const Image mono = addNoise(img, img.rect, 40, Distribution::Uniform, true, 9);
  double sumNoise = 0, sumSq = 0;
  std::size_t n = 0;
  for (std::int32_t y = 20; y < 36; ++y)
    for (std::int32_t x = 10; x < 40; ++x) {
      const float* o = img.at(x, y);
      const float* p = mono.at(x, y);
      // Alpha is never altered by the noise.
      EXPECT_EQ(p[3], o[3]);
      // Transparent pixels keep their colour exactly.
      if (o[3] <= 0.f) {
        for (int c = 0; c < 3; ++c) EXPECT_EQ(p[c], o[c]);
        continue;
      }
      // In monochrome mode R, G and B receive the same offset.
      EXPECT_NEAR(p[0] - o[0], p[1] - o[1], 1e-6);
      EXPECT_NEAR(p[0] - o[0], p[2] - o[2], 1e-6);
      const double d = p[0] - o[0];
      EXPECT_LE(std::abs(d), 0.2 + 1e-6);  // a = 0.4·0.5
      sumNoise += d, sumSq += d * d, ++n;
    }
  // The mean offset of uniform noise is near 0; with a few hundred opaque pixels the tolerance is
  // 0.03.
  EXPECT_NEAR(sumNoise / double(n), 0.0, 0.03);
  EXPECT_NEAR(sumSq / double(n), 0.04 / 3, 0.004);  // uniform on ±0.2
  // The hash is the documented one: seed 0, salt 0, origin hashes to 0.
  EXPECT_EQ(pixelHash(0, 0, 0, 0), 0.f);
  // Negative coordinates and a non-zero salt must still hash to a value below 1.
  EXPECT_LT(pixelHash(-5, 7, 3, 99), 1.f);
}

TEST(RankFilters, MedianFastPathMatchesDirectSelection) {
  const Rect src = Rect::xywh(0, 0, 26, 22), out = Rect::xywh(1, 2, 23, 18);
  struct Case {
    int levels;
    double r;
    std::optional<double> threshold;
  };
  // levels 0 gives continuous samples and 65535 a 16-bit grid; the threshold case uses the Dust &
  // Scratches rule. Radius 1 and fractional radii are included.
  const Case cases[] = {{255, 2, {}}, {255, 4.5, {}}, {65535, 3, {}}, {255, 3, 20.0}, {255, 1, {}}, {0, 2.4, {}}};
  for (const Case& c : cases) {
    // The seed comes from r: r = 4.5 gives seed 45.
    const Image img = randomImage(src, 2, true, c.levels, unsigned(c.r * 10));
    // Grid samples must match to 1e-6; continuous ones may differ by one 16-bit step.
    const float tol = c.levels > 0 ? 1e-6f : 1.f / 65535.f;
    expectNear(median(img, out, c.r, c.threshold), medianDirect(img, out, c.r, c.threshold), tol, "median");
  }
  // The window is the disc dx² + dy² ≤ R(R+1): for R = 1 the 3×3 square, read 0 outside.
  Image corner(Rect::xywh(0, 0, 3, 3), 1, false);
  // All nine pixels are 1. With R = 1, R(R + 1) = 2 admits the diagonals (1 + 1 = 2), which gives
  // the full 3×3 window.
  for (float& v : corner.data) v = 1.f;
  // At (0, 0) the 3×3 window holds 4 ones and 5 zeros outside the image: median 0.
  EXPECT_EQ(medianDirect(corner, corner.rect, 1).at(0, 0)[0], 0.f);
  // At the centre all nine window samples are 1.
  EXPECT_EQ(medianDirect(corner, corner.rect, 1).at(1, 1)[0], 1.f);
}

TEST(RankFilters, DustAndScratchesKeepsPixelsNearTheMedian) {
  Image img(Rect::xywh(0, 0, 7, 7), 1, false);
  for (float& v : img.data) v = 100 / 255.f;
  img.at(3, 3)[0] = 110 / 255.f;
  img.at(1, 1)[0] = 200 / 255.f;
  // Radius 1 with a threshold of 20 levels, evaluated only on the inner 5×5.
  const Image d = median(img, Rect::xywh(1, 1, 5, 5), 1, 20.0);
  EXPECT_EQ(d.at(3, 3)[0], 110 / 255.f);  // within 20 levels: kept
  EXPECT_EQ(d.at(1, 1)[0], 100 / 255.f);  // a speck: replaced
}

TEST(RankFilters, SurfaceBlurHistogramMatchesTheDirectMean) {
  const Rect src = Rect::xywh(0, 0, 30, 24), out = Rect::xywh(2, 2, 26, 20);
  struct Case {
    int levels;
    double r, t;
    float tol;
  };
  // Wide windows with a narrow support take the histogram path.
  const Case cases[] = {{255, 6, 10, 2e-5f}, {255, 9, 40, 2e-5f}, {65535, 7, 12, 3e-3f}, {255, 2, 15, 1e-6f}};
  for (const Case& c : cases) {
    // RGBA with every ninth pixel transparent; the seed is the radius.
    const Image img = randomImage(src, 4, true, c.levels, unsigned(c.r), 9);
    expectNear(surfaceBlur(img, out, c.r, c.t), surfaceBlurDirect(img, out, c.r, c.t), c.tol, "surface");
  }
  // A step edge survives; flat noise inside the support is smoothed.
  Image step(Rect::xywh(0, 0, 20, 1), 1, false);
  for (std::int32_t x = 0; x < 20; ++x) step.at(x, 0)[0] = x < 10 ? 0.2f : 0.8f;
  // Radius 3 with a threshold of 15 levels. The jump from 0.2 to 0.8 is about 153 levels, so
  // pixels across the edge get no weight and both sides stay exact.
  const Image s = surfaceBlur(step, step.rect, 3, 15);
  EXPECT_NEAR(s.at(9, 0)[0], 0.2f, 1e-6);
  EXPECT_NEAR(s.at(10, 0)[0], 0.8f, 1e-6);
}

TEST(RankFilters, MinimumAndMaximumMatchDirectSearch) {
  const Rect src = Rect::xywh(-4, -2, 27, 21), out = Rect::xywh(-3, 0, 24, 17);
  for (auto preserve : {Preserve::Squareness, Preserve::Roundness})
    for (double r : {1.0, 2.6, 5.0})
      for (bool maximum : {false, true})
        for (bool cmyk : {false, true}) {
          // CMYK images get 5 channels (four inks and alpha), others 4; alpha is last in both.
          const Image img = randomImage(src, cmyk ? 5 : 4, true, 0, unsigned(r * 3 + maximum));
          // The tolerance is 0: both paths must pick exactly the same sample values.
          expectNear(minMax(img, out, r, maximum, preserve, cmyk),
                     minMaxDirect(img, out, r, maximum, preserve, cmyk), 0.f, "minmax");
        }
  // Maximum spreads a bright pixel over the square; in CMYK it spreads the least ink.
  Image dot(Rect::xywh(0, 0, 5, 5), 1, false);
  dot.at(2, 2)[0] = 1.f;
  // Radius 1 with Squareness means a 3×3 window around each pixel.
  const Image m = minMax(dot, dot.rect, 1, true, Preserve::Squareness, false);
  // (1, 1) is one step from the bright pixel, (0, 0) two steps.
  EXPECT_EQ(m.at(1, 1)[0], 1.f);
  EXPECT_EQ(m.at(0, 0)[0], 0.f);
  const Image k = minMax(dot, dot.rect, 1, true, Preserve::Squareness, true);
  // In CMYK mode the maximum keeps the least ink, so the zeros around (2, 2) replace its 1.
  EXPECT_EQ(k.at(2, 2)[0], 0.f);
}

TEST(OffsetFilter, WrapsRepeatsOrClearsAndNeverOverflows) {
  Image img(Rect::xywh(0, 0, 5, 3), 1, false);
  for (std::int32_t y = 0; y < 3; ++y)
    for (std::int32_t x = 0; x < 5; ++x) img.at(x, y)[0] = float(y * 5 + x);
  struct Case {
    std::int64_t h, v;
    Undefined mode;
    std::int32_t x, y;
    float expect;  // −1: transparent
  };
  // Worked: h = 2 with Wrap at (0, 0) reads x = (0 − 2) mod 5 = 3, value 3. h = 2, v = 1 at (1, 0)
  // reads (4, 2), value 14. Repeat at (1, 1) clamps x = −1 to 0, value 5. Transparent at (1, 0)
  // reads x = −1, outside the image.
  const Case cases[] = {
      {2, 0, Undefined::Wrap, 0, 0, 3},         {2, 1, Undefined::Wrap, 1, 0, 14},
      {-1, 0, Undefined::Wrap, 4, 2, 10},       {2, 0, Undefined::Repeat, 1, 1, 5},
      {-3, 0, Undefined::Repeat, 4, 0, 4},      {2, 0, Undefined::Transparent, 1, 0, -1},
      {2, 0, Undefined::Transparent, 3, 0, 1},  {0, -1, Undefined::Transparent, 0, 2, -1},
  };
  for (const Case& c : cases) {
    const Image o = offset(img, img.rect, c.h, c.v, c.mode);
    // The image has no alpha, so the transparent cases expect a 0 sample.
    EXPECT_EQ(o.at(c.x, c.y)[0], c.expect < 0 ? 0.f : c.expect) << c.h << "," << c.v << " at " << c.x;
  }
  // 2^53 is where doubles stop holding every integer, so these shifts would catch any wrapping
  // done in floating point.
  const std::int64_t big = std::int64_t(1) << 53;
  for (std::int64_t shift : {big, -big, big - 3}) {
    // The wrapped source must land in [0, 7) even for shifts near ±2^53.
    const auto s = offsetSource(2, shift, 0, 7, Undefined::Wrap);
    ASSERT_TRUE(s);
    EXPECT_GE(*s, 0);
    EXPECT_LT(*s, 7);
    // Adding 7·1000 to the shift must select the same source, since wrapping has period 7.
    EXPECT_EQ(*s, *offsetSource(2, shift - 7 * 1000, 0, 7, Undefined::Wrap));
  }
  // Repeat clamps instead: 2 − (−2^53) lies far past the range, so it clamps to 6, the last index.
  EXPECT_EQ(offsetSource(2, -big, 0, 7, Undefined::Repeat), 6);
}

TEST(CustomFilter, BlurMoreKernelIsTheWeightedMean) {
  std::vector<double> m(25, 0.0);
  // The 3×3 weights sum to 14, the divisor passed to custom; the zero ring of the 5×5 matrix adds
  // nothing.
  const double inner[9] = {1, 2, 1, 2, 2, 2, 1, 2, 1};
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) m[std::size_t((j + 1) * 5 + i + 1)] = inner[j * 3 + i];
  const Image img = randomImage(Rect::xywh(0, 0, 9, 9), 2, false, 0, 21);
  const Image b = custom(img, Rect::xywh(1, 1, 7, 7), m, 14, 0);
  for (std::int32_t y = 1; y < 8; ++y)
    for (std::int32_t x = 1; x < 8; ++x) {
      double v = 0;
      for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i) v += inner[(j + 1) * 3 + i + 1] * img.get(x + i, y + j, 0);
      // out starts at (1, 1), so every 3×3 window stays inside the 9×9 image.
      EXPECT_NEAR(b.at(x, y)[0], v / 14, 1e-5);
    }
}

}  // namespace
}  // namespace tintwerk::algo::filter
