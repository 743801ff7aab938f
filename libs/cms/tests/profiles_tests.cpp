// The generated profiles: descriptions, notices, colorants and curves, read back with Little CMS
// and with independent tools.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <cstring>
#include <cstdlib>
#include <unistd.h>

#include "tintwerk/cms/profile.hpp"
#include "tintwerk/cms/profiles.hpp"

using namespace tintwerk::cms;

namespace {

using M3 = std::array<std::array<double, 3>, 3>;

// Plain 3×3 product, row i of a against column j of b, kept separate from the writer's own matrix
// code.
M3 mul(const M3& a, const M3& b) {
  M3 r{};
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 3; ++j)
      for (std::size_t k = 0; k < 3; ++k) r[i][j] += a[i][k] * b[k][j];
  return r;
}

// Inverse by cofactors over the determinant, which is expanded along the first row.
M3 inv(const M3& m) {
  const double a = m[0][0], b = m[0][1], c = m[0][2], d = m[1][0], e = m[1][1], f = m[1][2], g = m[2][0],
               h = m[2][1], i = m[2][2];
  const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
  return {{{(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det},
           {(f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det},
           {(d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det}}};
}

// Matrix times column vector.
std::array<double, 3> times(const M3& m, const std::array<double, 3>& v) {
  return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
          m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

// The D50 colorants of primaries under a white, adapted with the Bradford transform: computed
// here from the chromaticities, independently of the profile writer.
M3 expectedColorants(const double xy[3][2], const std::array<double, 3>& white) {
  // Each column is a primary's XYZ with Y = 1: (x/y, 1, (1 − x − y)/y); sRGB red (0.64, 0.33)
  // gives about (1.939, 1, 0.091).
  M3 m{};
  for (std::size_t c = 0; c < 3; ++c) {
    const double x = xy[c][0], y = xy[c][1];
    m[0][c] = x / y, m[1][c] = 1, m[2][c] = (1 - x - y) / y;
  }
  // Per-primary scales s solve m·s = white, so that full RGB sums to the white point.
  const auto s = times(inv(m), white);
  for (std::size_t r = 0; r < 3; ++r)
    for (std::size_t c = 0; c < 3; ++c) m[r][c] *= s[c];
  // Bradford cone-response matrix.
  const M3 brad{{{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}}};
  // Cone responses of the source white and of D50 (0.9642, 1, 0.8249).
  const auto src = times(brad, white), dst = times(brad, {0.9642, 1.0, 0.8249});
  M3 scale{};
  // Diagonal scaling in cone space, the ratio of destination to source response per cone.
  for (std::size_t i = 0; i < 3; ++i) scale[i][i] = dst[i] / src[i];
  // Colorants under D50: B⁻¹·S·B applied to the scaled primaries; a white already at D50 makes S
  // the identity.
  return mul(mul(inv(brad), mul(scale, brad)), m);
}

// One expected RGB built-in: its primaries, white, curve type and curve parameters.
struct RgbCase {
  BuiltIn id;
  double xy[3][2];
  std::array<double, 3> white;
  int type;                 // Little CMS parametric type: 1 gamma, 4 piecewise
  std::vector<double> params;
};

// D65 with Y normalised to 1.
const std::array<double, 3> kD65{0.9504559270516716, 1, 1.0890577507598784};
// Piecewise parameters in the order g, a, b, c, d; a = 1/1.055 and b = 0.055/1.055, the same curve
// the transicc test writes as (v + 0.055)/1.055.
const std::vector<double> kSrgbCurve{2.4, 0.9478672985781991, 0.05213270142180095, 0.07739938080495357, 0.04045};

// ProPhoto's white is already D50, so its colorants need no adaptation; ACEScg has its own white.
const std::vector<RgbCase>& rgbCases() {
  static const std::vector<RgbCase> v = {
      {BuiltIn::Srgb, {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}}, kD65, 4, kSrgbCurve},
      {BuiltIn::DisplayP3, {{0.68, 0.32}, {0.265, 0.69}, {0.15, 0.06}}, kD65, 4, kSrgbCurve},
      {BuiltIn::AdobeRgbCompat, {{0.64, 0.33}, {0.21, 0.71}, {0.15, 0.06}}, kD65, 1, {2.19921875}},
      {BuiltIn::ProPhotoCompat, {{0.7347, 0.2653}, {0.1596, 0.8404}, {0.0366, 0.0001}}, {0.9642, 1, 0.8249}, 1, {1.8}},
      {BuiltIn::LinearSrgb, {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}}, kD65, 1, {1.0}},
      {BuiltIn::AcesCg, {{0.713, 0.293}, {0.165, 0.830}, {0.128, 0.044}},
       {0.9526460745698463, 1, 1.0088251843515859}, 1, {1.0}},
      {BuiltIn::Rec2020, {{0.708, 0.292}, {0.170, 0.797}, {0.131, 0.046}}, kD65, 4,
       {2.2222222222222223, 0.9099181073703367, 0.0900818926296633, 0.2222222222222222, 0.081}},
  };
  return v;
}

// Owns a raw Little CMS profile for the tag reads below; h is null when the bytes don't parse.
struct Handle {
  cmsHPROFILE h;
  explicit Handle(const std::vector<std::uint8_t>& b) : h(cmsOpenProfileFromMem(b.data(), cmsUInt32Number(b.size()))) {}
  ~Handle() {
    if (h) cmsCloseProfile(h);
  }
};

// s15Fixed16 storage rounds to 1/65536.
constexpr double kFixed = 1.0 / 65536 + 1e-9;

}  // namespace

// Each built-in must parse with its listed description and space, carry the notice, recognise
// itself, and be found by both description and key.
TEST(BuiltInProfiles, DescriptionsSpacesAndNoticeAsListed) {
  const std::vector<std::pair<BuiltIn, ColorSpace>> want = {
      {BuiltIn::Srgb, ColorSpace::Rgb},        {BuiltIn::DisplayP3, ColorSpace::Rgb},
      {BuiltIn::AdobeRgbCompat, ColorSpace::Rgb}, {BuiltIn::ProPhotoCompat, ColorSpace::Rgb},
      {BuiltIn::LinearSrgb, ColorSpace::Rgb},  {BuiltIn::AcesCg, ColorSpace::Rgb},
      {BuiltIn::Rec2020, ColorSpace::Rgb},     {BuiltIn::GrayGamma22, ColorSpace::Gray},
      {BuiltIn::SGray, ColorSpace::Gray},      {BuiltIn::DotGain20, ColorSpace::Gray},
      {BuiltIn::LabD50, ColorSpace::Lab},      {BuiltIn::CoatedCmyk, ColorSpace::Cmyk}};
  // The table must name every built-in, no more and no fewer.
  ASSERT_EQ(builtIns().size(), want.size());
  for (const auto& [id, space] : want) {
    const auto p = Profile::fromBytes(builtInProfile(id));
    ASSERT_TRUE(p.ok()) << info(id).description;
    EXPECT_EQ(p->description(), info(id).description);
    EXPECT_EQ(p->space(), space) << info(id).description;
    // The notice must contain both expected phrases.
    EXPECT_NE(p->copyright().find("public domain"), std::string::npos) << p->copyright();
    EXPECT_NE(p->copyright().find("Korvel Tintwerk"), std::string::npos) << p->copyright();
    EXPECT_EQ(p->builtIn(), id);
    EXPECT_EQ(findBuiltIn(info(id).description), id);
    EXPECT_EQ(findBuiltIn(info(id).key), id);
  }
  EXPECT_EQ(std::string(info(BuiltIn::Srgb).description), "sRGB IEC61966-2.1");
  EXPECT_EQ(std::string(info(BuiltIn::CoatedCmyk).description),
            "Korvel Tintwerk Coated CMYK (synthetic, 300% TAC, medium GCR)");
  // A prefix of a description is not a match.
  EXPECT_FALSE(findBuiltIn("sRGB").has_value());
}

TEST(BuiltInProfiles, RgbColorantsAndParametricCurves) {
  for (const RgbCase& c : rgbCases()) {
    SCOPED_TRACE(info(c.id).description);
    Handle h(builtInProfile(c.id));
    ASSERT_NE(h.h, nullptr);
    // The top byte of the encoded version is the major version, which must be 2.
    EXPECT_EQ(cmsGetEncodedICCversion(h.h) >> 24, 2u);
    // Expected colorants come from the chromaticities here, independently of the writer.
    const M3 want = expectedColorants(c.xy, c.white);
    const cmsTagSignature sigs[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
    for (std::size_t k = 0; k < 3; ++k) {
      const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(h.h, sigs[k]));
      ASSERT_NE(xyz, nullptr);
      // 2e-4 allows for the rounded Bradford matrix and the fixed-point storage.
      EXPECT_NEAR(xyz->X, want[0][k], 2e-4);
      EXPECT_NEAR(xyz->Y, want[1][k], 2e-4);
      EXPECT_NEAR(xyz->Z, want[2][k], 2e-4);
    }
    for (cmsTagSignature t : {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag}) {
      const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(h.h, t));
      ASSERT_NE(curve, nullptr);
      // Type 1 is pure gamma and type 4 piecewise, as recorded in the case.
      EXPECT_EQ(cmsGetToneCurveParametricType(curve), c.type);
      const cmsFloat64Number* p = cmsGetToneCurveParams(curve);
      ASSERT_NE(p, nullptr);
      // Parameters are compared within one s15Fixed16 step.
      for (std::size_t i = 0; i < c.params.size(); ++i) EXPECT_NEAR(p[i], c.params[i], kFixed) << i;
    }
  }
}

