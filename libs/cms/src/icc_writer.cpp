// Matrix/tone-curve and grey profiles written byte by byte: version 2.4 with text description
// and text tags, so that version-2 readers take them, and parametric curves, so that the curves
// are the exact formulas rather than samples of them.

#include "icc_writer.hpp"

#include <cmath>
#include <cstring>

namespace tintwerk::cms::detail {

namespace {

// Overwrites four bytes at `at` in big-endian order; `o` must already hold at + 4 bytes.
void put32(std::vector<std::uint8_t>& o, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) o[at + std::size_t(i)] = std::uint8_t(v >> (24 - 8 * i));
}
void add32(std::vector<std::uint8_t>& o, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) o.push_back(std::uint8_t(v >> (8 * i)));
}
// Appends only the low 16 bits, big-endian.
void add16(std::vector<std::uint8_t>& o, std::uint32_t v) {
  o.push_back(std::uint8_t(v >> 8));
  o.push_back(std::uint8_t(v));
}
// Copies exactly four characters, so signatures shorter than four are padded with spaces, as in
// "XYZ ".
void addSig(std::vector<std::uint8_t>& o, const char* s) {
  for (int i = 0; i < 4; ++i) o.push_back(std::uint8_t(s[i]));
}
// s15Fixed16: rounded v · 65536, passed through int32 so negatives wrap to two's complement.
// Examples: 0.9642 gives 63190 (0x0000F6D6), and -1.0 gives 0xFFFF0000.
std::uint32_t s15(double v) { return std::uint32_t(std::int32_t(std::lround(v * 65536.0))); }

using Bytes = std::vector<std::uint8_t>;

// 20 bytes: signature, four reserved zero bytes, then X, Y, Z.
Bytes xyzTag(double x, double y, double z) {
  Bytes t;
  addSig(t, "XYZ ");
  add32(t, 0);
  add32(t, s15(x));
  add32(t, s15(y));
  add32(t, s15(z));
  return t;
}

// textDescriptionType: the ASCII count includes the terminating NUL, then Unicode language and
// count, ScriptCode code and count, and a fixed 67-byte ScriptCode field. A 10-character
// description gives 12 + 11 + 8 + 3 + 67 = 101 bytes.
Bytes descTag(const std::string& s) {
  Bytes t;
  addSig(t, "desc");
  add32(t, 0);
  add32(t, std::uint32_t(s.size() + 1));
  for (char ch : s) t.push_back(std::uint8_t(ch));
  t.push_back(0);
  add32(t, 0);  // no Unicode text
  add32(t, 0);
  add16(t, 0);  // no ScriptCode text
  t.push_back(0);
  t.resize(t.size() + 67, 0);
  return t;
}

Bytes textTag(const std::string& s) {
  Bytes t;
  addSig(t, "text");
  add32(t, 0);
  for (char ch : s) t.push_back(std::uint8_t(ch));
  t.push_back(0);
  return t;
}

// Function type 0 (Y = X^g) carries one parameter and type 3 carries g, a, b, c, d, giving 16 or
// 32 bytes.
Bytes paraTag(const Parametric& p) {
  Bytes t;
  addSig(t, "para");
  add32(t, 0);
  add16(t, p.piecewise ? 3 : 0);
  add16(t, 0);
  add32(t, s15(p.g));
  if (p.piecewise)
    for (double v : {p.a, p.b, p.c, p.d}) add32(t, s15(v));
  return t;
}

// Nine s15Fixed16 values in row-major order, 44 bytes.
Bytes sf32Tag(const M3& m) {
  Bytes t;
  addSig(t, "sf32");
  add32(t, 0);
  for (const auto& row : m)
    for (double v : row) add32(t, s15(v));
  return t;
}

struct Tag {
  const char* sig;
  Bytes data;
  const char* sameAs = nullptr;  // shares the data of an earlier tag
};

