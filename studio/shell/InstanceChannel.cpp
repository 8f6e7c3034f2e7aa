/*
 * Decides which process is the first instance and carries command lines from later ones to it.
 * Open takes a file lock and, once it is held, binds a socket; Listen starts a thread that runs
 * Serve, which passes each accepted connection to ReadOne and so to the receiver. Send is the
 * other end and needs no channel object. Close wakes and joins the thread before it gives up the
 * descriptors, so the thread never polls a closed one.
 */
#include "studio/shell/InstanceChannel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/win32/Threads.h"

namespace shell {
namespace {

constexpr int kReadWindowMs = 1000;

// Makes `path` (mode 0700) when missing; true when it is then a real folder
// of ours that nobody else may enter.
bool PrivateFolder(const std::string& path, std::string* why) {
  // An existing folder is accepted here and has to pass the checks below.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    if (why) *why = path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  // lstat does not follow links, so a link to a folder fails the S_ISDIR test.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    if (why) *why = path + " is not a folder";
    return false;
  }
  if (st.st_uid != ::geteuid()) {
    if (why) *why = path + " belongs to another user";
    return false;
  }
  // Mode 0755 leaves 055 under this mask, so the folder is narrowed to 0700; failing that, it is
  // refused.
  if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) {
    if (why) *why = path + " cannot be made private";
    return false;
  }
  return true;
}

bool SocketAddress(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  // An equal length is refused too, since the path needs one of the zero bytes set above as its
  // end.
  if (path.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, path.data(), path.size());
  return true;
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::string InstanceRuntimeFolder(std::string* why) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string folder;
  // A relative value is ignored, since it would depend on the current folder and two starts could
  // then use different locks.
  if (runtime && runtime[0] == '/') {
    folder = std::string(runtime) + "/Tamrin";
  } else {
    folder = "/tmp/plovora-" + std::to_string(::geteuid());
  }
  return PrivateFolder(folder, why) ? folder : std::string();
}

bool HandOverTextFromBytes(const uint8_t* bytes, size_t size, std::string* text) {
  if (!bytes) return false;
  if (size > kHandOverMessageMax) size = kHandOverMessageMax;
  const void* zero = std::memchr(bytes, 0, size);
  if (!zero) return false;
  // The bytes "ab", zero, "cd" give "ab"; what follows the zero is dropped.
  text->assign(reinterpret_cast<const char*>(bytes), static_cast<const uint8_t*>(zero) - bytes);
  return true;
}

InstanceChannel::~InstanceChannel() { Close(); }

InstanceChannel::Outcome InstanceChannel::Open(const std::string& base) {
  Close();
  folder_ = InstanceRuntimeFolder();
  // The base becomes part of file names, so a slash in it would lead out of the folder.
  if (folder_.empty() || base.empty() || base.find('/') != std::string::npos) return Outcome::kUnavailable;
  const std::string lockPath = folder_ + "/" + base + "_MUTEX";
  lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lockFd_ < 0) return Outcome::kUnavailable;
  if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
    // Taken before close, which may change errno. Only EWOULDBLOCK means that another instance
    // holds the lock.
    const bool held = errno == EWOULDBLOCK;
    ::close(lockFd_);
    lockFd_ = -1;
    return held ? Outcome::kOther : Outcome::kUnavailable;
  }
  // The lock is ours: a socket left by an instance that ended is stale.
  socketPath_ = folder_ + "/" + base + ".sock";
  sockaddr_un address{};
  // Being first depends on the lock alone. Without a socket listenFd_ stays -1 and Listen returns
  // false.
  if (!SocketAddress(socketPath_, &address)) return Outcome::kFirst;
  ::unlink(socketPath_.c_str());
  listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listenFd_ >= 0) {
    // bind creates the socket file under the umask, so no one else can reach it even before the
    // chmod. The umask belongs to the whole process and is put back at once.
    const mode_t old = ::umask(077);
    const bool bound = ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::umask(old);
    if (!bound || ::chmod(socketPath_.c_str(), 0600) != 0 || ::listen(listenFd_, 8) != 0) {
      ::close(listenFd_);
      listenFd_ = -1;
    }
  }
  return Outcome::kFirst;
}

