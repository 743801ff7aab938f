// Preparing and applying adjustments; per-composite cache of prepared records.

#include "tintwerk/compose/adjust/apply.hpp"

#include <algorithm>
#include <cmath>
#include <functional>

#include "tintwerk/color/dissolve.hpp"
#include "tintwerk/color/nonseparable.hpp"
#include "tintwerk/raster/convert.hpp"
#include "internal.hpp"

namespace tintwerk::compose::adjust {

using detail::Run;

// Holds the run closure built by the Prepared constructor. The constructor creates it through
// make_shared, so copies of a Prepared share one closure and its tables.
struct Prepared::Impl {
  Run run;
};

namespace {

using Table = std::array<float, 4096>;

}  // namespace

namespace detail {
// Returns one function per channel: four for Cmyk and three otherwise. Grey modes are forced to
// Rgb. On Cmyk, channel 3 takes the black entry. A channel with no per-channel entry keeps a
// default-constructed LevelsChannel. Each function applies the channel's own levels first, then
// the master levels. A levels step is skipped when it reports identity.
ToneSet levelsFns(const Levels& l, bool gray, bool clipInput) {
  ToneSet t;
  t.space = gray ? ChannelSpace::Rgb : l.space;
  const int nc = t.space == ChannelSpace::Cmyk ? 4 : 3;
  for (int ch = 0; ch < nc; ++ch) {
    // Grey documents have one channel: the first per-channel entry serves all three.
    LevelsChannel own;
    const std::size_t at = gray ? 0 : std::size_t(ch);
    if (t.space == ChannelSpace::Cmyk && ch == 3) own = l.black;
    else if (at < l.per_channel.size()) own = l.per_channel[at];
    // Lab documents ignore the master levels, because one setting cannot serve L, a and b alike.
    const bool withMaster = t.space != ChannelSpace::Lab;
    const LevelsChannel master = l.master;
    t.fns.push_back([own, master, withMaster, clipInput](float v) {
      float r = own.isIdentity() ? v : levelsValue(own, v, clipInput);
      if (withMaster && !master.isIdentity()) r = levelsValue(master, r, clipInput);
      return r;
    });
  }
  return t;
}

// Builds the same per-channel layout as levelsFns. In Lab the master curve is replaced by empty
// points. Each channel's function is the master curve applied to the result of its own curve,
// m(a(v)). The pencil flag shapes both curves.
ToneSet curvesFns(const Curves& c, bool gray) {
  ToneSet t;
  t.space = gray ? ChannelSpace::Rgb : c.space;
  const int nc = t.space == ChannelSpace::Cmyk ? 4 : 3;
  const CurvePoints master = t.space == ChannelSpace::Lab ? CurvePoints{} : c.master;
  for (int ch = 0; ch < nc; ++ch) {
    CurvePoints own;
    const std::size_t at = gray ? 0 : std::size_t(ch);
    if (t.space == ChannelSpace::Cmyk && ch == 3) own = c.black;
    else if (at < c.per_channel.size()) own = c.per_channel[at];
    auto a = curveFunction(own, c.pencil);
    auto m = curveFunction(master, c.pencil);
    t.fns.push_back([a, m](float v) { return m(a(v)); });
  }
  return t;
}

}  // namespace detail

namespace {
using detail::ToneSet;
using detail::levelsFns;
using detail::curvesFns;

// Lab encoding used by channel-space adjustments: L/100, (a + 128)/255, (b + 128)/255.
void toLabEnc(const float* rgb, float* e) {
  // Encodes into the 0..1 layout the channel functions expect. For example, L = 50, a = 0, b = 0
  // gives 0.5, 128/255 and 128/255.
  float L, a, b;
  raster::srgbToLab(rgb, L, a, b);
  e[0] = L / 100.f;
  e[1] = (a + 128.f) / 255.f;
  e[2] = (b + 128.f) / 255.f;
}
// Exact inverse of toLabEnc: the encoded values are rescaled to L, a and b before converting back
// to sRGB.
void fromLabEnc(const float* e, float* rgb) { raster::labToSrgb(e[0] * 100.f, e[1] * 255.f - 128.f, e[2] * 255.f - 128.f, rgb); }


// Applies per-channel functions in their channel space; carries the change back as
// c' = clamp(c + RGB(new) - RGB(old)) for CMYK and Lab.
Run toneRun(std::vector<std::function<float(float)>> fns, ChannelSpace space, const Settings& s, bool clampOut,
            bool& identity) {
  // Integer depths replace the functions with 4096-entry tables. K is 255 for U8 and 32768 for the
  // other integer depth, so each table value is rounded to a level of the document.
  const bool tables = s.depth != raster::SampleType::F32;
  const float K = s.depth == raster::SampleType::U8 ? 255.f : 32768.f;
  // The tables are held in a shared_ptr, so copying the returned closure does not copy the tables.
  auto tabs = std::make_shared<std::vector<Table>>(fns.size());
  identity = true;
  for (std::size_t ch = 0; ch < fns.size(); ++ch) {
    for (int i = 0; i < 4096; ++i) {
      const float x = float(i) / 4095.f;
      float v = fns[ch](x);
      // Each entry is the function at x = i/4095, clamped to 0..1 and rounded to a multiple of
      // 1/K.
      if (tables) v = std::round(std::clamp(v, 0.f, 1.f) * K) / K;
      (*tabs)[ch][std::size_t(i)] = v;
      // The identity test compares each entry with x quantised the same way. A function that only
      // disappears under the document's rounding therefore still counts as identity, and apply
      // then skips it.
      const float ref = tables ? std::round(x * K) / K : x;
      if (std::fabs(v - ref) > 1e-6f) identity = false;
    }
  }
  auto f = std::make_shared<std::vector<std::function<float(float)>>>(std::move(fns));
  // Integer depths go through the table, while F32 calls the exact function. F32 is sampled too,
  // but only to set identity.
  auto map = [tabs, f, tables](std::size_t ch, float v) { return tables ? lookup((*tabs)[ch].data(), v) : (*f)[ch](v); };
  if (space == ChannelSpace::Rgb) {
    // In RGB the functions work on r, g, b directly. Pixels with alpha at or below 0 are left
    // untouched, and alpha itself is never written.
    return [map, clampOut](float* px, std::size_t n, std::int32_t, std::int32_t, std::size_t) {
      for (std::size_t i = 0; i < n; ++i, px += 4) {
        if (px[3] <= 0.f) continue;
        for (std::size_t c = 0; c < 3; ++c) {
          const float v = map(c, px[c]);
          px[c] = clampOut ? std::clamp(v, 0.f, 1.f) : v;
        }
      }
    };
  }
  if (space == ChannelSpace::Cmyk) {
    return [map](float* px, std::size_t n, std::int32_t, std::int32_t, std::size_t) {
      for (std::size_t i = 0; i < n; ++i, px += 4) {
        if (px[3] <= 0.f) continue;
        // Ink values come from the clamped colour, but the change lands on the unclamped pixel.
        // The final clamp caps every result to 0..1, even when the functions are identity.
        float rgb[3] = {std::clamp(px[0], 0.f, 1.f), std::clamp(px[1], 0.f, 1.f), std::clamp(px[2], 0.f, 1.f)};
        float ink[4], nink[4], oldc[4], newc[4];
        raster::fromRgb(kCmykF, rgb, 1.f, ink);
        // Ink functions see 1 - ink, so a value of 1 means no ink. Their result is turned back
        // into ink the same way.
        for (std::size_t c = 0; c < 4; ++c) nink[c] = 1.f - map(c, 1.f - ink[c]);
        raster::toRgba(kCmykF, ink, oldc);
        raster::toRgba(kCmykF, nink, newc);
        // Both old and new inks go through the same conversion, so its round-trip error cancels.
        // For example, if map leaves every ink unchanged, newc equals oldc and the pixel is only
        // clamped.
        for (int c = 0; c < 3; ++c) px[c] = std::clamp(px[c] + newc[c] - oldc[c], 0.f, 1.f);
      }
    };
  }
  // The Lab case follows the Cmyk pattern. The colour is encoded by toLabEnc, each of L, a and b
  // goes through its own function, and the RGB difference is added back.
  return [map](float* px, std::size_t n, std::int32_t, std::int32_t, std::size_t) {
    for (std::size_t i = 0; i < n; ++i, px += 4) {
      if (px[3] <= 0.f) continue;
      float rgb[3] = {std::clamp(px[0], 0.f, 1.f), std::clamp(px[1], 0.f, 1.f), std::clamp(px[2], 0.f, 1.f)};
      float e[3], ne[3], oldc[3], newc[3];
      toLabEnc(rgb, e);
      for (std::size_t c = 0; c < 3; ++c) ne[c] = map(c, e[c]);
      fromLabEnc(e, oldc);
      fromLabEnc(ne, newc);
      for (int c = 0; c < 3; ++c) px[c] = std::clamp(px[c] + newc[c] - oldc[c], 0.f, 1.f);
    }
  };
}

// In Lab documents some adjustments act on L* only.
Run labLightnessRun(std::function<float(float)> f) {
  // Only L changes: f gets L/100, and its result is clamped to 0..1 and scaled back to 0..100. The
  // original a and b are kept.
  return [f](float* px, std::size_t n, std::int32_t, std::int32_t, std::size_t) {
    for (std::size_t i = 0; i < n; ++i, px += 4) {
      if (px[3] <= 0.f) continue;
      float rgb[3] = {std::clamp(px[0], 0.f, 1.f), std::clamp(px[1], 0.f, 1.f), std::clamp(px[2], 0.f, 1.f)};
      float L, a, b, nrgb[3], orgb[3];
      raster::srgbToLab(rgb, L, a, b);
      // The old colour is taken from the Lab round trip rather than the input, so only the
      // lightness change reaches the pixel.
      raster::labToSrgb(L, a, b, orgb);
      raster::labToSrgb(std::clamp(f(L / 100.f), 0.f, 1.f) * 100.f, a, b, nrgb);
      for (int c = 0; c < 3; ++c) px[c] = std::clamp(px[c] + nrgb[c] - orgb[c], 0.f, 1.f);
    }
  };
}

}  // namespace

// Picks a run by the adjustment's variant type and sets identity_ where the type allows.
// Grayscale, Duotone and Bitmap all count as grey, so grey curves and levels use one shared
// channel setting.
Prepared::Prepared(Adjustment a, const Settings& s) : adj_(std::move(a)), s_(s) {
  auto impl = std::make_shared<Impl>();
  const bool f32 = s.depth == raster::SampleType::F32;
  const bool lab = s.mode == raster::ColorMode::Lab;
  const bool gray = s.mode == raster::ColorMode::Grayscale || s.mode == raster::ColorMode::Duotone ||
                    s.mode == raster::ColorMode::Bitmap;
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Levels>) {
          // Below F32, levels both clip the input and clamp the output. On F32, values outside
          // 0..1 pass through.
          ToneSet t = levelsFns(v, gray, !f32);
          impl->run = toneRun(std::move(t.fns), t.space, s, !f32, identity_);
        } else if constexpr (std::is_same_v<T, Curves>) {
          ToneSet t = curvesFns(v, gray);
          // Curves are clamped to 0..1 at every depth.
          impl->run = toneRun(std::move(t.fns), t.space, s, true, identity_);
        } else if constexpr (std::is_same_v<T, BrightnessContrast>) {
          if (v.legacy) {
            identity_ = v.brightness == 0 && v.contrast == 0;
            // Contrast is capped at 99, so 1 - l never reaches zero.
            const float c = std::clamp(v.contrast, -100.f, 99.f), l = c / 100.f;
            // Positive contrast adds brightness before scaling by 1/(1 - l). Negative contrast
            // scales by 1 + l and adds brightness after. For example, contrast 50 with brightness
            // 0 and x = 0.75 gives 128/255 + (0.75 - 128/255)·2 ≈ 0.998.
            const float scale = c >= 0 ? 1.f / (1.f - l) : 1.f + l;
            const float pre = c >= 0 ? v.brightness / 255.f : 0.f, post = c >= 0 ? 0.f : v.brightness / 255.f;
            const float mid = f32 ? 127.f / 255.f : 128.f / 255.f;
            auto fn = [=](float x) {
              const float r = post + mid + ((x + pre) - mid) * scale;
              return f32 ? r : std::clamp(r, 0.f, 1.f);
            };
            // In Lab, brightness/contrast changes L* only, through labLightnessRun.
            if (lab) impl->run = labLightnessRun(fn);
            else impl->run = detail::perChannel(fn);
          } else {
            identity_ = v.brightness == 0 && v.contrast == 0;
            // The non-legacy response comes from a precomputed 4096-entry table that every pixel
            // shares.
            auto t = std::make_shared<Table>(brightnessContrastTable(v.brightness, v.contrast));
            auto fn = [t](float x) { return lookup(t->data(), x); };
            if (lab) impl->run = labLightnessRun(fn);
            else impl->run = detail::perChannel(fn);
          }
        } else if constexpr (std::is_same_v<T, Threshold>) {
          impl->run = detail::thresholdRun(v, s);
        } else if constexpr (std::is_same_v<T, GradientMap>) {
          impl->run = detail::gradientMapRun(v, s);
        } else if constexpr (std::is_same_v<T, Invert>) {
          impl->run = detail::perChannel([](float x) { return 1.f - x; });
        } else if constexpr (std::is_same_v<T, Posterize>) {
          impl->run = detail::posterizeRun(v, s);
        } else if constexpr (std::is_same_v<T, ColorLookup>) {
          impl->run = detail::lookupRun(v, s);
        } else if constexpr (std::is_same_v<T, Unsupported>) {
          // Unsupported records build no run and are treated as identity.
          identity_ = true;
        } else {
          // The remaining kinds are handled in colorRun, which also sets identity_.
          impl->run = detail::colorRun(adj_, s, identity_);
        }
      },
      adj_);
  // A branch that leaves the run empty counts as identity, so apply returns at once.
  if (!impl->run) identity_ = true;
  impl_ = std::move(impl);
}

