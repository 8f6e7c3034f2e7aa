/*
 * Holds the table of built-in functions and computes functions, comparisons and logical operators
 * on floats. Most functions work in long double and are rounded to float once, at the end. The
 * random functions share two process-wide words, which each draw rewrites.
 */
#include "studio/control/ExprKinds.h"

#include <atomic>
#include <cfenv>
#include <cmath>

// The parser takes the first name that matches and is not followed by a letter. A digit does not
// stop a match, so log10 and log2 must precede log, and atan2 must precede atan; otherwise
// "log10(x)" would match log and then miss its "(".
const BuiltinFunction kBuiltinFunctions[] = {
    {"pow", 2, kExprPow},       {"sqrt", 1, kExprSqrt},     {"log10", 1, kExprLog10},
    {"log2", 1, kExprLog2},     {"log", 1, kExprLog},       {"exp", 1, kExprExp},
    {"abs", 1, kExprAbs},       {"ceil", 1, kExprCeil},     {"floor", 1, kExprFloor},
    {"frac", 1, kExprFrac},     {"round", 1, kExprRound},   {"sin", 1, kExprSin},
    {"cos", 1, kExprCos},       {"tan", 1, kExprTan},       {"asin", 1, kExprAsin},
    {"acos", 1, kExprAcos},     {"atan2", 2, kExprAtan2},   {"atan", 1, kExprAtan},
    {"sinh", 1, kExprSinh},     {"cosh", 1, kExprCosh},     {"tanh", 1, kExprTanh},
    {"asinh", 1, kExprAsinh},   {"acosh", 1, kExprAcosh},   {"atanh", 1, kExprAtanh},
    {"randseed", -1, kExprRandSeed}, {"random", 0, kExprRandom}, {"mod", 2, kExprMod},
    {"min", 2, kExprMin},       {"max", 2, kExprMax},       {"pi", -1, kExprPi},
    {"true", -1, kExprTrue},    {"false", -1, kExprFalse},  {nullptr, 0, 0},
};

const char* FunctionKindName(int32_t kind) {
  if (kind == kExprRandomTimes) return "random";
  for (const BuiltinFunction* f = kBuiltinFunctions; f->name; ++f) {
    if (f->kind == kind) return f->name;
  }
  return "?";
}

namespace {

alignas(4) uint32_t g_state = 0x12345678u;
alignas(4) uint32_t g_accumulator = 0;
const float g_scale = 1.0f / 2147483648.0f;

// Relaxed order is enough because the words are plain numbers that publish no other data.
uint32_t Load(uint32_t* word) { return std::atomic_ref<uint32_t>(*word).load(std::memory_order_relaxed); }
void Store(uint32_t* word, uint32_t v) { std::atomic_ref<uint32_t>(*word).store(v, std::memory_order_relaxed); }

}  // namespace

uint32_t* ExpressionRandomState() { return &g_state; }
uint32_t* ExpressionRandomAccumulator() { return &g_accumulator; }
const float* ExpressionRandomScale() { return &g_scale; }

void SetExpressionRandomWords(uint32_t state, uint32_t accumulator) {
  Store(&g_state, state);
  Store(&g_accumulator, accumulator);
}

float ExpressionRandom(float factor) {
  uint32_t state = Load(&g_state);
  // Swaps the halves of the state and adds the accumulator, wrapping at 32 bits. From the initial
  // words, 0x12345678 becomes 0x56781234 and the result is about 0.6755; the next step gives
  // 0x68AC68AC.
  uint32_t next = ((state << 16) | (state >> 16)) + Load(&g_accumulator);
  Store(&g_accumulator, Load(&g_accumulator) + next);
  Store(&g_state, next);
  // The signed cast makes the top bit the sign, so with factor 1 the result lies between -1 and 1.
  return static_cast<float>(static_cast<long double>(static_cast<int32_t>(next)) * g_scale * factor);
}

float ExpressionRandSeed() {
  return static_cast<float>(static_cast<long double>(static_cast<int32_t>(Load(&g_state))) * g_scale);
}

// Unlike kExprPow below, this accepts a negative base: -2 to the power 2 gives 4 here and NaN
// there.
float ExpressionPow(float x, float y) { return static_cast<float>(std::pow(x, y)); }

