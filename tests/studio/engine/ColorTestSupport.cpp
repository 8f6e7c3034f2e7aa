/*
 * Lets the colour tests pretend to run on a lesser processor, hold an initialised colour space,
 * and call outside programs. A forced variant lasts as long as its ForcedVariant object, whose
 * destructor passes null to drop the override. Program output goes through a file in a per-process
 * temporary folder, which is read back once the child has exited.
 */
#include "tests/studio/engine/ColorTestSupport.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "studio/properties/PropertySet.h"
#include "studio/properties/StaticRegistrations.h"
#include "tests/common/TempFolder.h"

extern char** environ;

namespace colortest {

// The steps are cumulative: kSSE sets bits 23 and 25 of the CPUID feature word but not bit 26, so
// SSE2 code stays off.
CpuFeatureFlags FlagsUpTo(CstVariant v, bool shuffles, bool wide) {
  uint32_t edx = 0;
  if (v >= CstVariant::kMMX) edx |= 1u << 23;
  if (v >= CstVariant::kSSE) edx |= 1u << 25;
  if (v >= CstVariant::kSSE2) edx |= 1u << 26;
  CpuFeatureFlags f = MakeCpuFeatureFlags(edx, 0, false);
  if (shuffles) f.standardEcx |= 1u << 9;
  f.avx2 = wide && GetCpuFeatures().avx2;
  return f;
}

ForcedVariant::ForcedVariant(CstVariant v, bool shuffles, bool wide) {
  CpuFeatureFlags f = FlagsUpTo(v, shuffles, wide);
  SetCpuFeaturesForTesting(&f);
}
ForcedVariant::~ForcedVariant() { SetCpuFeaturesForTesting(nullptr); }

ColorSpace::ColorSpace(const QBAVS_BCCS* bccs) {
  RegisterAllStatics();
  EXPECT_EQ(CreateColorSpace(&cs_), S_OK);
  EXPECT_EQ(cs_->Initialize(), S_OK);
  if (bccs) Write(*bccs);
}

ColorSpace::~ColorSpace() { SafeRelease(cs_); }

// ASSERT_EQ returns from the function on failure, which needs a void function; the constructor
// therefore has to use EXPECT_EQ.
void ColorSpace::Write(const QBAVS_BCCS& bccs) {
  IQBPropertySet* set = nullptr;
  ASSERT_EQ(cs_->GetPropertySet(&set), S_OK);
  EXPECT_EQ(set->SetProp(QBATOM_DATA, 0, AtomFromName("BCCS"), &bccs, sizeof(bccs)), S_OK);
  set->Release();
}

int Run(const std::vector<std::string>& argv) { return RunOutput(argv, nullptr); }

int RunOutput(const std::vector<std::string>& argv, std::string* out) {
  const std::string sink = out ? TempPath("stdout") : "/dev/null";
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, sink.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The actions run in order, so descriptor 2 is copied from the already redirected descriptor 1.
  // Without out, standard error stays that of the test.
  if (out) posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (rc != 0 || waitpid(pid, &status, 0) < 0) return -1;
  if (out) *out = ReadFile(sink);
  // A child ended by a signal has no exit code and gives -1, like a failed start.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string TempPath(const std::string& name) {
  // One folder per test process, removed when the process ends.
  static plvtest::TempFolder folder("plv_color");
  return (folder.path() / name).string();
}

}  // namespace colortest
