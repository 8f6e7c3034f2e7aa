// The default progress callbacks: they do nothing.
#include "flvlib/core/api/FLVCore.h"

namespace FLVCore {

Progress::Progress(HINSTANCE m) : module(m) {}
// Copying and assignment are written out by hand and carry over the module alone, so a field added
// to Progress must be added to both.
Progress::Progress(const Progress& other) : module(other.module) {}
Progress& Progress::operator=(const Progress& other) {
  module = other.module;
  return *this;
}
Progress::~Progress() = default;
void Progress::SetData(std::map<std::string, void*>) {}
void Progress::Starting() {}
// Returns 0 whatever the figures are.
uint32_t Progress::UpdateProgress(double, double, HBITMAP, void*) { return 0; }
void Progress::Done() {}
void Progress::Log(const std::stringstream&, signed char) {}
void Progress::Log(const std::string&, signed char) {}

}  // namespace FLVCore
