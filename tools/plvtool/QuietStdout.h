// Standard output goes to /dev/null while a QuietStdout lives (the spline
// compiler's lines while a spline builds).
#pragma once

#include <unistd.h>

#include <cstdio>

namespace plvtool {

class QuietStdout {
 public:
  QuietStdout() {
    std::fflush(stdout);
    saved_ = dup(1);
    null_ = std::fopen("/dev/null", "w");
    if (null_) dup2(fileno(null_), 1);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    if (saved_ >= 0) {
      dup2(saved_, 1);
      close(saved_);
    }
    if (null_) std::fclose(null_);
  }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  int saved_ = -1;
  FILE* null_ = nullptr;
};

}  // namespace plvtool
