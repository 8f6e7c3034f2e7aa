// Live streaming's delivery figures, no peer (the goals are absolute):
// - RTMP frame latency: the RTMP streamer (VP6 300 kbit/s, MP3 56 kbit/s,
//   320 x 240, 30 fps) fed by a writer stand-in at 30 frames a second; each
//   frame's time from the writer's delivery returning (where the sample
//   writer's Process returns) to the arrival of its video message's last
//   chunk at the test RTMP server on loopback (rtmp_server.py --arrivals,
//   CLOCK_MONOTONIC on both sides). Goal: p99 under two frame periods.
// - UDP frames: the network client sending 640 x 480 frames at 30 a second
//   to a receiver thread on loopback that rebuilds them. Goal: no loss (no
//   frame dropped from the sender's queue, every datagram received).
// JSON on stdout (google benchmark), the figures as counters.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/Threads.h"
#include "studio/control/LiveStreaming.h"
#include "studio/core/ClassRegistry.h"
#include "studio/engine/SampleWriter.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/PropertySet.h"
#include "studio/publishing/LiveStreamingGlintra.h"
#include "studio/publishing/NetLiveStreamingClient.h"
#include "tests/common/LoopbackServer.h"
#include "tests/common/SampleWriterStandIn.h"
#include "tests/common/TempFolder.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFps = 30;
// Integer division gives 33,333,333 ns.
constexpr auto kPeriod = std::chrono::nanoseconds(1000000000 / kFps);

// The sample writer's sink as the bench drives it, at 30 frames a second.
class WriterStandIn {
 public:
  WriterStandIn(uint32_t width, uint32_t height, uint32_t channels)
      : writer(width, height, QBAudioFormat{0, 44100, channels, 16}) {
    // One thirtieth of a second in units of 100 ns, 333,333.
    writer.video.framePeriod = 10000000 / kFps;
    writer.video.trailing[1] = 3;
  }
  IQBSampleWriter* Writer() { return &writer; }
  IQBPushSample* Sink() const { return writer.sink; }

  // One frame of a moving flat colour; false when the sink refused it.
  bool PushFrame(int64_t index) {
    IQBPushSample* sink = writer.sink;
    const uint32_t bytes = writer.FrameBytes();
    // The record covers one frame, from index to index + 1. Its data pointer starts null and is
    // filled in by the sink.
    QBSampleRecord r{index, index + 1, 0, nullptr, bytes};
    if (!sink || FAILED(sink->GetVideoBuffer(&r)) || !r.data) return false;
    // The grey level runs from 40 to 199 and changes with each frame, so the encoder never gets
    // the same picture twice in a row.
    std::memset(r.data, int(40 + index % 160), bytes);
    r.length = bytes;
    return SUCCEEDED(sink->DeliverVideo(&r));
  }
  // One frame period of sound (a quiet square wave).
  bool PushAudio(int64_t index) {
    IQBPushSample* sink = writer.sink;
    const QBAudioFormat& a = writer.audio;
    // Sound is counted in samples, not frames: 44100 / 30 = 1470 per period, which is 2940 bytes
    // in mono and 5880 in stereo at 16 bits.
    const int64_t per = a.samplesPerSec / kFps, bytes = per * a.channels * 2;
    QBSampleRecord r{index * per, (index + 1) * per, 0, nullptr, uint32_t(bytes)};
    if (!sink || FAILED(sink->GetAudioBuffer(&r)) || !r.data) return false;
    auto* pcm = static_cast<int16_t*>(r.data);
    // The sign flips every 50 values, which in mono gives a wave of 100 samples, or 441 Hz.
    for (int64_t i = 0; i < per * a.channels; ++i) pcm[i] = (i / 50) % 2 ? 2000 : -2000;
    r.length = uint32_t(bytes);
    return SUCCEEDED(sink->DeliverAudio(&r));
  }

 private:
  plvtest::SampleWriterStandIn writer;
};

IQBPropertySet* NewSet() {
  IQBPropertySet* set = nullptr;
  CreatePropertySet(&set);
  return set;
}

