// Writes the seed corpora and dictionaries of the fuzz targets from this project's own writers
// and small hand-built files: fuzz_seeds OUT_DIR creates OUT_DIR/<target>/... (and
// OUT_DIR/codec_<ext>/ for the per-codec runs) plus OUT_DIR/commands.dict.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "psd_builder.hpp"
#include "tintwerk/codecs/codec.hpp"
#include "tintwerk/codecs/format.hpp"
#include "tintwerk/cms/profiles.hpp"
#include "tintwerk/engine/engine.hpp"
#include "tintwerk/engine/tip_library.hpp"
#include "tintwerk/format/inkl.hpp"
#include "tintwerk/paint/tip_file.hpp"
#include "tintwerk/prefs/preferences.hpp"
#include "tintwerk/web/preset_store.hpp"

namespace fs = std::filesystem;
using namespace tintwerk;
using Bytes = std::vector<std::uint8_t>;
using engine::Json;

namespace {

// Shared by every put call: main sets out before any seed function runs, and written counts each
// file put creates for the closing summary line.
fs::path out;
int written = 0;

// Creates OUT_DIR/target on demand and overwrites any file of the same name. A non-negative
// selector is written as a leading byte, because some targets choose a format or file name from
// their first byte. For example, open_fuzz takes data[0] modulo its name table, so selector 2
// arrives as "x.psd".
void put(const std::string& target, const std::string& name, const Bytes& b, int selector = -1) {
  const fs::path dir = out / target;
  fs::create_directories(dir);
  std::ofstream f(dir / name, std::ios::binary);
  if (selector >= 0) f.put(static_cast<char>(selector));
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  ++written;
}

// The string's characters only, with no terminating zero byte.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// --- PSD ---------------------------------------------------------------------------------

Bytes plane(std::uint32_t w, std::uint32_t h, int depth, std::uint8_t seed) {
  // One channel of w*h samples at depth/8 bytes each, so a 4x3 plane at depth 16 is 24 bytes. The
  // bytes run seed, seed+7, seed+14, … wrapping at 256, so neighbouring samples differ and
  // run-length coders see no long runs.
  Bytes p(std::size_t(w) * h * std::size_t(depth / 8));
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = std::uint8_t(seed + i * 7);
  return p;
}

// The layer's bounds start at top 1, left 2, so a 4x3 layer covers rows 1..4 and columns 2..6. Its
// channels are ids -1, 0, 1 and 2, each seeded with id+40, so channel -1 starts at 39. The code
// argument is shared by all channels, and psb is ignored.
psdtest::Record layer(const char* name, int code, int depth, std::uint32_t w, std::uint32_t h, bool psb = false) {
  (void)psb;
  psdtest::Record r;
  r.name = name;
  r.top = 1, r.left = 2, r.bottom = 1 + std::int32_t(h), r.right = 2 + std::int32_t(w);
  for (std::int16_t id : {std::int16_t(-1), std::int16_t(0), std::int16_t(1), std::int16_t(2)}) {
    psdtest::Channel c;
    c.id = id;
    c.code = code;
    c.plane = plane(w, h, depth, std::uint8_t(id + 40));
    r.channels.push_back(c);
  }
  return r;
}

void psdSeeds() {
  using namespace psdtest;
  // Rebuilds one composite plane per f.channels at the file's size and depth. It must run after
  // width, depth, mode and channels are set, which is why each block calls it last.
  auto merged = [](File& f) {
    f.merged.clear();
    for (int c = 0; c < f.channels; ++c) f.merged.push_back(plane(f.width, f.height, f.depth, std::uint8_t(c * 50)));
  };
  std::vector<std::pair<std::string, Bytes>> files;
  {
    File f;
    f.width = 6, f.height = 5;
    f.layers.push_back(layer("RLE", 1, 8, 4, 3));
    f.layers.push_back(layer("Raw", 0, 8, 3, 2));
    f.layers.back().blend = "mul ";
    f.layers.back().opacity = 128;
    f.mergedCode = 1;
    merged(f);
    Bytes res;
    // 72u << 16 is 72.0 in 16.16 fixed point. The resource holds that value twice, each time
    // followed by two 16-bit fields of 1.
    be32(res, 72u << 16), be16(res, 1), be16(res, 1), be32(res, 72u << 16), be16(res, 1), be16(res, 1);
    f.resources.push_back({1005, res});
    f.resources.push_back({1060, text("<x:xmpmeta/>")});
    files.push_back({"layers_rle.psd", build(f)});
  }
  {
    File f;
    f.depth = 16;
    f.layersInLr = true;
    // The layer codes follow the layer names: 3 for "Zip" and 2 for "ZipNoPred", next to code 1
    // ("RLE") and 0 ("Raw") in the first file.
    f.layers.push_back(layer("Zip", 3, 16, 4, 4));
    f.layers.push_back(layer("ZipNoPred", 2, 16, 2, 2));
    f.mergedCode = 0;
    merged(f);
    files.push_back({"lr16_zip.psd", build(f)});
  }
  {
    File f;
    f.depth = 32;
    f.layersInLr = true;
    f.layers.push_back(layer("Float", 3, 32, 3, 3));
    merged(f);
    files.push_back({"lr32_float.psd", build(f)});
  }
  {
    // A group: the closing divider first (bottom), then the content, then the opening record.
    File f;
    // The divider's lsct block holds only the value 3. The opening record's block holds 1,
    // followed by the "8BIM" signature and the "pass" blend key.
    Record close;
    close.name = "</Layer group>";
    Bytes lsct;
    be32(lsct, 3);
    close.blocks.push_back({"lsct", lsct});
    f.layers.push_back(close);
    f.layers.push_back(layer("Inside", 1, 8, 2, 2));
    Record open;
    open.name = "Group";
    Bytes lsctOpen;
    be32(lsctOpen, 1);
    str(lsctOpen, "8BIM");
    str(lsctOpen, "pass");
    open.blocks.push_back({"lsct", lsctOpen});
    Bytes luni;
    unicode(luni, u"Gruppe");
    open.blocks.push_back({"luni", luni});
    f.layers.push_back(open);
    merged(f);
    files.push_back({"group.psd", build(f)});
  }
  {
    // A colour lookup adjustment layer with an embedded two-point cube.
    File f;
    f.layers.push_back(layer("Below", 1, 8, 4, 4));
    Record adj;
    adj.name = "Color Lookup";
    // A size-2 cube needs 2^3 = 8 entries, hence the eight identical lines.
    std::string cube = "LUT_3D_SIZE 2\n";
    for (int i = 0; i < 8; ++i) cube += "0.5 0.25 1\n";
    Bytes raw;
    // A descriptor item built by hand: the key, the "tdta" type, then the cube text prefixed with
    // its 32-bit byte count. It is passed beside the helper-built items in the list.
    descId(raw, "LUT3DFileData");
    str(raw, "tdta");
    be32(raw, std::uint32_t(cube.size()));
    str(raw, cube);
    Bytes desc = descriptor("null", {itemText("Nm  ", u"grade"), itemText("LUT3DFileName", u"grade.cube"),
                                     itemBool("Dthr", true), raw});
    Bytes clrL;
    // The clrL block is a 16-bit 1 followed by the versioned descriptor.
    be16(clrL, 1);
    append(clrL, versioned(desc));
    adj.blocks.push_back({"clrL", clrL});
    f.layers.push_back(adj);
    merged(f);
    files.push_back({"color_lookup.psd", build(f)});
    // The same descriptor also seeds the psd_descriptor target, once bare and once versioned.
    put("psd_descriptor", "lookup.desc", desc);
    put("psd_descriptor", "lookup_versioned.desc", versioned(desc));
  }
  {
    File f;
    // Greyscale file with no layers, so the RLE composite (mergedCode 1) is the only pixel data.
    f.mode = 1;  // greyscale
    f.channels = 1;
    f.hasMerged = true;
    f.mergedCode = 1;
    merged(f);
    files.push_back({"grey_merged_only.psd", build(f)});
    File c;
    c.mode = 4;  // CMYK
    c.channels = 4;
    merged(c);
    files.push_back({"cmyk_merged_raw.psd", build(c)});
    // b copies f, including its merged planes and mode, then adds the PSB flag and one layer.
    File b = f;
    b.psb = true;
    b.layers.push_back(layer("Big", 1, 8, 3, 3, true));
    files.push_back({"psb_rle.psb", build(b)});
  }
  // Each file goes to the psd target and to the open target with selector 2. The .psb file
  // therefore also reaches the dispatcher under the name "x.psd".
  for (const auto& [name, bytes] : files) {
    put("psd", name, bytes);
    put("open", name, bytes, 2);  // "x.psd"
  }
  // Covers double, unit, long, enum and nested-object items in one descriptor.
  Bytes nested = descriptor("Objc", {itemDouble("Opct", 50), itemUnit("Angl", "#Ang", 90), itemLong("Sz  ", 12),
                                     itemEnum("Md  ", "BlnM", "Mltp"),
                                     itemObject("Clr ", descriptor("RGBC", {itemDouble("Rd  ", 255)}))});
  put("psd_descriptor", "nested.desc", nested);
  put("psd_descriptor", "nested_versioned.desc", versioned(nested));
}

// --- single images -------------------------------------------------------------------------

Bytes pcx() {
  Bytes b(128, 0);
  b[0] = 10, b[1] = 5, b[2] = 1, b[3] = 8;
  b[8] = 3, b[10] = 1;  // xmax 3, ymax 1: 4 x 2
  b[65] = 1, b[66] = 4;
  // Bytes with the top two bits set (such as 0xC3) act as run markers, with the count in their low
  // six bits.
  for (std::uint8_t v : {0xC3, 1, 200, 2, 0xC3, 3}) b.push_back(v);
  // The marker byte 12 precedes a 256-entry, 768-byte RGB palette.
  b.push_back(12);
  for (int i = 0; i < 256; ++i) b.insert(b.end(), {std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i / 2)});
  return b;
}

