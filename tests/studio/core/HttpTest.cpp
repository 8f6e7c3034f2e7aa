/*
 * Tests the HTTP reader over loopback connections: against lighttpd, which honours byte ranges,
 * against Python's server, which ignores them, and against a scripted server that sends bad
 * answers or none. Address checks and the parsing of response heads are tested without a network.
 * The web folder fixtures write their files first, then start the server and wait for its port,
 * and stop it before the folder goes away. Tests that need an external program are skipped when it
 * is not installed.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/WideChar.h"
#include "studio/core/File.h"
#include "studio/core/HttpFile.h"
#include "studio/core/HttpResponse.h"
#include "studio/core/MyStream.h"

#include "tests/common/TempFolder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Fills the document from a fixed seed, so every run gets the same bytes and data from a wrong
// offset is very unlikely to match. The top byte of x is used because the low bits of such a
// generator repeat after few steps.
std::string Document(size_t n) {
  std::string d(n, '\0');
  uint32_t x = 12345;
  for (char& c : d) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return d;
}

std::u16string Url(int port, const std::string& path) {
  return Utf8ToUtf16("http://127.0.0.1:" + std::to_string(port) + path);
}

// Binding to port 0 makes the system choose a port, which getsockname then reports. The socket is
// closed so that a server can bind the number afterwards, or so that nobody listens there.
int FreePort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

// Tries to connect up to 100 times with 50 ms between attempts, so a server gets about five
// seconds to come up. A new socket is made for each attempt.
bool WaitForPort(int port) {
  for (int i = 0; i < 100; ++i) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    ::close(s);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// A candidate with a slash is tested as a path; others are looked up in each PATH folder. The
// first executable one wins, so "lighttpd" is searched in PATH before "/usr/sbin/lighttpd" is
// tried. An empty result means none was found.
std::string FindProgram(const std::vector<std::string>& candidates) {
  for (const std::string& c : candidates) {
    if (c.find('/') != std::string::npos) {
      if (::access(c.c_str(), X_OK) == 0) return c;
      continue;
    }
    const char* path = std::getenv("PATH");
    std::string list = path ? path : "";
    size_t start = 0;
    // start equals the size when the list is empty or ends in a colon; substr then gives an empty
    // folder, which is skipped.
    while (start <= list.size()) {
      size_t end = list.find(':', start);
      std::string dir = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
      std::string full = dir + "/" + c;
      if (!dir.empty() && ::access(full.c_str(), X_OK) == 0) return full;
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return std::string();
}

// A real web server on a loopback port, serving a folder.
class Server {
 public:
  // Ends the process even when a test stops early at a failed assertion.
  ~Server() { Stop(); }
  bool Start(const std::vector<std::string>& argv, int port) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // posix_spawn does not search PATH, so the first argument must be a full path, as FindProgram
    // returns.
    if (::posix_spawn(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
    return WaitForPort(port);
  }
  // May be called twice, as TearDown and the destructor both do. The check on pid_ matters because
  // kill with 0 would signal the test's own process group. Waiting collects the ended child.
  void Stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = 0;
    }
  }

 private:
  pid_t pid_ = 0;
};

class WebFolder : public plvtest::TempFolderTest {
 protected:
  void SetUp() override {
    // The base creates dir_, so it has to run before the folders below it are made.
    TempFolderTest::SetUp();
    fs::create_directories(dir_ / "www/a");
    document_ = Document(100000);
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // server can read it.
    std::ofstream(dir_ / "www/doc.bin", std::ios::binary) << document_;
    std::ofstream(dir_ / "www/a/index.html", std::ios::binary) << "first line\r\n\r\nsecond\n";
    std::ofstream(dir_ / "www/My Show.txt", std::ios::binary) << "spaced";
    port_ = FreePort();
  }
  void TearDown() override {
    // The server stops first, while the folder it serves still exists.
    server_.Stop();
    TempFolderTest::TearDown();
  }

  std::string Slice(size_t at, size_t n) const { return document_.substr(at, n); }
  // Makes a single Read call and cuts the string to what arrived, so comparing it with a Slice
  // also checks that one call delivers the full count. A failed read gives an empty string.
  std::string ReadN(File& f, int32_t n) const {
    std::string out(static_cast<size_t>(n), '\0');
    const int32_t got = f.Read(out.data(), n);
    out.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return out;
  }

  std::string document_;
  int port_ = 0;
  Server server_;
};

class Lighttpd : public WebFolder {
 protected:
  void SetUp() override {
    WebFolder::SetUp();
    const std::string binary = FindProgram({"lighttpd", "/usr/sbin/lighttpd"});
    // Skipping in SetUp keeps the test body from running without a server.
    if (binary.empty()) GTEST_SKIP() << "lighttpd is not installed";
    // The redirects cover an endless loop, a target on the same server and an https address.
    std::ofstream(dir_ / "lighttpd.conf") << "server.document-root = \"" << (dir_ / "www").string() << "\"\n"
                                          << "server.port = " << port_ << "\n"
                                          << "server.bind = \"127.0.0.1\"\n"
                                          << "server.errorlog = \"" << (dir_ / "error.log").string() << "\"\n"
                                          << "server.modules += ( \"mod_redirect\" )\n"
                                          << "url.redirect = ( \"^/loop$\" => \"/loop\", \"^/moved$\" => \"/doc.bin\","
                                          << " \"^/away$\" => \"https://127.0.0.1/x\" )\n"
                                          << "url.redirect-code = 301\n"
                                          << "index-file.names = ( \"index.html\" )\n";
    // -D keeps lighttpd in the foreground, so the spawned process is the server itself and can be
    // stopped by its id.
    ASSERT_TRUE(server_.Start({binary, "-D", "-f", (dir_ / "lighttpd.conf").string()}, port_));
  }
};

TEST_F(Lighttpd, ReadsSeeksAndRequestsRangesAgain) {
  HttpFile f(Url(port_, "/doc.bin").c_str(), FILE_MODE_READONLY);
  ASSERT_EQ(f.Status(), 0);
  // The first request already asks for the range from 0, so even a whole document is answered as
  // partial content.
  EXPECT_EQ(f.GetStatusCode(), 206);
  EXPECT_EQ(f.GetSize(), 100000);
  EXPECT_EQ(ReadN(f, 3000), Slice(0, 3000));
  EXPECT_EQ(f.Seek(5000, 0), 5000);  // inside the buffer or a new request: the bytes are the same
  EXPECT_EQ(ReadN(f, 100), Slice(5000, 100));
  EXPECT_EQ(f.Seek(60000, 0), 60000);
  EXPECT_EQ(ReadN(f, 1000), Slice(60000, 1000));
  EXPECT_EQ(f.Seek(-3000, 1), 58000);  // backwards into what the new request brought
  EXPECT_EQ(ReadN(f, 10), Slice(58000, 10));
  EXPECT_EQ(f.Seek(0, 2), 100000);
  // An offset from the end is subtracted: 100000 - 10 gives 99990. The read that follows gets the
  // last 10 bytes, and the next one 0.
  EXPECT_EQ(f.Seek(10, 2), 99990);
  char buf[100];
  EXPECT_EQ(f.Read(buf, 100), 10);
  EXPECT_EQ(f.Read(buf, 100), 0);
  // After the end was reached the file must still be readable from the start in full.
  EXPECT_EQ(f.Seek(0, 0), 0);
  std::string all;
  for (int32_t n; (n = f.Read(buf, sizeof(buf))) > 0;) all.append(buf, static_cast<size_t>(n));
  EXPECT_EQ(all, document_);
  EXPECT_EQ(f.Write("x", 1), -1);
  EXPECT_EQ(f.SetSize(1), -1);
}

TEST_F(Lighttpd, FollowsRedirectsUpToTheCapAndFailsOtherAnswers) {
  std::unique_ptr<File> moved(File::Open(Url(port_, "/moved").c_str(), FILE_MODE_READONLY));
  ASSERT_EQ(moved->Status(), 0);
  EXPECT_EQ(moved->GetSize(), 100000);  // from the second answer
  auto* http = dynamic_cast<HttpFile*>(moved.get());
  ASSERT_NE(http, nullptr);
  // The path is now the one the redirect named, so later range requests go to the final address.
  EXPECT_EQ(Utf16ToUtf8(http->GetPath()), "/doc.bin");

  HttpFile folder(Url(port_, "/a").c_str(), FILE_MODE_READONLY);  // 301 to "/a/"
  ASSERT_EQ(folder.Status(), 0);
  char line[64];
  // Here ReadLine returns the line's length, not 0 as for a disk file. The empty line after the
  // first is passed over, and at the end the result is 0 with an empty string.
  EXPECT_EQ(folder.ReadLine(line, sizeof(line)), 10);
  EXPECT_STREQ(line, "first line");
  EXPECT_EQ(folder.ReadLine(line, sizeof(line)), 6);
  EXPECT_STREQ(line, "second");
  EXPECT_EQ(folder.ReadLine(line, sizeof(line)), 0);
  EXPECT_STREQ(line, "");

  HttpFile loop(Url(port_, "/loop").c_str(), FILE_MODE_READONLY);
  EXPECT_EQ(loop.Status(), -1);
  // After giving up on the loop, the code of the last redirect can still be read.
  EXPECT_EQ(loop.GetStatusCode(), 301);
  HttpFile away(Url(port_, "/away").c_str(), FILE_MODE_READONLY);  // no TLS client here
  EXPECT_EQ(away.Status(), -1);
  HttpFile missing(Url(port_, "/nothing.bin").c_str(), FILE_MODE_READONLY);
  EXPECT_EQ(missing.Status(), -1);
  EXPECT_EQ(missing.GetStatusCode(), 404);
  // No stream is made over a file that failed to open.
  EXPECT_EQ(MyStream::Create(new HttpFile(Url(port_, "/nothing.bin").c_str(), FILE_MODE_READONLY)), nullptr);

  // The space has to be escaped in the request, as it would otherwise end the path there.
  HttpFile spaced(Url(port_, "/My Show.txt").c_str(), FILE_MODE_READONLY);
  ASSERT_EQ(spaced.Status(), 0);
  EXPECT_EQ(ReadN(spaced, 100), "spaced");
}

TEST_F(Lighttpd, StreamsOverTheWeb) {
  IStream* stream = nullptr;
  ASSERT_EQ(OpenStreamOnFile(Url(port_, "/doc.bin").c_str(), 0, &stream), S_OK);
  LARGE_INTEGER move;
  move.QuadPart = 99960;
  ULARGE_INTEGER pos;
  ASSERT_EQ(stream->Seek(move, 0, &pos), S_OK);
  char buf[100];
  ULONG n = 0;
  // Just 40 bytes remain after 99960, and a short read is reported as S_FALSE together with the
  // count.
  EXPECT_EQ(stream->Read(buf, 100, &n), S_FALSE);
  EXPECT_EQ(n, 40u);
  EXPECT_EQ(std::string(buf, n), Slice(99960, 40));
  stream->Release();
}

class PythonServer : public WebFolder {
 protected:
  void SetUp() override {
    WebFolder::SetUp();
    const std::string binary = FindProgram({"python3", "/usr/bin/python3"});
    if (binary.empty()) GTEST_SKIP() << "python3 is not installed";
    ASSERT_TRUE(server_.Start({binary, "-m", "http.server", std::to_string(port_), "--bind", "127.0.0.1",
                               "--directory", (dir_ / "www").string()},
                              port_));
  }
};

TEST_F(PythonServer, ServesWholeDocumentsWhenRangesAreIgnored) {
  // The jump to 70000 and the step back to 74900 must give the right bytes even though every
  // answer starts at byte 0.
  HttpFile f(Url(port_, "/doc.bin").c_str(), FILE_MODE_READONLY);
  ASSERT_EQ(f.Status(), 0);
  EXPECT_EQ(f.GetStatusCode(), 200);  // an HTTP/1.0 answer
  EXPECT_EQ(f.GetSize(), 100000);
  EXPECT_EQ(ReadN(f, 10), Slice(0, 10));
  // The new request brings the document from its start; the file skips to the target.
  EXPECT_EQ(f.Seek(70000, 0), 70000);
  EXPECT_EQ(ReadN(f, 5000), Slice(70000, 5000));
  EXPECT_EQ(f.Seek(-100, 1), 74900);
  EXPECT_EQ(ReadN(f, 100), Slice(74900, 100));
  HttpFile missing(Url(port_, "/none").c_str(), FILE_MODE_READONLY);
  EXPECT_EQ(missing.Status(), -1);
}

// A server that answers each connection with a scripted response (or none)
// and keeps what it was asked.
class ScriptedServer {
 public:
  // The socket is listening before the constructor returns, so a client can connect at once and
  // wait in the queue until the thread accepts it.
  explicit ScriptedServer(std::vector<std::string> answers) : answers_(std::move(answers)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::listen(listener_, 8);
    socklen_t len = sizeof(a);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  // Setting the flag ends a silent wait, and the shutdown wakes a blocked accept. The listener is
  // closed after the join, so the thread does not use a closed descriptor.
  ~ScriptedServer() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  int Port() const { return port_; }
  // Returns a copy made under the lock, because the server thread may be adding a request.
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  // Uses one answer for each connection, in order, so a test has to open its files in the order of
  // the answers.
  void Serve() {
    for (const std::string& answer : answers_) {
      int c = ::accept(listener_, nullptr, nullptr);
      if (c < 0) return;
      std::string request;
      char buf[2048];
      // A request may arrive in pieces; the blank line marks its end.
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof(buf), 0);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Stored before the answer goes out, so a client that has its answer will find its request
        // in the list.
        requests_.push_back(request);
      }
      // Holds the connection open without a byte until the server is destroyed, so the client has
      // to give up by itself.
      if (answer == "<silent>") {
        while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      } else {
        ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
      }
      ::close(c);
    }
  }

  std::vector<std::string> answers_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
  // Atomic because the destructor sets it while the server thread reads it.
  std::atomic<bool> stop_{false};
};

TEST(HttpScripted, SendsTheRequestAndFailsOnBadAnswers) {
  const std::string body = "0123456789";
  ScriptedServer server({
      "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/10\r\nContent-Length: 10\r\n\r\n" + body,
      "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 5\r\n\r\nerror",
      "HTTP/1.1 200 OK\r\nX-Long: " + std::string(20000, 'a') + "\r\n\r\n",
      "garbage\r\n\r\n",
      "<silent>",
  });
  HttpFile ok(Url(server.Port(), "/a/b.jpg").c_str(), FILE_MODE_READONLY);
  ASSERT_EQ(ok.Status(), 0);
  char buf[16];
  // Sixteen bytes are asked for, but the body ends after 10.
  EXPECT_EQ(ok.Read(buf, 16), 10);
  EXPECT_EQ(std::string(buf, 10), body);
  ASSERT_FALSE(server.Requests().empty());
  // The whole request is compared, so a change in header order, spelling or spacing fails here.
  // The port appears in the host line.
  EXPECT_EQ(server.Requests()[0], "GET /a/b.jpg HTTP/1.1\r\nhost:127.0.0.1:" + std::to_string(server.Port()) +
                                      "\r\nRange: bytes=0-\r\nAccept:*/*\r\nUser-Agent:QBTest\r\n\r\n");
  HttpFile error(Url(server.Port(), "/x").c_str(), FILE_MODE_READONLY);
  EXPECT_EQ(error.Status(), -1);
  EXPECT_EQ(error.GetStatusCode(), 500);
  HttpFile longLine(Url(server.Port(), "/x").c_str(), FILE_MODE_READONLY);
  EXPECT_EQ(longLine.Status(), -1);
  HttpFile notHttp(Url(server.Port(), "/x").c_str(), FILE_MODE_READONLY);
  EXPECT_EQ(notHttp.Status(), -1);
  // This connection goes to another port and therefore uses up none of the scripted answers.
  HttpFile refused(Url(FreePort(), "/x").c_str(), FILE_MODE_READONLY);  // nobody listens there
  EXPECT_EQ(refused.Status(), -1);
  const auto start = std::chrono::steady_clock::now();
  HttpFile silent(Url(server.Port(), "/x").c_str(), FILE_MODE_READONLY, 2000, 300);
  EXPECT_EQ(silent.Status(), -1);
  // The bound is loose on purpose: it proves that the wait ends without depending on exact timing.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(HttpScripted, RefusesUnsafeOrMalformedAddresses) {
  // The list covers spaces and control characters in the host, line breaks that would add a header
  // line, ports that are 0, above 65535 or followed by a letter, other schemes, a user name, and a
  // missing host.
  const char16_t* bad[] = {
      u"http://ho st/x",          u"http://host/a\r\nHost: evil", u"http://host/a\nb", u"http://host:99999/",
      u"http://host:0/",          u"http://host:80x/",            u"https://host/",    u"ftp://host/x",
      u"http://user:pw@host/",    u"http:///x",                   u"http://",          u"http://h\x7f/",
  };
  for (const char16_t* url : bad) {
    HttpClient client(url);
    EXPECT_FALSE(client.HasValidUrl()) << Utf16ToUtf8(url);
    // Connect refuses an address that did not pass the check, so callers that skip HasValidUrl
    // still get a failure.
    EXPECT_EQ(client.Connect(), -1);
  }
  std::u16string longHost = u"http://" + std::u16string(128, u'h') + u"/";
  EXPECT_FALSE(HttpClient(longHost.c_str()).HasValidUrl());
  // With its leading slash this path has 1024 characters, which is too long; so is the host of 128
  // above.
  std::u16string longPath = u"http://h/" + std::u16string(1023, u'p');
  EXPECT_FALSE(HttpClient(longPath.c_str()).HasValidUrl());

  // The scheme is accepted in capitals, the fragment is not sent, the space becomes %20, and the
  // accented letter is escaped as its two UTF-8 bytes.
  HttpClient client(u"HTTP://Example.org:8080/a b/\u00e9#frag");
  ASSERT_TRUE(client.HasValidUrl());
  EXPECT_EQ(client.GetPort(), 8080);
  EXPECT_EQ(Utf16ToUtf8(client.GetHost()), "Example.org");
  // 5 << 30 is 5368709120, so the offset must not be cut to 32 bits.
  EXPECT_EQ(client.FormatRequest(int64_t{5} << 30),
            "GET /a%20b/%C3%A9 HTTP/1.1\r\nhost:Example.org:8080\r\nRange: bytes=5368709120-\r\n"
            "Accept:*/*\r\nUser-Agent:QBTest\r\n\r\n");
  // Without a scheme the text is taken as a host, with port 80 and the path "/".
  HttpClient plain(u"example.org");
  ASSERT_TRUE(plain.HasValidUrl());
  EXPECT_EQ(plain.GetPort(), 80);
  EXPECT_EQ(Utf16ToUtf8(plain.GetPath()), "/");
  // A location relative to the server keeps host and port.
  EXPECT_TRUE(client.SetUrl(u"/next"));
  EXPECT_EQ(Utf16ToUtf8(client.GetHost()), "Example.org");
  EXPECT_EQ(client.GetPort(), 8080);
}

