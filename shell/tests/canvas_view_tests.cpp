/*
 * Exercises the canvas view helpers: zoom stepping through a fixed table between per-document
 * limits, clamping of bad zoom values, the screen-to-document transform built from a CanvasView,
 * fit and fill layout, zooming about a pointer, wheel accumulation, and ruler steps, ticks, units
 * and labels. Most helpers are free functions that read or update a plain CanvasView.
 * CanvasTransform::make combines that view with a screen rectangle, pixels-per-point, flip and
 * pixel aspect, and its two mapping methods are checked against each other.
 */
#include <iterator>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tintwerk/shell/canvas_view.hpp"

using namespace tintwerk::shell;

TEST(Zoom, StepsInFromOneWalkTheTableAndStopAtTheMaximum) {
  const ZoomLimits lim = zoomLimits(1000, 1000);
  // Stepping in from 1.0 visits each table entry above it in turn; the repeated 128 shows that a
  // step at the maximum returns the maximum unchanged.
  const double expected[] = {2, 3, 4, 5, 6, 7, 8, 12, 16, 32, 64, 128, 128};
  double z = 1.0;
  for (double e : expected) {
    z = stepZoom(z, true, lim);
    EXPECT_DOUBLE_EQ(z, e);
  }
}

TEST(Zoom, StepOutUsesTheToleranceAndKeepsTheSmallestValue) {
  const ZoomLimits wide{0.001, 128};
  // 0.7 steps out to the next lower entry, 2/3. Starting exactly on 2/3 skips that entry and goes
  // to 0.5, and a step out at the minimum stays there.
  EXPECT_DOUBLE_EQ(stepZoom(0.7, false, wide), 2.0 / 3.0);
  EXPECT_DOUBLE_EQ(stepZoom(2.0 / 3.0, false, wide), 0.5);
  EXPECT_DOUBLE_EQ(stepZoom(0.001, false, wide), 0.001);
  // A value between table entries steps in to the next entry above it.
  EXPECT_DOUBLE_EQ(stepZoom(0.24, true, wide), 0.25);
}

TEST(Zoom, LimitsFollowTheShorterSide) {
  // The minimum is 2 divided by the shorter side: 1 x 1000 gives 2.0 and 4000 x 3000 gives 2/3000.
  // A zero side gives 0.001.
  EXPECT_DOUBLE_EQ(zoomLimits(1, 1000).min, 2.0);
  EXPECT_DOUBLE_EQ(zoomLimits(4000, 3000).min, 2.0 / 3000.0);
  EXPECT_DOUBLE_EQ(zoomLimits(0, 50).min, 0.001);
  EXPECT_DOUBLE_EQ(zoomLimits(1, 1).min, 2.0);
  // A 1 x 1000 document cannot be zoomed out below 2.0.
  EXPECT_DOUBLE_EQ(stepZoom(2.0, false, zoomLimits(1, 1000)), 2.0);
}

TEST(Zoom, NonFiniteValuesAreReplaced) {
  const ZoomLimits lim{0.01, 128};
  // NaN becomes the maximum (128) and either infinity becomes 1.0. Finite values are clamped into
  // [0.01, 128].
  EXPECT_DOUBLE_EQ(clampZoom(std::numeric_limits<double>::quiet_NaN(), lim), 128.0);
  EXPECT_DOUBLE_EQ(clampZoom(std::numeric_limits<double>::infinity(), lim), 1.0);
  EXPECT_DOUBLE_EQ(clampZoom(-std::numeric_limits<double>::infinity(), lim), 1.0);
  EXPECT_DOUBLE_EQ(clampZoom(1e-9, lim), 0.01);
  EXPECT_DOUBLE_EQ(clampZoom(1e9, lim), 128.0);
}

namespace {
// The 200 x 100 screen rectangle has its centre at (100, 50), so document point (50, 40) is drawn
// there in every case.
CanvasTransform transformAt(double zoom, double rot, bool flip, double ppp = 1.0,
                            double aspect = 1.0) {
  CanvasView v;
  v.zoom = float(zoom);
  v.rotation = float(rot);
  v.centerX = 50;
  v.centerY = 40;
  return CanvasTransform::make(v, ScreenRect{0, 0, 200, 100}, ppp, flip, aspect);
}
}  // namespace

