// Colour commands: settings, assigning and converting profiles, mode and depth changes, the
// profile question after opening a file, and the proof view.
#include <cmath>
#include <cstdio>
#include <fstream>

#include "engine_fixture.hpp"
#include "tintwerk/doc/tree.hpp"
#include "tintwerk/cms/profile.hpp"
#include "tintwerk/cms/profiles.hpp"

namespace tintwerk::engine::test {
namespace {

class ColorTest : public EngineTest {
 protected:
  // Unlike pixel, this asks document.pixel for one layer's raw samples in the document's own mode.
  // The count therefore follows the mode: 4 for RGB with alpha, 5 for CMYK, 2 for grayscale.
  std::vector<float> samples(std::uint64_t layer, int x = 0, int y = 0) {
    return run("document.pixel", {{"x", x}, {"y", y}, {"layer", layer}})["samples"].get<std::vector<float>>();
  }
  // Adds a layer named Red filled with 200,40,30, the colour the mode and depth tests trace
  // through each conversion.
  std::uint64_t redLayer() {
    const std::uint64_t l = newLayer("Red");
    fill(l, {200, 40, 30});
    return l;
  }
  // Returns the assigned profile's description, or an empty string when edit.profileInfo reports a
  // null profile, as it does for an untagged document.
  std::string profileName() {
    const Json i = run("edit.profileInfo");
    return i["profile"].is_null() ? std::string() : i["profile"]["description"].get<std::string>();
  }
};

TEST_F(ColorTest, SettingsAreKeptAndChecked) {
  // The defaults are the sRGB working space, relative colorimetric intent and black point
  // compensation on.
  const Json def = run("edit.colorSettings");
  EXPECT_EQ(def["rgb"], "srgb");
  EXPECT_EQ(def["intent"], "relative");
  EXPECT_EQ(def["bpc"], true);
  EXPECT_EQ(def["workingRgb"], "sRGB IEC61966-2.1");
  // The reply names the new working space by its profile description. A later call with no
  // parameters returns the stored intent.
  const Json set = run("edit.colorSettings", {{"rgb", "adobeRgb"}, {"intent", "perceptual"}, {"bpc", false}});
  EXPECT_EQ(set["workingRgb"], "Adobe RGB (1998)-compatible (Korvel Tintwerk)");
  EXPECT_EQ(run("edit.colorSettings")["intent"], "perceptual");
  // Stored with the preferences.
  EXPECT_EQ((*e.preferences().get("dialogs"))["colorSettings"]["rgb"], "adobeRgb");
  // The hyphenated spelling is not one of the accepted ids. The error lists the four spellings
  // that are accepted.
  const CommandError bad = fail("edit.colorSettings", {{"rgb", "display-p3"}});
  EXPECT_EQ(bad.kind, CommandError::Kind::InvalidParams);
  EXPECT_NE(bad.message.find("`rgb` must be one of srgb, adobeRgb, proPhoto, displayP3"), std::string::npos);
}

TEST_F(ColorTest, InstalledProfilesListTheBuiltInOnes) {
  // Without a filter every built-in profile is listed. The gray space narrows the list to three,
  // each tagged gray.
  const Json all = run("edit.installedProfiles");
  ASSERT_EQ(all["profiles"].size(), 12u);
  EXPECT_EQ(all["profiles"][0]["id"], "srgb");
  EXPECT_EQ(all["profiles"][2]["label"], "Adobe RGB (1998)");
  EXPECT_EQ(all["intents"][1]["label"], "Relative Colorimetric");
  const Json grey = run("edit.installedProfiles", {{"space", "gray"}});
  ASSERT_EQ(grey["profiles"].size(), 3u);
  for (const auto& p : grey["profiles"]) EXPECT_EQ(p["space"], "gray");
}

TEST_F(ColorTest, AssignProfileChangesTheTagNotThePixels) {
  newDoc();
  const std::uint64_t red = redLayer();
  // Assigning only retags the document: the raw samples read before and after are identical.
  const auto before = samples(red);
  EXPECT_EQ(run("edit.profileInfo")["label"], "Untagged RGB");
  const Json r = run("edit.assignProfile", {{"profile", "display-p3"}});
  EXPECT_EQ(r["profile"]["description"], "Display P3");
  EXPECT_EQ(samples(red), before);
  EXPECT_EQ(rows().back(), "Assign Profile");
  // By description, and to nothing.
  run("edit.assignProfile", {{"profile", "ProPhoto RGB-compatible (ROMM primaries, Korvel Tintwerk)"}});
  EXPECT_EQ(profileName(), "ProPhoto RGB-compatible (ROMM primaries, Korvel Tintwerk)");
  run("edit.assignProfile", {{"profile", "none"}});
  EXPECT_EQ(profileName(), "");
  // Two undos step back over the assign to none and the assign by description, which restores the
  // first assigned profile.
  run("edit.undo");
  run("edit.undo");
  EXPECT_EQ(profileName(), "Display P3");
  // Refusals change nothing.
  const std::uint64_t revision = od().revision;
  // A CMYK profile cannot go on an RGB document, and unknown ids point to the listing. Bytes that
  // decode but aren't a profile fail differently from text that isn't base64, and giving neither
  // key names the accepted forms.
  const struct {
    Json params;
    std::string error;
  } cases[] = {
      {{{"profile", "coated-cmyk"}}, "a CMYK profile can't be assigned to an RGB document"},
      {{{"profile", "no-such"}}, "no profile `no-such`; edit.installedProfiles lists them"},
      {{{"icc", "AAAA"}}, "the colour profile can't be read"},
      {{{"icc", "@@"}}, "`icc` must be base64 text"},
      {Json::object(), "pass `profile` (\"working\", a profile id or description) or `icc`"},
  };
  for (const auto& c : cases) {
    const CommandError err = fail("edit.assignProfile", c.params);
    EXPECT_NE(err.display().find(c.error), std::string::npos) << err.display();
  }
  EXPECT_EQ(od().revision, revision);
  EXPECT_EQ(profileName(), "Display P3");
}

TEST_F(ColorTest, AssignProfileFromBytes) {
  newDoc();
  // Encodes the built-in profile's bytes as standard base64 to pass them through the icc
  // parameter.
  const auto& bytes = cms::builtInProfile(cms::BuiltIn::Rec2020);
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string b64;
  // Each 3-byte group is packed into 24 bits and emits four 6-bit digits. A final group of two
  // bytes gives three digits and one '=', and a single byte gives two digits and '=='.
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::uint32_t v = std::uint32_t(bytes[i]) << 16 | (i + 1 < bytes.size() ? std::uint32_t(bytes[i + 1]) << 8 : 0) |
                            (i + 2 < bytes.size() ? bytes[i + 2] : 0);
    b64 += digits[v >> 18 & 63];
    b64 += digits[v >> 12 & 63];
    b64 += i + 1 < bytes.size() ? digits[v >> 6 & 63] : '=';
    b64 += i + 2 < bytes.size() ? digits[v & 63] : '=';
  }
  // Bytes that match a built-in profile are recognised and reported with that profile's builtIn
  // id.
  const Json r = run("edit.assignProfile", {{"icc", b64}});
  EXPECT_EQ(r["profile"]["description"], "Rec. ITU-R BT.2020 (Korvel Tintwerk)");
  EXPECT_EQ(r["profile"]["builtIn"], "rec2020");
}

TEST_F(ColorTest, ConvertToProfileMovesTheColoursAndUndoes) {
  newDoc();
  const std::uint64_t red = newLayer("Red");
  fill(red, {255, 0, 0});
  // Converting rewrites the samples. Pure red in the target space reads about 0.9175, 0.2003 and
  // 0.1387, each within two levels.
  const Json r = run("edit.convertToProfile", {{"profile", "display-p3"}, {"intent", "relative"}});
  EXPECT_EQ(r["profile"]["description"], "Display P3");
  EXPECT_EQ(rows().back(), "Convert to Profile");
  // sRGB red in Display P3.
  const auto s = samples(red);
  EXPECT_NEAR(s[0], 0.9175f, 2 * kLevel);
  EXPECT_NEAR(s[1], 0.2003f, 2 * kLevel);
  EXPECT_NEAR(s[2], 0.1387f, 2 * kLevel);
  // The white background stays white.
  const auto bg = samples(od().doc().layers.front().id);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(bg[std::size_t(c)], 1.f, kLevel);
  // Back to sRGB: the round trip.
  run("edit.convertToProfile", {{"profile", "srgb"}});
  const auto back = samples(red);
  EXPECT_NEAR(back[0], 1.f, 2 * kLevel);
  EXPECT_NEAR(back[1], 0.f, 2 * kLevel);
  EXPECT_NEAR(back[2], 0.f, 2 * kLevel);
  // Undoing both conversions restores the exact original samples and the untagged state, rather
  // than the approximate values of the round trip.
  run("edit.undo");
  run("edit.undo");
  EXPECT_EQ(samples(red), (std::vector<float>{1, 0, 0, 1}));
  EXPECT_EQ(profileName(), "");
  // Absolute colorimetric between the built-in RGB profiles works (their media whites are D50).
  run("edit.convertToProfile", {{"profile", "adobe-rgb-compat"}, {"intent", "absolute"}});
  EXPECT_EQ(profileName(), "Adobe RGB (1998)-compatible (Korvel Tintwerk)");
}

TEST_F(ColorTest, ConvertToProfileMovesSolidColourFillsWithThePixels) {
  newDoc();
  const std::uint64_t fillId =
      run("layer.newFillLayer.solidColor", {{"color", "#ff0000"}})["layer"].get<std::uint64_t>();
  // Reads the fill layer's stored colour straight from the document tree rather than from rendered
  // pixels.
  auto fillColour = [&] {
    const doc::Layer* l = doc::findLayer(od().doc(), doc::LayerId(fillId));
    return std::get<doc::FillContent>(l->content).color;
  };
  run("edit.convertToProfile", {{"profile", "display-p3"}, {"intent", "relative"}});
  // The same sRGB red, now in Display P3 numbers (as the pixel layers get).
  const auto c = fillColour();
  EXPECT_NEAR(c.r, 0.9175f, 2 * kLevel);
  EXPECT_NEAR(c.g, 0.2003f, 2 * kLevel);
  EXPECT_NEAR(c.b, 0.1387f, 2 * kLevel);
  // Assigning a profile keeps the numbers.
  run("edit.assignProfile", {{"profile", "srgb"}});
  EXPECT_NEAR(fillColour().g, 0.2003f, 2 * kLevel);
  // Two undos back out the assign and the convert, returning the fill's green to exactly 0.
  run("edit.undo");
  run("edit.undo");
  EXPECT_EQ(fillColour().g, 0.f);
}

TEST_F(ColorTest, ConvertingToCmykSeparatesThroughThePress) {
  newDoc();
  const std::uint64_t red = redLayer();
  const std::uint64_t bg = od().doc().layers.front().id;
  // The conversion goes through the working CMYK profile, which then becomes the document's
  // profile.
  run("image.mode.cmyk");
  EXPECT_EQ(inspect()["mode"], "Cmyk");
  EXPECT_EQ(rows().back(), "CMYK Color");
  EXPECT_EQ(profileName(), "Korvel Tintwerk Coated CMYK (synthetic, 300% TAC, medium GCR)");
  // Paper stays paper; the red is mostly magenta and yellow within the ink limit.
  const auto white = samples(bg);
  EXPECT_LT(white[0] + white[1] + white[2] + white[3], 0.01f);
  const auto ink = samples(red);
  // CMYK layers carry four ink samples plus alpha.
  ASSERT_EQ(ink.size(), 5u);
  EXPECT_GT(ink[1], 0.7f);
  EXPECT_GT(ink[2], 0.7f);
  EXPECT_LT(ink[0], 0.2f);
  // The sum of the four inks stays within 3.0, the 300% total named in the profile, plus two
  // levels for rounding.
  EXPECT_LE(ink[0] + ink[1] + ink[2] + ink[3], 3.0f + 2 * kLevel);
  // Shown close to the original colour.
  const auto shown = pixel(red);
  EXPECT_NEAR(shown[0], 200 / 255.f, 0.06f);
  EXPECT_NEAR(shown[1], 40 / 255.f, 0.06f);
  // Already CMYK: the command is unavailable.
  EXPECT_FALSE(e.available("image.mode.cmyk").ok());
  EXPECT_EQ(e.available("image.mode.cmyk").error(), "already in this mode");
  // And back to RGB.
  run("image.mode.rgb");
  EXPECT_EQ(inspect()["mode"], "Rgb");
  const auto rgb = samples(red);
  EXPECT_NEAR(rgb[0], 200 / 255.f, 0.06f);
  EXPECT_NEAR(rgb[1], 40 / 255.f, 0.06f);
  EXPECT_NEAR(rgb[2], 30 / 255.f, 0.06f);
}

TEST_F(ColorTest, GrayscaleAndLabModes) {
  newDoc();
  const std::uint64_t red = redLayer();
  const std::uint64_t bg = od().doc().layers.front().id;
  // Lab samples are encoded on 0–1: white's L* of 100 reads 1, and neutral a* and b* sit at
  // 128/255.
  run("image.mode.lab");
  EXPECT_EQ(inspect()["mode"], "Lab");
  const auto white = samples(bg);
  EXPECT_NEAR(white[0], 1.f, kLevel);
  EXPECT_NEAR(white[1], 128 / 255.f, kLevel);
  EXPECT_NEAR(white[2], 128 / 255.f, kLevel);
  const auto lab = samples(red);
  EXPECT_GT(lab[1], 0.6f);  // a* well above neutral
  // Grayscale from Lab leaves one grey sample plus alpha and tags the grey profile.
  run("image.mode.grayscale");
  EXPECT_EQ(inspect()["mode"], "Grayscale");
  EXPECT_EQ(profileName(), "sGray (sRGB tone curve, Korvel Tintwerk)");
  const auto grey = samples(red);
  ASSERT_EQ(grey.size(), 2u);
  // Red's lightness (L* 46) on the sRGB curve.
  EXPECT_NEAR(grey[0], 0.43f, 0.03f);
  EXPECT_EQ(rows().back(), "Grayscale");
}

TEST_F(ColorTest, DepthChangesKeepValuesAndRefuseWhatCannotBe) {
  newDoc();
  const std::uint64_t red = redLayer();
  // Each depth change keeps the normalised value 200/255 within 1e-4, at 16 bits and at 32 bits.
  run("image.mode.bits16");
  EXPECT_EQ(inspect()["depth"], 16);
  EXPECT_NEAR(samples(red)[0], 200 / 255.f, 1e-4);
  run("image.mode.bits32");
  EXPECT_EQ(inspect()["depth"], 32);
  EXPECT_NEAR(samples(red)[0], 200 / 255.f, 1e-4);
  // A 32-bit document can't become CMYK or Lab.
  const std::uint64_t revision = od().revision;
  EXPECT_EQ(fail("image.mode.cmyk").display().find("32-bit documents must be rgb or grayscale") != std::string::npos, true);
  EXPECT_EQ(od().revision, revision);
  run("image.mode.bits8");
  EXPECT_EQ(inspect()["depth"], 8);
  EXPECT_EQ(rows().back(), "8 Bits/Channel");
  // Once back at 8 bits, CMYK is allowed, and from CMYK the 32-bit depth is unavailable.
  run("image.mode.cmyk");
  EXPECT_FALSE(e.available("image.mode.bits32").ok());
}

TEST_F(ColorTest, OpeningAFileWithAnotherProfileAsksOnce) {
  // file.open needs an existing path. The stub decoder below ignores the bytes it reads.
  const std::string path = ::testing::TempDir() + "tintwerk_color_open.bin";
  std::ofstream(path) << "x";
  // The replacement decoder builds a 4x4 single-layer document at mid grey, tagged with a built-in
  // profile that differs from the working space. That difference is what raises the profile
  // question.
  e.fileIo.decode = [](std::span<const std::uint8_t>, const std::string& name, const std::optional<std::string>&,
                       JobStatus&) -> Expected<OpenedFile> {
    doc::Document d;
    d.name = name;
    d.size = {4, 4};
    d.icc_profile = cms::builtInProfile(cms::BuiltIn::AdobeRgbCompat);
    doc::Layer l;
    l.name = "Background";
    raster::Surface s(d.layerFormat(false));
    // The buffer holds 16 pixels of 3 samples each, all 0.5. The result of the write is discarded.
    const std::vector<float> px(16 * 3, 0.5f);
    (void)s.writeRegion({0, 0, 4, 4}, px);
    l.content = doc::RasterContent{std::move(s)};
    doc::insertAt(d, {}, 0, std::move(l));
    return OpenedFile{std::move(d), {}};
  };
  // file.open returns a job id, and waitJob blocks for its result. A failed job records a test
  // failure and yields empty JSON.
  auto open = [&] {
    const Json job = run("file.open", {{"path", path}});
    auto r = e.waitJob(job["id"].get<std::uint64_t>());
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : Json();
  };
  const Json opened = open();
  ASSERT_TRUE(opened.contains("profileMismatch")) << opened.dump();
  EXPECT_EQ(opened["profileMismatch"]["embedded"], "Adobe RGB (1998)-compatible (Korvel Tintwerk)");
  EXPECT_EQ(opened["profileMismatch"]["working"], "sRGB IEC61966-2.1");
  ASSERT_TRUE(od().mismatch.has_value());
  // Converting answers the question with one step.
  run("color.profileMismatch", {{"action", "convert"}});
  EXPECT_FALSE(od().mismatch.has_value());
  EXPECT_EQ(profileName(), "sRGB IEC61966-2.1");
  EXPECT_EQ(rows().back(), "Convert to Profile");
  EXPECT_EQ(fail("color.profileMismatch", {{"action", "keep"}}).display().find("no profile question waiting") !=
                std::string::npos,
            true);
  // Keeping leaves the file's profile; discarding drops it.
  open();
  run("color.profileMismatch", {{"action", "keep"}});
  EXPECT_EQ(profileName(), "Adobe RGB (1998)-compatible (Korvel Tintwerk)");
  open();
  run("color.profileMismatch", {{"action", "discard"}});
  EXPECT_EQ(profileName(), "");
  // Without the question, the policy decides at once.
  run("edit.colorSettings", {{"askOnMismatch", false}, {"policy", "convert"}});
  EXPECT_FALSE(open().contains("profileMismatch"));
  EXPECT_EQ(profileName(), "sRGB IEC61966-2.1");
  EXPECT_EQ(rows().size(), 1u);
  // With the policy off, the embedded profile is dropped on open and the document is left
  // untagged.
  run("edit.colorSettings", {{"policy", "off"}});
  open();
  EXPECT_EQ(profileName(), "");
  std::remove(path.c_str());
}

TEST_F(ColorTest, ProofViewSettings) {
  newDoc();
  // proofColors flips on each call. The first call turns it on with the working CMYK setup, and
  // the second turns it off.
  const Json p = run("view.proofColors");
  EXPECT_EQ(p["proofColors"], true);
  EXPECT_EQ(p["setup"]["name"], "Working CMYK");
  EXPECT_EQ(run("view.proofColors")["proofColors"], false);
  EXPECT_EQ(run("view.gamutWarning", {{"on", true}})["gamutWarning"], true);
  // Preset proof setups switch proofing on and report their plate, number-preserving or simulation
  // setting.
  const Json cyan = run("view.proofSetup.workingCyanPlate");
  EXPECT_EQ(cyan["setup"]["plate"], "cyan");
  EXPECT_EQ(cyan["proofColors"], true);
  const Json mac = run("view.proofSetup.legacyMacintoshRgb");
  EXPECT_EQ(mac["setup"]["preserveNumbers"], true);
  EXPECT_EQ(run("view.proofSetup.colorBlindnessDeuteranopia")["setup"]["simulation"], "deuteranopia");
  const Json custom = run("view.proofSetup", {{"profile", "srgb"}, {"intent", "perceptual"}, {"simulatePaper", true}});
  EXPECT_EQ(custom["setup"]["name"], "sRGB IEC61966-2.1");
  EXPECT_EQ(custom["setup"]["intent"], "perceptual");
  // An unknown plate name is a parameter error.
  EXPECT_EQ(fail("view.proofSetup", {{"plate", "orange"}}).kind, CommandError::Kind::InvalidParams);
  // View settings are not steps of the history.
  EXPECT_EQ(rows().size(), 1u);
}

}  // namespace
}  // namespace tintwerk::engine::test
