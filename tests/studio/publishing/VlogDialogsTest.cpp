// The video-hosting account dialog from the shell (plvtool ui shot
// vlog-account) against a Python SOAP stub on loopback: a good account is
// checked and stored (Host, the quotas, the protected password), a bad one
// shows the error text in red and the dialog stays for another try.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/common/LoopbackServer.h"
#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"

namespace fs = std::filesystem;

namespace {

const std::string kTool = std::string(PLV_BINARY_DIR) + "/bin/plvtool";
// The same value goes to the stub as argv[2] and to the dialog as VlogNamespace, and the two must
// agree. The stub finds the operation by cutting len(NS) + 1 characters, the opening quote and the
// 27 of this address, off the front of SOAPAction and the closing quote off its end, which leaves
// GetFTPServer, for example.
const std::string kNs = "http://api.example.test/ns/";
// Reaches the stub as argv[3] and the dialog as Publishing.VlogPartnerKey. If the two differ, the
// stub answers with the login fault even for the right password.
const std::string kKey = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";

// Arguments: port, namespace, key. Key and password are checked before the operation is looked at,
// so with a wrong password any call gets the same 500 fault. FileExists is true for names that
// start with "there.", so the client has to send /movies/there.flv without its folder. The doubled
// %%s in r comes out of the first formatting as %s and takes the result in the second. escape()
// keeps the template tag's markup as text inside the result element.
const char kStub[] = R"PY(
import http.server, sys, xml.etree.ElementTree as ET
from xml.sax.saxutils import escape
NS = sys.argv[2]
ENV = 'http://schemas.xmlsoap.org/soap/envelope/'
class H(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a): pass
    def answer(self, code, inner):
        body = ('<?xml version="1.0" encoding="utf-8"?><soap:Envelope xmlns:soap="%s"><soap:Body>%s'
                '</soap:Body></soap:Envelope>' % (ENV, inner)).encode()
        self.send_response(code)
        self.send_header('Content-Type', 'text/xml; charset=utf-8')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_POST(self):
        data = self.rfile.read(int(self.headers['Content-Length']))
        op = self.headers.get('SOAPAction', '')[len(NS) + 1:-1]
        call = ET.fromstring(data).find('{%s}Body' % ENV)[0]
        v = {c.tag.replace('{%s}' % NS, ''): (c.text or '') for c in call}
        if v.get('AccessGuid') != sys.argv[3] or v.get('Password') != 'right-pass':
            return self.answer(500, '<soap:Fault><faultcode>soap:Client</faultcode><faultstring>login</faultstring></soap:Fault>')
        r = '<%sResponse xmlns="%s"><%sResult>%%s</%sResult></%sResponse>' % (op, NS, op, op, op)
        if op == 'GetFTPServer': return self.answer(200, r % 'ftp.example.test')
        if op == 'GetUserQuota': return self.answer(200, r % '<QuotaMax>6000000000</QuotaMax><QuotaCurrent>1234</QuotaCurrent>')
        if op == 'FileExists': return self.answer(200, r % ('true' if v['filePath'].startswith('there.') else 'false'))
        if op == 'getGlintraDirectLink': return self.answer(200, r % 'http://media.example.test/x')
        if op == 'getGlintraTemplateTag':
            return self.answer(200, r % escape('<object><embed src="x" width="[WIDTH]"\n height="[HEIGHT]"\tflashvars="autoPlay=true"></embed></object>'))
        return self.answer(500, '<soap:Fault><faultcode>soap:Client</faultcode><faultstring>op</faultstring></soap:Fault>')
http.server.HTTPServer(('127.0.0.1', int(sys.argv[1])), H).serve_forever()
)PY";

