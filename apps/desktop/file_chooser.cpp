// Folder listings for the editor's own Open and Save choosers.

#include <filesystem>
#include <system_error>

#include "desktop.hpp"
#include "tintwerk/web/browser_rules.hpp"

namespace fs = std::filesystem;

namespace tintwerk::desktop {

Expected<std::vector<shell::DirEntry>> listDirectory(const std::string& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  if (ec) return unexpected("can't list " + dir + ": " + ec.message());
  std::vector<shell::DirEntry> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    shell::DirEntry e;
    e.name = it->path().filename().string();
    std::error_code te;
    e.directory = it->is_directory(te);  // follows links, as opening would
    if (!e.directory) {
      const auto size = it->file_size(te);
      e.size = te ? 0 : std::uint64_t(size);
    }
    out.push_back(std::move(e));
  }
  return out;
}

void installFileChooser(shell::PlatformServices& services) {
  services.listDirectory = listDirectory;
  std::error_code ec;
  services.startDirectory = fs::current_path(ec).string();
  // The same extensions the browser edition's file input accepts.
  services.openExtensions = web::openExtensions();
}

}  // namespace tintwerk::desktop
