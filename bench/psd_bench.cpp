// PSD reading: a generated 6000 x 4000, 30-layer, 8-bit RLE file (a full-canvas background and
// 29 layers of 3000 x 2000 with masks), opened whole, against RLE-decoding the same channel
// bytes alone. Peak memory is the process's resident high-water mark during one open.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tintwerk/psd/compression.hpp"
#include "tintwerk/psd/reader.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
// The file header writes the height before the width, in the order the PSD format puts them.
constexpr std::uint32_t kW = 6000, kH = 4000;
constexpr int kLayers = 30;

// PSD stores its integers big-endian, so these append the high byte first.
void be16(Bytes& b, std::uint32_t v) { b.push_back(std::uint8_t(v >> 8)); b.push_back(std::uint8_t(v)); }
void be32(Bytes& b, std::uint32_t v) { be16(b, v >> 16); be16(b, v & 0xFFFF); }

// PackBits encoder. A run of 3 to 128 equal bytes becomes the header 257 − run followed by the
// byte; a run of 5 gives 252. A literal stretch gets the header lit − 1 followed by its bytes.
void packBits(const std::uint8_t* p, std::size_t n, Bytes& o) {
  std::size_t i = 0;
  while (i < n) {
    std::size_t run = 1;
    while (i + run < n && run < 128 && p[i + run] == p[i]) ++run;
    // A pair of equal bytes is not worth a run header, so it falls through into a literal.
    if (run >= 3) {
      o.push_back(std::uint8_t(257 - run));
      o.push_back(p[i]);
      i += run;
      continue;
    }
    std::size_t lit = 0;
    while (i + lit < n && lit < 128 && !(i + lit + 2 < n && p[i + lit] == p[i + lit + 1] && p[i + lit] == p[i + lit + 2])) ++lit;
    o.push_back(std::uint8_t(lit - 1));
    o.insert(o.end(), p + i, p + i + lit);
    i += lit;
  }
}

// A channel: counts then rows. Content mixes flat bands, gradients and a noisy patch, so the
// rows hold both runs and literals.
Bytes rleChannel(std::uint32_t w, std::uint32_t h, int seed) {
  // Output layout is the 16-bit compression code 1, then one 16-bit packed length per row, then
  // the packed rows.
  Bytes counts, rows, row(w);
  std::uint32_t state = 12345u + std::uint32_t(seed) * 7919u;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // The noise patch covers columns between w/2 and w/2 + w/8 in the lower half and is filled
      // by a linear congruential generator, which yields mostly literals.
      if (x > w / 2 && y > h / 2 && x < w / 2 + w / 8) {
        state = state * 1664525u + 1013904223u;
        row[x] = std::uint8_t(state >> 24);
      } else {
        // Outside the patch the values change every 24 columns and every 16 rows, so rows pack
        // into long runs.
        row[x] = std::uint8_t(((x / 24) + (y / 16) + std::uint32_t(seed) * 13) & 0xFF);
      }
    }
    std::size_t before = rows.size();
    packBits(row.data(), w, rows);
    // The row's packed length is the growth of rows since before.
    be16(counts, std::uint32_t(rows.size() - before));
  }
  Bytes out;
  be16(out, 1);
  out.insert(out.end(), counts.begin(), counts.end());
  out.insert(out.end(), rows.begin(), rows.end());
  return out;
}

// The entries in channels and widths correspond by index. Each channel keeps its 2-byte
// compression code, which the decode-only benchmark skips.
struct Generated {
  Bytes file;
  std::vector<std::pair<Bytes, std::uint32_t>> channels;  // encoded (code included), height
  std::vector<std::uint32_t> widths;
};

