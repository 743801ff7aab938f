#pragma once
// Two ui.inspect sections that keep state between frames: the stroke trace (per-frame timing
// samples while a brush stroke runs, one summary line when it ends) and the Histogram panel's
// statistics of the active document's composite.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tintwerk/doc/document.hpp"
#include "tintwerk/shell/app.hpp"

namespace tintwerk::shell {

// --- stroke trace ------------------------------------------------------------------------------

struct StrokeSample {
  double interval = 0;  // ms since the previous frame began
  int moves = 0;        // pointer moves in the frame
  double stroke = 0;    // ms in the stroke's own commands
  double canvas = 0;    // ms compositing and uploading
  double ui = 0;        // ms building the interface, less the two above
  double wait = 0;      // ms of the interval the shell did not spend working
};

class StrokeTrace {
 public:
  static constexpr std::size_t kMaxSamples = 2000;
  // One call per frame. While `stroking`, the sample joins the stroke; on the first frame after
  // a stroke, returns its summary line.
  std::optional<std::string> frame(bool stroking, const StrokeSample& s, const std::string& label);
  bool active() const { return active_; }
  // The running stroke's samples, or the last finished stroke's.
  const std::vector<StrokeSample>& samples() const { return samples_; }
  const std::string& lastSummary() const { return summary_; }
  const std::string& label() const { return label_; }
  void reset();

  // "stroke trace {label}: {n} frames; interval …; moves/frame …; stroke …; canvas …; ui …; wait …"
  static std::string summarize(const std::string& label, const std::vector<StrokeSample>& samples);

 private:
  bool active_ = false;
  std::vector<StrokeSample> samples_;
  std::string summary_, label_;
};

// --- histogram ---------------------------------------------------------------------------------

struct HistogramStats {
  std::array<std::uint64_t, 256> bins{};
  std::uint64_t pixels = 0;  // counted (non-transparent) samples
  double mean = 0, stdDev = 0;
  int median = 0;
};

// Luminosity (0.30 R + 0.59 G + 0.11 B) levels of the opaque-enough pixels of straight-alpha
// RGBA floats; fully transparent pixels are not counted.
HistogramStats luminosityHistogram(const float* rgba, std::size_t pixelCount);

// Highest cache level (level n samples every 2^(n-1)th pixel each way) whose image keeps at least
// 64 pixels on its shorter side; 1 … 8.
int maxHistogramCacheLevel(std::uint32_t width, std::uint32_t height);
// Level used without an uncached refresh: the first whose samples fit in a megapixel.
int histogramCacheLevel(std::uint32_t width, std::uint32_t height);

// The `histogram` inspect object for stats (null stats without a document or with the panel
// closed) and an optional [from, to] range: level, count and percentile of the range.
Json histogramJson(const std::optional<HistogramStats>& stats, const Json& range, int cacheLevel,
                   int maxCacheLevel, bool open);

// --- hooks -------------------------------------------------------------------------------------

// End of every frame interface: feeds the stroke trace.
void inspectExtraFrame(App& app);
// Adds `strokeTrace` and `histogram` to a ui.inspect reply.
void inspectExtraSections(const App& app, Json& j);

}  // namespace tintwerk::shell
