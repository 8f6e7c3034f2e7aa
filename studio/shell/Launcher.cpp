/*
 * Starts the program as its single instance or hands its command line to the one already running.
 * Start reads its parameters from a property set, installs the crash handler and opens the
 * instance channel, whose outcome decides the rest. The first instance listens and queues arriving
 * texts for its main window; a later one writes the hand-over file, sends the same text over the
 * socket and reports the other instance. The class factory shares one launcher in the process,
 * guarded by gInstanceMutex together with its release.
 */
#include "studio/shell/Launcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <new>

#include "platform/ui/ShellApi.h"
#include "platform/ui/User.h"
#include "platform/win32/DebugOutput.h"
#include "platform/win32/KnownFolders.h"
#include "platform/win32/WideChar.h"
#include "studio/app/AppEnvironment.h"
#include "studio/control/ControlIds.h"
#include "studio/control/MadeObjectFactory.h"
#include "studio/core/ClassRegistry.h"
#include "studio/core/RefCounted.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/shell/CrashHandler.h"
#include "studio/shell/HandOverInbox.h"
#include "studio/shell/InstanceChannel.h"

namespace shell {
namespace {

constexpr size_t kMaxCommandLine = 4095;

std::string ProgramPath() {
  char path[4096] = {};
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  // readlink adds no end mark, so the length comes from its result.
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

std::string CurrentFolder() {
  char path[4096] = {};
  return ::getcwd(path, sizeof path) ? std::string(path) : std::string();
}

// Quoted so that the Windows splitting rules give the argument back.
std::u16string QuoteArgument(const std::u16string& arg) {
  if (!arg.empty() && arg.find_first_of(u" \t\"") == std::u16string::npos) return arg;
  std::u16string out = u"\"";
  size_t slashes = 0;
  for (char16_t c : arg) {
    if (c == u'\\') {
      ++slashes;
      continue;
    }
    // Backslashes count as escapes only before a quote, so those are doubled and one more escapes
    // the quote: a"b becomes "a\"b". Other backslashes are copied unchanged.
    if (c == u'"') out.append(slashes * 2 + 1, u'\\');
    else out.append(slashes, u'\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, u'\\');
  return out + u"\"";
}

bool WriteHandOverFile(const std::u16string& base, const std::string& text) {
  const std::string path = HandOverFilePath(base);
  const std::string folder = path.substr(0, path.find_last_of('/'));
  if (!plv::win32::CreateFolderTree(folder, 0700)) return false;
  // Written beside the target and renamed over it, so a reader finds the old file or the complete
  // new one, never a part. The inner block closes the stream before the rename.
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // ParseHandOver stops at this zero.
    out.put('\0');
    out.flush();
    if (!out) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

class CQBAppLauncher;
std::mutex gInstanceMutex;
CQBAppLauncher* gInstance = nullptr;

class CQBAppLauncher final : public IQBAppLauncher, public RefCounted {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    return QueryOneInterface<IQBAppLauncher>(this, IID_IQBAppLauncher, iid, object);
  }
  ULONG AddRef() override { return static_cast<ULONG>(RefCounted::AddRef()); }
  ULONG Release() override {
    // Shares the lock with CreateInstance, so the factory cannot hand out a launcher whose last
    // reference is just going. The destructor then runs under this lock and joins the listening
    // thread, so the receiver must never take gInstanceMutex.
    std::lock_guard<std::mutex> lock(gInstanceMutex);
    return static_cast<ULONG>(RefCounted::Release());
  }

  HRESULT SetCommandLine(const WCHAR* commandLine) override {
    const std::u16string text = commandLine ? commandLine : u"";
    // A line that is too long leaves the previous one in place. Null counts as an empty line that
    // was set, so Start does not fall back to the process's own.
    if (text.size() > kMaxCommandLine) return E_FAIL;
    commandLine_ = text;
    commandLineSet_ = true;
    return S_OK;
  }

  HRESULT SetCrashCallback(IQBCrashCallback* callback, int32_t value) override {
    // Kept without a reference, so the callback has to outlive its use by the crash handler. Set
    // it before Start, which copies it into the crash plan.
    callback_ = callback;
    callbackValue_ = value;
    return S_OK;
  }

  HRESULT Start(IQBPropertySet* set) override {
    if (!set) return kLauncherNoParameters;
    std::u16string program, version, message, windowClass;
    int32_t autoRestart = 0, betaLogging = 0;
    if (FAILED(pgetf(set, "APPEXENAME%S VERSION%S WINDOWMSG%S WNDCLASSNAME%S AUTORESTART%i", &program, &version,
                     &message, &windowClass, &autoRestart)))
      return kLauncherMissingParameter;
    if (FAILED(pgetf(set, "BETALOGGING%i", &betaLogging))) return kLauncherMissingParameter;
    if (betaLogging != 0) OutputDebugStringA("Launcher: beta logging is not available; BETALOGGING ignored\n");
    message_ = RegisterWindowMessageW(message.c_str());
    windowClass_ = windowClass;
    if (!commandLineSet_) {
      const std::u16string line = ProcessCommandLine();
      // A longer line is not cut; commandLine_ stays empty, and so do the restart arguments and
      // the text handed over.
      if (line.size() <= kMaxCommandLine) commandLine_ = line;
    }
    base_ = LauncherBaseName(program);
    // Needs commandLine_ and base_, so it follows both. It precedes Open, which means a later
    // instance has its crash handler too.
    InstallCrash(autoRestart != 0);
    const std::string base = Utf16ToUtf8(base_);
    switch (channel_.Open(base)) {
      case InstanceChannel::Outcome::kFirst:
        // Given to the crash handler only now, since the descriptors and the path exist only after
        // Open.
        SetCrashChannel(channel_.LockDescriptor(), channel_.SocketDescriptor(), channel_.SocketPath());
        // Message and class name are captured by value, so the listening thread does not touch the
        // launcher's fields.
        channel_.Listen([message = message_, windowClass = windowClass_](const std::string& text) {
          // Queued before the window is looked up, so the text is there when the message is
          // handled; with no window yet, it simply waits.
          PutHandOver(text);
          HWND frame = FindWindowW(windowClass.c_str(), nullptr);
          if (frame) PostMessageW(frame, message, 0, 0);
        });
        return S_OK;
      case InstanceChannel::Outcome::kOther: {
        std::string text = Utf16ToUtf8(commandLine_);
        // The line limit counts UTF-16 units, this one bytes: 2100 Arabic letters pass the first
        // but take 4200 bytes, so an empty text goes out instead of a cut one.
        if (text.size() >= kHandOverMessageMax) text.clear();
        // The file and the socket carry the same text, and neither result changes the return
        // value.
        WriteHandOverFile(base_, text);
        InstanceChannel::Send(base, text);
        return kLauncherOtherInstance;
      }
      case InstanceChannel::Outcome::kUnavailable: break;
    }
    OutputDebugStringA("Launcher: the runtime folder cannot be used; running without the instance lock\n");
    return S_OK;
  }

 private:
  ~CQBAppLauncher() override {
    // The crash handler forgets the descriptors before Close gives their numbers back for reuse.
    // gInstance needs no lock here because Release already holds it.
    SetCrashChannel(-1, -1, std::string());
    channel_.Close();
    if (gInstance == this) gInstance = nullptr;
  }

  void InstallCrash(bool autoRestart) {
    CrashPlan plan;
    plan.base = Utf16ToUtf8(base_);
    plan.autoRestart = autoRestart;
    plan.startFolder = CurrentFolder();
    if (AppEnvironment* env = AppEnvironment::Get(); env && env->folders)
      plan.logFolder = Utf16ToUtf8(env->folders->Get(AppFolders::kUserData).GetString());
    // Splitting undoes QuoteArgument, so an argument with spaces comes back as one.
    for (const std::u16string& a : plvui::SplitCommandLine(commandLine_)) plan.restartArgv.push_back(Utf16ToUtf8(a));
    // With no slash, npos + 1 wraps to 0 and the whole string is kept.
    plan.module = ProgramPath().substr(ProgramPath().find_last_of('/') + 1);
    plan.reporter = CrashReporter();
    plan.crashFolder = InstanceRuntimeFolder();
    if (callback_) {
      plan.callback = [](void* object, int32_t value) { static_cast<IQBCrashCallback*>(object)->OnCrash(value); };
      plan.callbackObject = callback_;
      plan.callbackValue = callbackValue_;
    }
    // The reporter reads a crash file from this folder; without the folder it is not started.
    if (plan.crashFolder.empty()) plan.reporter.clear();
    InstallCrashHandler(plan);
  }

  std::u16string commandLine_;
  bool commandLineSet_ = false;
  IQBCrashCallback* callback_ = nullptr;
  int32_t callbackValue_ = 0;
  std::u16string base_, windowClass_;
  UINT message_ = 0;
  InstanceChannel channel_;
};

// One launcher for the process: made on the first request, shared afterwards.
class LauncherFactory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override { return QBFactoryQueryInterface(this, iid, object); }
  // The factory is a static object, so its counts are fixed and never lead to deletion.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT LockServer(BOOL lock) override { return QBFactoryLockServer(lock); }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    if (iid != IID_IQBAppLauncher && iid != IID_IUnknown) return E_NOINTERFACE;
    std::lock_guard<std::mutex> lock(gInstanceMutex);
    if (gInstance) {
      // An existing launcher gains a reference for the new caller; a newly made one is handed over
      // with the count it starts with.
      gInstance->RefCounted::AddRef();
    } else {
      gInstance = new (std::nothrow) CQBAppLauncher;
      if (!gInstance) return E_OUTOFMEMORY;
    }
    *object = static_cast<IQBAppLauncher*>(gInstance);
    return S_OK;
  }
};

LauncherFactory gFactory;

}  // namespace

std::u16string LauncherBaseName(const std::u16string& programFile) {
  std::u16string name = programFile;
  const size_t slash = name.find_last_of(u"/\\");
  if (slash != std::u16string::npos) name = name.substr(slash + 1);
  // Cuts at the first dot, so "studio.exe" gives "studio". A name that begins with a dot gives an
  // empty base, for which Open returns kUnavailable.
  const size_t dot = name.find(u'.');
  return dot == std::u16string::npos ? name : name.substr(0, dot);
}

std::u16string LauncherLockName(const std::u16string& programFile) { return LauncherBaseName(programFile) + u"_MUTEX"; }

std::u16string ProcessCommandLine() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::u16string line;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\0', start);
    // The arguments are separated by zero bytes; a last one without its zero runs to the end.
    // "studio", zero, "my show.tsh", zero becomes studio "my show.tsh". An empty argument is kept
    // as a pair of quotes.
    if (end == std::string::npos) end = bytes.size();
    if (!line.empty()) line += u' ';
    line += QuoteArgument(Utf8ToUtf16(bytes.substr(start, end - start)));
    start = end + 1;
  }
  return line;
}

std::string HandOverFilePath(const std::u16string& base) {
  return plv::win32::SpecialFolderPath(CSIDL_LOCAL_APPDATA) + "/Tamrin/Launcher/" + Utf16ToUtf8(base) +
         "/sharedParms.txt";
}

HRESULT RegisterLauncherFactory() {
  // A repeated call finds the factory already in place and changes nothing.
  if (GetClassRegistry().Find(CLSID_CQBAppLauncher) == &gFactory) return S_OK;
  return QBRegisterClassFactory(CLSID_CQBAppLauncher, &gFactory);
}

}  // namespace shell
