// The process-wide macros and user functions of the expression language.
// Both lists are searched newest first and live until
// FreeExpressionDefinitions. Defined once, before any compilation runs on
// other threads; nothing here is locked.
#pragma once

#include <cstdint>

#include "studio/control/ExprCompiled.h"
#include "studio/control/ExprEnvironment.h"

class Expression;

struct ExpressionMacro {
  ExpressionMacro* next;
  Environment environment;  // the copy it was defined with
  char* name;
  char* text;
  CompiledExpression code;  // one reference; null when the text did not compile
};

struct ExpressionFunction {
  ExpressionFunction* next;
  char* name;
  int32_t nameLength;
  char* body;
  int32_t parameterCount;
  char** parameters;
  Expression* tree;  // simplified body; null when it did not parse
};

// Most parameters a user function may take.
constexpr int32_t kMaxFunctionParameters = 16;

// Compiles `text` against a copy of `env` and puts the macro first.
void DefineExpressionMacro(const Environment& env, const char* name, const char* text);
// `parameters`: NUL-terminated names ended by an empty name. Returns 0, or
// the error code of a refused definition (more than 16 parameters: 17).
// A body that does not parse is kept with no tree.
int32_t DefineExpressionFunction(const char* name, const char* parameters, const char* body);
void FreeExpressionDefinitions();

// The newest macro named `ident` (any letter case), or null.
const ExpressionMacro* FindMacroByName(const char* ident);
// The newest macro whose name or text is `text`.
const ExpressionMacro* FindMacroByText(const char* text);
// The newest function whose name starts `text` and is followed by neither a
// letter nor "_".
const ExpressionFunction* FindExpressionFunction(const char* text);
