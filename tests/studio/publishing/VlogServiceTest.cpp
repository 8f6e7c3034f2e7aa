// The video-hosting service's SOAP client through plvtool publish soap
// against a Python http.server stub on loopback that checks the path, the
// content type, the quoted SOAPAction, the SOAP 1.1 envelope and the field
// order, and answers canned results and faults; xmllint checks every
// request document.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/LoopbackServer.h"
#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"

namespace fs = std::filesystem;

namespace {

const std::string kTool = std::string(PLV_BINARY_DIR) + "/bin/plvtool";
const std::string kNs = "http://api.example.test/ns/";
// Holds all five characters that XML reserves. The stub compares the parsed field with this text,
// so a login passes when the client has escaped the password correctly.
const std::string kPassword = "p<&>\"'x";

// Arguments: port, namespace, folder for the requests, password. A request is saved before the
// first check, so refused calls leave a file as well. The field names are compared as an ordered
// list and with their case: FileExists has filePath, the two link calls have FilePath. The user
// "nofunds" passes the login and fails at GetUserQuota, which gives a case where the host is known
// and the quota is not.
const char kStub[] = R"PY(
import http.server, os, sys, xml.etree.ElementTree as ET
from xml.sax.saxutils import escape
NS = sys.argv[2]
ENV = 'http://schemas.xmlsoap.org/soap/envelope/'
FIELDS = {
  'GetFTPServer': ('/3.0/StreamContentService.asmx', ['AccessGuid', 'UserName', 'Password']),
  'GetUserQuota': ('/3.0/StreamContentService.asmx', ['AccessGuid', 'UserName', 'Password']),
  'FileExists': ('/3.0/StreamAccountService.asmx', ['AccessGuid', 'UserName', 'Password', 'filePath']),
  'getGlintraDirectLink': ('/3.0/StreamAccountService.asmx',
                           ['AccessGuid', 'UserName', 'Password', 'FilePath', 'TemplateID', 'ParameterString']),
  'getGlintraTemplateTag': ('/3.0/StreamAccountService.asmx',
                            ['AccessGuid', 'UserName', 'Password', 'FilePath', 'TemplateID', 'ParameterString']),
}
count = [0]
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
    def fault(self, why):
        self.answer(500, '<soap:Fault><faultcode>soap:Client</faultcode><faultstring>%s</faultstring></soap:Fault>' % why)
    def do_POST(self):
        data = self.rfile.read(int(self.headers['Content-Length']))
        count[0] += 1
        with open(os.path.join(sys.argv[3], '%03d.xml' % count[0]), 'wb') as f: f.write(data)
        if self.headers.get('Content-Type') != 'text/xml; charset=utf-8': return self.fault('type')
        action = self.headers.get('SOAPAction', '')
        if not (action.startswith('"' + NS) and action.endswith('"')): return self.fault('action')
        op = action[len(NS) + 1:-1]
        if op not in FIELDS or self.path != FIELDS[op][0]: return self.fault('path')
        root = ET.fromstring(data)
        body = root.find('{%s}Body' % ENV)
        if root.tag != '{%s}Envelope' % ENV or body is None or len(body) != 1: return self.fault('envelope')
        call = body[0]
        if call.tag != '{%s}%s' % (NS, op): return self.fault('operation')
        names = [c.tag.replace('{%s}' % NS, '') for c in call]
        if names != FIELDS[op][1]: return self.fault('fields ' + ','.join(names))
        v = {n: (c.text or '') for n, c in zip(names, call)}
        if v['AccessGuid'] != '0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0': return self.fault('key')
        user = v['UserName']
        if v['Password'] != sys.argv[4]: return self.fault('login')
        r = '<%sResponse xmlns="%s"><%sResult>%%s</%sResult></%sResponse>' % (op, NS, op, op, op)
        if op == 'GetFTPServer': return self.answer(200, r % 'ftp.example.test')
        if op == 'GetUserQuota':
            if user == 'nofunds': return self.fault('quota')
            return self.answer(200, r % '<QuotaMax>6000000000</QuotaMax><QuotaCurrent>4294967297</QuotaCurrent>')
        if op == 'FileExists': return self.answer(200, r % ('true' if v['filePath'].startswith('there.') else 'false'))
        if op == 'getGlintraDirectLink':
            return self.answer(200, r % escape('http://media.example.test/%s/%s?t=%s' % (user, v['FilePath'], v['TemplateID'])))
        return self.answer(200, r % escape('<object><param name="m" value="[WIDTH]"/><embed src="x" width="[WIDTH]" '
                                           'height="[HEIGHT]" flashvars="autoPlay=true"></embed></object><p/>'))
http.server.HTTPServer(('127.0.0.1', int(sys.argv[1])), H).serve_forever()
)PY";