Bytes dicom() {
  // A 128-byte zero preamble and the "DICM" magic, then elements in explicit-VR little-endian
  // form, matching the transfer syntax UID written first.
  Bytes b(128, 0);
  const char* magic = "DICM";
  b.insert(b.end(), magic, magic + 4);
  auto tag = [&](std::uint16_t g, std::uint16_t e, const char* vr, const Bytes& v) {
    for (std::uint16_t x : {g, e}) b.push_back(std::uint8_t(x)), b.push_back(std::uint8_t(x >> 8));
    b.push_back(std::uint8_t(vr[0])), b.push_back(std::uint8_t(vr[1]));
    // OB and OW elements take two zero bytes and a 32-bit length, while every other VR takes a
    // 16-bit length.
    const bool longLen = std::string(vr) == "OB" || std::string(vr) == "OW";
    if (longLen) {
      b.insert(b.end(), {0, 0});
      const std::uint32_t n = std::uint32_t(v.size());
      for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(n >> (8 * i)));
    } else {
      b.push_back(std::uint8_t(v.size())), b.push_back(std::uint8_t(v.size() >> 8));
    }
    b.insert(b.end(), v.begin(), v.end());
  };
  auto us = [](std::uint16_t v) { return Bytes{std::uint8_t(v), std::uint8_t(v >> 8)}; };
  tag(0x0002, 0x0010, "UI", text("1.2.840.10008.1.2.1"));
  tag(0x0028, 0x0004, "CS", text("MONOCHROME2 "));
  // Rows 2 and columns 3 with 16 bits allocated, 12 stored and high bit 11, so the pixel data
  // needs 6 samples.
  tag(0x0028, 0x0010, "US", us(2));
  tag(0x0028, 0x0011, "US", us(3));
  tag(0x0028, 0x0100, "US", us(16));
  tag(0x0028, 0x0101, "US", us(12));
  tag(0x0028, 0x0102, "US", us(11));
  Bytes px;
  // Each sample is little-endian, low byte i*40 and high byte i. For example, i=5 gives 5*256+200
  // = 1480, inside the 12-bit range.
  for (int i = 0; i < 6; ++i) px.push_back(std::uint8_t(i * 40)), px.push_back(std::uint8_t(i));
  tag(0x7FE0, 0x0010, "OW", px);
  return b;
}

