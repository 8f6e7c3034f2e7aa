// The error-report function: failing operations pass their code, source and
// message through it and return its result, the code unchanged. It records
// nothing.
#pragma once

#include "platform/win32/Types.h"

inline HRESULT QBErrorReport(HRESULT code, const char* /*source*/, int32_t /*line*/, const char* /*format*/, ...) {
  return code;
}

#define QB_ERROR_REPORT(code, ...) QBErrorReport((code), __FILE__, __LINE__, __VA_ARGS__)
