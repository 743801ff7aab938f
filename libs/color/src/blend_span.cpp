#include "tintwerk/color/blend_span.hpp"

#include <cstdint>
#include <cstring>

#include "kernel.hpp"

namespace tintwerk::color {
namespace {

// Position of pixel i of a span (wrapping like the dissolve hash).
inline std::int32_t spanX(std::int32_t x, std::size_t i) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(x) + static_cast<std::uint32_t>(i));
}

// --- Normal fast path --------------------------------------------------------------------------
// a = opacity × fill [× coverage] × source alpha, k = ab·(1 − a), ao = a + k,
// c = (k·cb + a·cs)/ao; a ≤ 0 or source alpha ≤ 0 keeps the backdrop, ao ≤ 0 gives transparent
// black. The products are formed in the order of the general rule, ((opacity × coverage) × fill)
// × source alpha, so both give the same floats.
//
// The row is processed as groups of eight pixels (n rounded down to a multiple of eight) and a
// tail of fewer than eight. The loop body is branch-free (selections by bit masks, so a
// conditional store never enters the loop) so that native builds vectorise it; on builds
// without SIMD it is a plain loop.

// mask ? x : y for mask all ones or all zeros.
// (std::bit_cast is missing from the em++ 3.1.6 library; memcpy compiles to the same.)
inline std::uint32_t bitsOf(float v) {
  std::uint32_t u;
  std::memcpy(&u, &v, sizeof u);
  return u;
}

inline float floatOf(std::uint32_t u) {
  float v;
  std::memcpy(&v, &u, sizeof v);
  return v;
}

inline float select(std::uint32_t mask, float x, float y) {
  return floatOf((bitsOf(x) & mask) | (bitsOf(y) & ~mask));
}

inline std::uint32_t maskOf(bool b) { return 0u - static_cast<std::uint32_t>(b); }

// One pixel of the fast path; cov is this pixel's coverage (ignored without Coverage).
template <bool Coverage>
inline void normalPixel(float* __restrict d, const float* __restrict s, float opacity, float fill,
                        float opacityFill, float cov) {
  const float br = d[0], bg = d[1], bb = d[2], ab = d[3];
  const float sr = s[0], sg = s[1], sb = s[2], sa = s[3];
  const float a = (Coverage ? opacity * cov * fill : opacityFill) * sa;
  const float k = ab * (1.0f - a);
  const float ao = a + k;
  const std::uint32_t keep = maskOf((a <= 0.0f) | (sa <= 0.0f));
  const std::uint32_t live = ~maskOf(ao <= 0.0f);
  d[0] = select(keep, br, select(live, (k * br + a * sr) / ao, 0.0f));
  d[1] = select(keep, bg, select(live, (k * bg + a * sg) / ao, 0.0f));
  d[2] = select(keep, bb, select(live, (k * bb + a * sb) / ao, 0.0f));
  d[3] = select(keep, ab, select(live, ao, 0.0f));
}

template <bool Coverage>
void normalFast(float* __restrict dst, const float* __restrict src, std::size_t n, float opacity,
                float fill, const float* __restrict cov) {
  const float opacityFill = opacity * fill;
  // Groups of eight pixels: the vectorised loop.
  const std::size_t groups = n & ~std::size_t{7};
  for (std::size_t i = 0; i < groups; ++i) {
    normalPixel<Coverage>(dst + 4 * i, src + 4 * i, opacity, fill, opacityFill,
                          Coverage ? cov[i] : 0.0f);
  }
  // The remaining pixels, one by one.
  for (std::size_t i = groups; i < n; ++i) {
    normalPixel<Coverage>(dst + 4 * i, src + 4 * i, opacity, fill, opacityFill,
                          Coverage ? cov[i] : 0.0f);
  }
}

// --- general path, specialised per mode --------------------------------------------------------
template <BlendMode M, BlendVariant V>
void spanT(const BlendParams& p, float* __restrict dst, const float* __restrict src,
           std::size_t n, const SpanOptions& o) {
  const detail::Context c = detail::contextOf(p);
  for (std::size_t i = 0; i < n; ++i) {
    float* d = dst + 4 * i;
    const float* s = src + 4 * i;
    const detail::PixelInputs in = detail::pixelInputs(p, o, i, s[3]);
    if (in.skip) continue;
    const Rgba r = detail::composite<M, V>({d[0], d[1], d[2], d[3]},
                                           {s[0], s[1], s[2], in.sourceAlpha}, in.opacity,
                                           in.fill, c, spanX(o.x, i), o.y);
    d[0] = r.r;
    d[1] = r.g;
    d[2] = r.b;
    d[3] = r.a;
  }
}

template <BlendVariant V>
void spanV(const BlendParams& p, float* dst, const float* src, std::size_t n,
           const SpanOptions& o) {
  switch (p.mode) {
#define TINTWERK_CASE(m)                           \
  case BlendMode::m:                               \
    spanT<BlendMode::m, V>(p, dst, src, n, o);     \
    return;
    TINTWERK_BLEND_MODES(TINTWERK_CASE)
#undef TINTWERK_CASE
  }
}

}  // namespace

bool usesNormalFastPath(const BlendParams& p) {
  return (p.mode == BlendMode::Normal || p.mode == BlendMode::PassThrough) && p.gamma == 1.0f &&
         !p.lab && p.opacity * p.fill >= 0.0f;
}

void blendSpan(const BlendParams& p, float* dst, const float* src, std::size_t n,
               const SpanOptions& o) {
  if (n == 0) return;
  if (usesNormalFastPath(p)) {
    // With alphaAsFill the coverage is already in the source alpha (Normal is not
    // fill-sensitive).
    const float* cov = o.alphaAsFill ? nullptr : o.coverage;
    if (cov) {
      normalFast<true>(dst, src, n, p.opacity, p.fill, cov);
    } else {
      normalFast<false>(dst, src, n, p.opacity, p.fill, nullptr);
    }
    return;
  }
  if (p.variant == BlendVariant::Paint) {
    spanV<BlendVariant::Paint>(p, dst, src, n, o);
  } else {
    spanV<BlendVariant::Layer>(p, dst, src, n, o);
  }
}

void blendSpanReference(const BlendParams& p, float* dst, const float* src, std::size_t n,
                        const SpanOptions& o) {
  for (std::size_t i = 0; i < n; ++i) {
    float* d = dst + 4 * i;
    const float* s = src + 4 * i;
    const detail::PixelInputs in = detail::pixelInputs(p, o, i, s[3]);
    if (in.skip) continue;
    BlendParams q = p;
    q.opacity = in.opacity;
    q.fill = in.fill;
    const Rgba r = compositePixel(q, {d[0], d[1], d[2], d[3]},
                                  {s[0], s[1], s[2], in.sourceAlpha}, spanX(o.x, i), o.y);
    d[0] = r.r;
    d[1] = r.g;
    d[2] = r.b;
    d[3] = r.a;
  }
}

}  // namespace tintwerk::color
