/*
 * Serves JSON-lines automation over a Unix-domain stream socket. listen creates it owner-only;
 * pump accepts clients and splits their input into lines tagged with a client id; poll hands the
 * collected lines over; reply writes one line back to the client with that id. The sockets are
 * non-blocking and recv uses MSG_DONTWAIT, so reading never stalls the desktop loop that calls
 * pump every pass. The destructor closes the clients and removes the socket file.
 */
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "desktop.hpp"

namespace tintwerk::desktop {

ControlSocket::~ControlSocket() {
  for (Client& c : clients_) ::close(c.fd);
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
}

Status ControlSocket::listen(const std::string& path) {
  sockaddr_un addr{};
  if (path.empty() || path.size() >= sizeof addr.sun_path)
    return unexpected(std::string("control socket path is too long"));
  struct stat st{};
  // A stale socket left at the path is removed so bind can succeed; any other kind of file is
  // refused rather than deleted.
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return unexpected("control socket path exists and is not a socket: " + path);
    ::unlink(path.c_str());
  }
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) return unexpected(std::string("can't create the control socket: ") + std::strerror(errno));
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // Created owner-only: the umask covers the window between bind and chmod.
  const mode_t old = ::umask(0177);
  const int rc = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(old);
  // A failure at bind, chmod or listen closes the socket and resets fd_ to -1. After that pump
  // keeps returning false, and the destructor unlinks nothing.
  if (rc != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd_, 8) != 0) {
    const std::string why = std::strerror(errno);
    ::close(fd_);
    fd_ = -1;
    return unexpected("can't listen on " + path + ": " + why);
  }
  path_ = path;
  return {};
}

bool ControlSocket::pump() {
  if (fd_ < 0) return false;
  for (;;) {
    // Accepts every pending connection; the listening socket is non-blocking, so accept4 fails
    // once the queue is empty.
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) break;
    clients_.push_back({nextId_++, c, {}});
  }
  char buf[65536];
  for (std::size_t i = 0; i < clients_.size();) {
    Client& c = clients_[i];
    bool closed = false;
    for (;;) {
      const ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        c.buffer.append(buf, std::size_t(n));
        // More than 64 MiB of buffered input closes the client.
        if (c.buffer.size() > (64u << 20)) closed = true;  // a runaway client
        if (closed) break;
        continue;
      }
      // Zero bytes means the peer closed; EAGAIN means there is nothing more for now.
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) closed = true;
      break;
    }
    std::size_t nl;
    while ((nl = c.buffer.find('\n')) != std::string::npos) {
      std::string line = c.buffer.substr(0, nl);
      c.buffer.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // A trailing carriage return is dropped and whitespace-only lines are discarded. Lines
      // already complete are still queued from a client that is being closed.
      if (line.find_first_not_of(" \t") != std::string::npos) lines_.emplace_back(c.id, std::move(line));
    }
    if (closed) {
      ::close(c.fd);
      // Erasing shifts the next client into slot i, so i advances only when the client stays.
      clients_.erase(clients_.begin() + std::ptrdiff_t(i));
    } else {
      ++i;
    }
  }
  return !lines_.empty();
}

std::vector<std::pair<std::uint64_t, std::string>> ControlSocket::poll() {
  pump();
  std::vector<std::pair<std::uint64_t, std::string>> out;
  out.swap(lines_);
  return out;
}

void ControlSocket::reply(std::uint64_t client, const std::string& line) {
  for (Client& c : clients_) {
    if (c.id != client) continue;
    // Unknown or closed client ids are ignored. MSG_NOSIGNAL keeps a vanished peer from raising
    // SIGPIPE, and any other send error abandons the rest of the line.
    std::string data = line + "\n";
    std::size_t off = 0;
    while (off < data.size()) {
      const ssize_t n = ::send(c.fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (n > 0) {
        off += std::size_t(n);
      } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        continue;
      } else {
        return;
      }
    }
    return;
  }
}

}  // namespace tintwerk::desktop
