// The crash handler: POSIX signal handlers, on an alternate stack, for the
// faults a program cannot continue from (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGTRAP, SIGABRT). Everything the handler needs is prepared by
// InstallCrashHandler; the handler itself only formats the report into that
// buffer, writes it to a crash file and to stderr, closes the single-instance
// descriptors (so a new instance can start), starts "<reporter>
// --crash-report FILE", waits for it and ends the process with status 255.
// The reporter (CrashReport.h) shows the report and offers the restart.
//
// Lifecycle: installed once by the launcher's Start and kept for the
// process's life. Only the first fault reports: a fault inside the handler
// ends the process at once, and another thread that faults meanwhile waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace shell {

struct CrashPlan {
  std::string base;                      // the program's base name (caption, log prefix)
  bool autoRestart = false;
  std::string startFolder;               // where a restart runs
  std::string logFolder;                 // the user data folder with StatusLog.txt
  std::vector<std::string> restartArgv;  // the command line to start again
  std::string module;                    // the program file's name in the report
  std::string reporter;                  // the program run with --crash-report (none: no report process)
  std::string crashFolder;               // private folder for the crash file
  // Called first in the handler (must itself be async-signal-safe).
  void (*callback)(void* object, int32_t value) = nullptr;
  void* callbackObject = nullptr;
  int32_t callbackValue = 0;
};

// The facts of one fault as the report shows them.
struct CrashFacts {
  const char* module = "";
  uint32_t code = 0;
  uint64_t address = 0;
  uint32_t flags = 0;
  char vendor[12] = {};
  // RAX RBX RCX RDX RSI RDI RBP RSP R8-R15 RIP EFLAGS CS FS GS.
  uint64_t regs[22] = {};
};
enum CrashRegister { kRax, kRbx, kRcx, kRdx, kRsi, kRdi, kRbp, kRsp, kR8, kR9, kR10, kR11, kR12, kR13, kR14, kR15,
                     kRip, kEflags, kCs, kFs, kGs, kRegisterCount };

// The program that shows reports: one that handles "--crash-report FILE"
// registers itself (the program and plvtool do). Without one the handler
// writes the report to stderr and ends the process.
void SetCrashReporter(const std::string& program);
const std::string& CrashReporter();

bool InstallCrashHandler(const CrashPlan& plan);
// The single-instance descriptors the handler closes and the socket it removes.
void SetCrashChannel(int lockFd, int socketFd, const std::string& socketPath);

// The exception code of a signal: SIGSEGV 0xC0000005 (0xC00000FD in the
// stack guard), SIGBUS, SIGILL, SIGFPE by their si_code, SIGTRAP 0x80000003,
// SIGABRT 0x40000015.
uint32_t CrashCodeFor(int signo, int siCode, bool inStackGuard);
// The 12-character vendor string of cpuid leaf 0.
void ProcessorVendor(char out[12]);
// Formats the report into out (async-signal-safe); returns its length
// without the terminator, which is always written.
size_t FormatCrashReport(const CrashFacts& facts, char* out, size_t size);

// The crash file: the plan's facts, then "report" and the report's text.
std::string CrashFileHeader(const CrashPlan& plan);

}  // namespace shell