TEST(BuiltInProfiles, GreyCurvesAndTheLabIdentity) {
  const std::vector<std::pair<BuiltIn, std::vector<double>>> grey = {
      {BuiltIn::GrayGamma22, {2.2}}, {BuiltIn::SGray, kSrgbCurve}, {BuiltIn::DotGain20, {1.732}}};
  for (const auto& [id, params] : grey) {
    Handle h(builtInProfile(id));
    const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(h.h, cmsSigGrayTRCTag));
    ASSERT_NE(curve, nullptr) << info(id).description;
    // One parameter means pure gamma (type 1); more means the piecewise form (type 4).
    EXPECT_EQ(cmsGetToneCurveParametricType(curve), params.size() == 1 ? 1 : 4);
    for (std::size_t i = 0; i < params.size(); ++i) EXPECT_NEAR(cmsGetToneCurveParams(curve)[i], params[i], kFixed);
  }
  // Lab in, the same Lab out.
  const Profile lab = Profile::builtIn(BuiltIn::LabD50);
  // Float precision keeps the Lab samples off the 16-bit grid, so 1e-4 holds.
  auto t = Transform::create(lab, lab, {Intent::Relative, false, Precision::Float});
  ASSERT_TRUE(t.ok()) << t.error();
  // Two Lab pixels on the 0..1 scales of apply; 0.5 for a and b is -0.5 in Little CMS units.
  const float in[6] = {0.5f, 0.3f, 0.8f, 0.9f, 0.5f, 0.5f};
  float out[6];
  t->apply(in, out, 2);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(out[i], in[i], 1e-4);
}