// gtest builds a new fixture for each test, so a test has its own port and stub. Account runs the
// tool over pub.xml in the test's folder and Dumped reads the same file back, so Dumped belongs
// after the run whose effect it checks.
class VlogDialogsTest : public plvtest::TempFolderTest {
 protected:
  // A skip or a failed assertion in here keeps gtest from running the test body, so the bodies can
  // count on a built tool and a started stub.
  void SetUp() override {
    TempFolderTest::SetUp();
    if (!fs::exists(kTool)) GTEST_SKIP() << "plvtool is not built";
    // Child processes inherit these, which points the tool at the test's folder instead of the
    // user's own settings. They stay set in the test process; the next SetUp replaces them because
    // the last argument is 1.
    setenv("HOME", (dir_ / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    fs::create_directories(dir_ / "home");
    // The unnamed stream is closed at the end of this statement, so the script is complete on disk
    // before Python is started on it.
    std::ofstream(dir_ / "stub.py") << kStub;
    // Chosen before the stub starts because the number is needed twice: in the stub's arguments
    // and in the address given to the tool.
    port_ = plvtest::FreeLoopbackPort();
    ASSERT_TRUE(server_.Start({"/usr/bin/python3", (dir_ / "stub.py").string(), std::to_string(port_), kNs, kKey},
                              port_, (dir_ / "stub.log").string()));
  }
  std::string P(const std::string& name) const { return (dir_ / name).string(); }
  // The dialog over settings naming the stub, with the steps.
  std::vector<std::string> Account(const std::vector<std::string>& steps) const {
    const std::string api = "http://127.0.0.1:" + std::to_string(port_);
    // --set takes name and value as two arguments, a set: step holds both in one around "=".
    // VlogApiURL and OnlineCheckURL name the same stub, so a call to either address gets there.
    std::vector<std::string> args = {kTool, "ui", "shot", "vlog-account", P("v.png"), "--settings", P("pub.xml"),
                                     "--set", "VlogApiURL%S", api, "--set", "VlogNamespace%S", kNs,
                                     "--set", "OnlineCheckURL%S", api, "set:Publishing.VlogPartnerKey%P=" + kKey,
                                     "set:Vlogger.Login%S=ann"};
    args.insert(args.end(), steps.begin(), steps.end());
    std::vector<std::string> lines;
    plvtest::RunProgramLines(args, P("tool.txt"), &lines);
    return lines;
  }
  // Compares whole lines, so "result 1" is not met by "result 10" and a control line has to match
  // in every field.
  static bool Has(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& l : lines)
      if (l == line) return true;
    return false;
  }
  // Serves the failure messages and the searches for a part of a line. The line feed after each
  // line keeps a match from running over into the next one.
  static std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
  }
  // Returns what follows "KEY[0] " in the dump, or "" if the key is not there. For QUOTA_MAX, an
  // indented "QUOTA_MAX[0] INT64 6000000000" gives "INT64 6000000000".
  std::string Dumped(const std::string& key) const {
    std::vector<std::string> lines;
    plvtest::RunProgramLines({kTool, "props", "dump", P("pub.xml")}, P("dump.txt"), &lines);
    for (const std::string& line : lines) {
      const size_t at = line.find(key + "[0] ");
      // The match must be the first thing after the indentation, or HOST would also be found at
      // the end of a longer key. The 4 skips "[0] ".
      if (at != std::string::npos && line.find_first_not_of(' ') == at) return line.substr(at + key.size() + 4);
    }
    return "";
  }
  int port_ = 0;
  plvtest::LoopbackServer server_;
};

TEST_F(VlogDialogsTest, BadAccountShowsTheErrorAndStaysGoodOneIsStored) {
  // The control line up to its text, with visible 1. The same control is expected with visible 0
  // before the first "ok".
  const std::string error = "control 13871 class Static visible 1 enabled 1 checked - pos - range - count - sel - text ";
  // One run holds both tries: 13871 is printed before the wrong password is confirmed and again
  // after it. The second password can be typed because the dialog is still open.
  auto lines = Account({"control:13871", "control:13868", "type:13870=wrong", "ok", "control:13871",
                        "type:13870=right-pass", "ok"});
  // The stored login shows; the error text is hidden until a check fails.
  EXPECT_TRUE(Has(lines, "control 13868 class Edit visible 1 enabled 1 checked - pos - range - count - sel - text "
                         "\"ann\""))
      << Joined(lines);
  EXPECT_TRUE(Has(lines, "control 13871 class Static visible 0 enabled 1 checked - pos - range - count - sel - text \"\""))
      << Joined(lines);
  EXPECT_TRUE(Has(lines, error + "\"The login or the password is not right.\"")) << Joined(lines);
  EXPECT_TRUE(Has(lines, "call EnsureAccount 0x00000000")) << Joined(lines);
  EXPECT_TRUE(Has(lines, "result 1")) << Joined(lines);
  // The account group went into the publishing set through "Vlogger".
  EXPECT_EQ("WCSTRING \"ftp.example.test\"", Dumped("HOST"));
  // More than 32 bits can hold: cut to 32 bits the value would be 1705032704.
  EXPECT_EQ("INT64 6000000000", Dumped("QUOTA_MAX"));
  EXPECT_EQ("INT64 1234", Dumped("QUOTA_CURRENT"));
  // rfind with position 0 is a prefix test. A missing password gives "" and fails here too.
  EXPECT_EQ(0u, Dumped("PASSWORD").rfind("DATA ", 0));
  const std::string bytes = plvtest::ReadWholeFile(P("pub.xml"));
  EXPECT_EQ(std::string::npos, bytes.find("right-pass"));
  // The password as 16-bit characters, low byte first. The length 12 is needed because a plain C
  // string would end at the first zero byte, after "r".
  EXPECT_EQ(std::string::npos, bytes.find(std::string("r\0i\0g\0h\0t\0-\0", 12)));
}

