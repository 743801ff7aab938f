// Lookup file readers: CUBE (keywords and rows), LOOK (XML with hex floats), 3DL (integers).

#include "tintwerk/compose/adjust/lut_files.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "tintwerk/base/strings.hpp"

namespace tintwerk::compose::adjust {

namespace {

// Returns a view into the same buffer with whitespace removed at both ends.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string o(s);
  for (auto& c : o) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return o;
}

// Case-sensitive; readLookupFile lowercases the name first.
bool endsWith(const std::string& s, const char* e) {
  const std::size_t n = std::strlen(e);
  return s.size() >= n && s.compare(s.size() - n, n, e) == 0;
}

// Reads all numbers of a text; false when a token is not a number.
bool numbers(std::string_view text, std::vector<double>& out) {
  // Splits on whitespace, and every token must be wholly consumed by strtod: "1.5 2e3" gives {1.5,
  // 2000}, while "1.5x" fails. Empty text gives an empty list and true.
  out.clear();
  // Copied so strtod has a terminating null.
  std::string s(text);
  const char* p = s.c_str();
  while (*p) {
    while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (!*p) break;
    char* end = nullptr;
    const double v = std::strtod(p, &end);
    if (end == p || (*end && !std::isspace(static_cast<unsigned char>(*end)))) return false;
    out.push_back(v);
    p = end;
  }
  return true;
}

std::string fmtNum(double v) { return formatNumber(v); }

// Reads line by line, collecting rows of three numbers and size or domain keywords. At the end it
// checks the domain and that the row count matches the declared size.
Expected<LookupTable> readCube(std::string_view text) {
  LookupTable t;
  t.format = "cube";
  std::int64_t size3 = -1, size1 = -1;
  std::vector<float> rows;
  std::size_t rowCount = 0;
  std::vector<double> nums;
  std::size_t pos = 0;
  // `<=` lets a last line without a newline be read; a trailing newline just adds an empty line
  // that is skipped.
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = trim(text.substr(pos, nl - pos));
    pos = nl + 1;
    // Comments: for TITLE only a '#' after the closing quote counts.
    if (line.rfind("TITLE", 0) == 0) {
      // The quoted title is taken verbatim, so TITLE "A # B" # note gives "A # B". A TITLE line
      // without two quotes falls through and is ignored as an unknown keyword.
      const std::size_t q1 = line.find('"'), q2 = q1 == std::string_view::npos ? q1 : line.find('"', q1 + 1);
      if (q1 != std::string_view::npos && q2 != std::string_view::npos) {
        t.title = std::string(line.substr(q1 + 1, q2 - q1 - 1));
        continue;
      }
    }
    if (auto h = line.find('#'); h != std::string_view::npos) line = trim(line.substr(0, h));
    if (line.empty()) continue;
    const char c0 = line[0];
    // A line starting with a digit, sign or dot is a data row and must hold exactly three numbers.
    if (std::isdigit(static_cast<unsigned char>(c0)) || c0 == '+' || c0 == '-' || c0 == '.') {
      if (!numbers(line, nums) || nums.size() != 3) return unexpected(strprintf("bad data line `%.*s`", int(line.size()), line.data()));
      for (double v : nums) rows.push_back(static_cast<float>(v));
      ++rowCount;
      continue;
    }
    const std::size_t sp = line.find_first_of(" \t");
    const std::string kw(line.substr(0, sp));
    const std::string_view rest = sp == std::string_view::npos ? std::string_view{} : trim(line.substr(sp));
    // Parsed for every keyword line; only the known keywords use the result.
    const bool okNums = numbers(rest, nums);
    if (kw == "LUT_3D_SIZE" || kw == "LUT_1D_SIZE") {
      const bool cube = kw == "LUT_3D_SIZE";
      // The size must be a non-negative whole number: 33 passes, while 33.5 and -1 fail.
      if (!okNums || nums.size() != 1 || nums[0] != std::floor(nums[0]) || nums[0] < 0)
        return unexpected(std::string(cube ? "bad LUT_3D_SIZE" : "bad LUT_1D_SIZE"));
      // Sizes are checked here, before anything is counted or allocated for them.
      if (cube && (nums[0] < 2 || nums[0] > double(kMaxLookupGrid)))
        return unexpected("unsupported LUT_3D_SIZE " + std::string(rest) + " (2 to " +
                          std::to_string(kMaxLookupGrid) + " points a side)");
      // A 1D size is only capped here; below 2 it is refused at the end unless a 3D size is
      // present.
      if (!cube && nums[0] > double(kMaxLookup1D))
        return unexpected("unsupported 1D LUT size " + std::string(rest));
      (cube ? size3 : size1) = static_cast<std::int64_t>(nums[0]);
    } else if (kw == "DOMAIN_MIN" || kw == "DOMAIN_MAX") {
      if (!okNums || nums.size() != 3) return unexpected(strprintf("bad line `%.*s`", int(line.size()), line.data()));
      // DOMAIN_MIN and DOMAIN_MAX set three per-channel ends, while an INPUT_RANGE line sets the
      // same min and max for all channels.
      for (int i = 0; i < 3; ++i) (kw == "DOMAIN_MIN" ? t.domainMin : t.domainMax)[i] = static_cast<float>(nums[std::size_t(i)]);
    } else if (kw == "LUT_3D_INPUT_RANGE" || kw == "LUT_1D_INPUT_RANGE") {
      if (!okNums || nums.size() != 2) return unexpected(strprintf("bad line `%.*s`", int(line.size()), line.data()));
      for (int i = 0; i < 3; ++i) t.domainMin[i] = float(nums[0]), t.domainMax[i] = float(nums[1]);
    }
    // Other keywords are ignored.
  }
  // Each channel's domain must be finite with min strictly below max.
  for (int i = 0; i < 3; ++i)
    if (!std::isfinite(t.domainMin[i]) || !std::isfinite(t.domainMax[i]) || !(t.domainMin[i] < t.domainMax[i]))
      return unexpected(strprintf("DOMAIN_MIN %s must lie below DOMAIN_MAX %s", fmtNum(t.domainMin[i]).c_str(),
                                  fmtNum(t.domainMax[i]).c_str()));
  // A 3D size wins when both are declared. A 1D table needs at least two rows and exactly as many
  // rows as declared, and leaves size unset.
  if (size3 < 0) {
    if (size1 >= 2) {
      if (std::int64_t(rowCount) != size1)
        return unexpected(strprintf("expected %lld rows for the declared 1D table, found %zu", (long long)size1,
                                    rowCount));
      t.size1d = static_cast<int>(size1);
      t.values = std::move(rows);
      return t;
    }
    return unexpected(std::string("no LUT_3D_SIZE in .cube file"));
  }
  // A size of 33 wants 33³ = 35937 rows, three floats each.
  const std::int64_t want = size3 * size3 * size3;
  if (std::int64_t(rowCount) != want)
    return unexpected(strprintf("expected %lld rows for the declared %lld³ cube, found %zu", (long long)want,
                                (long long)size3, rowCount));
  t.size = static_cast<int>(size3);
  t.values = std::move(rows);
  return t;
}

