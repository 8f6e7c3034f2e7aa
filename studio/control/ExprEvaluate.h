// EvaluateExpressionW: the value of a wide expression text, computed while
// it is read, against an environment. Never reports an error: the value is
// that of the leading part read before one (0 when nothing was read).
#pragma once

#include "platform/win32/Types.h"

class Environment;

// Longest converted text, in bytes; a longer text gives 0.
constexpr int kMaxEvaluatedText = 1023;

float EvaluateExpressionW(LPCWSTR text, const Environment& env);