const Generated& generated() {
  // The file is generated once, on first use, and reused by both benchmarks.
  static Generated g = [] {
    Generated out;
    Bytes o;
    // Byte by byte: GCC 12 reports a false overflow for a range insert into the empty vector.
    for (char ch : {'8', 'B', 'P', 'S'}) o.push_back(static_cast<std::uint8_t>(ch));
    // Header fields in order: version, six reserved bytes, channel count, height, width, bit depth
    // and color mode.
    be16(o, 1);
    o.insert(o.end(), 6, 0);
    be16(o, 3); be32(o, kH); be32(o, kW); be16(o, 8); be16(o, 3);
    be32(o, 0);  // mode data
    be32(o, 0);  // resources
    Bytes records, data;
    for (int i = 0; i < kLayers; ++i) {
      const bool bg = i == 0;
      const std::uint32_t w = bg ? kW : 3000, h = bg ? kH : 2000;
      // Offsets stay inside the canvas because left is below kW − w and top below kH − h. For
      // example, layer 1 sits at left 97, top 131.
      const std::int32_t left = bg ? 0 : std::int32_t((i * 97) % (kW - w)), top = bg ? 0 : std::int32_t((i * 131) % (kH - h));
      // Besides the three color channels, each non-background layer gets two more channels, with
      // ids −1 and −2.
      const int nch = bg ? 3 : 5;
      const std::int16_t ids[] = {0, 1, 2, -1, -2};
      be32(records, std::uint32_t(top)); be32(records, std::uint32_t(left));
      be32(records, std::uint32_t(top + std::int32_t(h))); be32(records, std::uint32_t(left + std::int32_t(w)));
      be16(records, std::uint32_t(nch));
      for (int c = 0; c < nch; ++c) {
        // The mask covers the layer's own rectangle.
        Bytes ch = rleChannel(w, h, i * 5 + c);
        be16(records, std::uint16_t(ids[c]));
        // The recorded channel length includes the 2-byte compression code.
        be32(records, std::uint32_t(ch.size()));
        data.insert(data.end(), ch.begin(), ch.end());
        out.widths.push_back(w);
        out.channels.emplace_back(std::move(ch), h);
      }
      const char* blend = "8BIMnorm";
      records.insert(records.end(), blend, blend + 8);
      // Opacity, clipping, flags and a filler byte.
      records.push_back(255); records.push_back(0); records.push_back(bg ? 0 : 8); records.push_back(0);
      Bytes extra;
      if (bg) {
        be32(extra, 0);
      } else {
        // The 20-byte mask block holds the 16-byte rectangle, the default color 255 and three more
        // bytes.
        be32(extra, 20);
        be32(extra, std::uint32_t(top)); be32(extra, std::uint32_t(left));
        be32(extra, std::uint32_t(top + std::int32_t(h))); be32(extra, std::uint32_t(left + std::int32_t(w)));
        extra.push_back(255); extra.push_back(0); extra.push_back(0); extra.push_back(0);
      }
      be32(extra, 0);  // blending ranges
      std::string name = "Layer " + std::to_string(i);
      // The name is written as a length byte followed by its characters. The extra data is then
      // padded to a multiple of 4 bytes.
      extra.push_back(std::uint8_t(name.size()));
      extra.insert(extra.end(), name.begin(), name.end());
      while (extra.size() % 4) extra.push_back(0);
      be32(records, std::uint32_t(extra.size()));
      records.insert(records.end(), extra.begin(), extra.end());
    }
    Bytes info;
    be16(info, kLayers);
    info.insert(info.end(), records.begin(), records.end());
    info.insert(info.end(), data.begin(), data.end());
    // The layer info block is padded to an even length before its size is written.
    if (info.size() % 2) info.push_back(0);
    Bytes lm;
    be32(lm, std::uint32_t(info.size()));
    lm.insert(lm.end(), info.begin(), info.end());
    be32(lm, 0);
    be32(o, std::uint32_t(lm.size()));
    o.insert(o.end(), lm.begin(), lm.end());
    // A raw white merged image keeps the file complete; reading with keep_merged off leaves
    // it undecoded, as a document with layers needs nothing from it.
    be16(o, 0);
    // Compression code 0 followed by 6000 × 4000 × 3 = 72,000,000 raw bytes, which make up most of
    // the file.
    o.insert(o.end(), std::size_t(kW) * kH * 3, 255);
    out.file = std::move(o);
    return out;
  }();
  return g;
}

// Returns the resident high-water mark in kB, or 0 when the status file has no VmHWM line.
long vmHwmKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}
void resetHwm() {
  // Writing 5 to clear_refs resets the process's resident high-water mark on Linux.
  std::ofstream("/proc/self/clear_refs") << "5";
}

void BM_OpenPsd(benchmark::State& state) {
  const auto& g = generated();
  tintwerk::psd::ReadOptions opt;
  opt.keep_merged = false;
  // peak holds the largest growth of the high-water mark over the baseline across all iterations.
  long peak = 0, base = 0;
  for (auto _ : state) {
    // The reset and the baseline read happen outside timing so they add nothing to the open time.
    state.PauseTiming();
    resetHwm();
    base = vmHwmKb();
    state.ResumeTiming();
    auto r = tintwerk::psd::readPsd(g.file, opt);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
    state.PauseTiming();
    peak = std::max(peak, vmHwmKb() - base);
    state.ResumeTiming();
  }
  state.counters["file_MB"] = double(g.file.size()) / 1e6;
  // The value in kB is divided by 1024 to give MB.
  state.counters["peak_extra_MB"] = double(peak) / 1024.0;
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(g.file.size()));
}
BENCHMARK(BM_OpenPsd)->Unit(benchmark::kMillisecond)->Iterations(3);

// The floor: PackBits-decoding the same channel bytes, nothing else.
void BM_RleDecodeOnly(benchmark::State& state) {
  const auto& g = generated();
  std::size_t bytes = 0;
  for (const auto& [c, h] : g.channels) bytes += c.size();
  for (auto _ : state) {
    for (std::size_t i = 0; i < g.channels.size(); ++i) {
      const auto& [c, h] = g.channels[i];
      // subspan(2) drops the compression code. The call receives the channel's width, height and
      // 8-bit depth, with one plane per call.
      auto r = tintwerk::psd::decodeRlePlanes(std::span(c).subspan(2), {g.widths[i], h, 8}, 1, false);
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}
BENCHMARK(BM_RleDecodeOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