// A missing argument counts as 0 in x and y, but the cases that read `args` directly need their
// full number of arguments.
float EvaluateFunction(int32_t kind, const float* args, int32_t count) {
  long double x = count > 0 ? args[0] : 0.0L;
  long double y = count > 1 ? args[1] : 0.0L;
  long double r;
  switch (kind) {
    case kExprPi: return 3.14159265358979323846f;
    case kExprTrue: return 1.0f;
    case kExprFalse: return 0.0f;
    case kExprPow: r = x > 0 ? std::exp2(y * std::log2(x)) : NAN; break;
    case kExprSqrt: r = std::sqrt(x); break;
    case kExprLog10: r = std::log10(x); break;
    case kExprLog2: r = std::log2(x); break;
    case kExprLog: r = std::log(x); break;
    case kExprExp: r = std::exp(x); break;
    case kExprAbs: r = std::fabs(x); break;
    case kExprCeil: return std::ceil(args[0]);
    case kExprFloor: return std::floor(args[0]);
    // The fraction keeps the sign of the argument: -1.25 gives -0.25.
    case kExprFrac: {
      float whole;
      return std::modf(args[0], &whole);
    }
    // Follows the current rounding mode; by default ties go to the even number, so 2.5 gives 2 and
    // 3.5 gives 4.
    case kExprRound: r = std::nearbyint(x); break;
    case kExprSin: r = std::sin(x); break;
    case kExprCos: r = std::cos(x); break;
    case kExprTan: r = std::tan(x); break;
    // At x = 1 the quotient is infinite and its arctangent is pi/2; beyond 1 in magnitude the root
    // is NaN, and so is the result.
    case kExprAsin: r = std::atan(x / std::sqrt(1 - x * x)); break;
    case kExprAcos: r = 1.57079632679489661923L - std::atan(x / std::sqrt(1 - x * x)); break;
    case kExprAtan2: r = std::atan2(x, y); break;
    case kExprAtan: r = std::atan(x); break;
    // The library forms keep large arguments finite where the textbook
    // quotients of exponentials overflow to NaN.
    case kExprSinh: r = std::sinh(x); break;
    case kExprCosh: r = std::cosh(x); break;
    case kExprTanh: r = std::tanh(x); break;
    case kExprAsinh: r = std::asinh(x); break;
    // The sign of x is dropped, so -2 gives the same as 2; a magnitude below 1 gives NaN.
    case kExprAcosh: r = std::log(std::fabs(x) + std::sqrt(x * x - 1)); break;
    case kExprAtanh: r = std::atanh(x); break;
    case kExprRandSeed: return ExpressionRandSeed();
    case kExprRandom: return ExpressionRandom(1.0f);
    case kExprRandomTimes: return ExpressionRandom(args[0]);
    // The quotient is rounded to nearest: 5 and 3 give 5 - 2*3 = -1.
    case kExprMod: r = std::remainder(x, y); break;
    // With a NaN on either side the comparison fails and the second argument is returned, here and
    // for the maximum.
    case kExprMin: return args[0] < args[1] ? args[0] : args[1];
    case kExprMax: return args[0] > args[1] ? args[0] : args[1];
    default: return 0.0f;
  }
  return static_cast<float>(r);
}

float EvaluateCompare(int32_t kind, float left, float right) {
  bool holds = false;
  switch (kind) {
    case kExprEq: holds = left == right; break;
    case kExprGt: holds = left > right; break;
    case kExprGe: holds = left >= right; break;
    case kExprLt: holds = left < right; break;
    case kExprLe: holds = left <= right; break;
    case kExprNe: holds = left != right; break;
    default: break;
  }
  return holds ? 1.0f : 0.0f;
}

// NaN differs from 0 and so counts as true; an unknown kind gives 0.
float EvaluateBoolean(int32_t kind, float left, float right) {
  bool l = left != 0.0f;
  bool r = right != 0.0f;
  bool v = false;
  switch (kind) {
    case kExprAnd: v = l && r; break;
    case kExprOr: v = l || r; break;
    case kExprXor: v = l != r; break;
    case kExprNand: v = !(l && r); break;
    case kExprNor: v = !(l || r); break;
    case kExprXnor: v = l == r; break;
    default: break;
  }
  return v ? 1.0f : 0.0f;
}