void codecSeeds() {
  using codecs::ImageFormat;
  std::vector<float> rgba;
  // A 7x5 RGBA gradient. Alpha is 0.5 where (x+y) is a multiple of 3, else 1, so (0,0) is half
  // transparent and (1,0) is opaque.
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) rgba.insert(rgba.end(), {x / 6.f, y / 4.f, 0.5f, (x + y) % 3 ? 1.f : 0.5f});
  for (const auto& info : codecs::allFormats()) {
    // The format's enum value becomes the selector byte of the shared codecs target.
    const int sel = static_cast<int>(info.format);
    const std::string ext(info.extensions.front());
    std::vector<std::pair<std::string, Bytes>> seeds;
    if (info.canWrite) {
      // Writable formats get up to six seeds, one per depth and mode. Combinations the encoder
      // refuses are skipped, not reported.
      for (auto depth : {raster::SampleType::U8, raster::SampleType::U16, raster::SampleType::F32}) {
        for (auto mode : {raster::ColorMode::Rgb, raster::ColorMode::Grayscale}) {
          // The image is rebuilt from the same samples on every pass, then given this pass's depth
          // and mode, and encoded with default options.
          codecs::FlatImage img = codecs::FlatImage::of(7, 5, rgba);
          img.depth = depth;
          img.mode = mode;
          codecs::EncodeOptions o;
          auto enc = codecs::encodeImage(info.format, img, o);
          if (!enc.ok()) continue;
          seeds.push_back({std::string(raster::sampleTypeName(depth)) + (mode == raster::ColorMode::Rgb ? "_rgb." : "_grey.") + ext,
                           enc->bytes});
        }
      }
    }
    // Hand-made inputs add cases the writers here do not produce: an RLE-indexed PCX, an XPM, a
    // DICOM file and a bare ftyp box.
    if (info.format == ImageFormat::Pcx) seeds.push_back({"indexed.pcx", pcx()});
    if (info.format == ImageFormat::Xpm)
      seeds.push_back({"x.xpm", text("/* XPM */\nstatic char *x[] = {\n\"3 2 3 2\",\n\"a  c #FF0000\",\n\"\\\" c None\",\n"
                                     "\"b  m white c #00f\",\n\"a \\\" b \",\n\"b b a \"};\n")});
    if (info.format == ImageFormat::Dicom) seeds.push_back({"mono.dcm", dicom()});
    if (info.format == ImageFormat::Heif || info.format == ImageFormat::Avif) {
      // A 24-byte ftyp box with major brand "heic", minor version 0, and compatible brands "mif1"
      // and "heic". AVIF gets the same bytes under its own extension.
      Bytes b = {0, 0, 0, 24, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c', 0, 0, 0, 0,
                 'm', 'i', 'f', '1', 'h', 'e', 'i', 'c'};
      seeds.push_back({"ftyp." + ext, b});
    }
    // Every seed is written three times: with the format selector for codecs, plain for the
    // per-codec directory, and with selector 0 for open, where it arrives as "file" and must be
    // identified by sniffing.
    for (const auto& [name, bytes] : seeds) {
      put("codecs", name, bytes, sel);
      put("codec_" + ext, name, bytes);
      put("open", name, bytes, 0);
    }
  }
}

