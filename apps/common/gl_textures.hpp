#pragma once
// The OpenGL texture host shared by the desktop entry (OpenGL 3.3) and the browser entry
// (WebGL2): canvas tiles and other images the shell draws.

#include <cstdint>

#include "tintwerk/shell/platform.hpp"

namespace tintwerk::apps {

class GlTextures final : public shell::TextureHost {
 public:
  void* create(int w, int h, const std::uint8_t* rgba, bool repeat, bool crisp) override;
  void update(void* tex, int w, int h, const std::uint8_t* rgba) override;
  void updateRegion(void* tex, int x, int y, int w, int h, const std::uint8_t* rgba) override;
  void destroy(void* tex) override;
};

}  // namespace tintwerk::apps
