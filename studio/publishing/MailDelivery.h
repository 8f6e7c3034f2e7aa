// The e-mail delivery of a publication: the published files as attachments
// (PublishType 2) or a link text after an upload, composed and sent on a
// thread of its own ("plv-mail") through Simple MAPI with the mail client's
// dialog. Its boxes are posted to the user-interface thread.
//
// Lifecycle: StartMailThread (UI thread) -> the thread sends and ends by
// itself; MailThreadsRunning tells a waiter when it is done.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/win32/Types.h"

struct MailRequest {
  std::u16string path;      // not used by the message itself
  std::u16string bodyText;  // the link text in link mode
  bool linkMode = false;
  int32_t whatIndex = 0;
  std::vector<std::u16string> deliveryList;
};

// At most this many attachments; the rest are left out with a status-log line.
inline constexpr size_t kMaxMailAttachments = 8;

// The subject (at most 520 bytes) and the body (at most 2048 bytes) in UTF-8.
void ComposeMail(const MailRequest& request, std::string* subject, std::string* body);
// Sends on the calling thread: 0, or E_FAIL when the user gave up.
// `log` (may be empty) gets status-log lines.
HRESULT SendMail(const MailRequest& request, const std::function<void(const std::u16string&)>& log = {});
// Starts the mail thread and returns 0 without waiting.
HRESULT StartMailThread(MailRequest request, std::function<void(const std::u16string&)> log = {});
int MailThreadsRunning();
