// libjpeg-turbo as a benchmark peer: an error manager that jumps back to the
// caller's setjmp instead of exiting the process.
#pragma once

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace benchpeer {

struct JpegError {
  jpeg_error_mgr pub;
  jmp_buf jump;
};

[[noreturn]] inline void JpegErrorExit(j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); }

}  // namespace benchpeer
