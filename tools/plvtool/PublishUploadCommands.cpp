// plvtool publish upload: the FTP delivery of files on its own thread while
// this (UI) thread pumps and answers the boxes.
//   publish upload FILE... --host H[:P] --login L --password PW [--remote R] [--thumbs T]
//     [--quota MAX CUR] [--last-write FILETIME] [--skip-check] [--abort-after BYTES] [--answer N]...
// prints status <id>, progress <p>, box <id> <answer>, log <prefix>: <text>,
// deleted <name>, result 0x%08X.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/resources/Resources.h"
#include "platform/win32/WideChar.h"
#include "studio/properties/PropertySet.h"
#include "studio/publishing/FtpUpload.h"
#include "studio/publishing/PublishHost.h"
#include "studio/publishing/PublishIds.h"
#include "tools/plvtool/Command.h"

namespace plvtool {
namespace {

// Runs one FTP upload from the command line and reports it as text lines. The arguments fill an
// account, a file list and a list of box answers, and a property set carries the optional last
// write time. The tool's host is installed before the upload runs, because message boxes and
// pumping go through it, and is removed afterwards. Progress, status, log and deletion reports
// arrive through callbacks that print and flush at once.
bool ParseI64(const std::string& text, int64_t* out) {
  if (text.empty() || text.size() > 19) return false;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    // Shifts the digits in from the left: "120" goes 1, 12, 120. A sign or a space fails the test
    // above, and *out is written only after the last character.
    value = value * 10 + (c - '0');
  }
  *out = value;
  return true;
}

class UploadToolHost final : public IPublishHost {
 public:
  explicit UploadToolHost(std::vector<int> answers) : answers_(std::move(answers)) {}
  // Answers are used up in the order given: with a single --answer 2, the first box gets 2 and
  // later ones the default. The low four bits of flags hold the button set.
  int MessageBox(HWND, UINT textId, const std::u16string&, UINT, UINT flags) override {
    // From the list; once it is used up, OK for an OK box, else Cancel.
    const int answer = next_ < answers_.size() ? answers_[next_++] : (flags & 0xF) == kBoxOk ? kAnswerOk : kAnswerCancel;
    std::printf("box %u %d\n", textId, answer);
    std::fflush(stdout);
    return answer;
  }
  void Pump() override { IPublishHost::Pump(); }

