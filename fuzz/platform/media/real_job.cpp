// The .rpjf job-file reader on any bytes: a job that parses must format to
// a text that parses to a job formatting to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/media/RealJob.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rp::Bag job;
  if (rp::ParseJob(reinterpret_cast<const char*>(data), size, &job) != 0) return 0;
  const std::string text = rp::FormatJob(job);
  rp::Bag again;
  if (rp::ParseJob(text.data(), text.size(), &again) != 0) std::abort();
  if (rp::FormatJob(again) != text) std::abort();
  return 0;
}
