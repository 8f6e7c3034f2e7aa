// Our Windows Media pull server feeding four players that asked to play
// (MMS over HTTP, as ffmpeg's mmsh client asks) with a 2 Mbit/s stream of
// 3,200-byte data packets for three seconds. The goal is the server
// thread's time on the processor under 5 % of one core; there is no peer
// server for this protocol here, so the counters are the figures:
// server_cpu_percent (the "WM pull server" thread's run time over the wall
// time) and client_mbit_s (what each player received).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/media/WMNetworkSink.h"

namespace {

constexpr int kClients = 4;
constexpr double kBitsPerSecond = 2e6;
constexpr size_t kPacket = 3200;

std::vector<uint8_t> Chunk(char type, size_t payload) {
  std::vector<uint8_t> c(12 + payload, 0x5A);
  const size_t length = payload + 8;
  c[0] = '$';
  c[1] = static_cast<uint8_t>(type);
  c[2] = c[10] = static_cast<uint8_t>(length & 0xFF);
  c[3] = c[11] = static_cast<uint8_t>(length >> 8);
  return c;
}

// Nanoseconds the named thread of this process has run.
int64_t ThreadRunTime(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    std::getline(comm, line);
    if (line != name) continue;
    std::ifstream stat(task.path() / "schedstat");
    int64_t ns = 0;
    stat >> ns;
    return ns;
  }
  return -1;
}

void BM_PullServerFourPlayers(benchmark::State& state) {
  for (auto _ : state) {
    WMNetworkSink sink;
    int32_t port = 0;
    if (FAILED(sink.Open(&port))) {
      state.SkipWithError("no port");
      return;
    }
    const std::vector<uint8_t> header = Chunk('H', 700);
    sink.OnHeader(header.data(), header.size());
    std::atomic<bool> done{false};
    std::atomic<int64_t> received{0};
    std::vector<std::thread> players;
    for (int i = 0; i < kClients; ++i) {
      players.emplace_back([&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
          const char request[] = "GET / HTTP/1.0\r\nPragma: xPlayStrm=1\r\n\r\n";
          (void)!::send(fd, request, sizeof request - 1, 0);
          timeval tv{0, 200000};
          setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
          char buffer[65536];
          while (!done) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n == 0) break;
            if (n > 0) received += n;
          }
        }
        ::close(fd);
      });
    }
    while (sink.PlayRequests() < kClients) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::vector<uint8_t> data = Chunk('D', kPacket);
    const double perSecond = kBitsPerSecond / 8 / static_cast<double>(data.size());
    const int64_t before = ThreadRunTime("WM pull server");
    const auto start = std::chrono::steady_clock::now();
    const auto period = std::chrono::nanoseconds(static_cast<int64_t>(1e9 / perSecond));
    auto next = start;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) {
      sink.OnData(data.data(), data.size());
      next += period;
      std::this_thread::sleep_until(next);
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int64_t after = ThreadRunTime("WM pull server");
    done = true;
    for (std::thread& t : players) t.join();
    sink.Close();
    state.counters["server_cpu_percent"] = before >= 0 && after >= before ? (after - before) / 1e9 / wall * 100 : -1;
    state.counters["client_mbit_s"] = static_cast<double>(received.load()) * 8 / 1e6 / wall / kClients;
  }
}

BENCHMARK(BM_PullServerFourPlayers)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