// Removes <!-- ... --> comments; an unterminated comment drops the rest of the text.
std::string stripComments(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t c = text.find("<!--", pos);
    if (c == std::string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    out.append(text.substr(pos, c - pos));
    const std::size_t e = text.find("-->", c + 4);
    if (e == std::string_view::npos) break;
    pos = e + 3;
  }
  return out;
}

// The opening tag must be followed by '>' or whitespace, so "<size" does not match "<sizes>". The
// text between the tag's '>' and the first matching close tag is returned trimmed, and attributes
// are skipped.
bool element(const std::string& s, const char* name, std::string& out) {
  const std::string open = std::string("<") + name, close = std::string("</") + name + ">";
  std::size_t a = s.find(open);
  while (a != std::string::npos) {
    const char next = a + open.size() < s.size() ? s[a + open.size()] : 0;
    if (next == '>' || next == ' ' || next == '\t' || next == '\n' || next == '\r') break;
    a = s.find(open, a + 1);
  }
  if (a == std::string::npos) return false;
  const std::size_t gt = s.find('>', a);
  const std::size_t b = gt == std::string::npos ? gt : s.find(close, gt);
  if (b == std::string::npos) return false;
  out = std::string(trim(std::string_view(s).substr(gt + 1, b - gt - 1)));
  return true;
}

