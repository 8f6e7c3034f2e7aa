/*
 * Turns a fatal signal into a text report on stderr and, when a reporter is set, into a file that
 * a separate process shows. InstallCrashHandler does the work that needs the heap or std::string
 * in advance and leaves the results in one Prepared block; OnFault then works from that block, its
 * own stack and system calls. SetCrashChannel adds the instance descriptors and must come after
 * installation for the socket path to be kept. CrashFileHeader and ParseCrashFile in
 * CrashReport.cpp are the two ends of one file format and must change together.
 */
#include "studio/shell/CrashHandler.h"

#include <cpuid.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

extern char** environ;

namespace shell {
namespace {

// The handler runs here because after a stack overflow the normal stack has no room left for it.
// The callback from the plan runs on it too.
constexpr size_t kAltStackSize = 256 * 1024;
constexpr size_t kBufferSize = 32 * 1024;
constexpr size_t kPathSize = 4096;
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT};

// Prepared at installation; the handler reads them only.
struct Prepared {
  char header[kBufferSize];
  size_t headerSize;
  char buffer[kBufferSize];
  char module[256];
  char reporter[kPathSize];
  char crashFile[kPathSize];
  char socketPath[kPathSize];
  char* argv[4];
  char vendor[12];
  uintptr_t stackLow;
  void (*callback)(void*, int32_t);
  void* callbackObject;
  int32_t callbackValue;
};

// Null until installation has succeeded, and never freed afterwards, since a fault can come at any
// moment up to the end of the process.
Prepared* gPrepared = nullptr;
std::atomic<int> gLockFd{-1};
std::atomic<int> gSocketFd{-1};
// Thread id of the thread that is reporting, or 0 while no fault has occurred. It is never reset.
std::atomic<pid_t> gOwner{0};

// Async-signal-safe text building.
struct Out {
  char* p;
  size_t left;
  size_t used = 0;
  void Put(const char* s) {
    for (; *s; ++s) Char(*s);
  }
  void Char(char c) {
    // One byte is held back for the terminator: a size of 10 takes nine characters and silently
    // drops the rest.
    if (left > 1) {
      p[used++] = c;
      --left;
    }
  }
  void Hex(uint64_t v, int digits) {
    static const char kDigits[] = "0123456789ABCDEF";
    // Goes from the highest digit down, so leading zeros are kept: 0x2B with four digits prints
    // 002B.
    for (int i = digits - 1; i >= 0; --i) Char(kDigits[(v >> (4 * i)) & 0xF]);
  }
  void Reg(const char* name, uint64_t v) {
    Put(name);
    Put(": 0x");
    Hex(v, 16);
  }
};

void WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    // An interrupted write is tried again and a short one continues with the remainder. Other
    // errors end the attempt, as the handler has nowhere left to report them.
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void CopyText(char* to, size_t size, const std::string& from) {
  // Text that does not fit is cut to size - 1 bytes, so the result is always terminated.
  const size_t n = from.size() < size - 1 ? from.size() : size - 1;
  std::memcpy(to, from.data(), n);
  to[n] = 0;
}

// Keeps each value on one line and free of raw tabs, because the crash file separates key and
// value by a tab and records by a newline. The backslash is doubled so that Unescape can tell it
// from an escape.
void Escape(std::string* out, const std::string& text) {
  for (char c : text) {
    if (c == '\\') *out += "\\\\";
    else if (c == '\n') *out += "\\n";
    else if (c == '\t') *out += "\\t";
    else *out += c;
  }
}

void OnFault(int signo, siginfo_t* info, void* context) {
  const pid_t self = static_cast<pid_t>(::syscall(SYS_gettid));
  pid_t expected = 0;
  // The first faulting thread swaps 0 for its id. When the swap fails, expected holds the owner's
  // id, which tells a second fault on the same thread from a fault on another.
  if (!gOwner.compare_exchange_strong(expected, self)) {
    if (expected == self) ::_exit(255);  // a fault inside the handler: no report
    for (;;) ::pause();                  // another thread is reporting
  }
  Prepared* p = gPrepared;
  if (!p) ::_exit(255);
  if (p->callback) p->callback(p->callbackObject, p->callbackValue);
  // The lock and the socket go first, so that a new instance can start.
  const int lockFd = gLockFd.exchange(-1), socketFd = gSocketFd.exchange(-1);
  // The exchange has already put -1 in both slots, so each descriptor is taken once. The socket's
  // path is removed only when a socket was registered.
  if (socketFd >= 0) {
    ::close(socketFd);
    if (p->socketPath[0]) ::unlink(p->socketPath);
  }
  if (lockFd >= 0) ::close(lockFd);

  CrashFacts facts;
  facts.module = p->module;
  std::memcpy(facts.vendor, p->vendor, sizeof facts.vendor);
  const auto* uc = static_cast<const ucontext_t*>(context);
  const greg_t* g = uc->uc_mcontext.gregs;
  // Must follow the order of CrashRegister from kRax to kEflags, as the loop below copies by
  // position.
  static constexpr int kMap[] = {REG_RAX, REG_RBX, REG_RCX, REG_RDX, REG_RSI, REG_RDI, REG_RBP, REG_RSP,
                                 REG_R8,  REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15,
                                 REG_RIP, REG_EFL};
  for (int i = 0; i <= kEflags; ++i) facts.regs[i] = static_cast<uint64_t>(g[kMap[i]]);
  // One register slot packs the selectors, 16 bits each: CS lowest, then GS, then FS. For example
  // 0x0000000200010033 gives CS 0x33, GS 1 and FS 2.
  const uint64_t segments = static_cast<uint64_t>(g[REG_CSGSFS]);
  facts.regs[kCs] = segments & 0xFFFF;
  facts.regs[kGs] = (segments >> 16) & 0xFFFF;
  facts.regs[kFs] = (segments >> 32) & 0xFFFF;
  facts.address = facts.regs[kRip];
  const uintptr_t fault = reinterpret_cast<uintptr_t>(info ? info->si_addr : nullptr);
  // Counts as stack overflow when the address lies from 1 MiB below the stack's low end to just
  // under 64 KiB above it. With the low end at 0x70000000, a fault at 0x6FFFF000 qualifies and one
  // at 0x70010000 does not. When the bounds could not be read, stackLow is 0 and the answer is
  // always no.
  const bool inGuard = signo == SIGSEGV && p->stackLow != 0 && fault + (1u << 20) >= p->stackLow &&
                       fault < p->stackLow + (64u << 10);
  facts.code = CrashCodeFor(signo, info ? info->si_code : 0, inGuard);
  const size_t n = FormatCrashReport(facts, p->buffer, sizeof p->buffer);
  WriteAll(2, p->buffer, n);
  // Without a reporter no file is made and the stderr text is the whole report. O_NOFOLLOW makes
  // the open fail if the name is a symbolic link.
  const int fd = p->reporter[0] ? ::open(p->crashFile, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600)
                                 : -1;
  if (fd >= 0) {
    // The header ends with the "report" line, so the text written next becomes the body that
    // ParseCrashFile reads to the end of the file.
    WriteAll(fd, p->header, p->headerSize);
    WriteAll(fd, p->buffer, n);
    ::close(fd);
    // A raw clone: no fork handlers run (the fault may hold their locks).
    const long child = ::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
    // The child uses _exit if execve fails, so no exit handlers or stream flushes run in the
    // copied process.
    if (child == 0) {
      ::execve(p->reporter, p->argv, environ);
      ::_exit(127);
    }
    if (child > 0) {
      int status = 0;
      // A signal may interrupt the wait, so it is repeated; the process ends only after the
      // reporter has.
      while (::waitpid(static_cast<pid_t>(child), &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  ::_exit(255);
}

}  // namespace

// A function-local static is built on first use, so a program may register itself during static
// initialisation. The handler does not read it: InstallCrashHandler takes the reporter from the
// plan.
std::string& ReporterSlot() {
  static std::string program;
  return program;
}

void SetCrashReporter(const std::string& program) { ReporterSlot() = program; }
const std::string& CrashReporter() { return ReporterSlot(); }

// inStackGuard matters for SIGSEGV only, and siCode for SIGBUS, SIGILL and SIGFPE. An unlisted
// SIGFPE cause is reported like an invalid operation, 0xC0000090.
uint32_t CrashCodeFor(int signo, int siCode, bool inStackGuard) {
  switch (signo) {
    case SIGSEGV: return inStackGuard ? 0xC00000FDu : 0xC0000005u;
    case SIGBUS: return siCode == BUS_ADRALN ? 0x80000002u : 0xC0000006u;
    case SIGILL: return siCode == ILL_PRVOPC ? 0xC0000096u : 0xC000001Du;
    case SIGFPE:
      switch (siCode) {
        case FPE_INTDIV: return 0xC0000094u;
        case FPE_INTOVF: return 0xC0000095u;
        case FPE_FLTDIV: return 0xC000008Eu;
        case FPE_FLTOVF: return 0xC0000091u;
        case FPE_FLTUND: return 0xC0000093u;
        case FPE_FLTRES: return 0xC000008Fu;
        case FPE_FLTINV: return 0xC0000090u;
        case FPE_FLTSUB: return 0xC000008Cu;
        default: return 0xC0000090u;
      }
    case SIGTRAP: return 0x80000003u;
    case SIGABRT: return 0x40000015u;
    default: return 0xC0000005u;
  }
}

void ProcessorVendor(char out[12]) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  std::memset(out, ' ', 12);
  if (!__get_cpuid(0, &a, &b, &c, &d)) return;
  // cpuid returns the string in the order EBX, EDX, ECX, four bytes each. Without leaf 0 the
  // spaces set above remain; no terminator is written.
  std::memcpy(out, &b, 4);
  std::memcpy(out + 4, &d, 4);
  std::memcpy(out + 8, &c, 4);
}

size_t FormatCrashReport(const CrashFacts& f, char* out, size_t size) {
  if (!out || size == 0) return 0;
  Out o{out, size};
  o.Put("The following program has performed an illegal operation:\n\n");
  o.Put("Module: ");
  o.Put(f.module ? f.module : "");
  o.Put("\nException: 0x");
  o.Hex(f.code, 8);
  o.Put(", Address: 0x");
  o.Hex(f.address, 16);
  o.Put(", Flags 0x");
  o.Hex(f.flags, 8);
  o.Put("\nProcessor: ");
  // A zero byte would end the text early for a reader of C strings, so an unfilled vendor field
  // prints as spaces.
  for (char c : f.vendor) o.Char(c ? c : ' ');
  o.Char('\n');
  o.Reg("CS", f.regs[kCs]);
  o.Put(", ");
  o.Reg("FS", f.regs[kFs]);
  o.Put(", ");
  o.Reg("GS", f.regs[kGs]);
  o.Put("\nContext Flags: ");
  o.Hex(0x0010000B, 8);
  o.Put(", ");
  o.Reg("EFlags", f.regs[kEflags]);
  o.Char('\n');
  // The names label regs by index, so their order must match CrashRegister up to kRip.
  static const char* const kNames[] = {"RAX", "RBX", "RCX", "RDX", "RSI", "RDI", "RBP", "RSP", "R8", "R9", "R10",
                                       "R11", "R12", "R13", "R14", "R15", "RIP"};
  // Four to a line: RAX-RDX, RSI-RSP, R8-R11, R12-R15, then RIP.
  for (int i = 0; i <= kRip; ++i) {
    o.Reg(kNames[i], f.regs[i]);
    o.Put((i % 4 == 3 || i == kRip) ? "\n" : ", ");
  }
  out[o.used] = 0;
  return o.used;
}

std::string CrashFileHeader(const CrashPlan& plan) {
  std::string h = "PLOVORA-CRASH 1\n";
  auto line = [&h](const char* key, const std::string& value) {
    h += key;
    h += '\t';
    Escape(&h, value);
    h += '\n';
  };
  line("base", plan.base);
  line("restart", plan.autoRestart ? "1" : "0");
  line("folder", plan.startFolder);
  line("log", plan.logFolder);
  for (const std::string& a : plan.restartArgv) line("arg", a);
  h += "report\n";
  return h;
}

void SetCrashChannel(int lockFd, int socketFd, const std::string& socketPath) {
  // The path has a place only once the handler is installed; an earlier call stores the
  // descriptors alone. It is copied before the socket descriptor is published, so a handler that
  // finds the descriptor also finds the path.
  if (gPrepared) CopyText(gPrepared->socketPath, sizeof gPrepared->socketPath, socketPath);
  gSocketFd = socketFd;
  gLockFd = lockFd;
}

bool InstallCrashHandler(const CrashPlan& plan) {
  // A second call reports success and keeps the first plan; the new one is ignored.
  if (gPrepared) return true;
  auto* p = new Prepared{};
  const std::string header = CrashFileHeader(plan);
  // An oversized header is refused, not cut, because it would lose its closing "report" line and
  // could not be parsed.
  if (header.size() >= sizeof p->header) {
    delete p;
    return false;
  }
  std::memcpy(p->header, header.data(), header.size());
  p->headerSize = header.size();
  std::string module = plan.module;
  const size_t slash = module.find_last_of('/');
  if (slash != std::string::npos) module = module.substr(slash + 1);
  CopyText(p->module, sizeof p->module, module);
  CopyText(p->reporter, sizeof p->reporter, plan.reporter);
  CopyText(p->crashFile, sizeof p->crashFile,
           plan.crashFolder + "/" + plan.base + "-crash-" + std::to_string(::getpid()) + ".txt");
  // A writable array, since execve takes char* arguments. The other entries point into the
  // Prepared block, which therefore has to stay alive.
  static char kFlag[] = "--crash-report";
  p->argv[0] = p->reporter;
  p->argv[1] = kFlag;
  p->argv[2] = p->crashFile;
  p->argv[3] = nullptr;
  ProcessorVendor(p->vendor);
  pthread_attr_t attr;
  // Stack bounds and alternate stack both belong to the calling thread, so installation should run
  // on the thread whose overflows are to be recognised.
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* low = nullptr;
    size_t stackSize = 0;
    if (pthread_attr_getstack(&attr, &low, &stackSize) == 0) p->stackLow = reinterpret_cast<uintptr_t>(low);
    pthread_attr_destroy(&attr);
  }
  p->callback = plan.callback;
  p->callbackObject = plan.callbackObject;
  p->callbackValue = plan.callbackValue;
  stack_t alt{};
  alt.ss_sp = new char[kAltStackSize];
  alt.ss_size = kAltStackSize;
  if (::sigaltstack(&alt, nullptr) != 0) return false;
  // Published before the signals are hooked, so OnFault finds it filled from the first signal on.
  gPrepared = p;
  struct sigaction action {};
  action.sa_sigaction = OnFault;
  // SA_NODEFER leaves the signal unblocked during the handler, so a fault inside it re-enters
  // OnFault and ends with status 255. SA_ONSTACK selects the alternate stack.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (int s : kSignals) ::sigaction(s, &action, nullptr);
  return true;
}

}  // namespace shell
