// The FTP upload (FtpSession::Store fed in 4000-byte blocks, as the
// publisher's upload does) of a 200 MB file to a loopback pyftpdlib, against
// curl -T of the same file in the same run; and the SOAP round trip to a
// Python stub. JSON on stdout (google benchmark), MB/s as counters.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/net/FtpClient.h"
#include "platform/net/SoapClient.h"
#include "tests/common/LoopbackServer.h"
#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// Times the same upload through FtpSession in this process and through a curl child process, then
// a small SOAP call, all against servers on the loopback address. The first benchmark to run
// builds a shared fixture, which writes the test file and starts an FTP server and an HTTP stub;
// the benchmarks take their paths and ports from it. That happens before a timing loop starts, so
// set-up stays out of the results, while connecting and logging in count.
constexpr size_t kFileBytes = 200u << 20;

struct Fixture {
  Fixture() {
    dir = plvtest::MakeTempFolder("plv_ftp_bench");
    // The FTP root has to exist before the server starts: pyftpdlib refuses a user whose home
    // folder is missing.
    fs::create_directories(dir / "root");
    std::ofstream out(dir / "show.flv", std::ios::binary);
    std::string block(1 << 20, '\0');
    // The product is taken before the shift and the cast keeps its low eight bits, so i = 1 gives
    // 324027, stored as 187. This fills the block with varied bytes instead of zeros.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 2654435761u >> 13);
    for (size_t i = 0; i < kFileBytes / block.size(); ++i) out.write(block.data(), block.size());
    out.close();
    ftpPort = plvtest::FreeLoopbackPort();
    // Without -w the user may only read, and both uploads would be refused.
    ftp.Start({"/usr/bin/python3", "-m", "pyftpdlib", "-i", "127.0.0.1", "-p", std::to_string(ftpPort), "-w", "-d",
               (dir / "root").string(), "-u", "u", "-P", "pw"},
              ftpPort, (dir / "ftp.log").string());
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before Python is started on it. The stub answers in HTTP/1.0 and closes the connection
    // after a reply, so a SOAP call pays for a new connection.
    std::ofstream(dir / "stub.py")
        << "import http.server, sys\n"
           "B=b'<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
           "<GetFTPServerResponse xmlns=\"urn:b/\"><GetFTPServerResult>ftp.example.test</GetFTPServerResult>"
           "</GetFTPServerResponse></s:Body></s:Envelope>'\n"
           "class H(http.server.BaseHTTPRequestHandler):\n"
           "    protocol_version='HTTP/1.0'\n"
           "    def log_message(self,*a): pass\n"
           "    def do_POST(self):\n"
           "        self.rfile.read(int(self.headers['Content-Length']))\n"
           "        self.send_response(200); self.send_header('Content-Type','text/xml; charset=utf-8')\n"
           "        self.send_header('Content-Length',str(len(B))); self.end_headers(); self.wfile.write(B)\n"
           "http.server.HTTPServer(('127.0.0.1',int(sys.argv[1])),H).serve_forever()\n";
    soapPort = plvtest::FreeLoopbackPort();
    soap.Start({"/usr/bin/python3", (dir / "stub.py").string(), std::to_string(soapPort)}, soapPort,
               (dir / "soap.log").string());
  }
  // The servers stop before the folder goes, because they work and log inside it. The error_code
  // overload keeps a failed removal from throwing out of a destructor.
  ~Fixture() {
    ftp.Stop();
    soap.Stop();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path dir;
  int ftpPort = 0, soapPort = 0;
  plvtest::LoopbackServer ftp, soap;
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void BM_FtpStore4000(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    FtpSession session;
    if (session.Connect("127.0.0.1:" + std::to_string(f.ftpPort), "u", "pw")) {
      state.SkipWithError("no FTP server");
      return;
    }
    FILE* in = std::fopen((f.dir / "show.flv").c_str(), "rb");
    const uint32_t error = session.Store("/ours.flv", [in](char* buffer, size_t room) -> int64_t {
      size_t filled = 0;
      while (filled < room) {
        // A room of 10000 is filled by reads of 4000, 4000 and 2000 bytes, never past the end of
        // the buffer.
        const size_t want = room - filled < 4000 ? room - filled : 4000;
        const size_t got = std::fread(buffer + filled, 1, want, in);
        filled += got;
        // A short read ends the filling, but the bytes already read are still returned; at the end
        // of the file the next call returns 0.
        if (got < want) break;
      }
      return static_cast<int64_t>(filled);
    });
    std::fclose(in);
    if (error) state.SkipWithError("store failed");
  }
  // One iteration counts as 209.7 MB, in units of 1e6 bytes; kIsRate divides the total by the
  // elapsed time.
  state.counters["MBps"] = benchmark::Counter(static_cast<double>(kFileBytes) / 1e6 * state.iterations(),
                                              benchmark::Counter::kIsRate);
}

void BM_CurlUpload(benchmark::State& state) {
  Fixture& f = Shared();
  const std::string url = "ftp://127.0.0.1:" + std::to_string(f.ftpPort) + "/theirs.flv";
  for (auto _ : state) {
    // The time includes starting the curl process. It stores under another name than the client
    // above, so the two results do not overwrite each other.
    if (plvtest::RunProgram({"curl", "-s", "-u", "u:pw", "-T", (f.dir / "show.flv").string(), url}) != 0)
      state.SkipWithError("curl failed");
  }
  state.counters["MBps"] = benchmark::Counter(static_cast<double>(kFileBytes) / 1e6 * state.iterations(),
                                              benchmark::Counter::kIsRate);
}

void BM_SoapRoundTrip(benchmark::State& state) {
  Fixture& f = Shared();
  const std::string url = "http://127.0.0.1:" + std::to_string(f.soapPort) + "/3.0/StreamContentService.asmx";
  for (auto _ : state) {
    SoapResult result;
    if (SoapCall(url, "urn:b/", "GetFTPServer", {{"AccessGuid", "k"}, {"UserName", "u"}, {"Password", "p"}},
                 &result) != 0)
      state.SkipWithError("soap failed");
  }
}

}  // namespace

// Wall time is needed because the servers and curl work in other processes, whose CPU time is not
// counted here.
BENCHMARK(BM_FtpStore4000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlUpload)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SoapRoundTrip)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();
