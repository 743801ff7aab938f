#pragma once
// Small helpers shared by the engine tests: every change goes through Engine::execute and is
// read back through document.inspect, layer.list and document.pixel.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tintwerk/engine/engine.hpp"

namespace tintwerk::engine::test {

class EngineTest : public ::testing::Test {
 protected:
  Engine e;

  // Runs a command that must succeed.
  Json run(std::string_view id, const Json& params = Json::object()) {
    auto r = e.execute(id, params);
    if (!r.ok()) {
      ADD_FAILURE() << id << " " << params.dump() << " failed: " << r.error().display();
      return Json();
    }
    return *r;
  }

  // Runs a command that must fail and returns its error.
  CommandError fail(std::string_view id, const Json& params = Json::object()) {
    auto r = e.execute(id, params);
    if (r.ok()) {
      ADD_FAILURE() << id << " " << params.dump() << " unexpectedly succeeded: " << r->dump();
      return CommandError{};
    }
    return r.error();
  }

  // A new document; "white" gives a Background layer, "transparent" a "Layer 1".
  std::uint64_t newDoc(const char* background = "white", int w = 64, int h = 64) {
    return run("file.new", {{"width", w}, {"height", h}, {"background", background}})["document"]
        .get<std::uint64_t>();
  }

  Json inspect() { return run("document.inspect"); }
  OpenDocument& od() { return *e.active(); }

  // A new pixel layer above the active one (it becomes active).
  std::uint64_t newLayer(const std::string& name) {
    return run("layer.new.layer", {{"name", name}})["layer"].get<std::uint64_t>();
  }
  std::uint64_t newGroup(const std::string& name) {
    return run("layer.new.group", {{"name", name}})["layer"].get<std::uint64_t>();
  }
  void select(std::uint64_t layer) { run("layer.select", {{"layer", layer}}); }

  // Fills a layer with an opaque colour given on 0..255.
  void fill(std::uint64_t layer, std::array<int, 3> rgb) {
    run("edit.fill", {{"layer", layer}, {"contents", "color"}, {"color", {rgb[0], rgb[1], rgb[2]}}});
  }

  std::array<float, 4> pixel(std::uint64_t layer, int x = 0, int y = 0) {
    Json r = run("document.pixel", {{"x", x}, {"y", y}, {"layer", layer}});
    std::array<float, 4> out{};
    for (std::size_t i = 0; i < 4; ++i) out[i] = r["rgba"][i].get<float>();
    return out;
  }

  // Root layer names bottom-most first; groups as "Name[child, child]".
  static std::string describe(const Json& list) {
    std::string s;
    for (const auto& l : list) {
      if (!s.empty()) s += ", ";
      s += l["name"].get<std::string>();
      if (l.contains("children")) s += "[" + describe(l["children"]) + "]";
    }
    return s;
  }
  std::string tree() { return describe(run("layer.list")["layers"]); }

  Json history() { return inspect()["history"]; }
  std::vector<std::string> rows() { return history()["states"].get<std::vector<std::string>>(); }

  // The layer record with this id anywhere in the tree (null when absent).
  static Json findLayer(const Json& list, std::uint64_t id) {
    for (const auto& l : list) {
      if (l["id"].get<std::uint64_t>() == id) return l;
      if (l.contains("children")) {
        Json c = findLayer(l["children"], id);
        if (!c.is_null()) return c;
      }
    }
    return Json();
  }
  Json layer(std::uint64_t id) { return findLayer(run("layer.list")["layers"], id); }
};

// One 8-bit level, the precision of the pixels read back from 8-bit documents.
inline constexpr float kLevel = 1.f / 255.f;

}  // namespace tintwerk::engine::test
