/*
 * Queues command lines between threads in one vector, which each function touches only under the
 * same mutex.
 */
#include "studio/shell/HandOverInbox.h"

#include <mutex>

namespace shell {
namespace {

std::mutex gMutex;
std::vector<std::string> gTexts;

}  // namespace

void PutHandOver(const std::string& commandLine) {
  std::lock_guard<std::mutex> lock(gMutex);
  gTexts.push_back(commandLine);
}

bool HasHandOvers() {
  std::lock_guard<std::mutex> lock(gMutex);
  return !gTexts.empty();
}

std::vector<std::string> TakeHandOvers() {
  std::lock_guard<std::mutex> lock(gMutex);
  std::vector<std::string> out;
  // The swap empties the inbox and takes its texts in one locked step, so no text is lost or
  // returned twice.
  out.swap(gTexts);
  return out;
}

}  // namespace shell
