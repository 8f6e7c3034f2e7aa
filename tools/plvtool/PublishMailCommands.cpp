// plvtool publish mail: the e-mail delivery on its own thread while this (UI)
// thread pumps and answers the boxes.
//   publish mail [--link TEXT] [--what N] [--answer N]... FILE...
// prints box <id> <answer>, log <text>, result 0x%08X.
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/resources/Resources.h"
#include "platform/win32/WideChar.h"
#include "studio/publishing/DeliveryBoxes.h"
#include "studio/publishing/MailDelivery.h"
#include "studio/publishing/PublishHost.h"
#include "studio/publishing/PublishIds.h"
#include "tools/plvtool/Command.h"

namespace plvtool {
namespace {

class MailToolHost final : public IPublishHost {
 public:
  explicit MailToolHost(std::vector<int> answers) : answers_(std::move(answers)) {}
  int MessageBox(HWND, UINT textId, const std::u16string&, UINT, UINT flags) override {
    // From the list; once it is used up, OK for an OK box, else Cancel.
    const int answer = next_ < answers_.size() ? answers_[next_++] : (flags & 0xF) == kBoxOk ? kAnswerOk : kAnswerCancel;
    std::printf("box %u %d\n", textId, answer);
    std::fflush(stdout);
    return answer;
  }

 private:
  std::vector<int> answers_;
  size_t next_ = 0;
};

int PublishMail(const Args& args) {
  MailRequest request;
  std::vector<int> answers;
  const char* usage = "usage: plvtool publish mail [--link TEXT] [--what N] [--answer N]... FILE...";
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool more = i + 1 < args.size();
    if (a == "--link" && more) {
      request.linkMode = true;
      request.bodyText = Utf8ToUtf16(args[++i]);
    } else if ((a == "--what" || a == "--answer") && more) {
      const std::string& v = args[++i];
      if (v.empty() || v.size() > 2 || v.find_first_not_of("0123456789") != std::string::npos) return Fail(usage);
      if (a == "--what") request.whatIndex = std::stoi(v);
      else answers.push_back(std::stoi(v));
    } else if (!a.empty() && a[0] != '-') {
      request.deliveryList.push_back(Utf8ToUtf16(a));
    } else {
      return Fail(usage);
    }
  }
  if (!GetResourcePackModule())
    if (HMODULE language = LoadLibraryW(u"Plovora30en_US.dll")) SetResourceModule(language);
  MailToolHost host(answers);
  SetPublishHost(&host);
  InitDeliveryBoxes();
  std::atomic<bool> done{false};
  HRESULT hr = E_FAIL;
  std::thread mail([&] {
    hr = SendMail(request, [](const std::u16string& line) {
      std::printf("log %s\n", Utf16ToUtf8(line).c_str());
      std::fflush(stdout);
    });
    done = true;
  });
  while (!done) host.Pump();
  mail.join();
  SetPublishHost(nullptr);
  std::printf("result 0x%08X\n", static_cast<unsigned>(hr));
  return 0;
}

}  // namespace

PLV_COMMAND("publish mail", "[--link TEXT] [--what N] [--answer N]... FILE...", PublishMail);

}  // namespace plvtool