// Strips comments, then needs <size> and <data>; <title> is optional.
Expected<LookupTable> readLook(std::string_view text) {
  LookupTable t;
  t.format = "look";
  const std::string s = stripComments(text);
  std::string sizeText, data, title;
  if (!element(s, "size", sizeText)) return unexpected(std::string("no <size> in .look"));
  if (!element(s, "data", data)) return unexpected(std::string("no <data> in .look"));
  if (element(s, "title", title)) t.title = title;
  std::string_view st = trim(sizeText);
  // A quoted size such as "17" is unquoted first.
  if (st.size() >= 2 && st.front() == '"' && st.back() == '"') st = st.substr(1, st.size() - 2);
  // The grid size is read whole and checked before the data is counted against it.
  char* end = nullptr;
  const std::string sizeStr(st);
  errno = 0;
  // The whole text must be a base-10 integer within 2..kMaxLookupGrid.
  const long long n = std::strtoll(sizeStr.c_str(), &end, 10);
  if (sizeStr.empty() || end == sizeStr.c_str() || *end != 0 || errno == ERANGE || n < 2 || n > kMaxLookupGrid)
    return unexpected("unsupported <size> `" + sizeStr + "` in .look (2 to " + std::to_string(kMaxLookupGrid) +
                      " points a side)");
  std::string hex;
  // Whitespace and quotes are skipped; any other non-hex character fails.
  for (char c : data) {
    if (std::isspace(static_cast<unsigned char>(c)) || c == '"') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return unexpected(std::string("invalid hexadecimal <data> in .look"));
    hex += c;
  }
  // Each float takes 8 hex digits, which is 4 bytes.
  if (hex.size() % 8 != 0) return unexpected(std::string("incomplete float in .look <data>"));
  for (std::size_t i = 0; i < hex.size(); i += 8) {
    // Little-endian bytes, as the format's writers store them.
    std::uint32_t u = 0;
    for (int b = 0; b < 4; ++b) {
      // Byte b is digits 2b..2b+1 and fills bits 8b upward, so "0000803f" builds 0x3f800000, which
      // is 1.0f.
      const unsigned byte = static_cast<unsigned>(std::stoul(hex.substr(i + std::size_t(b) * 2, 2), nullptr, 16));
      u |= byte << (8 * b);
    }
    float f;
    std::memcpy(&f, &u, 4);
    t.values.push_back(f);
  }
  const std::size_t want = std::size_t(n) * std::size_t(n) * std::size_t(n) * 3;
  // For a size of 2, 24 floats are needed. Fewer is an error, and extra floats are dropped by the
  // resize.
  if (t.values.size() < want)
    return unexpected(strprintf("expected %zu floats in .look <data> for the declared %lld³ cube, found %zu", want, n,
                                t.values.size()));
  t.values.resize(want);
  t.size = static_cast<int>(n);
  return t;
}

