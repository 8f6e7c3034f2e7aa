/*
 * Turns a parser error code into its message by using the code as a table index.
 */
#include "studio/control/ExprErrors.h"

namespace {

// The order must follow ExprError: entry 17 answers kExprBadParameterCount, and a message inserted
// earlier would shift it.
const char* const kMessages[] = {
    "OK",
    "division by 0",
    "constant expected",
    "')' expected",
    "'(' expected",
    "unexpected end of code",
    "'=' expected",
    "',' exptected",
    "unexpected character",
    "identificator exptected",
    "'ident' already exists",
    "';' expected",
    "\"'\" expected",
    "Text or string too long",
    "'operator' expected",
    "'ident' or 'operator' expected",
    "Ident undefined",
    "Invalid number of parameters",
    "':' expected",
};

}  // namespace

const char* ExprErrorMessage(int32_t code) {
  if (code < 0 || code >= static_cast<int32_t>(sizeof(kMessages) / sizeof(kMessages[0]))) return "";
  return kMessages[code];
}
