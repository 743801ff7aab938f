#pragma once
// Platform pieces of the desktop editor.

#include <cstdint>
#include <string>
#include <vector>

#include "tintwerk/base/expected.hpp"
#include "tintwerk/shell/platform.hpp"
#include "gl_textures.hpp"

namespace tintwerk::desktop {

// JSON lines over a Unix-domain socket created with mode 0600.
class ControlSocket final : public shell::ControlChannel {
 public:
  ~ControlSocket() override;
  Status listen(const std::string& path);
  // Accepts clients and reads what arrived without blocking; true when lines are waiting.
  bool pump();
  std::vector<std::pair<std::uint64_t, std::string>> poll() override;
  void reply(std::uint64_t client, const std::string& line) override;
  int fd() const { return fd_; }

 private:
  struct Client {
    std::uint64_t id;
    int fd;
    std::string buffer;
  };
  int fd_ = -1;
  std::string path_;
  std::vector<Client> clients_;
  std::vector<std::pair<std::uint64_t, std::string>> lines_;
  std::uint64_t nextId_ = 1;
};

using apps::GlTextures;

// Reads the back buffer (w × h device pixels) and encodes it as PNG.
Expected<std::vector<std::uint8_t>> captureBackBufferPng(int w, int h);

// Our own file chooser's folder listing, start folder and Open filter.
Expected<std::vector<shell::DirEntry>> listDirectory(const std::string& dir);
void installFileChooser(shell::PlatformServices& services);

}  // namespace tintwerk::desktop
