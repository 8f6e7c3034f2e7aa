/*
 * Connects the publishing code with the user and the desktop through one replaceable host.
 * GetPublishHost returns the installed host or else g_defaultHost, whose methods use the dialog
 * service, the message queue and xdg-open. PubString and PubFormat supply the texts.
 */
#include "studio/publishing/PublishHost.h"

#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <vector>

#include "platform/resources/Resources.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/UserMessaging.h"
#include "platform/win32/Clock.h"
#include "platform/win32/Threads.h"
#include "platform/win32/WideChar.h"
#include "studio/publishing/ProgressDlg.h"

extern char** environ;

namespace {
IPublishHost g_defaultHost;
std::atomic<IPublishHost*> g_host{nullptr};
}  // namespace

int IPublishHost::MessageBox(HWND owner, UINT, const std::u16string& text, UINT captionId, UINT flags) {
  return plvui::GetDialogService()->MessageBox(owner, text, PubString(captionId), flags);
}

void IPublishHost::Pump() {
  MSG msg{};
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    DispatchMessageW(&msg);
  }
  // Without this pause WaitForOk would spin at full speed while the queue is empty.
  Sleep(1);
}

void IPublishHost::WaitForOk(CProgressDlg* dialog) {
  while (dialog && !dialog->Closed()) Pump();
}

int IPublishHost::OpenDocument(const std::u16string& path) {
  // An argument vector: the path never passes through a shell.
  const std::string file = Utf16ToUtf8(path);
  std::vector<char*> argv = {const_cast<char*>("xdg-open"), const_cast<char*>(file.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv.data(), environ) != 0) return 31;
  int status = 0;
  // The call blocks until xdg-open ends, and a non-zero exit counts as 31 just like a failed
  // start.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 31;
  return 0;
}

IPublishHost& GetPublishHost() {
  IPublishHost* host = g_host.load();
  return host ? *host : g_defaultHost;
}

void SetPublishHost(IPublishHost* host) { g_host.store(host); }

std::u16string PubString(UINT id) {
  const WCHAR* text = nullptr;
  // With a buffer size of 0 LoadStringW returns a pointer to the resource text itself, which need
  // not end in a null, so n sets the length.
  const int n = LoadStringW(GetResourcePackModule(), id, reinterpret_cast<LPWSTR>(&text), 0);
  if (n <= 0 || !text) return {};
  return std::u16string(text, static_cast<size_t>(n));
}

std::u16string PubFormat(UINT id, const std::u16string& argument) {
  const std::u16string format = PubString(id);
  std::u16string out;
  // Only %s and %% are replaced: "50%% %s" with the argument "AVI" gives "50% AVI". Any other % is
  // copied as it stands.
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == u'%' && i + 1 < format.size() && format[i + 1] == u's') {
      out += argument;
      ++i;
    } else if (format[i] == u'%' && i + 1 < format.size() && format[i + 1] == u'%') {
      out += u'%';
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}
