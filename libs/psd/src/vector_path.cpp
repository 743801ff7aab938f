#include "vector_path.hpp"

#include "byte_reader.hpp"

namespace tintwerk::psd {

namespace {

using detail::ByteReader;

constexpr std::size_t kRecord = 26;

// Boolean operation stored in a subpath's length record: 0 exclude (xor), 1 combine (or),
// 2 subtract, 3 intersect; older files leave it out (-1), which combines.
doc::PathOp opOf(std::int16_t v) {
  switch (v) {
    case 0: return doc::PathOp::Exclude;
    case 2: return doc::PathOp::Subtract;
    case 3: return doc::PathOp::Intersect;
    default: return doc::PathOp::Combine;
  }
}

// 8.24 fixed point, a fraction of the canvas side.
double fixed(std::int32_t v) { return static_cast<double>(v) / 16777216.0; }

}  // namespace

std::optional<PathRecords> readPathRecords(std::span<const std::uint8_t> data, std::uint32_t width,
                                           std::uint32_t height) {
  ByteReader r(data);
  PathRecords out;
  doc::Path& path = out.path;
  std::size_t knotsLeft = 0;
  while (r.remaining() >= kRecord) {
    std::span<const std::uint8_t> rec;
    r.bytes(kRecord, rec);
    ByteReader f(rec);
    std::uint16_t selector = 0;
    f.u16(selector);
    switch (selector) {
      case 0:
      case 3: {  // subpath length record: knot count, then the operation
        std::uint16_t count = 0;
        std::int16_t op = -1;
        f.u16(count);
        f.i16(op);
        doc::Subpath sp;
        sp.closed = selector == 0;
        // No operation after the first outline: it belongs to the previous outline's component.
        sp.op = op < 0 && !path.subpaths.empty() ? doc::PathOp::Join : opOf(op);
        path.subpaths.push_back(std::move(sp));
        knotsLeft = count;
        break;
      }
      case 1:
      case 2:
      case 4:
      case 5: {  // knot: in control, anchor, out control; each vertical then horizontal
        if (path.subpaths.empty() || knotsLeft == 0) return std::nullopt;
        std::int32_t v[6] = {};
        for (auto& x : v) f.i32(x);
        doc::Knot k;
        k.in_ctrl = {fixed(v[1]) * width, fixed(v[0]) * height};
        k.anchor = {fixed(v[3]) * width, fixed(v[2]) * height};
        k.out_ctrl = {fixed(v[5]) * width, fixed(v[4]) * height};
        k.smooth = selector == 1 || selector == 4;
        path.subpaths.back().knots.push_back(k);
        --knotsLeft;
        break;
      }
      case 8: {  // initial fill: 1 starts from the whole canvas, which shows only without paths
        std::uint16_t all = 0;
        f.u16(all);
        out.initial_all = all == 1;
        break;
      }
      default:  // fill rule and clipboard records carry nothing we use
        break;
    }
  }
  return out;
}

std::optional<doc::VectorMask> readVectorMask(std::span<const std::uint8_t> data, std::uint32_t width,
                                              std::uint32_t height) {
  ByteReader r(data);
  std::uint32_t version = 0, flags = 0;
  if (!r.u32(version) || !r.u32(flags) || version != 3) return std::nullopt;
  auto rec = readPathRecords(data.subspan(8), width, height);
  if (!rec) return std::nullopt;
  doc::VectorMask vm;
  vm.path = std::move(rec->path);
  vm.path.inverted = flags & 1;
  vm.linked = (flags & 2) == 0;
  vm.enabled = (flags & 4) == 0;
  // A mask without outlines ("reveal all") covers everything when it starts from the whole
  // canvas; with outlines the outlines alone decide.
  if (rec->initial_all && vm.path.subpaths.empty()) vm.path.inverted = !vm.path.inverted;
  return vm;
}

}  // namespace tintwerk::psd