// The pixel position (x0, y0) and the row width are passed on for runs that depend on position. A
// width of 0 means the n pixels form a single row.
void Prepared::apply(float* rgba, std::size_t n, std::int32_t x0, std::int32_t y0, std::size_t width) const {
  if (identity_ || !impl_->run) return;
  impl_->run(rgba, n, x0, y0, width ? width : n);
}

// Records are keyed by their address, not their contents. Settings are not part of the key: a
// record keeps the Prepared built by its first lookup.
std::shared_ptr<const Prepared> Cache::get(const doc::AdjustmentContent& c, const Settings& s) {
  {
    std::lock_guard<std::mutex> lock(m_);
    auto it = map_.find(&c);
    if (it != map_.end()) return it->second;
  }
  // Malformed records from files render as nothing.
  auto a = fromContent(c);
  auto p = std::make_shared<const Prepared>(a ? std::move(*a) : Adjustment{Unsupported{}}, s);
  std::lock_guard<std::mutex> lock(m_);
  return map_.emplace(&c, std::move(p)).first->second;
}

// A one-off application that bypasses the cache. Unlike Cache::get, a malformed record returns its
// error instead of rendering as nothing.
Status applyContent(const doc::AdjustmentContent& c, const Settings& s, float* rgba, std::size_t n) {
  auto a = fromContent(c);
  if (!a) return unexpected(a.error());
  Prepared(std::move(*a), s).apply(rgba, n);
  return {};
}

namespace detail {

// Applies the same function to r, g and b, without clamping. Transparent pixels and alpha are left
// untouched.
Run perChannel(std::function<float(float)> f) {
  return [f](float* px, std::size_t n, std::int32_t, std::int32_t, std::size_t) {
    for (std::size_t i = 0; i < n; ++i, px += 4) {
      if (px[3] <= 0.f) continue;
      px[0] = f(px[0]);
      px[1] = f(px[1]);
      px[2] = f(px[2]);
    }
  };
}

// Noise depends only on the pixel position, so a pixel gets the same offset in every band. The
// dissolve threshold is centred by subtracting 0.5 and scaled by 1/255.
float ditherNoise(std::int32_t x, std::int32_t y) { return (color::dissolveThreshold(x, y) - 0.5f) / 255.f; }

}  // namespace detail

}  // namespace tintwerk::compose::adjust
