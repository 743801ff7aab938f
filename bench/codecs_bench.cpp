// Encode and decode speed on a 24-megapixel image (6000 x 4000): PNG, JPEG, WebP and TIFF,
// ours in process against ImageMagick's convert on the same files in the same run.
//
//   codecs_bench [benchmark flags]          the benchmarks; TW_CODECS_BENCH_DIR names the
//                                           folder for the shared files (default /tmp)
//   codecs_bench --dump IN OUT              decodes IN and writes 16-bit RGBA samples to OUT
//                                           (scripts/compare-imagemagick.py checks these)
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tintwerk/codecs/codec.hpp"

using namespace tintwerk::codecs;

namespace {

// 24 megapixels; at four floats per pixel the shared source buffer holds 96 million floats, 384
// MB.
constexpr int kW = 6000, kH = 4000;

// A photo-like mix: smooth gradients plus deterministic fine noise.
const std::vector<float>& pixels() {
  // Built once on first call and shared by every encode benchmark, the cached encodings and the
  // PPM file.
  static const std::vector<float> px = [] {
    std::vector<float> v(std::size_t(kW) * kH * 4);
    std::uint32_t s = 1;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        float* p = &v[(std::size_t(y) * kW + std::size_t(x)) * 4];
        // Seeded with 1, so every run produces the same noise.
        s = s * 1664525u + 1013904223u;
        // The top 8 bits scale n into [0, 0.06], which keeps every channel within [0, 0.96]: red
        // at most 0.5 + 0.4 + 0.06.
        const float n = float(s >> 24) / 255.f * 0.06f;
        p[0] = 0.5f + 0.4f * std::sin(float(x) * 0.002f) + n;
        p[1] = float(y) / kH * 0.8f + n;
        p[2] = 0.3f + 0.3f * std::cos(float(x + y) * 0.001f) + n;
        p[3] = 1.f;
      }
    return v;
  }();
  return px;
}

const char* extOf(ImageFormat f) {
  switch (f) {
    case ImageFormat::Png: return "png";
    case ImageFormat::Jpeg: return "jpg";
    case ImageFormat::WebP: return "webp";
    // Any format other than the three above, TIFF in these benchmarks, gets the "tif" extension.
    default: return "tif";
  }
}

std::string dir() {
  const char* d = std::getenv("TW_CODECS_BENCH_DIR");
  // An unset or empty variable falls back to /tmp.
  return d && *d ? d : "/tmp";
}

// With the default folder, name "in.png" gives /tmp/tw_codecs_bench_in.png.
std::string pathOf(const std::string& name) { return dir() + "/tw_codecs_bench_" + name; }

