/*
 * Runs a small HTTP server on one thread that fans a live stream out to its clients. The writer's
 * calls copy each chunk once into shared memory, leave it under the lock and wake the thread
 * through an eventfd. The thread then moves the chunks to the queues of playing clients and sends
 * as the sockets allow. Client records belong to that thread alone, so only the pending list and
 * the header need the lock. Data is accepted only between Open and Close.
 */
#include "platform/media/WMNetworkSink.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace {

using Chunk = std::shared_ptr<const std::vector<uint8_t>>;

// A client's queue holds at most this many bytes; a client that falls
// further behind is dropped.
constexpr size_t kMaxQueued = 8u << 20;
constexpr size_t kMaxRequest = 16384;
constexpr int kMaxClients = 64;

// One connection. sentOfFirst is how much of the front chunk has gone out; queued counts whole
// chunks, the front one included until its last byte is sent.
struct Client {
  int fd = -1;
  std::string request;
  bool answered = false, playing = false;
  std::deque<Chunk> queue;
  size_t queued = 0;
  size_t sentOfFirst = 0;
  bool closeWhenSent = false;
};

Chunk MakeChunk(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  return std::make_shared<const std::vector<uint8_t>>(p, p + size);
}

const char kResponse[] =
    "HTTP/1.0 200 OK\r\n"
    "Server: Cougar/9.01.01.3841\r\n"
    "Cache-Control: no-cache\r\n"
    "Pragma: no-cache\r\n"
    "Pragma: features=\"broadcast\"\r\n"
    "Content-Type: application/x-mms-framed\r\n"
    "\r\n";

}  // namespace

struct WMNetworkSink::Impl {
  std::mutex lock;
  int listenFd = -1;
  int wakeFd = -1;
  std::thread thread;
  std::atomic<bool> stop{false};
  std::vector<Client> clients;  // the server thread's
  std::vector<Chunk> pending;   // data chunks for playing clients, under lock
  Chunk header;                 // under lock
  std::atomic<uint32_t> plays{0}, connected{0};
  std::atomic<bool> keyRequest{false};

  void Wake() {
    const uint64_t one = 1;
    if (wakeFd >= 0) (void)!write(wakeFd, &one, sizeof one);
  }

  static void Queue(Client& c, const Chunk& chunk) {
    if (!chunk) return;
    c.queue.push_back(chunk);
    c.queued += chunk->size();
  }

  // Runs after each read until the blank line that ends the request has arrived, so a request may
  // come in pieces.
  void Answer(Client& c) {
    const size_t end = c.request.find("\r\n\r\n");
    if (end == std::string::npos) {
      // With nothing queued, Send returns false in the same pass, and the client is closed without
      // a reply.
      if (c.request.size() > kMaxRequest) c.closeWhenSent = true, c.answered = true;
      return;
    }
    c.answered = true;
    // A missing text gives npos, the largest size_t, so the comparison fails for it too; a match
    // after the blank line does not count.
    c.playing = c.request.compare(0, 4, "GET ") == 0 && c.request.find("xPlayStrm=1") < end;
    Queue(c, MakeChunk(kResponse, sizeof kResponse - 1));
    std::lock_guard<std::mutex> guard(lock);
    Queue(c, header);
    if (c.playing) {
      ++plays;
      keyRequest = true;
    } else {
      c.closeWhenSent = true;
    }
  }

  // False when the client is done.
  static bool Send(Client& c) {
    // A short send keeps its offset for the next pass. A full socket buffer or an interrupted call
    // keeps the client; other errors end it.
    while (!c.queue.empty()) {
      const std::vector<uint8_t>& first = *c.queue.front();
      const ssize_t n = ::send(c.fd, first.data() + c.sentOfFirst, first.size() - c.sentOfFirst, MSG_NOSIGNAL);
      if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
      c.sentOfFirst += static_cast<size_t>(n);
      if (c.sentOfFirst < first.size()) return true;
      c.queued -= first.size();
      c.sentOfFirst = 0;
      c.queue.pop_front();
    }
    return !c.closeWhenSent;
  }

