// Colour-space test helpers: a colour space with a record, forcing a
// processor variant, ffmpeg-made frames.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ipp/CpuFeatures.h"
#include "studio/engine/ColorSpace.h"

namespace colortest {

// Flags that allow exactly the variants up to `v`, with SSSE3 when
// `shuffles`, and AVX2 when `wide` and the processor has it.
CpuFeatureFlags FlagsUpTo(CstVariant v, bool shuffles = false, bool wide = false);

struct ForcedVariant {
  explicit ForcedVariant(CstVariant v, bool shuffles = false, bool wide = false);
  ~ForcedVariant();
};

// An initialised colour space; the record is written when given.
class ColorSpace {
 public:
  explicit ColorSpace(const QBAVS_BCCS* bccs = nullptr);
  ~ColorSpace();
  void Write(const QBAVS_BCCS& bccs);
  IQBAVS1_ColorSpace* operator->() const { return cs_; }
  IQBAVS1_ColorSpace* get() const { return cs_; }

 private:
  IQBAVS1_ColorSpace* cs_ = nullptr;
};

// Runs a program (argument vector, no shell); its exit code, -1 when it
// could not run.
int Run(const std::vector<std::string>& argv);
// The same with the standard output and error kept in *out.
int RunOutput(const std::vector<std::string>& argv, std::string* out);
std::string ReadFile(const std::string& path);
std::string TempPath(const std::string& name);

}  // namespace colortest