TEST(Transform, ScreenAndDocumentMappingsFollowTheFormulas) {
  // Screen centre is (100, 50); the view centre (50, 40) is drawn there.
  struct Case {
    double zoom, rot;
    bool flip;
    double ppp, aspect;
    Vec2 screen, doc;
  } cases[] = {
      {2, 0, false, 1, 1, {120, 50}, {60, 40}},     // 20 points right = 10 px right
      {2, 0, false, 2, 1, {120, 50}, {70, 40}},     // scale = zoom / ppp = 1
      {1, 90, false, 1, 1, {110, 50}, {50, 30}},    // right on screen = up in the document
      {1, 0, true, 1, 1, {110, 50}, {40, 40}},      // flip swaps left and right
      {1, 0, false, 1, 2, {110, 50}, {55, 40}},     // wide pixels: half the document distance
      {1, 180, false, 1, 1, {110, 60}, {40, 30}},
  };
  // Each case is checked in both directions. In the 180-degree row, 10 points right and 10 down on
  // screen map to 10 pixels left and 10 up in the document: (40, 30).
  for (const Case& c : cases) {
    const CanvasTransform t = transformAt(c.zoom, c.rot, c.flip, c.ppp, c.aspect);
    const Vec2 d = t.screenToDoc(c.screen);
    EXPECT_NEAR(d.x, c.doc.x, 1e-9) << c.zoom << " " << c.rot << " " << c.flip;
    EXPECT_NEAR(d.y, c.doc.y, 1e-9) << c.zoom << " " << c.rot << " " << c.flip;
    const Vec2 s = t.docToScreen(c.doc);
    EXPECT_NEAR(s.x, c.screen.x, 1e-9);
    EXPECT_NEAR(s.y, c.screen.y, 1e-9);
  }
}

// The arbitrary zoom, pixels-per-point and aspect values make an exact round trip depend on
// screenToDoc inverting docToScreen, not on matching numbers.
TEST(Transform, RoundTripsAtArbitraryRotationFlipAndAspect) {
  for (double rot : {-37.5, 0.0, 13.0, 200.0})
    for (bool flip : {false, true}) {
      const CanvasTransform t = transformAt(0.37, rot, flip, 1.25, 1.5);
      const Vec2 s = t.docToScreen({123.25, -7.5});
      const Vec2 d = t.screenToDoc(s);
      EXPECT_NEAR(d.x, 123.25, 1e-9);
      EXPECT_NEAR(d.y, -7.5, 1e-9);
    }
}

TEST(Transform, BadPixelsPerPointCountsAsOne) {
  // A pixels-per-point of 0, or NaN, is treated as 1, so scale = zoom / 1 = 3.
  const CanvasTransform t = transformAt(3, 0, false, 0.0);
  EXPECT_DOUBLE_EQ(t.scale, 3.0);
  EXPECT_DOUBLE_EQ(transformAt(3, 0, false, std::nan("")).scale, 3.0);
}

TEST(Layout, FitLeavesMarginsAndNeverEnlargesPastActualPixels) {
  const ScreenRect area{0, 0, 1000, 800};
  CanvasView v;
  // 4000 x 3000 in 1000 x 800 would fill the width at 0.25 (height allows 0.267). The result 0.24
  // is smaller, which leaves the margin. The centre moves to the document middle and fitPending is
  // cleared.
  EXPECT_TRUE(layoutView(v, 4000, 3000, area, 1.0));
  EXPECT_NEAR(v.zoom, 0.24, 1e-6);
  EXPECT_FLOAT_EQ(v.centerX, 2000);
  EXPECT_FLOAT_EQ(v.centerY, 1500);
  EXPECT_FALSE(v.fitPending);

  CanvasView small;
  // A 100 x 100 document could be enlarged many times over, but fit stops at 1.0.
  layoutView(small, 100, 100, area, 1.0);
  EXPECT_FLOAT_EQ(small.zoom, 1.0f);

  // Retina: pixels-per-point 2 fits twice the device pixels.
  CanvasView hi;
  layoutView(hi, 4000, 3000, area, 2.0);
  EXPECT_NEAR(hi.zoom, 0.48, 1e-6);
}

TEST(Layout, FitWaitsForALaidOutAreaAndANonEmptyDocument) {
  CanvasView v;
  // A 40-point-wide area counts as not laid out yet, so the fit stays pending for a later call. A
  // zero-width document is treated the same way.
  layoutView(v, 400, 300, ScreenRect{0, 0, 40, 800}, 1.0);
  EXPECT_TRUE(v.fitPending);
  CanvasView empty;
  layoutView(empty, 0, 300, ScreenRect{0, 0, 800, 800}, 1.0);
  EXPECT_TRUE(empty.fitPending);
}