// Starts one stub per test and offers Soap for single calls; the tests of whole commands bring
// their own lambdas. The tests behind the unnamed namespace use this class too, which works
// because they are in the same translation unit.
class VlogService : public plvtest::TempFolderTest {
 protected:
  void SetUp() override {
    plvtest::TempFolderTest::SetUp();
    std::ofstream(dir_ / "stub.py") << kStub;
    // The stub opens its files in this folder without creating it, so it has to exist before the
    // first request.
    fs::create_directories(dir_ / "requests");
    port_ = plvtest::FreeLoopbackPort();
    // The order is fixed by the script, which reads these as sys.argv[1] to sys.argv[4]. A failure
    // here is fatal, so the test body does not run without a stub.
    ASSERT_TRUE(server_.Start({"/usr/bin/python3", (dir_ / "stub.py").string(), std::to_string(port_), kNs,
                               (dir_ / "requests").string(), kPassword},
                              port_, (dir_ / "stub.log").string()));
  }
  // Runs one operation and returns the printed lines: "result" with the code first, then "value"
  // if the call succeeded.
  std::vector<std::string> Soap(const std::string& op, std::vector<std::string> extra) {
    std::vector<std::string> argv = {kTool, "publish", "soap", op, "--endpoint",
                                     "http://127.0.0.1:" + std::to_string(port_), "--ns", kNs, "--key",
                                     "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    // The exit code is 0 for a refused call as well; the outcome is in the "result" line. A
    // nonzero code therefore means that the tool itself did not get through.
    EXPECT_EQ(0, plvtest::RunProgram(argv, (dir_ / "out.txt").string()));
    std::vector<std::string> lines;
    std::istringstream in(plvtest::ReadWholeFile(dir_ / "out.txt"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  int port_ = 0;
  plvtest::LoopbackServer server_;
};

TEST_F(VlogService, CallsAndAnswers) {
  const std::vector<std::string> login = {"--user", "ann", "--password", kPassword};
  using L = std::vector<std::string>;
  // One call: the operation, the arguments after the common ones and the complete output. A failed
  // call is expected to print no value line.
  struct Case {
    std::string op;
    L extra;
    L expected;
  };
  // 4294967297 is 2^32 + 1 and would become 1 if it were cut to 32 bits. The "&" in a&b.flv has to
  // survive escaping in the request and unescaping in the answer. The template comes back with
  // [WIDTH] and [HEIGHT] still in it, since a single call fills nothing in.
  const Case cases[] = {
      {"GetFTPServer", login, {"result 0x00000000", "value ftp.example.test"}},
      // Above 4 GiB both values stay whole.
      {"GetUserQuota", login, {"result 0x00000000", "value quota 6000000000 4294967297"}},
      {"GetUserQuota", {"--user", "nofunds", "--password", kPassword}, {"result 0x80004005"}},
      {"GetFTPServer", {"--user", "ann", "--password", "wrong"}, {"result 0x80004005"}},
      {"FileExists", {"--user", "ann", "--password", kPassword, "--file", "there.flv"}, {"result 0x00000000", "value exists 1"}},
      // false is a successful answer.
      {"FileExists", {"--user", "ann", "--password", kPassword, "--file", "gone.flv"}, {"result 0x00000000", "value exists 0"}},
      {"getGlintraDirectLink", {"--user", "ann", "--password", kPassword, "--file", "a&b.flv", "--template", "0"},
       {"result 0x00000000", "value http://media.example.test/ann/a&b.flv?t=0"}},
      {"getGlintraTemplateTag", {"--user", "ann", "--password", kPassword, "--file", "a.flv", "--template", "38"},
       {"result 0x00000000", "value <object><param name=\"m\" value=\"[WIDTH]\"/><embed src=\"x\" width=\"[WIDTH]\" "
                             "height=\"[HEIGHT]\" flashvars=\"autoPlay=true\"></embed></object><p/>"}},
  };
  // extra[1] is the user name, because the arguments of all cases begin with --user. It tells
  // cases of the same operation apart in the message.
  for (const Case& c : cases) EXPECT_EQ(c.expected, Soap(c.op, c.extra)) << c.op << " " << c.extra[1];
  // Every request is well-formed XML.
  size_t requests = 0;
  for (const auto& entry : fs::directory_iterator(dir_ / "requests")) {
    ++requests;
    // --noout suppresses the document itself; xmllint ends with a nonzero code if the file does
    // not parse.
    EXPECT_EQ(0, plvtest::RunProgram({"xmllint", "--noout", entry.path().string()})) << entry.path();
  }
  // Eight cases, eight files. The count includes the refused calls, so it also shows that a failed
  // call is not sent a second time.
  EXPECT_EQ(std::size(cases), requests);
}

TEST_F(VlogService, AccountCheckStoresHostAndQuota) {
  const std::string api = "http://127.0.0.1:" + std::to_string(port_);
  // Writes the settings with the tool itself and names the file after the login, so "ann" and
  // "nofunds" do not share one. The password is left out; the runs that need it pass --password.
  const auto settings = [&](const std::string& login) {
    const std::string file = (dir_ / (login + ".qbp")).string();
    EXPECT_EQ(0, plvtest::RunProgram({kTool, "props", "set", file, "Vlogger.Login%S", login, "VlogApiURL%S", api,
                                      "VlogNamespace%S", kNs, "VlogPartnerKey%S", "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0",
                                      "OnlineCheckURL%S", api + "/", "TargetFilename%S", "/v/there.flv", "width%i",
                                      "320", "height%i", "240", "WhatIndex%i", "3", "VlogThumbHost%S",
                                      "http://thumbs.example.test", "VlogPlayerPage%S",
                                      "http://player.example.test/p.html", "VlogShortLinkBase%S",
                                      "http://go.example.test"}));
    return file;
  };
  // Puts the common start of the command in front of the arguments. The exit code is expected to
  // be 0 even where the check fails, as the result is one of the printed lines.
  const auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {kTool, "publish", "vlog"});
    EXPECT_EQ(0, plvtest::RunProgram(args, (dir_ / "out.txt").string()));
    std::vector<std::string> lines;
    std::istringstream in(plvtest::ReadWholeFile(dir_ / "out.txt"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };
  using L = std::vector<std::string>;
  // The list stands in parentheses because the preprocessor would take the commas between the
  // braces for separators of macro arguments.
  EXPECT_EQ((L{"needs-input 0", "host ftp.example.test", "quota 6000000000 4294967297", "error-text 0",
               "result 0x00000000"}),
            run({"check", "--settings", settings("ann"), "--password", kPassword}));
  // No password stored: the dialog is needed.
  EXPECT_EQ("needs-input 1", run({"check", "--settings", settings("ann")})[0]);
  // The host is stored, the quota call fails: no quota, failure.
  EXPECT_EQ((L{"needs-input 1", "host ftp.example.test", "error-text 0", "result 0x80004005"}),
            run({"check", "--settings", settings("nofunds"), "--password", kPassword}));
  // Here the first call is already refused: the host stays empty and there is an error text. In
  // the "nofunds" run the login was accepted, so that failure comes with error text 0.
  EXPECT_EQ((L{"needs-input 1", "host ", "error-text 13896", "result 0x80004005"}),
            run({"check", "--settings", settings("ann"), "--password", "wrong"}));

  // FLV codes at size 2 with the popup.
  const std::string thumb =
      "<img src=\"http://thumbs.example.test/ann/progressive/there_320x240.jpg\" align=\"left\" border=\"0\" "
      "hspace=\"10\" vspace=\"2\" width=\"320\" height=\"240\"/>";
  // The page size comes from the movie's 320 x 240: 240 + 51 = 291 and 320 + 22 = 342.
  // /v/there.flv is shortened to "there" here and in the thumbnail's name.
  const std::string address =
      "http://player.example.test/p.html?height=291&width=342&flvfile=there&username=ann&skin=plain&linkType=html";
  auto lines = run({"codes", "--settings", settings("ann"), "--password", kPassword, "--size", "2", "--popup"});
  // Fatal, because the checks below index up to lines[4].
  ASSERT_EQ(5u, lines.size()) << lines[0];
  EXPECT_EQ("code thumbnail <br><a href=\"#\" onclick=\"window.open(&#39;http://player.example.test/p.html?height="
            "291\\u0026width=342\\u0026flvfile=there\\u0026username=ann\\u0026skin=plain\\u0026linkType=java&#39;, "
            "&#39;PLAYERWINDOW&#39;, &#39;height=356,width=367&#39;); return false;\">" + thumb + "</a>",
            lines[0]);
  // Made from the stub's template: the object element and its param are dropped, the embed element
  // and the <p/> behind the object stay. [WIDTH] and [HEIGHT] become 320 and 240, and autoPlay
  // changes from true to false.
  EXPECT_EQ("code embed <embed src=\"x\" width=\"320\" height=\"240\" flashvars=\"autoPlay=false\"></embed><p/>", lines[1]);
  // The bare address keeps "&" as it is; the link in the next check has the same address in an
  // href, where it must be "&amp;".
  EXPECT_EQ("code address " + address, lines[2]);
  EXPECT_EQ("code link <a href=\"" + std::string("http://player.example.test/p.html?height=291&amp;width=342&amp;"
            "flvfile=there&amp;username=ann&amp;skin=plain&amp;linkType=html") + "\">" + thumb + "</a>", lines[3]);
  EXPECT_EQ("result 0x00000000", lines[4]);
}

TEST_F(VlogService, PlainHttpOnlyToLoopback) {
  // The host is not a loopback one and the scheme is http, so the stub plays no part in this test.
  std::vector<std::string> argv = {kTool, "publish", "soap", "GetFTPServer", "--endpoint", "http://example.test",
                                   "--ns", kNs, "--key", "k"};
  EXPECT_EQ(0, plvtest::RunProgram(argv, (dir_ / "out.txt").string()));
  // Access denied, which differs from the 0x80004005 of a call that the service refuses. The whole
  // output is compared, so a value line would fail the test.
  EXPECT_EQ("result 0x80070005\n", plvtest::ReadWholeFile(dir_ / "out.txt"));
}

}  // namespace

// The endpoints may come from the application settings' "Publishing" group
// instead of the publishing settings: the check and the codes come out the same.
TEST_F(VlogService, EndpointsFallBackToThePublishingGroup) {
  const std::string api = "http://127.0.0.1:" + std::to_string(port_);
  const std::string file = (dir_ / "grouped.qbp").string();
  // The endpoints and the key carry the "Publishing." prefix, while the movie's own values stay in
  // the publishing settings. The thumbnail host is set in both places with different values, so
  // the output shows which one was taken.
  ASSERT_EQ(0, plvtest::RunProgram({kTool, "props", "set", file, "Vlogger.Login%S", "ann", "Publishing.VlogApiURL%S",
                                    api, "Publishing.VlogNamespace%S", kNs, "Publishing.VlogPartnerKey%S",
                                    "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", "Publishing.OnlineCheckURL%S", api + "/",
                                    "TargetFilename%S", "/v/there.flv", "width%i", "320", "height%i", "240",
                                    "WhatIndex%i", "3", "Publishing.VlogThumbHost%S", "http://thumbs.example.test",
                                    "Publishing.VlogPlayerPage%S", "http://player.example.test/p.html",
                                    // The publishing settings' own value wins over the group's.
                                    "VlogThumbHost%S", "http://own.example.test"}));
  const auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {kTool, "publish", "vlog"});
    EXPECT_EQ(0, plvtest::RunProgram(args, (dir_ / "out.txt").string()));
    std::vector<std::string> lines;
    std::istringstream in(plvtest::ReadWholeFile(dir_ / "out.txt"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };
  using L = std::vector<std::string>;
  // The same lines as for "ann" with the endpoints set directly.
  EXPECT_EQ((L{"needs-input 0", "host ftp.example.test", "quota 6000000000 4294967297", "error-text 0",
               "result 0x00000000"}),
            run({"check", "--settings", file, "--password", kPassword}));
  // Size 0 stands for the 160 x 120 thumbnail, where size 2 gave 320 x 240.
  const L lines = run({"codes", "--settings", file, "--password", kPassword, "--size", "0"});
  ASSERT_EQ(5u, lines.size()) << lines[0];
  EXPECT_NE(std::string::npos, lines[0].find("src=\"http://own.example.test/ann/progressive/there_160x120.jpg\""))
      << lines[0];
  // Still 291 and 342 although the thumbnail is smaller: the page follows the size of the movie,
  // not that of the picture.
  EXPECT_EQ("code address http://player.example.test/p.html?height=291&width=342&flvfile=there&username=ann"
            "&skin=plain&linkType=html",
            lines[2]);
  // No key anywhere: the service refuses the calls.
  const std::string keyless = (dir_ / "keyless.qbp").string();
  // Address and namespace are there, so the request does reach the stub, which answers with a
  // fault because the key does not match.
  ASSERT_EQ(0, plvtest::RunProgram({kTool, "props", "set", keyless, "Vlogger.Login%S", "ann", "Publishing.VlogApiURL%S",
                                    api, "Publishing.VlogNamespace%S", kNs, "OnlineCheckURL%S", api + "/"}));
  // The result is the last line that the check prints, whatever comes before it.
  EXPECT_EQ("result 0x80004005", run({"check", "--settings", keyless, "--password", kPassword}).back());
}

// The main view's video-hosting commands through the program's start-up:
// 13604 checks the stored account with the service (endpoints in the
// "Publishing" group) and opens the account page with the login only;
// 13603 forces the account dialog, whose window is not there, so nothing is
// stored or opened; without a stored password nothing is opened either.
TEST_F(VlogService, AccountCommandsOfTheMainView) {
  const std::string home = (dir_ / "home").string();
  fs::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
  ::setenv("PLOVORA_PACK_FILE", PLV_BINARY_DIR "/bin/Plovora30en_US.pack", 1);
  ::unsetenv("DISPLAY");
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const std::string api = "http://127.0.0.1:" + std::to_string(port_);
  const std::vector<std::string> service = {
      "set:Application.SHOWTIPOFTHEDAY%i=0", "set:Application.InitialWizard%i=0",
      "set:Vlogger.Login%S=ann b", "set:Publishing.VlogApiURL%S=" + api, "set:Publishing.VlogNamespace%S=" + kNs,
      "set:Publishing.VlogPartnerKey%P=0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0",
      "set:Publishing.OnlineCheckURL%S=" + api + "/", "set:Publishing.VlogDomain%S=www.example.test"};
  // Opens the main window with the common settings first and then the steps, so that a command
  // finds the account already set.
  const auto shot = [&](std::vector<std::string> steps) {
    std::vector<std::string> args = {kTool, "ui", "shot", "main", (dir_ / "main.png").string()};
    args.insert(args.end(), service.begin(), service.end());
    args.insert(args.end(), steps.begin(), steps.end());
    EXPECT_EQ(0, plvtest::RunProgram(args, (dir_ / "ui.txt").string()));
    std::vector<std::string> lines;
    std::istringstream in(plvtest::ReadWholeFile(dir_ / "ui.txt"));
    // Keeps the "exec" and "setting" lines and drops the rest. Comparing the complete list
    // therefore also proves that no program was started when there is no "exec" line in it.
    for (std::string line; std::getline(in, line);)
      if (line.rfind("exec ", 0) == 0 || line.rfind("setting ", 0) == 0) lines.push_back(line);
    return lines;
  };
  using L = std::vector<std::string>;
  // No password stored: the account needs the dialog.
  EXPECT_EQ((L{"setting Vlogger.Host -"}), shot({"command:13604", "setting:Vlogger.Host"}));
  const std::string password = "set:Vlogger.Password%P=" + kPassword;
  // The password is stored this time, yet nothing is opened: 13603 asks for the dialog regardless.
  // "-" is printed for a setting that has no value.
  EXPECT_EQ((L{"setting Application.Vlogger -"}), shot({password, "command:13603", "setting:Application.Vlogger"}));
  // The setting is read after the command, so it shows what the check has stored.
  const L opened = shot({password, "command:13604", "setting:Vlogger.Host"});
  ASSERT_EQ(2u, opened.size());
  // The space has become %20. The full comparison also shows that the password is not passed on in
  // the address.
  EXPECT_EQ("exec xdg-open https://www.example.test/myaccount/login.aspx?qsUserID=ann%20b", opened[0]);
  EXPECT_EQ("setting Vlogger.Host \"ftp.example.test\"", opened[1]);
  // The stored password is sealed: the settings file never holds it as text.
  for (const auto& entry : fs::recursive_directory_iterator(home))
    if (entry.path().filename() == "AppSettings3.xml") {
      const std::string saved = plvtest::ReadWholeFile(entry.path());
      std::u16string wide;
      // Joins two bytes, low byte first, into one character: 0x70 0x00 becomes "p". The condition
      // i + 1 < size leaves out a single byte at the end instead of reading past it.
      for (size_t i = 0; i + 1 < saved.size(); i += 2) wide.push_back(static_cast<char16_t>(saved[i] | saved[i + 1] << 8));
      EXPECT_EQ(std::u16string::npos, wide.find(u"p<&>")) << entry.path();
    }
}