// --- native bundles, built through the engine ------------------------------------------------

void inklSeeds(std::vector<std::string>& dictionary) {
  // Command results are ignored, so a refused command only leaves the saved document simpler.
  engine::Engine e;
  auto run = [&](const char* id, const Json& p) { (void)e.execute(id, p); };
  run("file.new", {{"width", 300}, {"height", 200}, {"name", "seed"}});
  run("layer.new.layer", {{"name", "Paint"}});
  run("edit.fill", {{"contents", "color"}, {"color", "#80c040"}});
  run("layer.new.group", {{"name", "Group"}});
  run("layer.newAdjustmentLayer.levels", Json::object());
  run("select.all", Json::object());
  // Each open document is written under the same name, so a later one replaces the file while
  // written still counts each put. Selector 1 makes open_fuzz name it "x.inkl".
  for (const auto& od : e.documents()) {
    format::SaveContext ctx;
    auto b = format::encodeInkl(od->doc(), {}, ctx);
    if (b.ok()) {
      put("inkl", "engine_doc.inkl", b->bytes);
      put("open", "engine_doc.inkl", b->bytes, 1);
    }
  }
  // A second, smaller one in 16 bits with a mask and a channel.
  engine::Engine f;
  (void)f.execute("file.new", {{"width", 40}, {"height", 30}, {"depth", 16}, {"background", "transparent"}});
  (void)f.execute("edit.fill", {{"contents", "color"}, {"color", "#102030"}});
  (void)f.execute("layer.mask.revealAll", Json::object());
  for (const auto& od : f.documents()) {
    format::SaveContext ctx;
    if (auto b = format::encodeInkl(od->doc(), {}, ctx); b.ok()) put("inkl", "deep16.inkl", b->bytes);
  }
  (void)dictionary;
}