TEST(Layout, FillHasNoMarginAndNoCap) {
  CanvasView v;
  v.fitPending = false;
  v.fillPending = true;
  // Fill uses the larger ratio, 800 / 50 = 16 rather than 1000 / 100 = 10, so the document covers
  // the area. It adds no margin and is not capped at 1.0.
  layoutView(v, 100, 50, ScreenRect{0, 0, 1000, 800}, 1.0);
  EXPECT_FLOAT_EQ(v.zoom, 16.0f);
}

TEST(Layout, ACanvasResizeRecentresOnlyAfterTheFirstLayout) {
  CanvasView v;
  v.fitPending = false;
  v.centerX = 7;
  v.centerY = 9;
  // The first call only records the document size. The second call sees 300 x 200 differ from 100
  // x 80 and moves the centre to the middle, (150, 100).
  layoutView(v, 100, 80, ScreenRect{0, 0, 1000, 800}, 1.0);
  EXPECT_FLOAT_EQ(v.centerX, 7);  // first size: stored, centre kept
  layoutView(v, 300, 200, ScreenRect{0, 0, 1000, 800}, 1.0);
  EXPECT_FLOAT_EQ(v.centerX, 150);
  EXPECT_FLOAT_EQ(v.centerY, 100);
}

TEST(ZoomAbout, KeepsTheDocumentPointUnderThePointer) {
  const ScreenRect area{10, 20, 810, 620};
  for (double rot : {0.0, 30.0})
    for (bool flip : {false, true}) {
      CanvasView v;
      v.fitPending = false;
      v.zoom = 1;
      v.rotation = float(rot);
      v.centerX = 500;
      v.centerY = 400;
      const Vec2 p{700, 100};
      const Vec2 before = CanvasTransform::make(v, area, 1, flip).screenToDoc(p);
      // centred is false, so only the zoom changes while the document point under p stays fixed.
      // The loose 1e-3 tolerance allows for the float view fields.
      zoomAbout(v, area, 1, flip, p, 3.0, false, 2000, 2000);
      const Vec2 after = CanvasTransform::make(v, area, 1, flip).screenToDoc(p);
      EXPECT_FLOAT_EQ(v.zoom, 3.0f);
      EXPECT_NEAR(after.x, before.x, 1e-3);
      EXPECT_NEAR(after.y, before.y, 1e-3);
    }
}

TEST(ZoomAbout, CentredPutsThePointInTheMiddle) {
  CanvasView v;
  v.fitPending = false;
  v.centerX = 100;
  v.centerY = 100;
  // At zoom 1 with centre (100, 100), screen (150, 100) sits over document (150, 100). With
  // centred true, that point becomes the new view centre.
  zoomAbout(v, ScreenRect{0, 0, 200, 200}, 1, false, {150, 100}, 2.0, true, 500, 500);
  EXPECT_FLOAT_EQ(v.centerX, 150);
  EXPECT_FLOAT_EQ(v.centerY, 100);
}

// The default notch is 40 points: 30 + 30 = 60 gives one step and keeps 20, and 20 + 20 gives the
// next step.
TEST(Wheel, AccumulatesKeepsRemaindersAndLimitsSteps) {
  WheelAccumulator w;
  EXPECT_EQ(w.feed(30, 0.0), 0);
  EXPECT_EQ(w.feed(30, 0.1), 1);  // 60 points: one notch, 20 left
  EXPECT_EQ(w.feed(20, 0.2), 1);
  EXPECT_EQ(w.feed(30, 1.0), 0);  // after a pause the remainder is dropped
  // -1000 points is 25 notches, but only -10 steps are returned.
  EXPECT_EQ(w.feed(-1000, 1.1), -10);
  WheelAccumulator fine;
  EXPECT_EQ(fine.feed(13, 0.0, 6), 2);  // platform notch size
  EXPECT_EQ(fine.feed(5, 0.1, 6), 1);  // 1 + 5 = 6 points
}