 private:
  std::vector<int> answers_;
  size_t next_ = 0;
};

int PublishUpload(const Args& args) {
  std::vector<std::u16string> files;
  UploadAccount account;
  std::vector<int> answers;
  bool skipCheck = false, haveHost = false;
  // -1 means not given. 0 is a real value for both, so later tests use >= 0.
  int64_t abortAfter = -1, lastWrite = -1;
  const char* usage =
      "usage: plvtool publish upload FILE... --host H[:P] --login L --password PW [--remote R] [--thumbs T] "
      "[--quota MAX CUR] [--last-write FILETIME] [--skip-check] [--abort-after BYTES] [--answer N]...";
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // When an option lacks its value, its branch is skipped; as it begins with '-', it cannot pass
    // for a file name and ends at the usage text.
    const bool more = i + 1 < args.size();
    int64_t n = 0;
    if (a == "--host" && more) {
      account.host = Utf8ToUtf16(args[++i]);
      haveHost = true;
    } else if (a == "--login" && more) {
      account.login = Utf8ToUtf16(args[++i]);
    } else if (a == "--password" && more) {
      account.password = Utf8ToUtf16(args[++i]);
    } else if (a == "--remote" && more) {
      account.remotePath = Utf8ToUtf16(args[++i]);
    } else if (a == "--thumbs" && more) {
      account.thumbPath = Utf8ToUtf16(args[++i]);
    } else if (a == "--quota" && i + 2 < args.size()) {
      if (!ParseI64(args[i + 1], &account.quotaMax) || !ParseI64(args[i + 2], &account.quotaCurrent))
        return Fail(usage);
      // Steps over both numbers; the loop's own increment then moves past the second.
      i += 2;
    } else if (a == "--last-write" && more) {
      if (!ParseI64(args[++i], &lastWrite)) return Fail(usage);
    } else if (a == "--skip-check") {
      skipCheck = true;
    } else if (a == "--abort-after" && more) {
      if (!ParseI64(args[++i], &abortAfter) || abortAfter < 0) return Fail(usage);
    } else if (a == "--answer" && more) {
      if (!ParseI64(args[++i], &n) || n < 1 || n > 11) return Fail("publish upload: --answer takes 1 to 11");
      answers.push_back(static_cast<int>(n));
    } else if (!a.empty() && a[0] != '-') {
      files.push_back(Utf8ToUtf16(a));
    } else {
      return Fail(usage);
    }
  }
  if (files.empty() || !haveHost) return Fail(usage);
  if (!GetResourcePackModule())
    if (HMODULE language = LoadLibraryW(u"Plovora30en_US.dll")) SetResourceModule(language);
  // The remote path is brought to one form, with forward slashes and one at the end: "a\b" becomes
  // "a/b/", and an empty path becomes "/".
  for (char16_t& c : account.remotePath)
    if (c == u'\\') c = u'/';
  if (account.remotePath.empty()) account.remotePath = u"/";
  else if (account.remotePath.back() != u'/') account.remotePath += u'/';
  IQBPropertySet* settings = nullptr;
  if (FAILED(CreatePropertySet(&settings)) || !settings) return Fail("out of memory");
  if (lastWrite >= 0) {
    const uint64_t value = static_cast<uint64_t>(lastWrite);
    // Stored as eight raw bytes, so a reader of this property must expect a uint64_t.
    settings->SetProp(QBATOM_DATA, 0, AtomFromName("LastWriteTime"), &value, sizeof(value));
  }
  UploadToolHost host(answers);
  SetPublishHost(&host);
  CFtpUpload upload(settings, account);
  upload.target = files.front();
  if (abortAfter >= 0) upload.AbortAfter(abortAfter);
  // Printed on the upload thread: each line is one call.
  int last = -1;
  // Repeated values are dropped: 0, 0, 5, 5 prints 0 and 5. Starting last at -1 lets the first 0
  // through. It is captured by reference and so has to outlive the run.
  upload.progress = [&last](int p) {
    if (p == last) return;
    last = p;
    std::printf("progress %d\n", p);
    std::fflush(stdout);
  };
  upload.status = [](UINT id) {
    std::printf("status %u\n", id);
    std::fflush(stdout);
  };
  upload.log = [](const std::u16string& prefix, const std::u16string& text) {
    std::printf("log %s: %s\n", Utf16ToUtf8(prefix).c_str(), Utf16ToUtf8(text).c_str());
    std::fflush(stdout);
  };
  upload.deleted = [](const std::u16string& name) {
    std::printf("deleted %s\n", Utf16ToUtf8(name).c_str());
    std::fflush(stdout);
  };
  std::printf("status %u\n", 14163u);
  // The last argument lets the upload pump the installed host, so SetPublishHost must come first.
  const HRESULT hr = upload.Run(files, skipCheck, [] { GetPublishHost().Pump(); });
  // The host is a local object, so the global pointer to it is cleared before it goes out of
  // scope.
  SetPublishHost(nullptr);
  settings->Release();
  std::printf("result 0x%08X\n", static_cast<unsigned>(hr));
  // A failed upload also exits with 0; only the result line tells it apart.
  return 0;
}

}  // namespace

PLV_COMMAND("publish upload",
            "FILE... --host H[:P] --login L --password PW [--remote R] [--thumbs T] [--quota MAX CUR] "
            "[--last-write FILETIME] [--skip-check] [--abort-after BYTES] [--answer N]...",
            PublishUpload);

}  // namespace plvtool