// Takes the nearest rank and works on its own copy, so the caller's order is kept. With 300
// values, 0.99 gives 0.99 * 299 + 0.5 = 296.51, hence index 296. An empty list gives 0.
double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t at = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
  return v[at];
}

// The test RTMP server beside the sources (the build folder sits in the worktree).
fs::path RtmpServerScript() {
  // Covers a build folder one or two levels below the sources; the first path that exists wins,
  // and an empty path tells the caller there is none.
  for (const fs::path& p : {fs::path(PLV_BINARY_DIR) / "../tests/studio/publishing/rtmp_server.py",
                            fs::path(PLV_BINARY_DIR) / "../../tests/studio/publishing/rtmp_server.py"})
    if (fs::exists(p)) return fs::weakly_canonical(p);
  return {};
}

void BM_RtmpFrameLatency320x240(benchmark::State& state) {
  const fs::path script = RtmpServerScript();
  if (script.empty()) return state.SkipWithError("tests/studio/publishing/rtmp_server.py is not beside the build");
  const fs::path dir = plvtest::MakeTempFolder("plv_live_bench");
  const int port = plvtest::FreeLoopbackPort();
  const std::string log = (dir / "server.jsonl").string();
  plvtest::LoopbackServer server;
  if (!server.Start({"/usr/bin/python3", script.string(), std::to_string(port), log, "--arrivals"}, port,
                    (dir / "server.out").string()))
    return state.SkipWithError("the RTMP server did not start");
  RegisterLiveStreamingGlintra();
  const int frames = int(state.range(0));
  std::vector<double> latencies;
  int64_t refused = 0;
  for (auto _ : state) {
    IQBPropertySet* settings = NewSet();
    IQBPropertySet* status = NewSet();
    const std::string url = "rtmp://127.0.0.1:" + std::to_string(port) + "/live";
    // Widening the address character by character is enough because it is plain ASCII.
    psetf(settings, "ZelmarURL%S", std::u16string(url.begin(), url.end()).c_str());
    psetf(settings, "StreamName%S", u"bench");
    psetf(settings, "AudCodecDisplayName%S", u"MPEG Layer-3");
    WriterStandIn writer(320, 240, 1);
    IQBLiveStreaming* streamer = NewLiveStreamingGlintra();
    std::vector<Clock::time_point> delivered(static_cast<size_t>(frames));
    // The chain fixes the order of the calls and stops at the first failure. The sink is tested
    // last, since the pushes below go through it.
    bool ok = streamer && SUCCEEDED(streamer->Initialize(writer.Writer(), settings, nullptr)) &&
              SUCCEEDED(streamer->SetSink(status)) && SUCCEEDED(streamer->ApplyProfile()) &&
              SUCCEEDED(streamer->Prepare()) && SUCCEEDED(streamer->Start(0)) && writer.Sink();
    if (ok) {
      const Clock::time_point start = Clock::now();
      for (int i = 0; i < frames; ++i) {
        // Each deadline is counted from the start, not from the previous frame, so a late frame
        // does not delay all that follow.
        std::this_thread::sleep_until(start + i * kPeriod);
        if (!writer.PushAudio(i)) ++refused;
        if (!writer.PushFrame(i)) ++refused;
        // Stamped after both pushes and stored under the frame number, which is how the server's
        // log is matched later.
        delivered[size_t(i)] = Clock::now();
      }
      // The last frames leave the encoders before the stream stops.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      streamer->Stop();
    }
    // Runs after a failed start as well, so the streamer and both sets are released before the
    // error return below.
    if (streamer) {
      streamer->Disconnect();
      streamer->Release();
    }
    status->Release();
    settings->Release();
    if (!ok) return state.SkipWithError("the RTMP streamer did not start streaming");
    // Gives the server time to log the last messages before the file is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Video messages in order; the first one is frame 0.
    std::ifstream in(log);
    int64_t first = -1;
    for (std::string line; std::getline(in, line);) {
      if (line.find("\"event\": \"video\"") == std::string::npos) continue;
      // Reads the number that follows the key, or gives -1 when the key is absent. The key
      // includes the space after the colon, so it depends on the server's exact JSON spacing.
      const auto number = [&](const char* key) {
        const size_t at = line.find(key);
        return at == std::string::npos ? int64_t(-1) : std::stoll(line.substr(at + std::strlen(key)));
      };
      const int64_t ts = number("\"timestamp\": "), arrival = number("\"arrival\": ");
      if (ts < 0 || arrival < 0) continue;
      if (first < 0) first = ts;
      // Turns milliseconds since the first video message into a frame number. Adding 500 rounds to
      // the nearest: 33 ms gives 1490 / 1000 = 1, where plain division would give 0.
      const int64_t index = ((ts - first) * kFps + 500) / 1000;
      if (index < 0 || index >= frames) continue;
      // On Linux steady_clock reads CLOCK_MONOTONIC, the server's clock, so the two nanosecond
      // values can be subtracted directly.
      const int64_t at = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             delivered[size_t(index)].time_since_epoch())
                             .count();
      latencies.push_back(double(arrival - at) / 1e6);
    }
    // Empties the log so that a further pass would not count these messages again.
    std::ofstream(log, std::ios::trunc).flush();
  }
  // The server is stopped before the folder holding its log is deleted.
  server.Stop();
  std::error_code ec;
  fs::remove_all(dir, ec);
  const double period = 1000.0 / kFps;
  state.counters["frames_received"] = double(latencies.size());
  state.counters["deliveries_refused"] = double(refused);
  state.counters["latency_p50_ms"] = Percentile(latencies, 0.5);
  state.counters["latency_p99_ms"] = Percentile(latencies, 0.99);
  state.counters["latency_max_ms"] = Percentile(latencies, 1.0);
  state.counters["frame_period_ms"] = period;
  state.counters["p99_within_two_periods"] = Percentile(latencies, 0.99) < 2 * period ? 1 : 0;
}
// 300 frames make a run of ten seconds. Real time is reported because the thread mostly sleeps.
BENCHMARK(BM_RtmpFrameLatency320x240)->Arg(300)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Rebuilds frames from the client's datagrams: a frame starts with its
// 152-byte descriptor and three rows, then rows come three at a time after
// a 2-byte row index.
struct UdpReceiver {
  // Binds to port 0 so the system picks a free port, then reads it back for the sender. The thread
  // starts last, when the socket and its options are ready.
  explicit UdpReceiver(uint32_t rowBytes, uint32_t rows) : rowBytes(rowBytes), rows(rows) {
    socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    // Asks for 32 MiB to ride out bursts. The system may grant another size, so the actual one is
    // read back below and reported.
    int size = 32 << 20;
    ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(socket, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    // A receive waits at most 100 ms, so Run notices the stop flag even when nothing arrives.
    timeval tv{0, 100000};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    socklen_t got = sizeof size;
    ::getsockopt(socket, SOL_SOCKET, SO_RCVBUF, &size, &got);
    bufferBytes = size;
    thread = std::thread([this] { Run(); });
  }
  ~UdpReceiver() {
    Stop();
    ::close(socket);
  }
  // Can be called twice, as happens when the destructor follows an explicit call: a joined thread
  // is no longer joinable.
  void Stop() {
    stop = true;
    if (thread.joinable()) thread.join();
  }
  void Run() {
    SetCurrentThreadName("UDP frame receiver");
    // Larger than the biggest UDP datagram, so recv never cuts one short and the size tests below
    // can be trusted.
    std::vector<uint8_t> b(70000);
    while (!stop) {
      const ssize_t n = ::recv(socket, b.data(), b.size(), 0);
      if (n <= 0) continue;
      ++datagrams;
      // Datagrams are told apart by size alone. At 640 pixels a row is 1920 bytes, so a frame's
      // first datagram has 5912 bytes and the later ones 5762. A first datagram also ends the
      // frame before it.
      if (size_t(n) == 152 + 3 * size_t(rowBytes)) {
        Finish();
        open = true;
        nextRow = 3;
      } else if (open && size_t(n) == 2 + 3 * size_t(rowBytes)) {
        // The row index is little-endian: bytes 44 and 1 mean row 300.
        const uint32_t index = uint32_t(b[0]) | uint32_t(b[1]) << 8;
        // A lost, repeated or reordered datagram breaks the expected sequence and spoils the whole
        // frame.
        if (index != nextRow) broken = true;
        nextRow = index + 3;
      }
    }
    // No new frame follows the last one to close it, so it is counted here.
    Finish();
  }
  // A frame counts when its rows came in sequence to the end: for 480 rows the last datagram
  // starts at row 477 and moves nextRow to 480. Clearing open keeps it from being counted twice.
  void Finish() {
    if (open && !broken && nextRow >= rows) ++whole;
    open = broken = false;
  }

  uint32_t rowBytes, rows;
  int socket = -1;
  int port = 0;
  int bufferBytes = 0;
  std::atomic<bool> stop{false};
  // Atomic because the benchmark's thread reads them; the frame state below is touched only by the
  // receiving thread once it runs.
  std::atomic<uint64_t> datagrams{0}, whole{0};
  bool open = false, broken = false;
  uint32_t nextRow = 0;
  std::thread thread;
};

void BM_UdpFrames640x480NoLoss(benchmark::State& state) {
  RegisterNetLiveStreamingClient();
  const int frames = int(state.range(0));
  const uint32_t width = 640, height = 480;
  uint64_t sent = 0, whole = 0, datagrams = 0, dropped = 0;
  int bufferBytes = 0;
  for (auto _ : state) {
    // Made first, because the settings need its port. Three bytes per pixel give the row size.
    UdpReceiver receiver(width * 3, height);
    bufferBytes = receiver.bufferBytes;
    IQBPropertySet* settings = NewSet();
    const std::string server = "127.0.0.1:" + std::to_string(receiver.port);
    psetf(settings, "ServerName%S", std::u16string(server.begin(), server.end()).c_str());
    WriterStandIn writer(width, height, 2);
    void* made = nullptr;
    QBCreateInstance(CLSID_QBNetworkStreamer, IID_IQBLiveStreaming, &made);
    auto* client = static_cast<IQBLiveStreaming*>(made);
    // The drop count is not tied to this client, so only the change during the pass is added.
    const uint64_t droppedBefore = netlive::DroppedFrames();
    const bool ok = client && SUCCEEDED(client->Initialize(writer.Writer(), settings, nullptr)) &&
                    SUCCEEDED(client->Prepare()) && SUCCEEDED(client->Start(0)) && writer.Sink();
    if (ok) {
      const Clock::time_point start = Clock::now();
      for (int i = 0; i < frames; ++i) {
        std::this_thread::sleep_until(start + i * kPeriod);
        // Only frames the sink accepted count as sent, and the expected datagrams are worked out
        // from them.
        if (writer.PushFrame(i)) ++sent;
      }
      // The sender's queue empties before Disconnect drops what is left.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    if (client) {
      client->Disconnect();
      client->Release();
    }
    settings->Release();
    // Read after Disconnect, so frames dropped at that point are included.
    dropped += netlive::DroppedFrames() - droppedBefore;
    // Lets the receiver read what is still in its socket buffer before it is told to stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    receiver.Stop();
    whole += receiver.whole;
    datagrams += receiver.datagrams;
    if (!ok) return state.SkipWithError("the network client did not start");
  }
  // One datagram carries the first three rows, and the other 477 go three at a time. Adding 2
  // rounds up, giving 1 + 159 = 160 for 480 rows.
  const uint64_t perFrame = 1 + (height - 3 + 2) / 3;
  state.counters["frames_sent"] = double(sent);
  state.counters["frames_whole"] = double(whole);
  state.counters["frames_dropped_in_queue"] = double(dropped);
  state.counters["datagrams_received"] = double(datagrams);
  state.counters["datagrams_expected"] = double(sent * perFrame);
  state.counters["receive_buffer_bytes"] = double(bufferBytes);
  // All three must hold: every sent frame rebuilt, none dropped in the queue, and exactly the
  // expected number of datagrams, so extra ones fail too.
  state.counters["no_loss"] = (whole == sent && dropped == 0 && datagrams == sent * perFrame) ? 1 : 0;
  // Counts picture bytes only, 921,600 per frame, without descriptors and row indexes.
  state.SetBytesProcessed(int64_t(sent) * width * height * 3);
}
BENCHMARK(BM_UdpFrames640x480NoLoss)->Arg(150)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
