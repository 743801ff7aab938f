/*
 * Tests that blendSpan, the row-at-a-time blender, gives the same float bits as blendSpanReference
 * and as per-pixel compositePixel. The checks cover the Normal fast path and every blend mode,
 * with coverage, fill, gamma, Lab, the unbounded limit and alphaAsFill. The anonymous helpers
 * build seeded random straight-alpha rows and compare them bit for bit. Further tests trace worked
 * numbers for coverage and alphaAsFill, check Dissolve's position-dependent pattern, and check
 * that an empty span with null pointers is accepted.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <random>
#include <vector>

#include "tintwerk/color/blend.hpp"
#include "tintwerk/color/blend_gamma.hpp"
#include "tintwerk/color/blend_span.hpp"
#include "tintwerk/color/dissolve.hpp"

using namespace tintwerk::color;

namespace {

// Random straight-alpha pixels with a share of the special alphas 0 and 1.
std::vector<float> randomPixels(std::mt19937& rng, std::size_t n) {
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  std::vector<float> px(4 * n);
  for (std::size_t i = 0; i < n; ++i) {
    for (int c = 0; c < 3; ++c) px[4 * i + c] = u(rng);
    const float pick = u(rng);
    // A pick below 0.1 gives alpha 0 and one from 0.1 to 0.2 gives alpha 1, so about a fifth of
    // the pixels hit those edge cases; the rest draw a fresh uniform alpha.
    px[4 * i + 3] = pick < 0.1f ? 0.0f : pick < 0.2f ? 1.0f : u(rng);
  }
  return px;
}

std::vector<float> randomCoverage(std::mt19937& rng, std::size_t n) {
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  std::vector<float> cov(n);
  for (auto& v : cov) {
    const float pick = u(rng);
    // Coverage uses the same split: about 10% zero, 10% full and the rest random.
    v = pick < 0.1f ? 0.0f : pick < 0.2f ? 1.0f : u(rng);
  }
  return cov;
}

// Bit-for-bit equality of two rows (NaNs included).
void expectSameBits(const std::vector<float>& a, const std::vector<float>& b, const char* what) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::uint32_t ua, ub;
    // Comparing bit patterns separates 0 from −0 and matches identical NaNs, which a float ==
    // would not.
    std::memcpy(&ua, &a[i], sizeof ua);
    std::memcpy(&ub, &b[i], sizeof ub);
    if (ua != ub) {
      ADD_FAILURE() << what << ": pixel " << i / 4 << " channel " << i % 4 << ": " << a[i]
                    << " vs " << b[i];
      // Only the first mismatch is reported, so one fault does not flood the log.
      return;
    }
  }
}

}  // namespace

TEST(BlendSpan, NormalFastPathEqualsGeneralRule) {
  std::mt19937 rng(1234);
  // 1003 is 125 groups of eight with 3 pixels left over.
  const std::size_t n = 1003;  // groups of eight plus a tail
  for (float opacity : {1.0f, 0.75f, 0.3f, 0.0f}) {
    for (float fill : {1.0f, 0.5f}) {
      for (bool withCoverage : {false, true}) {
        BlendParams p;
        p.mode = BlendMode::Normal;
        p.opacity = opacity;
        p.fill = fill;
        // Every opacity and fill tried here, including opacity 0, must stay on the fast path;
        // otherwise the test would not exercise it.
        ASSERT_TRUE(usesNormalFastPath(p));
        const auto src = randomPixels(rng, n);
        const auto dst = randomPixels(rng, n);
        const auto cov = randomCoverage(rng, n);
        SpanOptions o;
        if (withCoverage) o.coverage = cov.data();
        auto fast = dst;
        blendSpan(p, fast.data(), src.data(), n, o);
        // Per-pixel general rule through compositePixel.
        auto general = dst;
        for (std::size_t i = 0; i < n; ++i) {
          BlendParams q = p;
          // Coverage is folded into opacity per pixel: with opacity 0.75 and coverage 0.5 the
          // general rule runs at 0.375.
          if (withCoverage) q.opacity = opacity * cov[i];
          const Rgba r = compositePixel(q, {dst[4 * i], dst[4 * i + 1], dst[4 * i + 2], dst[4 * i + 3]},
                                        {src[4 * i], src[4 * i + 1], src[4 * i + 2], src[4 * i + 3]});
          general[4 * i] = r.r;
          general[4 * i + 1] = r.g;
          general[4 * i + 2] = r.b;
          general[4 * i + 3] = r.a;
        }
        expectSameBits(fast, general, "fast vs compositePixel");
        auto reference = dst;
        blendSpanReference(p, reference.data(), src.data(), n, o);
        expectSameBits(fast, reference, "fast vs reference span");
      }
    }
  }
}

TEST(BlendSpan, NormalFastPathSelection) {
  BlendParams p;
  EXPECT_TRUE(usesNormalFastPath(p));
  p.mode = BlendMode::PassThrough;
  // PassThrough is treated like Normal. Any gamma other than 1, Lab, or another mode leaves the
  // fast path.
  EXPECT_TRUE(usesNormalFastPath(p));
  p.gamma = kTextBlendGamma;
  EXPECT_FALSE(usesNormalFastPath(p));
  p.gamma = 1.0f;
  p.lab = true;
  EXPECT_FALSE(usesNormalFastPath(p));
  p.lab = false;
  p.mode = BlendMode::Multiply;
  EXPECT_FALSE(usesNormalFastPath(p));
  p.mode = BlendMode::Dissolve;
  EXPECT_FALSE(usesNormalFastPath(p));
}

// Every mode, both variants, with fill, gamma, Lab and the unbounded limit: the specialised
// span code gives the same floats as compositePixel.
TEST(BlendSpan, EveryModeMatchesReference) {
  std::mt19937 rng(99);
  const std::size_t n = 67;
  struct Setting {
    float opacity, fill, gamma, limit;
    bool lab;
    BlendVariant variant;
  };
  const Setting settings[] = {
      {1.0f, 1.0f, 1.0f, 1.0f, false, BlendVariant::Layer},
      {0.6f, 0.4f, 1.0f, 1.0f, false, BlendVariant::Layer},
      {0.8f, 0.7f, 1.0f, 1.0f, false, BlendVariant::Paint},
      {0.9f, 1.0f, kTextBlendGamma, 1.0f, false, BlendVariant::Layer},
      {0.5f, 0.3f, kTextBlendGamma, 1.0f, false, BlendVariant::Layer},
      {0.7f, 1.0f, 1.0f, kUnboundedLimit, false, BlendVariant::Layer},
      {0.7f, 0.5f, 1.0f, 1.0f, true, BlendVariant::Layer},
  };
  for (int id = 0; id < kBlendModeCount; ++id) {
    // The optional is dereferenced unchecked, so every id from 0 to kBlendModeCount − 1 must name
    // a mode.
    const BlendMode mode = *blendModeFromId(id);
    for (const Setting& s : settings) {
      BlendParams p;
      p.mode = mode;
      p.opacity = s.opacity;
      p.fill = s.fill;
      p.gamma = s.gamma;
      p.limit = s.limit;
      p.lab = s.lab;
      p.variant = s.variant;
      const auto src = randomPixels(rng, n);
      const auto dst = randomPixels(rng, n);
      // The rows are drawn once per setting, so all four option combinations see the same inputs.
      const auto cov = randomCoverage(rng, n);
      for (bool withCoverage : {false, true}) {
        for (bool alphaAsFill : {false, true}) {
          SpanOptions o;
          // A negative x and a nonzero y make position-dependent modes use real document offsets
          // rather than zero.
          o.x = -5;
          o.y = 17;
          o.alphaAsFill = alphaAsFill;
          if (withCoverage) o.coverage = cov.data();
          auto fast = dst;
          auto ref = dst;
          blendSpan(p, fast.data(), src.data(), n, o);
          blendSpanReference(p, ref.data(), src.data(), n, o);
          SCOPED_TRACE(std::string(blendModeName(mode)) + " cov=" + std::to_string(withCoverage) +
                       " alphaAsFill=" + std::to_string(alphaAsFill));
          expectSameBits(fast, ref, "span vs reference");
        }
      }
    }
  }
}

TEST(BlendSpan, CoverageMultipliesOpacity) {
  BlendParams p;
  p.mode = BlendMode::Multiply;
  p.opacity = 0.8f;
  std::vector<float> dst = {0.5f, 0.5f, 0.5f, 1.0f, 0.5f, 0.5f, 0.5f, 1.0f};
  const std::vector<float> src = {0.2f, 0.2f, 0.2f, 1.0f, 0.2f, 0.2f, 0.2f, 1.0f};
  const float cov[2] = {0.5f, 0.0f};
  SpanOptions o;
  o.coverage = cov;
  blendSpan(p, dst.data(), src.data(), 2, o);
  // Pixel 0 at opacity 0.4: c = 0.6·0.5 + 0.4·0.1.
  EXPECT_FLOAT_EQ(dst[0], 0.6f * 0.5f + 0.4f * 0.1f);
  // Pixel 1 has no coverage: unchanged.
  EXPECT_EQ(dst[4], 0.5f);
  // A zero coverage leaves alpha untouched too, not just the colour.
  EXPECT_EQ(dst[7], 1.0f);
}

// With transparencyShapes off a fill-sensitive layer's alpha acts as fill.
TEST(BlendSpan, AlphaAsFill) {
  BlendParams p;
  p.mode = BlendMode::Difference;
  p.opacity = 0.9f;
  p.fill = 0.8f;
  const Rgba bd{0.6f, 0.4f, 0.2f, 1.0f};
  const Rgba src{0.1f, 0.9f, 0.5f, 0.3f};  // alpha 0.3 includes the coverage 0.5
  std::vector<float> dst = {bd.r, bd.g, bd.b, bd.a};
  const std::vector<float> s = {src.r, src.g, src.b, src.a};
  const float cov[1] = {0.5f};
  SpanOptions o;
  o.coverage = cov;
  o.alphaAsFill = true;
  blendSpan(p, dst.data(), s.data(), 1, o);
  BlendParams q = p;
  // Opacity takes the coverage: 0.9 × 0.5 = 0.45.
  q.opacity = 0.9f * 0.5f;
  // Alpha divided by coverage recovers the layer's own alpha 0.6, which scales fill: 0.8 × 0.6 =
  // 0.48. The source is then passed as opaque.
  q.fill = 0.8f * (0.3f / 0.5f);
  const Rgba want = compositePixel(q, bd, {src.r, src.g, src.b, 1.0f});
  EXPECT_EQ(dst[0], want.r);
  EXPECT_EQ(dst[1], want.g);
  EXPECT_EQ(dst[2], want.b);
  EXPECT_EQ(dst[3], want.a);
  // A mode outside the set: the coverage is already in the alpha and is not applied again.
  p.mode = BlendMode::Multiply;
  std::vector<float> d2 = {bd.r, bd.g, bd.b, bd.a};
  blendSpan(p, d2.data(), s.data(), 1, o);
  // For a mode outside the set, the plain params and the source alpha 0.3 are used unchanged.
  const Rgba want2 = compositePixel(p, bd, src);
  EXPECT_EQ(d2[0], want2.r);
  EXPECT_EQ(d2[3], want2.a);
}

TEST(BlendSpan, DissolveUsesDocumentPositions) {
  BlendParams p;
  p.mode = BlendMode::Dissolve;
  p.opacity = 0.5f;
  const std::size_t n = 300;
  std::vector<float> src(4 * n), dst(4 * n);
  // The source is opaque red and the backdrop opaque blue, so each result is wholly one or the
  // other.
  for (std::size_t i = 0; i < n; ++i) {
    src[4 * i] = 1.0f;
    src[4 * i + 3] = 1.0f;
    dst[4 * i + 2] = 1.0f;
    dst[4 * i + 3] = 1.0f;
  }
  SpanOptions o;
  o.x = 1000;
  o.y = -3;
  auto a = dst;
  blendSpan(p, a.data(), src.data(), n, o);
  for (std::size_t i = 0; i < n; ++i) {
    // Pixel i sits at document x = 1000 + i on row −3; the pattern must follow that position, not
    // the index in the span.
    const bool show = dissolveShows(o.x + static_cast<std::int32_t>(i), o.y, 0.5f);
    EXPECT_EQ(a[4 * i] == 1.0f, show) << i;
    EXPECT_EQ(a[4 * i + 2] == 1.0f, !show) << i;
  }
  // Same pattern every time.
  auto b = dst;
  blendSpan(p, b.data(), src.data(), n, o);
  // Two runs over the same position must give identical rows.
  EXPECT_EQ(a, b);
}

TEST(BlendSpan, EmptySpan) {
  BlendParams p;
  // With n = 0 the null row pointers must never be read or written.
  blendSpan(p, nullptr, nullptr, 0);
  blendSpanReference(p, nullptr, nullptr, 0);
}