// --- lookup files, preferences, tips, commands ----------------------------------------------

void lutSeeds() {
  // The eight entries run red fastest, and each holds (1-r, 1-g, 1-b), so the first line is "1 1
  // 1" and the second "0 1 1".
  std::string cube = "TITLE \"seed\"\nDOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 1\nLUT_3D_SIZE 2\n";
  for (int b = 0; b < 2; ++b)
    for (int g = 0; g < 2; ++g)
      for (int r = 0; r < 2; ++r) cube += std::to_string(1 - r) + " " + std::to_string(1 - g) + " " + std::to_string(1 - b) + "\n";
  // The lut seeds carry a different selector byte per file kind: 0 for .cube, 1 for .look, 2 for
  // .3dl.
  put("lut", "invert.cube", text(cube), 0);
  put("lut", "oned.cube", text("LUT_1D_SIZE 3\nLUT_1D_INPUT_RANGE 0 1\n0 0 0\n0.5 0.5 0.5\n1 1 1\n"), 0);
  std::string look = "<?xml version=\"1.0\"?><look><title>T</title><size>\"2\"</size><data>";
  // 24 words, one per channel of the size-2 cube's 8 entries.
  for (int i = 0; i < 24; ++i) look += i % 2 ? "0000803f" : "00000000";
  look += "</data></look>";
  put("lut", "grade.look", text(look), 1);
  std::string dl = "0 512 1023\nMesh 1 10\n";
  // 27 rows give a 3x3x3 grid. The first column climbs from 0 to 780 while the second falls from
  // 1023 to 243.
  for (int i = 0; i < 27; ++i) dl += std::to_string(i * 30) + " " + std::to_string(1023 - i * 30) + " 512\n";
  put("lut", "grade.3dl", text(dl), 2);
}

void prefsSeeds() {
  prefs::Preferences p;
  // Defaults first, then the same record after two changes whose results are ignored.
  put("prefs", "defaults.json", text(p.serialize()));
  (void)p.set("performance.historyStates", 7);
  (void)p.set("historyOptions.allowNonLinearHistory", true);
  put("prefs", "changed.json", text(p.serialize()));
}

void tipSeeds() {
  paint::StoredTip t;
  t.name = "seed tip";
  t.width = 3, t.height = 2;
  // Six samples fill the 3x2 tip and include 0 and 65535, the ends of the 16-bit range.
  t.samples = {0, 1000, 65535, 30000, 2, 9};
  if (auto b = paint::encodeTip(t); b.ok()) put("tip", "seed.iktip", text(*b));
}

// The preset store's records joined as fuzz_presets splits them: index.json, then name/bytes.
void presetSeeds() {
  const nlohmann::json presets = nlohmann::json::parse(
      R"([{"name": "Soft", "group": "Inks", "brush": {"diameter": 30, "hardness": 0}},
          {"name": "Hard", "brush": {"diameter": 9}},
          {"name": "Wet", "group": "Inks", "brush": {"spacing": 0.1}}])");
  // The first record is the index. The rest are appended as 0x1F, name, 0x1F, bytes, which is
  // exactly how presets_fuzz cuts its input back into index and name/bytes pairs.
  const auto records = web::presetRecordsFor(presets, false);
  std::string joined = records.front().bytes;
  for (std::size_t i = 1; i < records.size(); ++i) joined += "\x1f" + records[i].name + "\x1f" + records[i].bytes;
  put("presets", "three.bin", text(joined));
}

