// The single-instance channel: a lock file held with flock and a Unix socket
// beside it, both in the user's private runtime folder
// ($XDG_RUNTIME_DIR/Tamrin, else /tmp/plovora-<uid>; made 0700 and refused
// when it is a link or not ours). The first instance holds
// "<base>_MUTEX" and listens on "<base>.sock"; a later one fails to take the
// lock and sends its command line: UTF-8 ending in one zero byte, at most
// kHandOverMessageMax bytes in all.
//
// Lifecycle: Open once; Listen starts the thread "hand-over recv", which
// accepts connections one at a time (the peer must be this user, the text
// must arrive within 1 s) and hands each complete text to the receiver;
// Close (or the destructor) stops the thread, closes both descriptors and
// removes the socket.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace shell {

constexpr size_t kHandOverMessageMax = 4096;

// The runtime folder, made when missing; empty (with the reason) when it
// cannot be used safely.
std::string InstanceRuntimeFolder(std::string* why = nullptr);

// The text of one connection's bytes: the bytes before the first zero byte,
// or nothing when no zero byte came within kHandOverMessageMax bytes.
bool HandOverTextFromBytes(const uint8_t* bytes, size_t size, std::string* text);

// Reads one connection's message from fd (non-blocking) for at most
// windowMs: true with the text once its zero byte came; false for silence,
// an early end, or too many bytes. wakeFd (or -1) ends the wait early.
bool ReadHandOverMessage(int fd, int wakeFd, int windowMs, std::string* text);

class InstanceChannel {
 public:
  enum class Outcome { kFirst, kOther, kUnavailable };
  using Receiver = std::function<void(const std::string& text)>;

  InstanceChannel() = default;
  ~InstanceChannel();
  InstanceChannel(const InstanceChannel&) = delete;
  InstanceChannel& operator=(const InstanceChannel&) = delete;

  // Takes the lock of `base`; kFirst also binds the socket (0600).
  Outcome Open(const std::string& base);
  // Starts the listening thread (first instance only).
  bool Listen(Receiver receiver);
  void Close();

  // The second instance's side: connects and sends `text` (cut to nothing
  // when it does not fit the message). False when nobody listens.
  static bool Send(const std::string& base, const std::string& text);

  int LockDescriptor() const { return lockFd_; }
  int SocketDescriptor() const { return listenFd_; }
  const std::string& SocketPath() const { return socketPath_; }
  const std::string& Folder() const { return folder_; }

 private:
  void Serve();
  void ReadOne(int fd);

  std::string folder_, socketPath_;
  int lockFd_ = -1, listenFd_ = -1, wakeFd_ = -1;
  Receiver receiver_;
  std::thread thread_;
};

}  // namespace shell