TEST(BuiltInProfiles, SameBytesEveryTimeAndKnownByThem) {
  const auto& srgb = builtInProfile(BuiltIn::Srgb);
  RgbSpec s{{{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}}, {kD65[0], kD65[1], kD65[2]}, ToneCurve::Srgb, 0};
  // Building sRGB again from its spec must give exactly the stored bytes.
  EXPECT_EQ(makeRgbProfile(s, info(BuiltIn::Srgb).description), srgb);
  EXPECT_EQ(builtInOf(srgb), BuiltIn::Srgb);
  auto changed = srgb;
  // Flips the lowest bit of the third-to-last byte; any byte change must break recognition.
  changed[changed.size() - 3] ^= 1;
  EXPECT_FALSE(builtInOf(changed).has_value());
  // Another profile with the same description is not ours.
  s.primaries[0][0] = 0.65;
  // Same description with one primary moved: recognition goes by content, not name.
  EXPECT_FALSE(builtInOf(makeRgbProfile(s, info(BuiltIn::Srgb).description)).has_value());
  // Empty bytes are never a built-in.
  EXPECT_FALSE(builtInOf({}).has_value());
}

TEST(BuiltInProfiles, SelectableRgbAndWorkingSpaces) {
  const auto& sel = selectableRgb();
  // Exactly four selectable RGB spaces, in this order.
  ASSERT_EQ(sel.size(), 4u);
  const char* labels[] = {"sRGB IEC61966-2.1", "Display P3", "Adobe RGB (1998)", "ProPhoto RGB"};
  const char* ids[] = {"srgb", "display-p3", "adobe-rgb-compat", "prophoto-compat"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_STREQ(sel[i].label, labels[i]);
    EXPECT_STREQ(sel[i].id, ids[i]);
    EXPECT_EQ(findBuiltIn(ids[i]), sel[i].profile);
  }
  EXPECT_EQ(workingSpaceProfile("srgb"), BuiltIn::Srgb);
  // Working-space names are camelCase and differ from the hyphenated ids, so "display-p3" is not a
  // working-space name.
  EXPECT_EQ(workingSpaceProfile("adobeRgb"), BuiltIn::AdobeRgbCompat);
  EXPECT_EQ(workingSpaceProfile("proPhoto"), BuiltIn::ProPhotoCompat);
  EXPECT_EQ(workingSpaceProfile("displayP3"), BuiltIn::DisplayP3);
  EXPECT_FALSE(workingSpaceProfile("display-p3").has_value());
}

