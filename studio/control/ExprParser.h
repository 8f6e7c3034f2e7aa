// The recursive-descent parser of the expression language. Tree mode builds
// an expression tree; immediate mode computes the value while it reads and
// keeps the value of the leading part read when an error stops it. Text
// after the longest leading expression is ignored.
#pragma once

#include <cstdint>

class Environment;
class Expression;

// Nesting of parentheses, signs, conditionals and macros, and nodes per
// parse, beyond which the parse fails with error 13.
constexpr int32_t kMaxExprNesting = 128;
constexpr int32_t kMaxExprNodes = 4096;

// Parses `text` in tree mode; on success *tree holds the (unsimplified) tree.
int32_t ParseTree(const char* text, const Environment& env, Expression** tree);
// Parses `text` in immediate mode; *value starts as given.
int32_t ParseAndEvaluate(const char* text, const Environment& env, float* value);
