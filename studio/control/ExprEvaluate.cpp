#include "studio/control/ExprEvaluate.h"

#include "studio/control/ExprParser.h"

float EvaluateExpressionW(LPCWSTR text, const Environment& env) {
  if (!text) return 0.0f;
  // The single-byte code page keeps ASCII; other units have no byte there.
  char buffer[kMaxEvaluatedText + 1];
  int n = 0;
  for (; text[n]; ++n) {
    if (n == kMaxEvaluatedText) return 0.0f;
    buffer[n] = text[n] < 0x80 ? static_cast<char>(text[n]) : '?';
  }
  buffer[n] = '\0';
  float value = 0.0f;
  ParseAndEvaluate(buffer, env, &value);
  return value;
}