TEST(BuiltInProfiles, UnreadableBytesAreRefused) {
  // Empty input, 300 repeated bytes, and the first 100 bytes of sRGB, which is under fromBytes'
  // 128-byte minimum.
  const std::vector<std::uint8_t> junk(300, 7);
  for (const auto& b : {std::vector<std::uint8_t>{}, junk, std::vector<std::uint8_t>(builtInProfile(BuiltIn::Srgb).begin(),
                                                                                       builtInProfile(BuiltIn::Srgb).begin() + 100)}) {
    auto p = Profile::fromBytes(b);
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error(), "the colour profile can't be read");
  }
}

#ifndef __EMSCRIPTEN__
namespace {

// Writes the input to a temp file named by the process id, runs cmd through the shell with that
// file as stdin, and collects everything it prints; if popen fails, the output stays empty.
std::string run(const std::string& cmd, const std::string& input = {}) {
  std::string inFile = "/tmp/tw_cms_in_" + std::to_string(::getpid());
  {
    std::ofstream f(inFile);
    f << input;
  }
  std::string out;
  // The redirections are appended after cmd, so the input and 2>&1 apply to the whole command
  // line.
  if (FILE* p = popen((cmd + " < " + inFile + " 2>&1").c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  // The input file is removed whether or not the command ran.
  std::remove(inFile.c_str());
  return out;
}

// The file name includes the key and the process id, so built-ins and concurrent test processes
// don't overwrite each other's files.
std::string writeTemp(BuiltIn id) {
  const std::string path = "/tmp/tw_cms_" + std::string(info(id).key) + "_" + std::to_string(::getpid()) + ".icc";
  std::ofstream f(path, std::ios::binary);
  const auto& b = builtInProfile(id);
  f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  return path;
}

}  // namespace

// Argyll's iccdump reads every generated profile: description, notice, white and tables. (Its
// Debian build has no decoder for parametric curves; it lists their tags by type.)
TEST(BuiltInProfilesIndependent, IccdumpReadsDescriptionsAndTags) {
  // Every built-in is dumped; each temp file is deleted right after its dump.
  for (const BuiltInInfo& i : builtIns()) {
    SCOPED_TRACE(i.description);
    const std::string path = writeTemp(i.id);
    const std::string dump = run("iccdump -v3 " + path);
    std::remove(path.c_str());
    // Each profile must declare version 2.4.0.
    ASSERT_NE(dump.find("Version      = 2.4.0"), std::string::npos) << dump.substr(0, 600);
    // The reported length counts the terminating NUL: a 17-character description gives "length 18
    // chars".
    EXPECT_NE(dump.find(std::string("ASCII data, length ") + std::to_string(std::strlen(i.description) + 1) + " chars"),
              std::string::npos)
        << dump.substr(0, 2000);
    // iccdump breaks text into lines of 64 characters.
    const std::string desc(i.description);
    // Only the first 64 characters are searched, because iccdump breaks longer text across lines.
    EXPECT_NE(dump.find(desc.substr(0, 64)), std::string::npos) << dump.substr(0, 2000);
    EXPECT_NE(dump.find("No copyright: this profile is in the public domain."), std::string::npos);
    if (i.space == ColorSpace::Rgb || i.space == ColorSpace::Gray) {
      // RGB curves appear under rTRC and grey under kTRC, both stored as parametric ('para').
      const char* trc = i.space == ColorSpace::Rgb ? "sig      'rTRC'\n  type     'para'" : "sig      'kTRC'\n  type     'para'";
      EXPECT_NE(dump.find(trc), std::string::npos) << dump;
    }
    if (i.space == ColorSpace::Cmyk) {
      // All six CMYK lookup tags, three intents in each direction, must be 16-bit lut ('mft2')
      // tables.
      for (const char* tag : {"'A2B0'", "'A2B1'", "'A2B2'", "'B2A0'", "'B2A1'", "'B2A2'"})
        EXPECT_NE(dump.find(std::string("sig      ") + tag + "\n  type     'mft2'"), std::string::npos) << tag;
    }
  }
  // The CMYK profile's media white is the paper (L 95, a 0, b -2).
  const std::string path = writeTemp(BuiltIn::CoatedCmyk);
  // -t wtpt dumps only the media white tag.
  const std::string dump = run("iccdump -v3 -t wtpt " + path);
  std::remove(path.c_str());
  EXPECT_NE(dump.find("[Lab 95.0"), std::string::npos) << dump;
}

namespace {

// Trims trailing newlines and spaces, takes the last line, and parses numbers with strtod until
// one fails: "…\n 12.5 3 0\n" gives {12.5, 3, 0}.
std::vector<double> lastNumbers(const std::string& out) {
  std::string line = out;
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  line = line.substr(line.find_last_of('\n') == std::string::npos ? 0 : line.find_last_of('\n') + 1);
  std::vector<double> v;
  std::size_t at = 0;
  while (at < line.size()) {
    char* end = nullptr;
    const double d = std::strtod(line.c_str() + at, &end);
    if (end == line.c_str() + at) break;
    v.push_back(d);
    at = std::size_t(end - line.c_str());
  }
  return v;
}

}  // namespace

// Little CMS's transicc converts through the generated profiles as the curves and the ink
// model say.
TEST(BuiltInProfilesIndependent, TransiccConvertsThroughThem) {
  // Writes each profile used below to a temp file once; all are removed at the end.
  const std::string srgb = writeTemp(BuiltIn::Srgb), lin = writeTemp(BuiltIn::LinearSrgb),
                    p3 = writeTemp(BuiltIn::DisplayP3), cmyk = writeTemp(BuiltIn::CoatedCmyk),
                    gray = writeTemp(BuiltIn::GrayGamma22), rec = writeTemp(BuiltIn::Rec2020);
  // -t1 selects the relative colorimetric intent; the input line ends in a newline and the result
  // is read from transicc's last output line.
  auto convert = [](const std::string& args, const std::string& in) {
    return lastNumbers(run("transicc -n " + args + " 2>/dev/null", in + "\n"));
  };
  // sRGB 128 grey to linear sRGB: the sRGB curve at 128/255.
  const double v = 128.0 / 255, lin128 = std::pow((v + 0.055) / 1.055, 2.4);
  auto o = convert("-t1 -i " + srgb + " -o " + lin, "128 128 128");
  ASSERT_EQ(o.size(), 3u);
  for (double c : o) EXPECT_NEAR(c, lin128 * 255, 0.05);
  // Linear light to the gamma 2.2 grey profile: Y 0.2 reads back as 0.2^(1/2.2).
  o = convert("-t1 -i " + lin + " -o " + gray, std::to_string(0.2 * 255) + " " + std::to_string(0.2 * 255) + " " +
                                                    std::to_string(0.2 * 255));
  ASSERT_EQ(o.size(), 1u);
  EXPECT_NEAR(o[0], std::pow(0.2, 1 / 2.2) * 255, 0.1);
  // The BT.2020 curve: 0.5 encodes linear ((0.5 + 0.099) / 1.099)^(1/0.45).
  o = convert("-t1 -i " + rec + " -o " + lin, "127.5 127.5 127.5");
  ASSERT_EQ(o.size(), 3u);
  // (0.599/1.099)^(1/0.45) ≈ 0.2596, i.e. about 66.2 on 0..255.
  const double bt = std::pow((0.5 + 0.099) / 1.099, 1 / 0.45);
  EXPECT_NEAR(o[0], bt * 255, 0.1);
  // Display P3 green is outside sRGB: the relative intent clips it to sRGB's green edge.
  o = convert("-t1 -i " + p3 + " -o " + srgb, "0 255 0");
  ASSERT_EQ(o.size(), 3u);
  EXPECT_LT(o[0], 1.0);
  // Green keeps nearly full value while red drops below 1.
  EXPECT_GT(o[1], 254.0);
  // Paper white separates to no ink; the darkest colour to no more than 300 %.
  o = convert("-t1 -i " + srgb + " -o " + cmyk, "255 255 255");
  ASSERT_EQ(o.size(), 4u);
  // transicc reports inks as 0..100 per channel, so white must total under half a percent.
  EXPECT_LT(o[0] + o[1] + o[2] + o[3], 0.5);
  o = convert("-t1 -i " + srgb + " -o " + cmyk, "0 0 0");
  ASSERT_EQ(o.size(), 4u);
  // 300 % total ink limit, with 0.2 allowed for rounding in the printed output.
  EXPECT_LE(o[0] + o[1] + o[2] + o[3], 300.2);
  // Black must be more than 90 % black ink.
  EXPECT_GT(o[3], 90);
  // Removes every profile written for this test.
  for (const auto& pth : {srgb, lin, p3, cmyk, gray, rec}) std::remove(pth.c_str());
}
#endif
