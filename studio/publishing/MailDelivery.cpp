/*
 * Builds a mail about a published movie from resource texts and hands it to the desktop's mail
 * client without holding up the caller. StartMailThread moves the request and the log callback
 * into a detached thread running SendMail, which has ComposeMail make the texts, lists the files
 * and repeats the MAPI call until it succeeds, fails for good or the user declines a retry. The
 * threads share an atomic count of those at work, which MailThreadsRunning reads.
 */
#include "studio/publishing/MailDelivery.h"

#include <atomic>
#include <thread>

#include "platform/net/SimpleMapi.h"
#include "platform/win32/Clock.h"
#include "platform/win32/Threads.h"
#include "platform/win32/WideChar.h"
#include "studio/publishing/DeliveryBoxes.h"
#include "studio/publishing/PublishHost.h"
#include "studio/publishing/PublishIds.h"

namespace {

constexpr UINT kMsgSubject = 14166, kMsgGreeting = 14167, kMsgLinkLine = 14168, kMsgAttachLine = 14169,
               kMsgFormat1 = 14171, kMsgFooter = 14172, kMsgRealFormat1 = 14216, kMsgMailFailed = 14241,
               kMsgMailLogon = 14242, kMsgMailClosed = 14243, kMsgMailCaption = 14244, kMsgClosing = 14300,
               kMsgRealFormat2 = 14302, kMsgFormat2 = 14370, kMsgProduct2 = 14710;

std::atomic<int> running{0};

// Puts the arguments into the %s places in order. A place without an argument vanishes and surplus
// arguments are ignored. Inserted text is not scanned again, so a %s inside the link text stays as
// it is.
std::u16string Fill(const std::u16string& format, const std::vector<std::u16string>& args) {
  std::u16string out;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == u'%' && i + 1 < format.size() && format[i + 1] == u's') {
      if (next < args.size()) out += args[next++];
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

// UTF-8 of `text` cut at a character boundary to at most `limit` bytes.
std::string Cut(const std::u16string& text, size_t limit) {
  std::string bytes = Utf16ToUtf8(text);
  if (bytes.size() <= limit) return bytes;
  // bytes[end] is the first byte to drop; while it is a continuation byte (10xxxxxx) the cut would
  // split a character, so it moves back. With limit 4, "aaaé" has 5 bytes and bytes[4] belongs to
  // the é: end becomes 3 and "aaa" is left.
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80) --end;
  bytes.resize(end);
  return bytes;
}

std::u16string AppName() {
  const std::u16string name = PubString(kMsgProduct);
  return name.empty() ? u"Plovora" : name;
}

std::u16string NameOf(const std::u16string& path) {
  const size_t slash = path.find_last_of(u'/');
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void ComposeMail(const MailRequest& request, std::string* subject, std::string* body) {
  const std::u16string product = PubString(kMsgProduct), product2 = PubString(kMsgProduct2);
  const std::u16string greeting = Fill(PubString(kMsgGreeting), {product, AppName()});
  const std::u16string footer = Fill(PubString(kMsgFooter), {product2, AppName()});
  std::u16string line1, line2;
  // With index 3 both format lines stay empty, though their line breaks remain in the body.
  if (request.whatIndex == 1) {
    line1 = PubString(kMsgRealFormat1);
    line2 = PubString(kMsgRealFormat2);
  } else if (request.whatIndex != 3) {
    line1 = PubString(kMsgFormat1);
    line2 = PubString(kMsgFormat2);
  }
  const std::u16string closing = PubString(kMsgClosing);
  std::u16string text;
  // The arguments must match the %s places in number and order: seven with a link, six with
  // attachments. An overlong link text costs the footer and closing first, since the body is cut
  // at its end.
  if (request.linkMode) {
    text = Fill(u"%s\n%s\n\n%s\n\n\n\n-----------------------------\n\n%s\n%s\n\n\n\n%s\n%s",
                {greeting, Fill(PubString(kMsgLinkLine), {product}), request.bodyText, line1, line2, footer, closing});
  } else {
    text = Fill(u"%s\n%s\n\n\n\n-----------------------------\n\n%s\n%s\n\n\n\n%s\n%s",
                {greeting, Fill(PubString(kMsgAttachLine), {product2}), line1, line2, footer, closing});
  }
  *subject = Cut(Fill(PubString(kMsgSubject), {product2}), 520);
  *body = Cut(text, 2048);
}

HRESULT SendMail(const MailRequest& request, const std::function<void(const std::u16string&)>& log) {
  std::string subject, body;
  ComposeMail(request, &subject, &body);
  std::vector<std::string> paths, names;
  if (!request.linkMode) {
    for (const std::u16string& file : request.deliveryList) {
      if (paths.size() == kMaxMailAttachments) {
        if (log) log(u"Mail: only the first 8 files are attached; left out: " + file);
        continue;
      }
      paths.push_back(Cut(file, 520));
      names.push_back(Cut(NameOf(file), 520));
    }
  }
  // The descriptors hold bare pointers into paths and names, so they are filled only after both
  // vectors have stopped growing; growth could move the strings.
  std::vector<MapiFileDesc> files(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    files[i].lpszPathName = paths[i].c_str();
    files[i].lpszFileName = names[i].c_str();
  }
  MapiMessage message;
  message.lpszSubject = subject.c_str();
  message.lpszNoteText = body.c_str();
  message.nFileCount = static_cast<uint32_t>(files.size());
  message.lpFiles = files.empty() ? nullptr : files.data();
  bool clientStarted = false;
  HRESULT opened = 0;
  for (;;) {
    const uint32_t result = MAPISendMail(0, 0, &message, MAPI_DIALOG, 0);
    if (result == SUCCESS_SUCCESS) break;
    if (result == MAPI_E_FAILURE) {
      // Box style 0x5 offers Retry and Cancel, and 4 is the Retry answer.
      if (AskOnUiThread(kMsgMailFailed, PubString(kMsgMailFailed), kMsgMailCaption, 0x5) != 4) return E_FAIL;
    } else if (result == MAPI_E_LOGIN_FAILURE) {
      // xdg-email starts the desktop's client itself: once it was found and
      // the log-on still fails, the user is asked instead of starting it again.
      opened = !clientStarted && MailStarterAvailable() ? 0 : E_FAIL;
      if (opened == 0) {
        clientStarted = true;
      } else if (AskOnUiThread(kMsgMailLogon, PubString(kMsgMailLogon), kMsgMailCaption, 0x5) != 4) {
        return E_FAIL;
      }
    } else {
      AskOnUiThread(kMsgMailClosed, PubString(kMsgMailClosed), kMsgCancelCaption, kBoxOk);
      break;
    }
    // Reached after a Retry answer and after the first log-on failure that is passed over without
    // asking.
    GetClock().Sleep(1000);
  }
  return opened;
}

HRESULT StartMailThread(MailRequest request, std::function<void(const std::u16string&)> log) {
  InitDeliveryBoxes();
  // Counted before the thread exists, so a waiter cannot read 0 while this mail is still to be
  // sent; the catch takes it back when no thread could be started.
  ++running;
  try {
    std::thread([request = std::move(request), log = std::move(log)] {
      SetCurrentThreadName("plv-mail");
      SendMail(request, log);
      --running;
    }).detach();
  } catch (...) {
    --running;
    return E_FAIL;
  }
  return 0;
}

int MailThreadsRunning() { return running.load(); }