// major is the smallest value in the table whose length, major x pointsPerUnit, reaches 64 points.
// At 28.35 points per cm, 2 cm is 56.7 and too short, so 5 cm is chosen. At 40, 2 units make 80
// points, split into 4 parts.
TEST(Rulers, StepKeepsMajorMarksApartAndSplitsThemEvenly) {
  struct Case {
    double pointsPerUnit;
    double major;
    int parts;
  } cases[] = {
      {1.0, 100, 10},   // pixels at 100 %
      {8.0, 10, 10},    // pixels at 800 %
      {0.25, 500, 10},  // pixels at 25 %
      {0.1, 1000, 10},  // pixels at 10 %
      {72.0, 1, 10},    // inches at 72 ppi, 100 %
      {28.35, 5, 10},   // centimetres at 72 ppi: 1 and 2 cm are closer than 64 points
      {40.0, 2, 4},     // 2 units = 80 points: quarters of 20 points
      {3.0, 50, 10},
  };
  for (const Case& c : cases) {
    const RulerStep s = rulerStep(c.pointsPerUnit);
    EXPECT_DOUBLE_EQ(s.major, c.major) << c.pointsPerUnit;
    EXPECT_EQ(s.parts, c.parts) << c.pointsPerUnit;
    EXPECT_GE(s.major * c.pointsPerUnit, 64.0 - 1e-9);
  }
  // A zero or NaN scale still returns a step, with one part.
  EXPECT_EQ(rulerStep(0).parts, 1);
  EXPECT_EQ(rulerStep(std::nan("")).parts, 1);
}

TEST(Rulers, TicksFollowTheViewInDocumentUnits) {
  // 250 points of ruler at 100 %, the document's left edge 20 points in.
  const std::vector<RulerTick> t = rulerTicks(0, 250, -20, 1.0, 1.0);
  ASSERT_FALSE(t.empty());
  std::vector<double> majors;
  for (const RulerTick& k : t) {
    if (k.level == 0) majors.push_back(k.value);
    EXPECT_NEAR(k.screen, k.value + 20, 1e-9);
  }
  EXPECT_EQ(majors, (std::vector<double>{0, 100, 200}));
  EXPECT_DOUBLE_EQ(t.front().value, -20);
  EXPECT_DOUBLE_EQ(t.back().value, 230);
  int middles = 0;
  for (const RulerTick& k : t) middles += k.level == 1 && (k.value == 50 || k.value == 150);
  EXPECT_EQ(middles, 2);
  // Inches at 300 ppi and 50 %: a document pixel is half a point; 1 inch = 150 points, so the
  // labelled marks are half an inch apart.
  const double upp = rulerUnitsPerPixel("inches", 300, 1000);
  // At 2 document pixels per point and 1/300 inch per pixel, an inch covers 150 points. Majors
  // therefore fall every 75 points from 100, at half-inch values.
  const std::vector<RulerTick> in = rulerTicks(100, 400, 0, 2.0, upp);
  std::vector<double> inchMajors;
  for (const RulerTick& k : in)
    if (k.level == 0) inchMajors.push_back(k.screen);
  const double want[] = {100, 175, 250, 325, 400};
  ASSERT_EQ(inchMajors.size(), std::size(want));
  for (std::size_t i = 0; i < inchMajors.size(); ++i) EXPECT_NEAR(inchMajors[i], want[i], 1e-6);
  // An empty range or a zero scale yields no ticks.
  EXPECT_TRUE(rulerTicks(10, 10, 0, 1, 1).empty());
  EXPECT_TRUE(rulerTicks(0, 100, 0, 0, 1).empty());
}

TEST(Rulers, UnitsAndLabels) {
  EXPECT_DOUBLE_EQ(rulerUnitsPerPixel("pixels", 300, 10), 1.0);
  // 2.54 cm per inch / 254 ppi = 0.01 cm per pixel. Points: 72 / 144 = 0.5. Picas at 72 ppi: 1
  // point = 1/12 pica. Percent: 100 / 400 = 0.25.
  EXPECT_DOUBLE_EQ(rulerUnitsPerPixel("centimeters", 254, 10), 0.01);
  EXPECT_DOUBLE_EQ(rulerUnitsPerPixel("millimeters", 254, 10), 0.1);
  EXPECT_DOUBLE_EQ(rulerUnitsPerPixel("points", 144, 10), 0.5);
  EXPECT_DOUBLE_EQ(rulerUnitsPerPixel("picas", 72, 10), 1.0 / 12);
  EXPECT_DOUBLE_EQ(rulerUnitsPerPixel("percent", 72, 400), 0.25);
  EXPECT_DOUBLE_EQ(rulerUnitsPerPixel("inches", 0, 10), 1.0 / 72);  // no resolution: 72 ppi
  EXPECT_EQ(rulerLabel(100), "100");
  // Negative zero prints as "0", and fractions carry no trailing zeros.
  EXPECT_EQ(rulerLabel(-0.0), "0");
  EXPECT_EQ(rulerLabel(0.25), "0.25");
  EXPECT_EQ(rulerLabel(-1.5), "-1.5");
}