void writeFile(const std::string& path, const std::vector<std::uint8_t>& b) {
  // Overwrites any existing file at that path.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

EncodeOptions options() {
  EncodeOptions o;
  // Quality 90 matches the -quality 90 passed to convert, so both encoders run at the same
  // setting.
  o.quality = 90;
  return o;
}

// Our encoding of the image, also left on disk for ImageMagick to read.
const std::vector<std::uint8_t>& encoded(ImageFormat f) {
  // One slot per format, filled lazily; the index maps PNG, JPEG and WebP to 0–2 and every other
  // format to 3.
  static std::vector<std::uint8_t> cache[4];
  const int i = f == ImageFormat::Png ? 0 : f == ImageFormat::Jpeg ? 1 : f == ImageFormat::WebP ? 2 : 3;
  auto& v = cache[i];
  // Encoding and the in.<ext> file write happen only on the first request for a format.
  if (v.empty()) {
    v = encodeImage(f, FlatImage::of(kW, kH, pixels()), options())->bytes;
    writeFile(pathOf(std::string("in.") + extOf(f)), v);
  }
  return v;
}

// The same pixels as a binary PPM: what ImageMagick encodes from.
const std::string& ppmInput() {
  static const std::string path = [] {
    std::string p = pathOf("in.ppm");
    // PNM is written with default options; quality plays no part here.
    auto enc = encodeImage(ImageFormat::Pnm, FlatImage::of(kW, kH, pixels()));
    writeFile(p, enc->bytes);
    return p;
  }();
  return path;
}

void setRate(benchmark::State& st) {
  // Iteration-invariant: 24 megapixels each iteration divided by time per iteration.
  st.counters["MPix/s"] = benchmark::Counter(double(kW) * kH / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Encode(benchmark::State& st, ImageFormat f) {
  const auto img = FlatImage::of(kW, kH, pixels());
  for (auto _ : st) {
    auto r = encodeImage(f, img, options());
    benchmark::DoNotOptimize(r);
    // Overwritten every iteration, so it reports the last iteration's encoded size.
    st.counters["bytes"] = double(r->bytes.size());
  }
  setRate(st);
}

void BM_Decode(benchmark::State& st, ImageFormat f) {
  // Fetched before the loop so the first encoding and its file write fall outside the timing.
  const auto& bytes = encoded(f);
  for (auto _ : st) {
    auto r = decodeImage(bytes);
    benchmark::DoNotOptimize(r);
  }
  setRate(st);
}

// ImageMagick 6 called directly (not through any wrapper on PATH).
std::string convertTool() {
  // Candidates are tried by full path in this order; a path counts as present if it opens for
  // reading, and the first to open wins.
  for (const char* c : {"/usr/bin/convert-im6.q16", "/usr/bin/convert-im6", "/usr/bin/convert"})
    if (std::FILE* f = std::fopen(c, "rb")) {
      std::fclose(f);
      return c;
    }
  return {};
}

void runOrSkip(benchmark::State& st, const std::string& cmd) {
  // A nonzero status marks the benchmark skipped with the command text, but the loop keeps running
  // the remaining iterations.
  if (std::system(cmd.c_str()) != 0) st.SkipWithError(("failed: " + cmd).c_str());
}

void BM_MagickDecode(benchmark::State& st, ImageFormat f) {
  const std::string tool = convertTool();
  if (tool.empty()) return st.SkipWithError("ImageMagick is not installed");
  (void)encoded(f);
  // The null: output makes convert decode and discard, so the time covers process start plus
  // decoding.
  const std::string cmd = tool + " " + pathOf(std::string("in.") + extOf(f)) + " null:";
  for (auto _ : st) runOrSkip(st, cmd);
  setRate(st);
}

void BM_MagickEncode(benchmark::State& st, ImageFormat f) {
  const std::string tool = convertTool();
  if (tool.empty()) return st.SkipWithError("ImageMagick is not installed");
  const std::string out = pathOf(std::string("magick.") + extOf(f));
  // Both encoders start from the same pixels, and convert picks the output format from the file's
  // extension.
  const std::string cmd = tool + " " + ppmInput() + " -quality 90 " + out;
  for (auto _ : st) runOrSkip(st, cmd);
  // Size of the file from the last iteration, reported like BM_Encode's bytes counter.
  if (std::FILE* fp = std::fopen(out.c_str(), "rb")) {
    std::fseek(fp, 0, SEEK_END);
    st.counters["bytes"] = double(std::ftell(fp));
    std::fclose(fp);
  }
  setRate(st);
}

// What ImageMagick spends reading the PPM its encode timings include.
void BM_MagickReadPpm(benchmark::State& st) {
  const std::string tool = convertTool();
  if (tool.empty()) return st.SkipWithError("ImageMagick is not installed");
  const std::string cmd = tool + " " + ppmInput() + " null:";
  for (auto _ : st) runOrSkip(st, cmd);
}

int dump(const char* in, const char* out) {
  std::ifstream f(in, std::ios::binary);
  // Reads the whole file; a file that cannot be opened yields an empty byte vector.
  std::vector<std::uint8_t> b{std::istreambuf_iterator<char>(f), {}};
  auto r = decodeImage(b);
  if (!r.ok()) {
    std::fprintf(stderr, "%s: %s\n", in, r.error().c_str());
    return 1;
  }
  auto rgba = flatImageFromSurface(r->pixels, r->width, r->height).rgba;
  std::vector<std::uint16_t> s(rgba.size());
  // Samples are written raw, four per pixel, with no header and in native byte order.
  for (std::size_t i = 0; i < rgba.size(); ++i) s[i] = tintwerk::raster::quantizeU16(rgba[i]);
  std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(s.data()), std::streamsize(s.size() * 2));
  // Width, height and the detected format go to stdout, the pixels to OUT.
  std::printf("%d %d %s\n", r->width, r->height, std::string(formatName(r->format)).c_str());
  return 0;
}

}  // namespace

// Wall time throughout: ImageMagick's work happens in a child process.
#define TW_CODEC(fmt)                                                                          \
  BENCHMARK_CAPTURE(BM_Encode, fmt, ImageFormat::fmt)                                          \
      ->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();                           \
  BENCHMARK_CAPTURE(BM_MagickEncode, fmt, ImageFormat::fmt)                                    \
      ->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();                           \
  BENCHMARK_CAPTURE(BM_Decode, fmt, ImageFormat::fmt)                                          \
      ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();                           \
  BENCHMARK_CAPTURE(BM_MagickDecode, fmt, ImageFormat::fmt)                                    \
      ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime()

// Each line registers four benchmarks for its format: our encode, convert's encode, our decode and
// convert's decode.
TW_CODEC(Png);
TW_CODEC(Jpeg);
TW_CODEC(WebP);
TW_CODEC(Tiff);
BENCHMARK(BM_MagickReadPpm)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

int main(int argc, char** argv) {
  // Checked before benchmark::Initialize so the --dump arguments are never parsed as benchmark
  // flags; it needs exactly two paths after the flag.
  if (argc == 4 && std::strcmp(argv[1], "--dump") == 0) return dump(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