TEST_F(VlogDialogsTest, LinksForAnUploadedMovie) {
  const std::string api = "http://127.0.0.1:" + std::to_string(port_);
  // The login and the password are given as settings here, since no account dialog runs first. The
  // target is the one setting that differs between the two runs.
  auto links = [&](const std::string& target, const std::vector<std::string>& steps) {
    std::vector<std::string> args = {kTool, "ui", "shot", "vlog-links", P("l.png"), "--settings", P("pub.xml"),
                                     "--set", "VlogApiURL%S", api, "--set", "VlogNamespace%S", kNs,
                                     "--set", "OnlineCheckURL%S", api, "--set", "VlogThumbHost%S",
                                     "http://thumbs.example.test", "--set", "VlogPlayerPage%S",
                                     "http://play.example.test/p.html", "--set", "TargetFilename%S", target,
                                     "--set", "WhatIndex%i", "3", "--set", "width%i", "320", "--set", "height%i", "240",
                                     "set:Publishing.VlogPartnerKey%P=" + kKey, "set:Vlogger.Login%S=ann",
                                     "set:Vlogger.Password%P=right-pass"};
    args.insert(args.end(), steps.begin(), steps.end());
    std::vector<std::string> lines;
    plvtest::RunProgramLines(args, P("tool.txt"), &lines);
    return lines;
  };
  // Not on the service: box 13899 and the dialog closes at once with 0.
  auto lines = links("/movies/gone.flv", {"ok"});
  EXPECT_TRUE(Has(lines, "result 0")) << Joined(lines);
  EXPECT_NE(std::string::npos, Joined(lines).find("message caption=13890 flags=0x0 text=\"The movie is not on the "
                                                  "video-hosting service.\""))
      << Joined(lines);
  lines = links("/movies/there.flv", {"control:13786", "click:13785", "control:13809", "click:13811", "control:13809",
                                      "click:13798", "drag:13781=10,10,40,40", "ok"});
  const std::string all = Joined(lines);
  // The dialog starts collapsed.
  EXPECT_TRUE(Has(lines, "control 13786 class Button visible 1 enabled 1 checked - pos - range - count - sel - text "
                         "\"<< Less\""))
      << all;
  // Size 2: the 320 x 240 thumbnail in the linked picture.
  EXPECT_NE(std::string::npos, all.find("/progressive/there_320x240.jpg")) << all;
  // The tool prints texts in quotes with the inner quotes escaped, so the backslashes are part of
  // the expected output.
  EXPECT_NE(std::string::npos, all.find("width=\\\"320\\\" height=\\\"240\\\"")) << all;
  // The address of the player page; copied without CR, LF and tab.
  const std::string address = "http://play.example.test/p.html?height=291&amp;width=342";
  // Plain text has "&" where HTML needs "&amp;". The page is larger than the movie: 240 + 51 = 291
  // high and 320 + 22 = 342 wide. The file name has lost its folder and its extension.
  const std::string plain = "http://play.example.test/p.html?height=291&width=342&flvfile=there&username=ann";
  bool copied = false, dragged = false;
  for (const std::string& line : lines) {
    // Looks for the escapes \n and \t as the tool prints them, not for real control characters. If
    // several clipboard lines start with the address, the last one decides.
    if (line.rfind("clipboard \"" + plain, 0) == 0) copied = line.find("\\n") == std::string::npos &&
                                                                line.find("\\t") == std::string::npos;
    if (line.rfind("drag text/plain \"" + plain, 0) == 0) dragged = true;
  }
  EXPECT_TRUE(copied) << all;
  EXPECT_TRUE(dragged) << all;
  for (const char* type : {"drag text/html ", "drag text/uri-list "}) EXPECT_NE(std::string::npos, all.find(type)) << type;
  EXPECT_TRUE(Has(lines, "result 1")) << all;
  (void)address;
}

TEST_F(VlogDialogsTest, CancelledAccountIsNotStored) {
  // The password is the right one, so what keeps the account out of the settings is the cancel
  // alone.
  auto lines = Account({"type:13870=right-pass", "cancel"});
  EXPECT_TRUE(Has(lines, "call EnsureAccount 0x80004005")) << Joined(lines);
  EXPECT_TRUE(Has(lines, "result 2")) << Joined(lines);
  EXPECT_EQ("", Dumped("HOST"));
}

}  // namespace
