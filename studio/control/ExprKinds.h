// Node kinds of the expression tree, the built-in function table in matching
// order and the values of the built-ins, comparisons and logical operators.
#pragma once

#include <cstdint>

enum ExprKind : int32_t {
  kExprIdent = 1,
  kExprPi = 2,
  kExprConst = 3,
  kExprNegate = 4,
  kExprAdd = 5,
  kExprSub = 6,
  kExprMul = 7,
  kExprDiv = 8,
  kExprPow = 9,
  kExprRandSeed = 10,
  kExprRandom = 11,
  kExprRandomTimes = 12,
  kExprSqrt = 13,
  kExprSin,
  kExprCos,
  kExprTan,
  kExprAsin,
  kExprAcos,
  kExprAtan,
  kExprAtan2,
  kExprSinh,
  kExprCosh,
  kExprTanh,
  kExprAsinh,
  kExprAcosh,
  kExprAtanh,
  kExprLog,
  kExprLog2,
  kExprLog10,
  kExprExp,
  kExprCeil,
  kExprFloor,
  kExprRound,
  kExprFrac,
  kExprAbs = 35,
  kExprMod = 36,
  kExprMin = 37,
  kExprMax = 38,
  kExprNot = 39,
  kExprBool = 40,
  kExprAnd = 41,
  kExprOr,
  kExprXor,
  kExprNand,
  kExprNor,
  kExprXnor = 46,
  kExprEq = 47,
  kExprGt,
  kExprGe,
  kExprLt,
  kExprLe,
  kExprNe = 52,
  kExprTrue = 53,
  kExprFalse = 54,
  kExprShared = 55,
  kExprIf = 56,
};

struct BuiltinFunction {
  const char* name;
  int32_t arity;  // -1: no parentheses, 0: "()"
  int32_t kind;
};

// The built-ins in the order the parser tries them; ends with a null name.
extern const BuiltinFunction kBuiltinFunctions[];

// Name of a function kind for printing ("?" for other kinds).
const char* FunctionKindName(int32_t kind);

// Value of a built-in function of `kind` on `args` (count as the call has).
float EvaluateFunction(int32_t kind, const float* args, int32_t count);
// 1 when the relation of kind 47-52 holds, else 0; NaN compares false except !=.
float EvaluateCompare(int32_t kind, float left, float right);
// AND, OR, XOR (41-43) and their negations (44-46) on non-zero truth.
float EvaluateBoolean(int32_t kind, float left, float right);

// Steps the process-wide generator and returns the new state times 2^-31
// times `factor`.
float ExpressionRandom(float factor);
// The state word times 2^-31; the generator does not move.
float ExpressionRandSeed();
// x raised to y by the C library.
float ExpressionPow(float x, float y);

// The generator words, shared with generated code (which writes them from
// any thread, so C++ reads and writes them as relaxed atomics).
uint32_t* ExpressionRandomState();
uint32_t* ExpressionRandomAccumulator();
const float* ExpressionRandomScale();
void SetExpressionRandomWords(uint32_t state, uint32_t accumulator);
