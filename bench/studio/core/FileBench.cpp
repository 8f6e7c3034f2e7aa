// Reading a disk file in blocks through DiskFile (and a stream over it)
// against the C library's buffered reads; line reading against fgets.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/win32/WideChar.h"
#include "studio/core/DiskFile.h"
#include "studio/core/MyStream.h"

namespace {

// Reads one shared temporary file to its end in several ways, in blocks, through a stream and line
// by line, and reports the bytes per second. The file is written on first use and its path is kept
// for the rest of the process, so the contenders read the same bytes. Each timed pass opens and
// closes the file itself, and hands its count to DoNotOptimize so that the reads cannot be
// dropped.
constexpr size_t kFileSize = 8 << 20;

// The static's initialiser runs once, so later calls cost only a reference. The process id in the
// name keeps two benchmark processes running at the same time from overwriting each other's file.
const std::string& SampleFile() {
  static const std::string path = [] {
    std::string p = "/tmp/plv_file_bench_" + std::to_string(::getpid()) + ".bin";
    std::FILE* f = std::fopen(p.c_str(), "wb");
    std::string line = "a line of text that ends with CR LF, about sixty bytes long\r\n";
    // Only whole lines are written, so the file ends just past kFileSize: 137,519 lines of 61
    // bytes make 8,388,659 bytes, 51 more than 8 MiB.
    for (size_t n = 0; n < kFileSize; n += line.size()) std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
    return p;
  }();
  return path;
}

void BM_BlockRead_Ours(benchmark::State& state) {
  // Asking for the path before the loop keeps the writing of the file out of the timing.
  const std::u16string name = Utf8ToUtf16(SampleFile());
  std::vector<char> buffer(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    DiskFile f(name.c_str(), FILE_MODE_READONLY);
    int64_t total = 0;
    // Zero or a negative result ends the pass, and neither is added to the total.
    for (int32_t n; (n = f.Read(buffer.data(), static_cast<int32_t>(buffer.size()))) > 0;) total += n;
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileSize));
}
BENCHMARK(BM_BlockRead_Ours)->Arg(4096)->Arg(65536)->Name("BlockRead/ours");

void BM_BlockRead_Peer(benchmark::State& state) {
  std::vector<char> buffer(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    std::FILE* f = std::fopen(SampleFile().c_str(), "rb");
    int64_t total = 0;
    for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0;) total += static_cast<int64_t>(n);
    std::fclose(f);
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileSize));
}
BENCHMARK(BM_BlockRead_Peer)->Arg(4096)->Arg(65536)->Name("BlockRead/peer");

void BM_StreamRead(benchmark::State& state) {
  const std::u16string name = Utf8ToUtf16(SampleFile());
  std::vector<char> buffer(4096);
  for (auto _ : state) {
    IStream* s = nullptr;
    OpenStreamOnFile(name.c_str(), 0, &s);
    int64_t total = 0;
    // Receives the size of each read; a read that returns anything but S_OK ends the loop with its
    // bytes left out of the total.
    ULONG n = 0;
    while (s->Read(buffer.data(), 4096, &n) == S_OK) total += n;
    s->Release();
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileSize));
}
BENCHMARK(BM_StreamRead)->Name("StreamRead4K/ours");

void BM_ReadLine_Ours(benchmark::State& state) {
  const std::u16string name = Utf8ToUtf16(SampleFile());
  char line[256];
  for (auto _ : state) {
    DiskFile f(name.c_str(), FILE_MODE_READONLY);
    int64_t lines = 0;
    while (f.ReadLine(line, sizeof(line)) == 0) ++lines;
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileSize));
}
BENCHMARK(BM_ReadLine_Ours)->Name("ReadLine/ours");

void BM_ReadLine_Peer(benchmark::State& state) {
  // Room for a whole 61-byte line with its terminator, so one fgets call takes exactly one line.
  char line[256];
  for (auto _ : state) {
    std::FILE* f = std::fopen(SampleFile().c_str(), "rb");
    int64_t lines = 0;
    while (std::fgets(line, sizeof(line), f)) ++lines;
    std::fclose(f);
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileSize));
}
BENCHMARK(BM_ReadLine_Peer)->Name("ReadLine/peer");

}  // namespace
