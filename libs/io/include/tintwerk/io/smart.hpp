#pragma once
// Smart objects: their embedded contents opened as documents and drawn onto the canvas
// through their placement.

#include <string>
#include <vector>

#include "tintwerk/base/expected.hpp"
#include "tintwerk/doc/document.hpp"

namespace tintwerk::io {

inline constexpr const char* kSmartLinked = "its contents are a linked file";
inline constexpr const char* kSmartNoContents = "it has no contents";
inline constexpr const char* kSmartTooDeep = "its contents nest too deeply";
inline constexpr const char* kSmartUnreadable = "its contents can't be read: ";
inline constexpr const char* kSmartRgbOnly = "contents are drawn into RGB documents only";
inline constexpr const char* kSmartWarped = "warped contents aren't drawn yet";

// The smart object's embedded file (PSD, PSB, PNG, JPEG, ...) as a document.
Expected<doc::Document> openSmartContents(const doc::SmartContent& s);

// Draws the contents through the placement quad into the object's cached rendering, within
// `host`'s canvas. On failure the old rendering stays.
Status renderSmartObject(doc::SmartContent& s, const doc::Document& host);

// Draws every smart object of `d`; returns "name (reason)" for each one that kept its old
// rendering.
std::vector<std::string> renderSmartObjects(doc::Document& d);

}  // namespace tintwerk::io
