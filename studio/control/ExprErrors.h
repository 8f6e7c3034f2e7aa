// Error codes of the expression parser and their messages.
#pragma once

#include <cstdint>

enum ExprError : int32_t {
  kExprOk = 0,
  kExprDivisionByZero = 1,
  kExprConstantExpected = 2,
  kExprCloseExpected = 3,
  kExprOpenExpected = 4,
  kExprUnexpectedEnd = 5,
  kExprEqualsExpected = 6,
  kExprCommaExpected = 7,
  kExprUnexpectedCharacter = 8,
  kExprIdentExpected = 9,
  kExprIdentExists = 10,
  kExprSemicolonExpected = 11,
  kExprQuoteExpected = 12,
  kExprTooLong = 13,
  kExprOperatorExpected = 14,
  kExprIdentOrOperatorExpected = 15,
  kExprIdentUndefined = 16,
  kExprBadParameterCount = 17,
  kExprColonExpected = 18,
};

// The message of a code; "" outside 0..18.
const char* ExprErrorMessage(int32_t code);