// Collects numeric lines and skips any line that fails to parse. The first numeric line without
// exactly three numbers, before any rows, is the input mesh. Triples are output rows, and a Mesh
// line can give the output depth.
Expected<LookupTable> read3dl(std::string_view text) {
  LookupTable t;
  t.format = "3dl";
  std::vector<double> nums;
  std::vector<double> mesh;
  std::vector<double> vals;
  int outBits = 0;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = trim(text.substr(pos, nl - pos));
    pos = nl + 1;
    if (auto h = line.find('#'); h != std::string_view::npos) line = trim(line.substr(0, h));
    if (line.empty()) continue;
    if (line.rfind("Mesh", 0) == 0) {
      // In "Mesh a b", b sets the output bits when it lies in 1..31; otherwise the line is
      // ignored.
      if (numbers(trim(line.substr(4)), nums) && nums.size() == 2 && nums[1] >= 1 && nums[1] <= 31)
        outBits = static_cast<int>(nums[1]);
      continue;
    }
    if (!numbers(line, nums)) continue;
    // Only a line before any mesh or rows can become the mesh; later lines that do not have three
    // numbers are ignored.
    if (mesh.empty() && vals.empty() && nums.size() != 3) {
      mesh = nums;  // the input mesh line: the grid's input levels
      continue;
    }
    if (nums.size() == 3) vals.insert(vals.end(), nums.begin(), nums.end());
  }
  const std::size_t rows = vals.size() / 3;
  // Rounded cube root, then checked exactly: 4913 rows give 17, while 5000 rows also round to 17
  // but 17³ ≠ 5000, so it fails.
  int n = static_cast<int>(std::lround(std::cbrt(double(rows))));
  if (n < 2 || std::size_t(n) * n * n != rows) return unexpected(strprintf("expected a cube of rows in .3dl, found %zu", rows));
  if (n > kMaxLookupGrid)
    return unexpected(strprintf("unsupported .3dl grid of %d points a side (at most %lld)", n, (long long)kMaxLookupGrid));
  // The output depth: the Mesh line's, else at least the input mesh's (its last level is
  // 2^b - 1), raised to the first common depth (10, 12, 14, 16) that holds the values; with
  // neither line nothing says it, and the values are taken as 16-bit.
  if (outBits <= 0 && !mesh.empty()) {
    // The smallest b with 2^b - 1 at or above the mesh's last level: 1023 gives 10, 4095 gives 12.
    int inBits = 1;
    while (inBits < 31 && double((1u << inBits) - 1) < mesh.back()) ++inBits;
    double maxOut = 0;
    for (double v : vals) maxOut = std::max(maxOut, v);
    outBits = inBits;
    // Raised while the largest value exceeds the current maximum. With 10 bits and a largest value
    // of 4000, 1023 is too small, so it becomes 12; 4000 fits in 4095, so it stays 12.
    for (int b : {10, 12, 14, 16})
      if (outBits < b && maxOut > double((1u << outBits) - 1)) outBits = b;
  }
  // Divides by 2^bits - 1, so at 12 bits 4095 maps to 1.0. With no depth known, 65535 is used.
  const double scale = outBits > 0 ? double((1u << std::min(outBits, 31)) - 1) : 65535.0;
  // Rows run with blue fastest; the table is stored red fastest.
  t.size = n;
  t.values.resize(vals.size());
  for (int r = 0; r < n; ++r)
    for (int g = 0; g < n; ++g)
      for (int b = 0; b < n; ++b) {
        // For n = 2, the row (r = 1, g = 0, b = 0) moves from source index 12 to destination index
        // 3.
        const std::size_t src = (std::size_t(r) * n * n + std::size_t(g) * n + std::size_t(b)) * 3;
        const std::size_t dst = (std::size_t(b) * n * n + std::size_t(g) * n + std::size_t(r)) * 3;
        for (int c = 0; c < 3; ++c) t.values[dst + std::size_t(c)] = static_cast<float>(vals[src + std::size_t(c)] / scale);
      }
  return t;
}

}  // namespace

// Chooses a reader by lowercased extension, and rejects other extensions. With no extension or
// .cube, the content decides: a leading '<' means LOOK, anything else is read as CUBE.
Expected<LookupTable> readLookupFile(std::string_view fileName, std::string_view bytes) {
  const std::string name = lower(fileName);
  if (endsWith(name, ".3dl")) return read3dl(bytes);
  if (endsWith(name, ".look")) return readLook(bytes);
  // Any other extension is not a lookup file this reader knows.
  const std::size_t slash = name.find_last_of("/\\"), dot = name.find_last_of('.');
  // Only a dot after the last slash counts, so "looks.v2/film" has no extension. The error shows
  // the extension in its original case.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash) && name.substr(dot) != ".cube")
    return unexpected("unsupported lookup file `" + std::string(fileName.substr(dot)) + "` (.cube, .3dl or .look)");
  const std::string_view t = trim(bytes);
  if (!t.empty() && t.front() == '<') return readLook(bytes);
  return readCube(bytes);
}

}  // namespace tintwerk::compose::adjust
