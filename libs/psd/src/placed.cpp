/*
 * Reads a smart-object layer's placement and warp, and the document's linked-file records.
 * readPlacement accepts either the binary "PlLd" form, whose corner quad is eight doubles, or a
 * descriptor form, whose quad comes from "nonAffineTransform" or else "Trnf" and whose contents
 * size comes from "Sz  ". Both forms pass their warp descriptor to warpJson. warpJson maps a
 * custom mesh's control points through SquareToQuad only when a quad and a positive contents size
 * are both known. readLinkedFiles walks its own length-prefixed records; the reader later matches
 * them to layers by contents id.
 */
#include "placed.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "byte_reader.hpp"
#include "tintwerk/psd/descriptor.hpp"

namespace tintwerk::psd::detail {

namespace {

using doc::Json;

// Eight finite numbers of a list item (corner coordinates).
std::optional<std::vector<double>> eightNumbers(const Descriptor& d, std::string_view key) {
  // The list must hold exactly eight Double or UnitFloat entries, each finite and at most 1e7 in
  // magnitude. One bad entry rejects the whole list rather than leaving a partial quad.
  const DescValue* v = d.find(key);
  if (!v || v->type != DescType::List || v->list.size() != 8) return std::nullopt;
  std::vector<double> out;
  for (const auto& e : v->list) {
    if (e.type != DescType::Double && e.type != DescType::UnitFloat) return std::nullopt;
    if (!std::isfinite(e.number) || std::abs(e.number) > 1e7) return std::nullopt;
    out.push_back(e.number);
  }
  return out;
}

// The map of the unit square onto the quad (corners clockwise from top-left).
struct SquareToQuad {
  // Coefficients of x = (a·u + b·v + c) / (g·u + h·v + 1) and y = (d·u + e·v + f) / (g·u + h·v +
  // 1). The defaults are the identity. Corners map as (0,0)→q0..1, (1,0)→q2..3, (1,1)→q4..5 and
  // (0,1)→q6..7.
  double a = 1, b = 0, c = 0, d = 0, e = 1, f = 0, g = 0, h = 0;
  explicit SquareToQuad(const std::vector<double>& q) {
    const double x0 = q[0], y0 = q[1], x1 = q[2], y1 = q[3], x2 = q[4], y2 = q[5], x3 = q[6], y3 = q[7];
    // dx3 and dy3 vanish for a parallelogram, which makes the map affine (g = h = 0). Example: the
    // quad (0,0),(10,0),(10,5),(0,5) gives dx3 = 0−10+10−0 = 0 and dy3 = 0, so a=10, e=5 and the
    // rest are 0, and (1,1) maps to (10,5).
    const double dx3 = x0 - x1 + x2 - x3, dy3 = y0 - y1 + y2 - y3;
    if (std::abs(dx3) < 1e-9 && std::abs(dy3) < 1e-9) {
      a = x1 - x0, b = x3 - x0, c = x0, d = y1 - y0, e = y3 - y0, f = y0;
      return;
    }
    const double dx1 = x1 - x2, dx2 = x3 - x2, dy1 = y1 - y2, dy2 = y3 - y2;
    const double det = dx1 * dy2 - dx2 * dy1;
    // A near-zero determinant means the projective terms cannot be solved, so the same
    // three-corner affine map is used instead.
    if (std::abs(det) < 1e-12) {
      a = x1 - x0, b = x3 - x0, c = x0, d = y1 - y0, e = y3 - y0, f = y0;
      return;
    }
    // g and h are solved so that the fourth corner (u,v) = (1,1) also lands exactly on (x2,y2).
    // The remaining coefficients then fit the other three corners.
    g = (dx3 * dy2 - dx2 * dy3) / det;
    h = (dx1 * dy3 - dx3 * dy1) / det;
    a = x1 - x0 + g * x1, b = x3 - x0 + h * x3, c = x0;
    d = y1 - y0 + g * y1, e = y3 - y0 + h * y3, f = y0;
  }
  std::pair<double, double> operator()(double u, double v) const {
    const double w = g * u + h * v + 1;
    // The negated comparison also catches a NaN weight. Either way the first corner (c,f) is
    // returned instead of dividing.
    if (!(std::abs(w) > 1e-12)) return {c, f};
    return {(a * u + b * v + c) / w, (d * u + e * v + f) / w};
  }
};

// Keeps a name only when it is "warp" plus a known style with its first letter lowered. For
// example "warpNone" gives "none" and "warpFlag" gives "flag", while a bare "warp" or an unlisted
// style gives "none".
std::string styleName(const std::string& v) {
  // "warpArcLower" → "arcLower"; unknown names count as none.
  static const char* known[] = {"none", "custom", "arc", "arcLower", "arcUpper", "arch", "bulge",
                                "shellLower", "shellUpper", "flag", "wave", "fish", "rise", "fisheye",
                                "inflate", "squeeze", "twist", "cylinder"};
  if (v.size() > 4 && v.compare(0, 4, "warp") == 0) {
    std::string s = v.substr(4);
    s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
    for (const char* k : known)
      if (s == k) return s;
  }
  return "none";
}

// Collects the numeric entries of a UnitFloats or List value and silently skips any other entry
// types. A missing key yields an empty vector.
std::vector<double> unitFloats(const Descriptor& d, std::string_view key) {
  std::vector<double> out;
  const DescValue* v = d.find(key);
  if (!v) return out;
  if (v->type == DescType::UnitFloats || v->type == DescType::List)
    for (const auto& e : v->list)
      if (e.type == DescType::Double || e.type == DescType::UnitFloat) out.push_back(e.number);
  return out;
}

// The warp record: preset style and its amounts, the bounds it spans (document pixels through
// the placement), and a custom mesh's control points mapped the same way.
Json warpJson(const Descriptor& w, const std::optional<std::vector<double>>& quad, double cw, double ch) {
  Json j = Json::object();
  const std::string style = styleName(w.text("warpStyle").value_or("warpNone"));
  j["style"] = style;
  j["bend"] = w.number("warpValue").value_or(0);
  j["hDistort"] = w.number("warpPerspective").value_or(0);
  j["vDistort"] = w.number("warpPerspectiveOther").value_or(0);
  j["vertical"] = w.text("warpRotate").value_or("Hrzn") == "Vrtc";
  // Bounds default to the contents size. For the binary "PlLd" form cw and ch are 0, so the
  // default bounds there are all zero.
  double l = 0, t = 0, r = cw, b = ch;
  if (const Descriptor* bd = w.object("bounds")) {
    t = bd->number("Top ").value_or(0);
    l = bd->number("Left").value_or(0);
    b = bd->number("Btom").value_or(ch);
    r = bd->number("Rght").value_or(cw);
  }
  j["bounds"] = {l, t, r, b};
  // Only the custom style carries a mesh; preset styles are described fully by the fields above.
  if (style != "custom") return j;
  const Descriptor* env = w.object("customEnvelopeWarp");
  if (!env) return j;
  const DescValue* mp = env->find("meshPoints");
  if (!mp || !mp->object) return j;
  const std::vector<double> xs = unitFloats(*mp->object, "Hrzn"), ys = unitFloats(*mp->object, "Vrtc");
  const int uOrder = static_cast<int>(w.number("uOrder").value_or(4));
  const int vOrder = static_cast<int>(w.number("vOrder").value_or(4));
  // (3c+1) × (3r+1) points; the quilt's knots, when present, sit at slice positions.
  std::vector<double> us = unitFloats(*env, "quiltSliceX"), vs = unitFloats(*env, "quiltSliceY");
  // Order n gives (n − 1) / 3 Bézier patches along that axis, so order 4 gives one patch and order
  // 7 gives two. With one patch each way the mesh needs (3·1+1)² = 16 points; any other count
  // drops the mesh.
  const std::size_t cols = xs.size() && uOrder >= 4 ? std::size_t(uOrder - 1) / 3 : 0;
  const std::size_t rows = vOrder >= 4 ? std::size_t(vOrder - 1) / 3 : 0;
  if (xs.size() != ys.size() || cols == 0 || rows == 0 || xs.size() != (3 * cols + 1) * (3 * rows + 1)) return j;
  // With exactly n+1 slice positions and a non-degenerate span, knots are normalised into the
  // bounds and clamped. For example slices 100, 150, 200 with l=100 and r=200 give 0, 0.5, 1.
  // Otherwise knots are spread evenly, so n=2 gives 0, 0.5, 1.
  auto knots = [](std::vector<double> k, std::size_t n, double lo, double hi) {
    std::vector<double> out;
    if (k.size() == n + 1 && hi > lo) {
      for (double v : k) out.push_back(std::clamp((v - lo) / (hi - lo), 0.0, 1.0));
    } else {
      for (std::size_t i = 0; i <= n; ++i) out.push_back(double(i) / double(n));
    }
    return out;
  };
  std::vector<double> ps;
  const double bw = r - l, bh = b - t;
  std::optional<SquareToQuad> map;
  // Mesh points are mapped only when the contents size is known. The "PlLd" caller passes 0 × 0,
  // so its points stay in their stored coordinates.
  if (quad && cw > 0 && ch > 0) map.emplace(*quad);
  for (std::size_t i = 0; i < xs.size(); ++i) {
    double x = xs[i], y = ys[i];
    // A single non-finite point drops the whole mesh, but the style, amounts and bounds already
    // set are still returned.
    if (!std::isfinite(x) || !std::isfinite(y)) return j;
    // Points are divided by the contents size to get unit-square coordinates before mapping. For
    // example x=100 with cw=200 gives u=0.5, which lands halfway along the quad's top edge when
    // v=0.
    if (map) std::tie(x, y) = (*map)(x / cw, y / ch);
    ps.push_back(x);
    ps.push_back(y);
  }
  (void)bw, (void)bh;
  j["mesh"] = {{"us", knots(us, cols, l, r)}, {"vs", knots(vs, rows, t, b)}, {"points", ps}};
  return j;
}

}  // namespace

// Both branches write into `s` only after their required fields have read, so a false return
// leaves `s` as it was.
bool readPlacement(const std::string& key, std::span<const std::uint8_t> data, doc::SmartContent& s) {
  ByteReader r(data);
  if (key == "PlLd") {
    std::string sig, id;
    std::uint32_t version = 0, page = 0, pages = 0, aa = 0, type = 0;
    // Field order of the binary form: signature "plcL", version, a Pascal id padded to 1, page,
    // page count, two more 32-bit values, then the quad.
    if (!r.key4(sig) || sig != "plcL" || !r.u32(version) || !r.pascal(id, 1) || !r.u32(page) || !r.u32(pages) ||
        !r.u32(aa) || !r.u32(type))
      return false;
    std::vector<double> q(8);
    for (double& v : q)
      if (!r.f64(v) || !std::isfinite(v) || std::abs(v) > 1e7) return false;
    s.contents_id = id;
    s.perspective = Json{{"quad", q}};
    std::uint32_t wv = 0;
    // A warp descriptor is optional after the quad. Failing to read one leaves the warp unset but
    // the placement still counts as read.
    if (r.u32(wv)) {
      if (auto w = readVersionedDescriptor(data.subspan(r.pos()))) s.warp = warpJson(*w, q, 0, 0);
    }
    return true;
  }
  std::string sig;
  std::uint32_t version = 0;
  // Any key other than "PlLd" takes the descriptor path, which requires the "soLD" signature.
  if (!r.key4(sig) || sig != "soLD" || !r.u32(version)) return false;
  auto d = readVersionedDescriptor(data.subspan(r.pos()));
  if (!d) return false;
  // "nonAffineTransform" is preferred, with "Trnf" as the fallback. Either may be missing, which
  // leaves no quad.
  auto q = eightNumbers(*d, "nonAffineTransform");
  if (!q) q = eightNumbers(*d, "Trnf");
  double cw = 0, ch = 0;
  if (const Descriptor* sz = d->object("Sz  ")) {
    cw = sz->number("Wdth").value_or(0);
    ch = sz->number("Hght").value_or(0);
    // An implausible size zeroes both dimensions, so no "size" is recorded and warpJson does not
    // map mesh points.
    if (!std::isfinite(cw) || !std::isfinite(ch) || cw < 0 || ch < 0 || cw > 1e7 || ch > 1e7) cw = ch = 0;
  }
  if (auto id = d->text("Idnt")) s.contents_id = *id;
  Json p = Json::object();
  if (q) p["quad"] = *q;
  if (cw > 0 && ch > 0) p["size"] = {cw, ch};
  s.perspective = std::move(p);
  if (const Descriptor* w = d->object("warp")) s.warp = warpJson(*w, q, cw, ch);
  return true;
}

std::vector<LinkedFile> readLinkedFiles(std::span<const std::uint8_t> data) {
  std::vector<LinkedFile> out;
  ByteReader r(data);
  // Each record needs at least its 8-byte length. Fewer trailing bytes end the walk.
  while (r.remaining() >= 8) {
    std::uint64_t n = 0;
    ByteReader rec;
    if (!r.u64(n) || !r.sub(n, rec)) break;
    // Records are padded to four bytes.
    r.skip(std::min<std::uint64_t>((4 - n % 4) % 4, r.remaining()));
    std::string type, fileType, creator;
    std::uint32_t version = 0;
    LinkedFile f;
    std::uint64_t len = 0;
    std::uint8_t hasDesc = 0;
    // Any header field that fails to read ends the walk; records already read are kept.
    if (!rec.key4(type) || !rec.u32(version) || !rec.pascal(f.id, 1) || !rec.unicode(f.name) ||
        !rec.key4(fileType) || !rec.key4(creator) || !rec.u64(len) || !rec.u8(hasDesc))
      break;
    f.type = fileType;
    if (hasDesc) {
      std::size_t used = 0;
      // The optional descriptor is only parsed to learn its length so the file data after it can
      // be reached.
      if (!readVersionedDescriptor(rec.data().subspan(rec.pos()), &used) || !rec.skip(used)) break;
    }
    // "liFD" records carry `len` bytes of file data. "liFE" and "liFA" are kept as linked without
    // data, and any other type stops the walk entirely.
    if (type == "liFD") {
      std::span<const std::uint8_t> bytes;
      if (!rec.bytes(len, bytes)) break;
      f.data.assign(bytes.begin(), bytes.end());
    } else if (type == "liFE" || type == "liFA") {
      f.embedded = false;
    } else {
      break;
    }
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace tintwerk::psd::detail