void commandSeeds(std::set<std::string>& dictionary) {
  const auto& all = engine::Catalogue::instance().all();
  std::string batch;
  int n = 0, file = 0;
  for (const auto& spec : all) {
    // The dictionary is a set, so ids and parameter keys shared by several commands appear once,
    // each wrapped in quotes.
    dictionary.insert("\"" + spec.id + "\"");
    for (const auto& k : engine::parseParamKeys(spec.params).keys) dictionary.insert("\"" + k + "\"");
    batch += Json{{"request", "engine.execute"}, {"command", spec.id}, {"params", Json::object()}}.dump() + "\n";
    // Six requests per file, with the remainder flushed after the loop. For example, 13 commands
    // give catalogue_0 and catalogue_1 with six requests each and catalogue_2 with one.
    if (++n % 6 == 0) {
      put("commands", "catalogue_" + std::to_string(file++) + ".jsonl", text(batch));
      batch.clear();
    }
  }
  if (!batch.empty()) put("commands", "catalogue_" + std::to_string(file++) + ".jsonl", text(batch));
  // Sessions whose later requests depend on earlier ones, such as translating, duplicating and
  // grouping a new layer, then undoing and picking a history state.
  const char* scripted[] = {
      R"({"request":"engine.execute","command":"layer.new.layer","params":{"name":"B"}}
{"request":"engine.execute","command":"layer.translate","params":{"x":5,"y":-3}}
{"request":"engine.execute","command":"layer.duplicate","params":{}}
{"request":"engine.execute","command":"layer.groupLayers","params":{"layers":[2,3]}}
{"request":"engine.execute","command":"edit.undo","params":{}}
{"request":"engine.execute","command":"history.selectState","params":{"state":0}})",
      R"({"request":"engine.execute","command":"select.all","params":{}}
{"request":"engine.execute","command":"image.adjustments.invert","params":{}}
{"request":"engine.execute","command":"edit.fade","params":{"opacity":50,"mode":"multiply"}}
{"request":"engine.execute","command":"layer.setProps","params":{"opacity":0.5,"blend":"screen"}}
{"request":"engine.execute","command":"document.composite","params":{"width":8,"height":8}})",
      R"({"request":"engine.execute","command":"image.adjustments.colorLookup","params":{"fileName":"a.cube","data":"LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n"}}
{"request":"engine.execute","command":"layer.newAdjustmentLayer.curves","params":{}}
{"request":"engine.execute","command":"paint.stroke","params":{"points":[[1,1],[20,10],[40,30]]}}
{"request":"jobs.list"})",
  };
  for (int i = 0; i < 3; ++i) put("commands", "scripted_" + std::to_string(i) + ".jsonl", text(scripted[i]));
  // JSON tokens and edge values: empty containers, -1, a double near the maximum, and an escaped
  // NUL string.
  for (const char* w : {"\"request\"", "\"engine.execute\"", "\"command\"", "\"params\"", "\"layers\"", "\"layer\"",
                        "null", "true", "false", "[]", "{}", "-1", "1e308", "\"\\u0000\""})
    dictionary.insert(w);
}

}  // namespace

namespace {
// Every generated profile: matrix and curve RGB, grey, Lab and the CMYK tables.
void profileSeeds() {
  for (int i = 0; i < cms::kBuiltInCount; ++i)
    put("profile", "builtin" + std::to_string(i) + ".icc", cms::builtInProfile(cms::BuiltIn(i)));
}
}  // namespace

int main(int argc, char** argv) {
  // Exits with 2 when the output directory is not the only argument.
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds OUT_DIR\n");
    return 2;
  }
  out = argv[1];
  // Runs before any seed function creates an Engine.
  engine::setTipStorage({});
  std::set<std::string> dictionary;
  std::vector<std::string> unused;
  psdSeeds();
  codecSeeds();
  inklSeeds(unused);
  lutSeeds();
  profileSeeds();
  prefsSeeds();
  tipSeeds();
  presetSeeds();
  commandSeeds(dictionary);
  // Words are written in the set's sorted order, each quoted with quotes and backslashes escaped.
  // For example, the word "request" with its quotes becomes "\"request\"".
  std::ofstream dict(out / "commands.dict");
  for (const auto& w : dictionary) {
    std::string escaped;
    for (char c : w) {
      if (c == '"' || c == '\\') escaped += '\\';
      escaped += c;
    }
    dict << "\"" << escaped << "\"\n";
  }
  std::printf("fuzz_seeds: %d seed files and %zu dictionary words in %s\n", written, dictionary.size(),
              out.string().c_str());
  return 0;
}
