// The synthetic coated press and its separations.
//
// Forward model: each measured solid and overprint becomes a reflectance relative to the paper
// (per X, Y, Z). A small surface reflection is taken out so that stacked inks do not multiply
// down to an impossible black; the rest ("body" reflectance) is mixed by Demichel weights of
// the dot areas under the Yule–Nielsen rule with n = 2, and black acts as a filter over the
// coloured inks. Dot areas grow by a mechanical dot gain in the midtones.
//
// Separation: the colour is first matched with cyan, magenta and yellow alone; the smallest of
// the three (the grey component) decides the black through the medium GCR curve; the coloured
// inks are then matched again under that black. Where the ink limit binds, more black is tried.
// Matching is a damped Gauss–Newton search on the three coloured inks, kept inside the unit
// box and under the ink left by the limit, so colours outside the gamut end at the nearest
// printable colour (in CIELAB).

#include "tintwerk/cms/cmyk_model.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "icc_util.hpp"
#include "tintwerk/base/parallel.hpp"

namespace tintwerk::cms {

namespace {

constexpr double kPcsWhite[3] = {0.9642, 1.0, 0.8249};
constexpr double kSurface = 0.011;  // share of the paper's reflectance that no ink removes
constexpr double kDotGain = 0.08;   // mechanical gain at 50 %

// Cube root for positive t: an exponent-halving first guess and three Newton steps (about
// 1e-11 relative), several times faster than the library's; the separation search runs it
// millions of times.
double cbrtPositive(double t) {
  std::uint64_t bits;
  std::memcpy(&bits, &t, sizeof bits);
  bits = bits / 3 + 0x2A9F7893782DA1CEull;
  double y;
  std::memcpy(&y, &bits, sizeof y);
  for (int i = 0; i < 3; ++i) y = (2 * y + t / (y * y)) * (1.0 / 3.0);
  return y;
}

double labF(double t) {
  constexpr double d = 6.0 / 29.0;
  return t > d * d * d ? cbrtPositive(t) : t / (3 * d * d) + 4.0 / 29.0;
}
double labFinv(double t) {
  constexpr double d = 6.0 / 29.0;
  return t > d ? t * t * t : 3 * d * d * (t - 4.0 / 29.0);
}

double gain(double v) {
  v = std::clamp(v, 0.0, 1.0);
  return v + 4 * kDotGain * v * (1 - v);
}

// Medium grey-component replacement: the share of the black that alone would give the colour's
// lightness, rising with the grey component of a CMY match (none in the highlights).
double gcrShare(double grey) {
  const double t = std::clamp((grey - 0.1) / 0.9, 0.0, 1.0);
  return std::pow(t, 0.9);
}

}  // namespace

std::array<double, 3> labToXyz(const Lab& lab) {
  const double fy = (lab[0] + 16) / 116, fx = fy + lab[1] / 500, fz = fy - lab[2] / 200;
  return {kPcsWhite[0] * labFinv(fx), kPcsWhite[1] * labFinv(fy), kPcsWhite[2] * labFinv(fz)};
}

Lab xyzToLab(const std::array<double, 3>& xyz) {
  const double fx = labF(xyz[0] / kPcsWhite[0]), fy = labF(xyz[1] / kPcsWhite[1]), fz = labF(xyz[2] / kPcsWhite[2]);
  return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

namespace {

// The model's constants, derived once from the measured colours.
struct Press {
  std::array<double, 3> paper;      // paper XYZ
  double root[8][3];                // sqrt of body reflectance: paper, C, M, Y, CM, CY, MY, CMY
  double blackRoot[3];              // sqrt of black's body reflectance

  explicit Press(const InkModel& m) {
    paper = labToXyz(m.paper);
    const Lab* corners[8] = {&m.paper, &m.cyan, &m.magenta, &m.yellow,
                             &m.cyanMagenta, &m.cyanYellow, &m.magentaYellow, &m.cmy};
    auto body = [&](const Lab& lab, double out[3]) {
      const auto x = labToXyz(lab);
      for (int j = 0; j < 3; ++j) {
        const double rho = x[std::size_t(j)] / paper[std::size_t(j)];
        out[j] = std::sqrt(std::max((rho - kSurface) / (1 - kSurface), 1e-9));
      }
    };
    for (int i = 0; i < 8; ++i) body(*corners[i], root[i]);
    body(m.black, blackRoot);
    tabulateBlack();
  }

  // Reflectance relative to the paper, per X, Y, Z.
  void reflectance(const Ink& ink, double rho[3]) const {
    const double c = gain(ink[0]), mm = gain(ink[1]), y = gain(ink[2]), k = gain(ink[3]);
    const double w[8] = {(1 - c) * (1 - mm) * (1 - y), c * (1 - mm) * (1 - y), (1 - c) * mm * (1 - y),
                         (1 - c) * (1 - mm) * y,       c * mm * (1 - y),       c * (1 - mm) * y,
                         (1 - c) * mm * y,             c * mm * y};
    for (int j = 0; j < 3; ++j) {
      double q = 0;
      for (int i = 0; i < 8; ++i) q += w[i] * root[i][j];
      q *= (1 - k) + k * blackRoot[j];
      rho[j] = kSurface + (1 - kSurface) * q * q;
    }
  }

  Lab relative(const Ink& ink) const {
    double rho[3];
    reflectance(ink, rho);
    return xyzToLab({rho[0] * kPcsWhite[0], rho[1] * kPcsWhite[1], rho[2] * kPcsWhite[2]});
  }

  // The black that alone prints at lightness L (1 for anything darker than solid black).
  double blackFor(double L) const {
    if (blackL.empty()) return 0;
    if (L >= blackL.front()) return 0;
    if (L <= blackL.back()) return 1;
    const auto it = std::lower_bound(blackL.begin(), blackL.end(), L, [](double a, double b) { return a > b; });
    const std::size_t i = std::size_t(it - blackL.begin());
    const double l0 = blackL[i - 1], l1 = blackL[i];
    return (double(i - 1) + (l0 - L) / (l0 - l1)) / double(blackL.size() - 1);
  }
  std::vector<double> blackL;  // relative L of black alone at 0, 1/256, ... 1 (falling)
  void tabulateBlack() {
    blackL.resize(257);
    for (std::size_t i = 0; i <= 256; ++i) blackL[i] = relative({0, 0, 0, double(i) / 256})[0];
  }
};

// Squared colour difference, with a and b weighted up for near-neutral targets: a grey that
// cannot be reached (the darkest shadows) keeps its neutrality before its lightness.
double chromaWeight(const Lab& target) { return 1 + 2 * std::exp(-std::hypot(target[1], target[2]) / 8); }

double dist2(const Lab& a, const Lab& b, double w) {
  const double d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
  return d0 * d0 + w * (d1 * d1 + d2 * d2);
}

// Keeps c, m, y in the unit box with c + m + y <= cap: the Euclidean projection, found by
// lowering all three by the same amount t (each stopping at zero).
void project(double x[3], double cap) {
  for (int i = 0; i < 3; ++i) x[i] = std::clamp(x[i], 0.0, 1.0);
  if (x[0] + x[1] + x[2] <= cap) return;
  if (cap <= 0) {
    x[0] = x[1] = x[2] = 0;
    return;
  }
  double lo = 0, hi = 1;
  for (int it = 0; it < 40; ++it) {
    const double t = (lo + hi) / 2;
    double s = 0;
    for (int i = 0; i < 3; ++i) s += std::max(x[i] - t, 0.0);
    (s > cap ? lo : hi) = t;
  }
  for (int i = 0; i < 3; ++i) x[i] = std::max(x[i] - hi, 0.0);
}

struct Match {
  Ink ink;
  double err2;
};

// The coloured inks under a fixed black that come nearest to `target`.
Match matchCmy(const Press& p, const Lab& target, double k, double cap, const double start[3]) {
  double x[3] = {start[0], start[1], start[2]};
  project(x, cap);
  Ink ink{x[0], x[1], x[2], k};
  Lab cur = p.relative(ink);
  const double w = chromaWeight(target);
  const double rw[3] = {1, w, w};
  double err = dist2(cur, target, w);
  double lambda = 1e-3;
  for (int it = 0; it < 40 && err > 1e-8; ++it) {
    // Forward differences, stepping inwards at the upper bound.
    double J[3][3];
    for (int v = 0; v < 3; ++v) {
      const double h = x[v] > 1 - 1e-4 ? -1e-4 : 1e-4;
      Ink t = ink;
      t[std::size_t(v)] += h;
      const Lab l = p.relative(t);
      for (int r = 0; r < 3; ++r) J[r][v] = (l[std::size_t(r)] - cur[std::size_t(r)]) / h;
    }
    double g[3] = {0, 0, 0}, H[3][3] = {};
    for (int a = 0; a < 3; ++a) {
      for (int r = 0; r < 3; ++r) g[a] += rw[r] * J[r][a] * (cur[std::size_t(r)] - target[std::size_t(r)]);
      for (int b = 0; b < 3; ++b)
        for (int r = 0; r < 3; ++r) H[a][b] += rw[r] * J[r][a] * J[r][b];
    }
    // Inks held at a bound that the gradient pushes further out stay there this step; the
    // others take a damped Gauss–Newton step.
    bool freeVar[3];
    for (int v = 0; v < 3; ++v)
      freeVar[v] = !((x[v] <= 0 && g[v] > 0) || (x[v] >= 1 && g[v] < 0));
    bool improved = false;
    for (int tries = 0; tries < 8 && !improved; ++tries) {
      double A[3][3], rhs[3];
      for (int a = 0; a < 3; ++a) {
        rhs[a] = freeVar[a] ? -g[a] : 0;
        for (int b = 0; b < 3; ++b)
          A[a][b] = freeVar[a] && freeVar[b] ? H[a][b] + (a == b ? lambda * (H[a][a] + 1e-6) : 0) : (a == b ? 1 : 0);
      }
      // Solve A·d = rhs (Cramer's rule; A is symmetric positive definite).
      const double det = A[0][0] * (A[1][1] * A[2][2] - A[1][2] * A[2][1]) -
                         A[0][1] * (A[1][0] * A[2][2] - A[1][2] * A[2][0]) +
                         A[0][2] * (A[1][0] * A[2][1] - A[1][1] * A[2][0]);
      if (!(std::fabs(det) > 1e-300)) {
        lambda *= 10;
        continue;
      }
      double d[3];
      for (int col = 0; col < 3; ++col) {
        double M[3][3];
        for (int a = 0; a < 3; ++a)
          for (int b = 0; b < 3; ++b) M[a][b] = b == col ? rhs[a] : A[a][b];
        d[col] = (M[0][0] * (M[1][1] * M[2][2] - M[1][2] * M[2][1]) -
                  M[0][1] * (M[1][0] * M[2][2] - M[1][2] * M[2][0]) +
                  M[0][2] * (M[1][0] * M[2][1] - M[1][1] * M[2][0])) / det;
      }
      double nx[3] = {x[0] + d[0], x[1] + d[1], x[2] + d[2]};
      project(nx, cap);
      const Ink ni{nx[0], nx[1], nx[2], k};
      const Lab nl = p.relative(ni);
      const double ne = dist2(nl, target, w);
      if (ne < err) {
        const double moved = std::fabs(nx[0] - x[0]) + std::fabs(nx[1] - x[1]) + std::fabs(nx[2] - x[2]);
        // Settled (on the gamut's edge, usually): the last step gained next to nothing.
        const bool settled = moved < 1e-7 || err - ne < 1e-7 * (1 + err);
        std::copy(nx, nx + 3, x);
        ink = ni;
        cur = nl;
        err = ne;
        lambda = std::max(lambda * 0.3, 1e-7);
        improved = true;
        if (settled) it = 1000;
      } else {
        lambda *= 10;
      }
    }
    if (!improved) break;
  }
  return {ink, err};
}

// `hint` starts the coloured-ink match and receives its result, so neighbouring colours start
// where the last one ended.
Ink separateWith(const Press& p, const InkModel& m, const Lab& target, double hint[3]) {
  const Match plain = matchCmy(p, target, 0, m.totalInk, hint);
  std::copy(plain.ink.begin(), plain.ink.begin() + 3, hint);
  const double grey = std::min({plain.ink[0], plain.ink[1], plain.ink[2]});
  double k = p.blackFor(target[0]) * gcrShare(grey);
  if (k <= 1e-4) return plain.ink;
  const double start[3] = {plain.ink[0] - k, plain.ink[1] - k, plain.ink[2] - k};
  Match best = matchCmy(p, target, k, m.totalInk - k, start);
  // Where the limit binds, more black may come nearer.
  const double used = best.ink[0] + best.ink[1] + best.ink[2] + best.ink[3];
  if (used > m.totalInk - 1e-6 && best.err2 > plain.err2 + 0.01) {
    for (double t : {0.25, 0.5, 0.75, 1.0}) {
      const double kk = k + (1 - k) * t;
      const double s[3] = {best.ink[0], best.ink[1], best.ink[2]};
      const Match mm = matchCmy(p, target, kk, m.totalInk - kk, s);
      if (mm.err2 + 1e-9 < best.err2) best = mm;
    }
  }
  return best.err2 <= plain.err2 + 0.25 ? best.ink : plain.ink;
}

}  // namespace

Lab InkModel::print(const Ink& ink) const {
  const Press p(*this);
  double rho[3];
  p.reflectance(ink, rho);
  return xyzToLab({rho[0] * p.paper[0], rho[1] * p.paper[1], rho[2] * p.paper[2]});
}

Lab InkModel::printRelative(const Ink& ink) const { return Press(*this).relative(ink); }

Ink InkModel::separate(const Lab& relative) const {
  const Press p(*this);
  double hint[3] = {0.3, 0.3, 0.3};
  return separateWith(p, *this, relative, hint);
}

const InkModel& coatedPress() {
  static const InkModel m;
  return m;
}

namespace {

constexpr int kA2bGrid = 17;
constexpr int kB2aGrid = 33;

std::uint16_t enc(double v) { return std::uint16_t(std::lround(std::clamp(v, 0.0, 1.0) * 65535.0)); }

// Version 2 Lab encoding: L 0..100 on 0..0xFF00, a and b −128..127.996 on 0..0xFFFF.
void encodeLab(const Lab& l, std::uint16_t* o) {
  o[0] = std::uint16_t(std::lround(std::clamp(l[0], 0.0, 65535.0 / 652.8) * 652.8));
  o[1] = std::uint16_t(std::lround(std::clamp((l[1] + 128) * 256, 0.0, 65535.0)));
  o[2] = std::uint16_t(std::lround(std::clamp((l[2] + 128) * 256, 0.0, 65535.0)));
}
// The B2A grid's L axis runs over 0..100 exactly (an input curve stretches 0..0xFF00 to the
// whole range), so paper white falls on a grid node and separates to no ink.
Lab gridLab(int li, int ai, int bi, int n) {
  auto u = [n](int i) { return 65535.0 * i / (n - 1); };
  return {100.0 * li / (n - 1), u(ai) / 256 - 128, u(bi) / 256 - 128};
}

// 258 entries put 0xFF00 (L = 100) exactly on entry 256.
cmsToneCurve* inputCurve(bool stretch) {
  std::vector<cmsUInt16Number> t(258);
  for (std::size_t i = 0; i < t.size(); ++i) {
    const double x = double(i) / 257.0;
    t[i] = enc(stretch ? x * 257.0 / 256.0 : x);
  }
  return cmsBuildTabulatedToneCurve16(nullptr, cmsUInt32Number(t.size()), t.data());
}

cmsPipeline* clutPipeline(int in, int out, int grid, const std::vector<std::uint16_t>& table) {
  cmsPipeline* p = cmsPipelineAlloc(nullptr, cmsUInt32Number(in), cmsUInt32Number(out));
  cmsToneCurve* curves[4];
  for (int i = 0; i < in; ++i) curves[i] = inputCurve(in == 3 && i == 0);
  cmsPipelineInsertStage(p, cmsAT_END, cmsStageAllocToneCurves(nullptr, cmsUInt32Number(in), curves));
  for (int i = 0; i < in; ++i) cmsFreeToneCurve(curves[i]);
  cmsPipelineInsertStage(p, cmsAT_END,
                         cmsStageAllocCLut16bit(nullptr, cmsUInt32Number(grid), cmsUInt32Number(in),
                                                cmsUInt32Number(out), table.data()));
  cmsPipelineInsertStage(p, cmsAT_END, cmsStageAllocToneCurves(nullptr, cmsUInt32Number(out), nullptr));
  return p;
}

// Perceptual PCS values put the press black at zero.
std::array<double, 3> toPerceptual(const std::array<double, 3>& rel, const std::array<double, 3>& bk) {
  std::array<double, 3> o;
  for (std::size_t i = 0; i < 3; ++i) o[i] = (rel[i] - bk[i]) * kPcsWhite[i] / (kPcsWhite[i] - bk[i]);
  return o;
}
std::array<double, 3> fromPerceptual(const std::array<double, 3>& per, const std::array<double, 3>& bk) {
  std::array<double, 3> o;
  for (std::size_t i = 0; i < 3; ++i) o[i] = bk[i] + per[i] * (kPcsWhite[i] - bk[i]) / kPcsWhite[i];
  return o;
}

}  // namespace

std::vector<std::uint8_t> buildCmykProfile(const InkModel& m, const char* description) {
  detail::quietLog();
  const Press p(m);
  double hint[3] = {0.9, 0.9, 0.9};
  const Ink blackInk = separateWith(p, m, {0, 0, 0}, hint);
  const std::array<double, 3> bk = labToXyz(p.relative(blackInk));

  // CMYK -> Lab.
  constexpr int G = kA2bGrid;
  std::vector<std::uint16_t> a2bRel(std::size_t(G) * G * G * G * 3), a2bPer(a2bRel.size());
  parallelFor(std::size_t(G), [&](std::size_t c) {
    for (int mm = 0; mm < G; ++mm)
      for (int y = 0; y < G; ++y)
        for (int k = 0; k < G; ++k) {
          const Ink ink{double(c) / (G - 1), double(mm) / (G - 1), double(y) / (G - 1), double(k) / (G - 1)};
          const Lab rel = p.relative(ink);
          const std::size_t at = (((c * G + std::size_t(mm)) * G + std::size_t(y)) * G + std::size_t(k)) * 3;
          encodeLab(rel, &a2bRel[at]);
          encodeLab(xyzToLab(toPerceptual(labToXyz(rel), bk)), &a2bPer[at]);
        }
  });

  // The largest printable chroma by lightness and hue (the nearest printable colour to a far
  // one), for the perceptual tables' chroma knee.
  constexpr int kEdgeL = 51, kEdgeH = 72;
  std::vector<double> edge(std::size_t(kEdgeL) * kEdgeH);
  parallelFor(std::size_t(kEdgeL), [&](std::size_t li) {
    double hint2[3] = {0.3, 0.3, 0.3};
    for (int hi = 0; hi < kEdgeH; ++hi) {
      const double L = 100.0 * double(li) / (kEdgeL - 1), h = 2 * M_PI * hi / kEdgeH;
      const Lab got = p.relative(separateWith(p, m, {L, 150 * std::cos(h), 150 * std::sin(h)}, hint2));
      edge[li * kEdgeH + std::size_t(hi)] = std::max(std::hypot(got[1], got[2]), 1.0);
    }
  });
  auto edgeChroma = [&](double L, double h) {
    const double fl = std::clamp(L / 100.0 * (kEdgeL - 1), 0.0, double(kEdgeL - 1));
    double fh = h / (2 * M_PI) * kEdgeH;
    fh -= std::floor(fh / kEdgeH) * kEdgeH;
    const int l0 = std::min(int(fl), kEdgeL - 2), h0 = int(fh) % kEdgeH, h1 = (h0 + 1) % kEdgeH;
    const double tl = fl - l0, th = fh - std::floor(fh);
    auto at = [&](int l, int hh) { return edge[std::size_t(l) * kEdgeH + std::size_t(hh)]; };
    return (1 - tl) * ((1 - th) * at(l0, h0) + th * at(l0, h1)) + tl * ((1 - th) * at(l0 + 1, h0) + th * at(l0 + 1, h1));
  };

  // Lab -> CMYK, one row of b values per item.
  constexpr int N = kB2aGrid;
  std::vector<std::uint16_t> b2aRel(std::size_t(N) * N * N * 4), b2aPer(b2aRel.size());
  parallelFor(std::size_t(N) * N, [&](std::size_t item) {
    const int li = int(item / N), ai = int(item % N);
    double hr[3] = {0.3, 0.3, 0.3}, hp[3] = {0.3, 0.3, 0.3};
    for (int bi = 0; bi < N; ++bi) {
      const Lab lab = gridLab(li, ai, bi, N);
      const std::size_t at = ((std::size_t(li) * N + std::size_t(ai)) * N + std::size_t(bi)) * 4;
      const Ink rel = separateWith(p, m, lab, hr);
      for (int ch = 0; ch < 4; ++ch) b2aRel[at + std::size_t(ch)] = enc(rel[std::size_t(ch)]);
      // Perceptual: PCS black onto the press black, then chroma eased into the gamut
      // near its edge (a soft knee at 80 % of the largest printable chroma of that hue).
      Lab t = xyzToLab(fromPerceptual(labToXyz(lab), bk));
      const double chroma = std::hypot(t[1], t[2]);
      if (chroma > 1e-6) {
        const double cmax = edgeChroma(t[0], std::atan2(t[2], t[1]));
        const double knee = 0.8 * cmax;
        if (chroma > knee) {
          const double c2 = knee + (cmax - knee) * std::tanh((chroma - knee) / (cmax - knee));
          t[1] *= c2 / chroma;
          t[2] *= c2 / chroma;
        }
      }
      const Ink per = separateWith(p, m, t, hp);
      for (int ch = 0; ch < 4; ++ch) b2aPer[at + std::size_t(ch)] = enc(per[std::size_t(ch)]);
    }
  });

  cmsHPROFILE h = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(h, 2.4);
  cmsSetDeviceClass(h, cmsSigOutputClass);
  cmsSetColorSpace(h, cmsSigCmykData);
  cmsSetPCS(h, cmsSigLabData);
  cmsSetHeaderRenderingIntent(h, INTENT_PERCEPTUAL);
  detail::setTexts(h, description);
  const auto paper = labToXyz(m.paper);
  const cmsCIEXYZ white{paper[0], paper[1], paper[2]};
  cmsWriteTag(h, cmsSigMediaWhitePointTag, &white);
  struct Tag {
    cmsTagSignature sig;
    cmsPipeline* lut;
  };
  const Tag tags[] = {
      {cmsSigAToB0Tag, clutPipeline(4, 3, G, a2bPer)},
      {cmsSigAToB1Tag, clutPipeline(4, 3, G, a2bRel)},
      {cmsSigBToA0Tag, clutPipeline(3, 4, N, b2aPer)},
      {cmsSigBToA1Tag, clutPipeline(3, 4, N, b2aRel)},
  };
  for (const Tag& t : tags) {
    cmsWriteTag(h, t.sig, t.lut);
    cmsPipelineFree(t.lut);
  }
  // Saturation renders as perceptual; the tables are shared.
  cmsLinkTag(h, cmsSigAToB2Tag, cmsSigAToB0Tag);
  cmsLinkTag(h, cmsSigBToA2Tag, cmsSigBToA0Tag);
  return detail::saveAndClose(h);
}

}  // namespace tintwerk::cms