TEST(HttpResponseHead, ParsesStatusAndSizes) {
  // For a partial answer, start and total come from Content-Range: "5-9/10" gives 5 and 10.
  // Otherwise the total is Content-Length, and an unknown total is 0. A head cut off in the middle
  // needs more data, while a negative or overflowing length, a range that ends before it starts or
  // beyond the total, and an overlong line are malformed.
  struct Case {
    std::string text;
    HttpHeadResult result;
    int32_t status;
    int64_t start;
    int64_t total;
  } cases[] = {
      {"HTTP/1.1 206 Partial\r\nContent-Length: 40000\r\nContent-Range: bytes 60000-99999/100000\r\n\r\n",
       HttpHeadResult::Complete, 206, 60000, 100000},
      {"HTTP/1.1 206 Partial\r\ncontent-range: bytes 5-9/10\r\ncontent-length: 5\r\n\r\nbody", HttpHeadResult::Complete,
       206, 5, 10},
      {"HTTP/1.0 200 OK\nContent-Length:12\n\n", HttpHeadResult::Complete, 200, 0, 12},
      {"ICY 200 OK\r\n\r\n", HttpHeadResult::Complete, 200, 0, 0},
      {"HTTP/1.1 206 x\r\nContent-Range: bytes 0-9/*\r\n\r\n", HttpHeadResult::Complete, 206, 0, 0},
      {"HTTP/1.1 200 OK\r\nContent-Length: 9999999999999\r\n\r\n", HttpHeadResult::Complete, 200, 0, 9999999999999},
      {"HTTP/1.1 200 OK\r\nContent-Len", HttpHeadResult::NeedMore, 0, 0, 0},
      {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", HttpHeadResult::Malformed, 0, 0, 0},
      {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n", HttpHeadResult::Malformed, 0, 0, 0},
      {"HTTP/1.1 206 x\r\nContent-Range: bytes 9-5/10\r\n\r\n", HttpHeadResult::Malformed, 0, 0, 0},
      {"HTTP/1.1 206 x\r\nContent-Range: bytes 0-10/10\r\n\r\n", HttpHeadResult::Malformed, 0, 0, 0},
      {"HTTP/2 200\r\n\r\n", HttpHeadResult::Malformed, 0, 0, 0},
      {"HTTP/1.1 abc\r\n\r\n", HttpHeadResult::Malformed, 0, 0, 0},
      {"HTTP/1.1 200 OK\r\nX: " + std::string(5000, 'x'), HttpHeadResult::Malformed, 0, 0, 0},
  };
  for (const Case& c : cases) {
    HttpResponseHead head;
    EXPECT_EQ(ParseHttpResponseHead(c.text.data(), c.text.size(), &head), c.result) << c.text.substr(0, 60);
    // The fields are compared for complete heads alone; the zeros in the other rows just fill the
    // table.
    if (c.result != HttpHeadResult::Complete) continue;
    EXPECT_EQ(head.status, c.status);
    EXPECT_EQ(head.bufferStart, c.start);
    EXPECT_EQ(head.totalSize, c.total);
  }
  const std::string redirect = "HTTP/1.1 301 Moved\r\nLocation:  http://h/x \r\n\r\n";
  HttpResponseHead head;
  ASSERT_EQ(ParseHttpResponseHead(redirect.data(), redirect.size(), &head), HttpHeadResult::Complete);
  // Spaces on both sides of the header's value are removed.
  EXPECT_EQ(head.location, "http://h/x");
  // The length includes the closing blank line, so it is also the offset where a body would begin.
  EXPECT_EQ(head.headLength, redirect.size());
}

}  // namespace