// Layout: a 128-byte header, the tag count at 128, then 12-byte entries (signature, offset, size),
// then each tag's data starting on a 4-byte boundary. Ten tags put the table at 132..251 and the
// first data at 252.
Bytes assemble(const char* cls, const char* space, const std::vector<Tag>& tags) {
  Bytes o(128, 0);
  add32(o, std::uint32_t(tags.size()));
  const std::size_t table = o.size();
  o.resize(table + tags.size() * 12);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> placed(tags.size());
  for (std::size_t i = 0; i < tags.size(); ++i) {
    const Tag& t = tags[i];
    std::uint32_t at = 0, size = 0;
    // A shared tag points at the offset and size of the last earlier tag with that signature. If
    // none exists, both stay 0.
    if (t.sameAs) {
      for (std::size_t k = 0; k < i; ++k)
        if (std::strcmp(tags[k].sig, t.sameAs) == 0) at = placed[k].first, size = placed[k].second;
    } else {
      while (o.size() % 4) o.push_back(0);
      at = std::uint32_t(o.size());
      // The recorded size is the tag's own length; alignment padding is not counted.
      size = std::uint32_t(t.data.size());
      o.insert(o.end(), t.data.begin(), t.data.end());
    }
    placed[i] = {at, size};
    std::memcpy(&o[table + i * 12], t.sig, 4);
    put32(o, table + i * 12 + 4, at);
    put32(o, table + i * 12 + 8, size);
  }
  while (o.size() % 4) o.push_back(0);
  // The size field is written last, after the final padding, so the whole profile length is a
  // multiple of 4.
  put32(o, 0, std::uint32_t(o.size()));
  put32(o, 8, 0x02400000);  // version 2.4
  std::memcpy(&o[12], cls, 4);
  std::memcpy(&o[16], space, 4);
  std::memcpy(&o[20], "XYZ ", 4);
  // Creation date 2026-01-01 00:00:00: the same profile always has the same bytes.
  const std::uint8_t date[12] = {0x07, 0xEA, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};
  std::memcpy(&o[24], date, sizeof date);
  std::memcpy(&o[36], "acsp", 4);
  put32(o, 68, s15(0.9642));
  put32(o, 72, s15(1.0));
  put32(o, 76, s15(0.8249));
  // Header fields not set here (CMM, platform, flags, intent, creator, ID) stay zero.
  return o;
}

}  // namespace

std::vector<std::uint8_t> writeMatrixProfile(const M3& colorants, const M3& adaptation, const Parametric& curve,
                                             const std::string& description, const char* notice) {
  // The white point tag is D50 because the colorants were already adapted. Green and blue share
  // the red curve's data, so one curve applies to all three channels.
  return assemble("mntr", "RGB ",
                  {{"desc", descTag(description)},
                   {"cprt", textTag(notice)},
                   {"wtpt", xyzTag(0.9642, 1.0, 0.8249)},
                   {"chad", sf32Tag(adaptation)},
                   {"rXYZ", xyzTag(colorants[0][0], colorants[1][0], colorants[2][0])},
                   {"gXYZ", xyzTag(colorants[0][1], colorants[1][1], colorants[2][1])},
                   {"bXYZ", xyzTag(colorants[0][2], colorants[1][2], colorants[2][2])},
                   {"rTRC", paraTag(curve)},
                   {"gTRC", {}, "rTRC"},
                   {"bTRC", {}, "rTRC"}});
}

std::vector<std::uint8_t> writeGrayProfile(const Parametric& curve, const std::string& description,
                                           const char* notice) {
  return assemble("mntr", "GRAY",
                  {{"desc", descTag(description)},
                   {"cprt", textTag(notice)},
                   {"wtpt", xyzTag(0.9642, 1.0, 0.8249)},
                   {"kTRC", paraTag(curve)}});
}

// Returns B⁻¹ · diag(d / s) · B, where s and d are the cone responses of the two whites. For equal
// whites the diagonal is all ones.
M3 bradford(const std::array<double, 3>& from, const std::array<double, 3>& to) {
  const M3 b{{{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}}};
  std::array<double, 3> s{}, d{};
  for (std::size_t r = 0; r < 3; ++r)
    for (std::size_t c = 0; c < 3; ++c) s[r] += b[r][c] * from[c], d[r] += b[r][c] * to[c];
  M3 scale{};
  for (std::size_t i = 0; i < 3; ++i) scale[i][i] = d[i] / s[i];
  return mul(inverse(b), mul(scale, b));
}

// Plain 3×3 product a · b; applied to a vector, b acts first.
M3 mul(const M3& a, const M3& b) {
  M3 r{};
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 3; ++j)
      for (std::size_t k = 0; k < 3; ++k) r[i][j] += a[i][k] * b[k][j];
  return r;
}

// Adjugate divided by the determinant.
M3 inverse(const M3& m) {
  const double a = m[0][0], b = m[0][1], c = m[0][2], d = m[1][0], e = m[1][1], f = m[1][2], g = m[2][0],
               h = m[2][1], i = m[2][2];
  const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
  return {{{(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det},
           {(f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det},
           {(d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det}}};
}

// Each column starts as the primary's XYZ at Y = 1, (x/y, 1, (1−x−y)/y); for sRGB red (0.64, 0.33)
// that is (1.939, 1, 0.0909). Solving m · s = white and scaling the columns by s makes R = G = B =
// 1 map exactly to the white.
M3 primariesToXyz(const double xy[3][2], const std::array<double, 3>& white) {
  M3 m{};
  for (std::size_t c = 0; c < 3; ++c) {
    const double x = xy[c][0], y = xy[c][1];
    m[0][c] = x / y;
    m[1][c] = 1;
    m[2][c] = (1 - x - y) / y;
  }
  const M3 mi = inverse(m);
  std::array<double, 3> s{};
  for (std::size_t r = 0; r < 3; ++r)
    for (std::size_t c = 0; c < 3; ++c) s[r] += mi[r][c] * white[c];
  for (std::size_t r = 0; r < 3; ++r)
    for (std::size_t c = 0; c < 3; ++c) m[r][c] *= s[c];
  return m;
}

}  // namespace tintwerk::cms::detail
