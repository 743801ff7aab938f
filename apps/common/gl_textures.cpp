/*
 * Implements the shell's texture host on OpenGL ES 3 in the browser build and on desktop OpenGL
 * elsewhere. Each texture handle is its GL texture name stored in the pointer value: create
 * returns it, and update, updateRegion and destroy turn it back into a name with idOf. A null
 * handle from create means no texture was made.
 */
#ifdef __EMSCRIPTEN__
#include <GLES3/gl3.h>
#else
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#endif

#include <cstdint>

#include "gl_textures.hpp"

namespace tintwerk::apps {

namespace {
GLuint idOf(void* tex) { return GLuint(reinterpret_cast<std::uintptr_t>(tex)); }
}  // namespace

void* GlTextures::create(int w, int h, const std::uint8_t* rgba, bool repeat, bool crisp) {
  // Drains errors left by earlier calls, so the check after the upload sees only this texture's
  // failure.
  while (glGetError() != GL_NO_ERROR) {
  }
  GLuint id = 0;
  glGenTextures(1, &id);
  if (id == 0) return nullptr;
  glBindTexture(GL_TEXTURE_2D, id);
  const GLint wrap = repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
  // Repeating textures are sampled nearest when shrunk, and crisp ones nearest when enlarged; all
  // others filter linearly.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, repeat ? GL_NEAREST : GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, crisp ? GL_NEAREST : GL_LINEAR);
  // Rows are read as tightly packed RGBA bytes, w * 4 per row.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  if (glGetError() != GL_NO_ERROR) {  // out of memory or a lost context: the caller falls back
    glDeleteTextures(1, &id);
    return nullptr;
  }
  return reinterpret_cast<void*>(std::uintptr_t(id));
}

void GlTextures::update(void* tex, int w, int h, const std::uint8_t* rgba) {
  glBindTexture(GL_TEXTURE_2D, idOf(tex));
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // Rewrites the texture from its origin, so w and h must fit inside the size it was created with.
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
}

void GlTextures::updateRegion(void* tex, int x, int y, int w, int h, const std::uint8_t* rgba) {
  glBindTexture(GL_TEXTURE_2D, idOf(tex));
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
}

void GlTextures::destroy(void* tex) {
  const GLuint id = idOf(tex);
  glDeleteTextures(1, &id);
}

}  // namespace tintwerk::apps
