/*
 * Records per-frame stroke timing and computes luminosity histogram statistics for ui.inspect
 * replies, keeping that state between frames in an InspectExtra object owned by AppState.
 * inspectExtraFrame runs once per frame: it builds a StrokeSample from the frame's timings and
 * feeds StrokeTrace::frame, which collects samples while a paint tool strokes and returns one
 * summary line after the stroke ends; that line is printed to stdout or stderr.
 * inspectExtraSections reports the trace's samples and last summary. It recomputes the histogram
 * of the active document's composite only when the document session, its revision or the sampling
 * level changes, then shapes it with histogramJson.
 */
#include "inspect_extra.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include <imgui.h>

#include "tintwerk/base/strings.hpp"
#include "tintwerk/compose/compositor.hpp"

namespace tintwerk::shell {

// --- stroke trace ------------------------------------------------------------------------------

std::optional<std::string> StrokeTrace::frame(bool stroking, const StrokeSample& s, const std::string& label) {
  // The first stroking frame after an idle one starts a new trace: the previous stroke's samples
  // are dropped and the label is fixed for the whole stroke, even if later frames pass a different
  // one.
  if (stroking) {
    if (!active_) {
      samples_.clear();
      label_ = label;
      active_ = true;
    }
    // Samples past kMaxSamples are dropped, so a stroke longer than 2000 frames is summarized over
    // its first 2000 only, and the summary then reports 2000 frames.
    if (samples_.size() < kMaxSamples) samples_.push_back(s);
    return std::nullopt;
  }
  // Idle frames with no trace running return nothing, so the summary is produced once, on the
  // first non-stroking frame; samples_ is kept afterwards so inspect can still show the finished
  // stroke.
  if (!active_) return std::nullopt;
  active_ = false;
  summary_ = summarize(label_, samples_);
  return summary_;
}

// Returns the trace to its initial state, also dropping the finished stroke's samples, label and
// summary.
void StrokeTrace::reset() {
  active_ = false;
  samples_.clear();
  summary_.clear();
  label_.clear();
}

std::string StrokeTrace::summarize(const std::string& label, const std::vector<StrokeSample>& samples) {
  // Formats one metric by copying that field out of every sample, sorting, and reporting mean,
  // 95th percentile and maximum. For example, 10 samples give index min(9, 950/100 = 9) = 9, so
  // p95 equals the maximum; 100 samples give index 95.
  auto stats = [&](const char* name, auto get, const char* unit) {
    std::vector<double> v;
    for (const StrokeSample& s : samples) v.push_back(double(get(s)));
    // With no samples the metric prints as a dash instead of dividing by zero.
    if (v.empty()) return strprintf("%s -", name);
    std::sort(v.begin(), v.end());
    double sum = 0;
    for (double x : v) sum += x;
    const double p95 = v[std::min(v.size() - 1, v.size() * 95 / 100)];
    return strprintf("%s mean %.1f p95 %.1f max %.1f%s", name, sum / double(v.size()), p95, v.back(), unit);
  };
  // Each stats call returns a temporary string whose c_str stays valid until the end of this full
  // expression, which covers the strprintf call.
  return strprintf("stroke trace %s: %zu frames; %s; %s; %s; %s; %s; %s", label.c_str(), samples.size(),
                   stats("interval", [](const StrokeSample& s) { return s.interval; }, " ms").c_str(),
                   stats("moves/frame", [](const StrokeSample& s) { return s.moves; }, "").c_str(),
                   stats("stroke", [](const StrokeSample& s) { return s.stroke; }, " ms").c_str(),
                   stats("canvas", [](const StrokeSample& s) { return s.canvas; }, " ms").c_str(),
                   stats("ui", [](const StrokeSample& s) { return s.ui; }, " ms").c_str(),
                   stats("wait", [](const StrokeSample& s) { return s.wait; }, " ms").c_str());
}

// --- histogram ---------------------------------------------------------------------------------

HistogramStats luminosityHistogram(const float* rgba, std::size_t pixelCount) {
  HistogramStats h;
  for (std::size_t i = 0; i < pixelCount; ++i) {
    const float* p = rgba + i * 4;
    // Pixels whose alpha is not above zero are skipped; the negated comparison also skips a NaN
    // alpha.
    if (!(p[3] > 0.f)) continue;
    // Weighted sum of the straight colour channels; colour is not multiplied by alpha, so a faint
    // pixel counts the same as an opaque one.
    const double y = 0.30 * double(p[0]) + 0.59 * double(p[1]) + 0.11 * double(p[2]);
    // Clamping to 0..1 before scaling puts out-of-range floats in the end bins; for example, y =
    // 0.5 gives 127.5, which lround rounds to 128.
    const auto level = std::size_t(std::lround(std::clamp(y, 0.0, 1.0) * 255.0));
    ++h.bins[level];
  }
  double sum = 0;
  // The pixel total is summed from the bins, so it always equals their sum.
  for (std::size_t k = 0; k < 256; ++k) {
    h.pixels += h.bins[k];
    sum += double(k) * double(h.bins[k]);
  }
  // With no counted pixels, mean, stdDev and median stay 0.
  if (h.pixels == 0) return h;
  h.mean = sum / double(h.pixels);
  double var = 0;
  // Population variance over levels, weighted by the bin counts.
  for (std::size_t k = 0; k < 256; ++k) var += (double(k) - h.mean) * (double(k) - h.mean) * double(h.bins[k]);
  h.stdDev = std::sqrt(var / double(h.pixels));
  // The lowest level at or below which half the pixels lie.
  std::uint64_t cum = 0;
  for (std::size_t k = 0; k < 256; ++k) {
    cum += h.bins[k];
    // Comparing 2*cum with pixels avoids halving an odd count. With 3 pixels at levels 10, 20 and
    // 30, cum reaches 2 at level 20, and 4 >= 3, so the median is 20.
    if (2 * cum >= h.pixels) {
      h.median = int(k);
      break;
    }
  }
  return h;
}

int maxHistogramCacheLevel(std::uint32_t width, std::uint32_t height) {
  // Only the shorter side matters. For 1000×3000, side is 1000: 1000>>1 = 500, >>2 = 250 and >>3 =
  // 125 are at least 64, but >>4 = 62 is not, so the result is 4. Small images still get level 1.
  const std::uint32_t side = std::min(width, height);
  int level = 1;
  while (level < 8 && (side >> level) >= 64) ++level;
  return level;
}

int histogramCacheLevel(std::uint32_t width, std::uint32_t height) {
  const int top = maxHistogramCacheLevel(width, height);
  int level = 1;
  // Walks up from full resolution until the reduced image has at most a million samples, never
  // passing the maximum level. For 4000×3000: level 1 gives 12,000,000, level 2 gives 3,000,000,
  // and level 3 (step 4) gives 1000×750 = 750,000, which fits, so the result is 3.
  while (level < top) {
    const std::uint64_t step = std::uint64_t(1) << (level - 1);
    // Ceiling division keeps the partial last row and column, matching the reduced buffer size
    // computed in inspectExtraSections.
    const std::uint64_t n = ((width + step - 1) / step) * ((height + step - 1) / step);
    if (n <= 1'000'000) break;
    ++level;
  }
  return level;
}

Json histogramJson(const std::optional<HistogramStats>& stats, const Json& range, int cacheLevel,
                   int maxCacheLevel, bool open) {
  // range is passed through only when it is an array and is null otherwise; preview is true
  // whenever pixels are sampled below full resolution.
  Json j{{"open", open},         {"channel", "luminosity"},       {"range", range.is_array() ? range : Json()},
         {"preview", cacheLevel > 1}, {"cacheLevel", cacheLevel}, {"maxCacheLevel", maxCacheLevel}};
  if (!stats) {
    j["stats"] = Json();
    return j;
  }
  const HistogramStats& h = *stats;
  // A zero pixel count is replaced by 1 only to keep the percentage divisions finite; with every
  // bin empty, the percentages come out 0.
  const double n = h.pixels ? double(h.pixels) : 1.0;
  Json st{{"mean", h.mean},
          {"stdDev", h.stdDev},
          {"median", h.median},
          {"pixels", h.pixels},
          {"clipped", {{"shadows", 100.0 * double(h.bins[0]) / n}, {"highlights", 100.0 * double(h.bins[255]) / n}}}};
  if (range.is_array() && range.size() == 2) {
    // Both ends are clamped to 0..255. A reversed range (from above to) counts nothing, while
    // percentile still covers everything up to `to`.
    const int from = std::clamp(range[0].get<int>(), 0, 255), to = std::clamp(range[1].get<int>(), 0, 255);
    std::uint64_t count = 0, upTo = 0;
    // One pass up to `to` fills both totals: count sums from..to and upTo sums 0..to, so
    // percentile is the share of pixels at or below the range's top level. For example, range [10,
    // 20] with every pixel at 15 gives count = pixels and percentile 100.
    for (int k = 0; k <= to; ++k) {
      upTo += h.bins[std::size_t(k)];
      if (k >= from) count += h.bins[std::size_t(k)];
    }
    // A one-level range reports a single number instead of a pair.
    st["level"] = from == to ? Json(from) : Json::array({from, to});
    st["count"] = count;
    st["percentile"] = h.pixels ? 100.0 * double(upTo) / n : 0.0;
  } else {
    // Without a two-element range, the three range fields are still present but null.
    st["level"] = st["count"] = st["percentile"] = Json();
  }
  j["stats"] = st;
  return j;
}

// --- hooks -------------------------------------------------------------------------------------

namespace {

// Only these three tools are traced as strokes.
bool paintTool(Tool t) { return t == Tool::Brush || t == Tool::Pencil || t == Tool::Eraser; }

}  // namespace

// Per-AppState state kept between frames, created lazily by extra().
struct InspectExtra {
  StrokeTrace trace;
  // lastFrameStart starts negative so the first sample's interval is 0; lastBusy holds the
  // previous frame's uiMs, from which wait is derived.
  double lastFrameStart = -1, lastBusy = 0;
  // Histogram of one document state, recomputed when the document, its revision or the level changes.
  std::uint64_t histDoc = 0, histRevision = 0;
  int histLevel = 0;
  std::optional<HistogramStats> hist;
};

namespace {

InspectExtra& extra(AppState& s) {
  // Created on first use and held by a shared pointer, so later calls return the same object.
  if (!s.inspectExtra) s.inspectExtra = std::make_shared<InspectExtra>();
  return *s.inspectExtra;
}

}  // namespace

void inspectExtraFrame(App& app) {
  AppState& s = app.state();
  InspectExtra& x = extra(s);
  // A value of true prints summaries to stdout, the string stderr prints them to stderr, and any
  // other value turns tracing off.
  const Json mode = s.uiState.value("strokeTrace", Json(false));
  const bool on = mode == true || mode == "stderr";
  StrokeSample smp;
  // The difference of frame start times is scaled by 1000 into milliseconds.
  smp.interval = x.lastFrameStart >= 0 ? (s.frameStart - x.lastFrameStart) * 1000.0 : 0.0;
  const ImVec2 d = ImGui::GetIO().MouseDelta;
  // moves is only 0 or 1: it records whether the pointer moved this frame, not how many events
  // arrived.
  smp.moves = (d.x != 0.f || d.y != 0.f) ? 1 : 0;
  // The live stroke's commands are the stroke's own work this frame.
  const bool liveCall = s.commandMs > 0 && s.lastCommand.rfind("brush.live.", 0) == 0;
  // Only a command named brush.live.* with a nonzero time counts as stroke work; time spent in any
  // other command stays inside ui.
  smp.stroke = liveCall ? s.commandMs : 0.0;
  smp.canvas = s.canvas.compositeMs + s.canvas.uploadMs;
  // ui is what remains of the interface time after stroke and canvas, floored at 0 so it never
  // goes negative when those two together exceed uiMs.
  smp.ui = std::max(0.0, s.uiMs - smp.stroke - smp.canvas);
  // The interval runs from the previous frame's start, so it is compared with the previous frame's
  // busy time. For example, an interval of 16.7 ms after a previous uiMs of 5 ms gives a wait of
  // 11.7 ms.
  smp.wait = std::max(0.0, smp.interval - x.lastBusy);
  // Updated after the sample is built so the next frame measures against this one.
  x.lastFrameStart = s.frameStart;
  x.lastBusy = s.uiMs;
  // A frame is stroking while a live brush command ran, or, once a trace is running, while the
  // left button stays down, so mid-stroke frames without a live command still join it; a release
  // with no live command ends the trace.
  const bool stroking = on && paintTool(s.tools.active()) &&
                        (liveCall || (x.trace.active() && ImGui::IsMouseDown(ImGuiMouseButton_Left)));
  if (auto line = x.trace.frame(stroking, smp, toolInfo(s.tools.active()).name)) {
    std::FILE* out = mode == "stderr" ? stderr : stdout;
    std::fprintf(out, "%s\n", line->c_str());
    // Flushed immediately so each line appears as soon as its stroke ends.
    std::fflush(out);
  }
}

void inspectExtraSections(const App& app, Json& j) {
  const AppState& s = app.state();
  // The cache is written through the shared pointer even though app is const; when no state exists
  // yet, a local object is used instead and whatever it computes is discarded on return.
  InspectExtra local;
  InspectExtra& x = s.inspectExtra ? *s.inspectExtra : local;

  const Json mode = s.uiState.value("strokeTrace", Json(false));
  Json frames = Json::array();
  for (const StrokeSample& f : x.trace.samples())
    frames.push_back({{"interval", f.interval}, {"moves", f.moves}, {"stroke", f.stroke},
                      {"canvas", f.canvas}, {"ui", f.ui}, {"wait", f.wait}});
  // enabled uses the same test as inspectExtraFrame; summary stays null until a stroke has
  // finished.
  j["strokeTrace"] = {{"mode", mode},
                      {"enabled", mode == true || mode == "stderr"},
                      {"active", x.trace.active()},
                      {"label", x.trace.label()},
                      {"frames", frames},
                      {"summary", x.trace.lastSummary().empty() ? Json() : Json(x.trace.lastSummary())}};

  // The panel counts as open when the uiState flag is set or a histogram extra window is listed.
  const bool open = s.uiState.value("histogramPanel", false) ||
                    std::find(s.extraWindows.begin(), s.extraWindows.end(), "histogram") != s.extraWindows.end();
  const Json range = s.uiState.value("histogramRange", Json());
  const engine::OpenDocument* od = s.engine->active();
  if (!od) {
    // With no active document, stats are null and both levels are reported as 1.
    j["histogram"] = histogramJson(std::nullopt, range, 1, 1, open);
    return;
  }
  const doc::Document& d = od->doc();
  const int maxLevel = maxHistogramCacheLevel(d.size.width, d.size.height);
  // An uncached refresh reads every pixel.
  const int level = s.uiState.value("histogramRefresh", false) ? 1 : histogramCacheLevel(d.size.width, d.size.height);
  // A closed panel reports its levels without computing anything, and the cached histogram is left
  // as it was.
  if (!open) {
    j["histogram"] = histogramJson(std::nullopt, range, level, maxLevel, open);
    return;
  }
  // Recomputes only when the cached result belongs to another session, revision or level, so
  // repeated inspect calls reuse it.
  if (!x.hist || x.histDoc != od->sessionId || x.histRevision != od->revision || x.histLevel != level) {
    // Uses the same step and rounded-up size as histogramCacheLevel, so level 3 on a 4000×3000
    // document renders 1000×750.
    const std::uint32_t step = 1u << (level - 1);
    const int w = int((d.size.width + step - 1) / step), h = int((d.size.height + step - 1) / step);
    const compose::CompositeBuffer b =
        level == 1 ? compose::renderRegion(d, d.canvas()) : compose::renderReduced(d, d.canvas(), w, h);
    // The buffer holds four floats per pixel, so the pixel count is its length divided by 4.
    x.hist = luminosityHistogram(b.rgba.data(), b.rgba.size() / 4);
    x.histDoc = od->sessionId;
    x.histRevision = od->revision;
    x.histLevel = level;
  }
  j["histogram"] = histogramJson(x.hist, range, level, maxLevel, open);
}

}  // namespace tintwerk::shell