bool InstanceChannel::Listen(Receiver receiver) {
  // Needs an Open that bound the socket, and refuses a second thread.
  if (listenFd_ < 0 || thread_.joinable()) return false;
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) return false;
  // Set before the thread starts, so the thread can read it without a lock. The receiver runs on
  // that thread and must not call Close, which would join itself.
  receiver_ = std::move(receiver);
  thread_ = std::thread([this] {
    SetCurrentThreadName("hand-over recv");
    Serve();
  });
  return true;
}

void InstanceChannel::Serve() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The wake event is never read, so it stays signalled: it first ends a read in progress, then
    // stops this loop.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    // The descriptor is non-blocking, so a caller that left between poll and accept costs only
    // another round.
    if (fd < 0) continue;
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer &&
        peer.uid == ::geteuid())
      ReadOne(fd);
    ::close(fd);
  }
}

// At most one message per connection; nothing for a connection that stays
// silent, sends too much, or ends before its zero byte.
void InstanceChannel::ReadOne(int fd) {
  std::string text;
  if (ReadHandOverMessage(fd, wakeFd_, kReadWindowMs, &text) && receiver_) receiver_(text);
}

bool ReadHandOverMessage(int fd, int wakeFd, int windowMs, std::string* text) {
  std::vector<uint8_t> bytes(kHandOverMessageMax);
  size_t have = 0;
  // One deadline covers the whole message; a sender that trickles bytes does not extend it.
  const int64_t deadline = NowMs() + windowMs;
  while (have < bytes.size()) {
    const int64_t left = deadline - NowMs();
    if (left <= 0) return false;
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const int ready = ::poll(fds, wakeFd >= 0 ? 2 : 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (wakeFd >= 0 && fds[1].revents)) return false;
    const ssize_t got = ::read(fd, bytes.data() + have, bytes.size() - have);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got <= 0) return false;
    const size_t before = have;
    have += static_cast<size_t>(got);
    // Only the new bytes are searched. A buffer that fills without a zero byte ends the loop and
    // is refused by HandOverTextFromBytes.
    if (std::memchr(bytes.data() + before, 0, static_cast<size_t>(got))) break;
  }
  return HandOverTextFromBytes(bytes.data(), have, text);
}

void InstanceChannel::Close() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    if (::write(wakeFd_, &one, sizeof one) < 0) {
    }
    thread_.join();
  }
  if (wakeFd_ >= 0) ::close(wakeFd_);
  wakeFd_ = -1;
  // The socket file goes while the lock is still held; later, the unlink could remove the socket
  // of a new first instance. The lock file itself stays, because removing it could let two
  // processes lock different files of the same name.
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    ::unlink(socketPath_.c_str());
  }
  listenFd_ = -1;
  if (lockFd_ >= 0) ::close(lockFd_);
  lockFd_ = -1;
}

bool InstanceChannel::Send(const std::string& base, const std::string& text) {
  const std::string folder = InstanceRuntimeFolder();
  if (folder.empty()) return false;
  sockaddr_un address{};
  if (!SocketAddress(folder + "/" + base + ".sock", &address)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool sent = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    // A text that does not fit is handed over empty, never cut.
    std::string message = text.size() < kHandOverMessageMax ? text : std::string();
    message.push_back('\0');
    size_t done = 0;
    while (done < message.size()) {
      // MSG_NOSIGNAL turns a receiver that has hung up into an error here instead of a SIGPIPE
      // that would end the process.
      const ssize_t n = ::send(fd, message.data() + done, message.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    sent = done == message.size();
  }
  ::close(fd);
  return sent;
}

}  // namespace shell