  void Run() {
    pthread_setname_np(pthread_self(), "WM pull server");
    std::vector<pollfd> fds;
    while (!stop) {
      fds.clear();
      fds.push_back({listenFd, POLLIN, 0});
      fds.push_back({wakeFd, POLLIN, 0});
      // Write readiness is asked for only with data queued: an idle socket is nearly always
      // writable, and poll would keep returning at once.
      for (const Client& c : clients)
        fds.push_back({c.fd, static_cast<short>(POLLIN | (c.queue.empty() ? 0 : POLLOUT)), 0});
      if (::poll(fds.data(), fds.size(), 500) < 0 && errno != EINTR) break;
      if (fds[1].revents & POLLIN) {
        uint64_t count = 0;
        (void)!read(wakeFd, &count, sizeof count);
      }
      std::vector<Chunk> data;
      {
        std::lock_guard<std::mutex> guard(lock);
        data.swap(pending);
      }
      // Chunks are handed out before requests are read. A client that starts playing in this pass
      // therefore has its response and the header queued ahead of its first data chunk, which
      // comes from a later pass.
      for (Client& c : clients)
        if (c.playing)
          for (const Chunk& chunk : data) Queue(c, chunk);
      // Entry i of clients matches fds[i + 2]. To keep that true, closed clients are only marked
      // here and erased after the loop, and new ones are accepted after that.
      for (size_t i = 0; i < clients.size(); ++i) {
        Client& c = clients[i];
        const short revents = i + 2 < fds.size() ? fds[i + 2].revents : 0;
        bool keep = true;
        if (revents & (POLLERR | POLLNVAL)) keep = false;
        if (keep && (revents & (POLLIN | POLLHUP))) {
          char buffer[4096];
          const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
          // Zero bytes means that the peer has closed its side.
          if (n <= 0) {
            keep = n < 0 && (errno == EAGAIN || errno == EINTR);
          } else if (!c.answered) {
            c.request.append(buffer, static_cast<size_t>(n));
            Answer(c);
          }
        }
        if (keep && c.queued > kMaxQueued) keep = false;
        if (keep) keep = Send(c);
        if (!keep) {
          ::close(c.fd);
          c.fd = -1;
        }
      }
      std::erase_if(clients, [](const Client& c) { return c.fd < 0; });
      if (fds[0].revents & POLLIN) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
          if (static_cast<int>(clients.size()) >= kMaxClients) {
            ::close(fd);
          } else {
            const int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            Client c;
            c.fd = fd;
            clients.push_back(std::move(c));
          }
        }
      }
      connected = static_cast<uint32_t>(clients.size());
    }
    for (Client& c : clients) ::close(c.fd);
    clients.clear();
    connected = 0;
  }
};

WMNetworkSink::WMNetworkSink() : impl_(std::make_unique<Impl>()) {}

// Destroying a joinable std::thread ends the process, so the server is stopped first.
WMNetworkSink::~WMNetworkSink() { Close(); }

HRESULT WMNetworkSink::Open(int32_t* port) {
  if (!port) return E_POINTER;
  if (*port < 0 || *port > 65535) return E_INVALIDARG;
  if (IsOpen()) return S_OK;
  Impl& m = *impl_;
  m.listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (m.listenFd < 0) return E_FAIL;
  const int on = 1;
  setsockopt(m.listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<uint16_t>(*port));
  socklen_t length = sizeof address;
  // For port 0 the system picks one, and getsockname reads back which.
  if (::bind(m.listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 || ::listen(m.listenFd, 16) < 0 ||
      ::getsockname(m.listenFd, reinterpret_cast<sockaddr*>(&address), &length) < 0) {
    ::close(m.listenFd);
    m.listenFd = -1;
    return E_FAIL;
  }
  *port = ntohs(address.sin_port);
  m.wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (m.wakeFd < 0) {
    ::close(m.listenFd);
    m.listenFd = -1;
    return E_FAIL;
  }
  // Close leaves the flag set, so it is cleared before the new thread tests it.
  m.stop = false;
  m.thread = std::thread([&m] { m.Run(); });
  return S_OK;
}

// The thread uses both descriptors until join returns, so they are closed only after it. Dropping
// the header keeps a later Open from serving the old stream's.
void WMNetworkSink::Close() {
  Impl& m = *impl_;
  if (!m.thread.joinable()) return;
  m.stop = true;
  m.Wake();
  m.thread.join();
  ::close(m.listenFd);
  ::close(m.wakeFd);
  m.listenFd = m.wakeFd = -1;
  std::lock_guard<std::mutex> guard(m.lock);
  m.pending.clear();
  m.header.reset();
}

bool WMNetworkSink::IsOpen() const { return impl_->thread.joinable(); }
uint32_t WMNetworkSink::PlayRequests() const { return impl_->plays; }
uint32_t WMNetworkSink::Clients() const { return impl_->connected; }

// Replaces the header for requests answered from now on; clients already answered do not get the
// new one.
void WMNetworkSink::OnHeader(const uint8_t* chunk, size_t size) {
  std::lock_guard<std::mutex> guard(impl_->lock);
  impl_->header = MakeChunk(chunk, size);
}

void WMNetworkSink::OnData(const uint8_t* chunk, size_t size) {
  if (!IsOpen()) return;
  {
    std::lock_guard<std::mutex> guard(impl_->lock);
    // Nothing queues while no client plays: the list is dropped when it grows.
    if (impl_->pending.size() > 4096) impl_->pending.clear();
    impl_->pending.push_back(MakeChunk(chunk, size));
  }
  impl_->Wake();
}

// Reads and clears in one atomic step; several play requests before the call count as one.
bool WMNetworkSink::TakeKeyFrameRequest() { return impl_->keyRequest.exchange(false); }

HRESULT WMPushSink::Connect(const std::u16string& url, const std::u16string& templateUrl, bool autoRemove) {
  url_ = url;
  template_ = templateUrl;
  autoRemove_ = autoRemove;
  connected_ = false;
  return NS_E_SERVER_NOT_FOUND_HERE;
}
