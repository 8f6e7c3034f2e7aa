// Register-only x87 sequences of the trigonometric and hyperbolic functions:
// one byte list serves the code generator (emitted into the block) and the
// evaluator that stands in when no code is made (run in place by X87Apply),
// so both give the same bits. Each takes x in ST(0) and leaves the result
// there; PLV_X87_*_NEED is the number of registers it uses, x included.
//
// sin, cos and tan leave an operand of magnitude 2^63 or more unchanged and
// set C2: such an operand is first reduced by 2*pi with FPREM1.
#pragma once

#define PLV_X87_STR2(...) #__VA_ARGS__
#define PLV_X87_STR(...) PLV_X87_STR2(__VA_ARGS__)

// ST(0) = IEEE remainder of ST(0) by ST(1): FPREM1 until C2 is clear.
#define PLV_X87_REMAINDER 0xD9, 0xF5, 0xDF, 0xE0, 0xF6, 0xC4, 0x04, 0x75, 0xF7

// op (FSIN D9 FE, FCOS D9 FF, FPTAN D9 F2); when C2 is set: fldpi; fadd st,st;
// fxch; the remainder loop; fstp st(1); op again.
#define PLV_X87_REDUCED(op)                                                                       \
  0xD9, op, 0xDF, 0xE0, 0xF6, 0xC4, 0x04, 0x74, 0x13, 0xD9, 0xEB, 0xD8, 0xC0, 0xD9, 0xC9,        \
      PLV_X87_REMAINDER, 0xDD, 0xD9, 0xD9, op

#define PLV_X87_SIN PLV_X87_REDUCED(0xFE)
#define PLV_X87_COS PLV_X87_REDUCED(0xFF)
#define PLV_X87_TAN PLV_X87_REDUCED(0xF2), 0xDD, 0xD8  // fstp st(0): the 1.0 FPTAN pushes
#define PLV_X87_TRIG_NEED 2

// ST(0) = 2^ST(0): fld st(0); frndint; fsub st(1),st (the fraction below);
// fxch; fldz; fucomi st,st(1); fcmovnu (the fraction unless NaN, so an
// infinite power scales by its integer part); fstp st(1); f2xm1; fld1;
// faddp; fscale; fstp st(1).
#define PLV_X87_TWO_TO_THE                                                                        \
  0xD9, 0xC0, 0xD9, 0xFC, 0xDC, 0xE9, 0xD9, 0xC9, 0xD9, 0xEE, 0xDB, 0xE9, 0xDB, 0xD9, 0xDD, 0xD9, \
      0xD9, 0xF0, 0xD9, 0xE8, 0xDE, 0xC1, 0xD9, 0xFD, 0xDD, 0xD9

// ST(1)^ST(0) (one value left) as 2^(y*log2 x), NaN for a base of 0 (the
// logarithm makes NaN of a negative base itself): fxch; fldz; fucomip
// st,st(1) (ZF for a base of 0 or NaN); fyl2x; fldz; fdiv st,st (NaN); fxch;
// fcmove; fstp st(1); 2^t.
#define PLV_X87_POWER                                                                             \
  0xD9, 0xC9, 0xD9, 0xEE, 0xDF, 0xE9, 0xD9, 0xF1, 0xD9, 0xEE, 0xD8, 0xF0, 0xD9, 0xC9, 0xDA, 0xC9, \
      0xDD, 0xD9, PLV_X87_TWO_TO_THE
// e^x: fldl2e; fmulp; 2^t.
#define PLV_X87_EXP 0xD9, 0xEA, 0xDE, 0xC9, PLV_X87_TWO_TO_THE

// e^-x over e^x: fldl2e; fmulp; fld st(0); 2^t; fxch; fchs; 2^-t.
#define PLV_X87_EXP_PAIR \
  0xD9, 0xEA, 0xDE, 0xC9, 0xD9, 0xC0, PLV_X87_TWO_TO_THE, 0xD9, 0xC9, 0xD9, 0xE0, PLV_X87_TWO_TO_THE
// Halve ST(0): fld1; fadd st,st; fdivp.
#define PLV_X87_HALVE 0xD9, 0xE8, 0xD8, 0xC0, 0xDE, 0xF9

#define PLV_X87_SINH PLV_X87_EXP_PAIR, 0xDE, 0xE9, PLV_X87_HALVE  // fsubp: e^x - e^-x
#define PLV_X87_COSH PLV_X87_EXP_PAIR, 0xDE, 0xC1, PLV_X87_HALVE  // faddp
#define PLV_X87_SINH_NEED 4

// 1 - 2 / (e^2x + 1), which stays 1 where e^2x overflows: fadd st,st;
// fldl2e; fmulp; 2^t; fld1; faddp; fld1; fadd st,st; fdivrp; fld1; fsubrp.
#define PLV_X87_TANH                                                                              \
  0xD8, 0xC0, 0xD9, 0xEA, 0xDE, 0xC9, PLV_X87_TWO_TO_THE, 0xD9, 0xE8, 0xDE, 0xC1, 0xD9, 0xE8,     \
      0xD8, 0xC0, 0xDE, 0xF1, 0xD9, 0xE8, 0xDE, 0xE1
#define PLV_X87_TANH_NEED 3

// ln(|x| + sqrt(x^2 + 1)) with the sign of x, so large negative x does not
// cancel to ln(0): fld st(0); fabs; fld st(0); fmul st,st; fld1; faddp;
// fsqrt; faddp; fldln2; fxch; fyl2x; fld st(0); fchs; fxch st(2); fldz;
// fucomip st,st(1); fstp st(0); fcmovnbe (the negated result when 0 > x);
// fstp st(1).
#define PLV_X87_ASINH                                                                             \
  0xD9, 0xC0, 0xD9, 0xE1, 0xD9, 0xC0, 0xD8, 0xC8, 0xD9, 0xE8, 0xDE, 0xC1, 0xD9, 0xFA, 0xDE, 0xC1, \
      0xD9, 0xED, 0xD9, 0xC9, 0xD9, 0xF1, 0xD9, 0xC0, 0xD9, 0xE0, 0xD9, 0xCA, 0xD9, 0xEE, 0xDF,   \
      0xE9, 0xDD, 0xD8, 0xDB, 0xD1, 0xDD, 0xD9
#define PLV_X87_ASINH_NEED 4

// ln(x + sqrt(x - 1) * sqrt(x + 1)), NaN for every x below 1 (x^2 - 1
// under one root cancels for large negative x to ln(0)): fld st(0); fld1;
// fsubp; fsqrt; fld st(1); fld1; faddp; fsqrt; fmulp; faddp; fldln2; fxch;
// fyl2x.
#define PLV_X87_ACOSH                                                                             \
  0xD9, 0xC0, 0xD9, 0xE8, 0xDE, 0xE9, 0xD9, 0xFA, 0xD9, 0xC1, 0xD9, 0xE8, 0xDE, 0xC1, 0xD9, 0xFA, \
      0xDE, 0xC9, 0xDE, 0xC1, 0xD9, 0xED, 0xD9, 0xC9, 0xD9, 0xF1
#define PLV_X87_ACOSH_NEED 4

// ln(-(x + 1) / (x - 1)) / 2: fld st(0); fld1; faddp; fxch; fld1; fsubp;
// fdivp; fchs; fldln2; fxch; fyl2x; halve.
#define PLV_X87_ATANH                                                                             \
  0xD9, 0xC0, 0xD9, 0xE8, 0xDE, 0xC1, 0xD9, 0xC9, 0xD9, 0xE8, 0xDE, 0xE9, 0xDE, 0xF9, 0xD9, 0xE0, \
      0xD9, 0xED, 0xD9, 0xC9, 0xD9, 0xF1, PLV_X87_HALVE
#define PLV_X87_ATANH_NEED 3

// Runs a sequence above on x in place.
#define PLV_X87_APPLY(x, ...)                                                    \
  __asm__ volatile(".byte " PLV_X87_STR(__VA_ARGS__)                             \
                   : "+t"(x)                                                     \
                   :                                                             \
                   : "rax", "cc", "st(1)", "st(2)", "st(3)")

#define PLV_X87_FUNCTION(name, sequence)              \
  inline long double name(long double x) {            \
    PLV_X87_APPLY(x, sequence);                       \
    return x;                                         \
  }
PLV_X87_FUNCTION(X87Exp, PLV_X87_EXP)
PLV_X87_FUNCTION(X87Sin, PLV_X87_SIN)
PLV_X87_FUNCTION(X87Cos, PLV_X87_COS)
PLV_X87_FUNCTION(X87Tan, PLV_X87_TAN)
PLV_X87_FUNCTION(X87Sinh, PLV_X87_SINH)
PLV_X87_FUNCTION(X87Cosh, PLV_X87_COSH)
PLV_X87_FUNCTION(X87Tanh, PLV_X87_TANH)
PLV_X87_FUNCTION(X87Asinh, PLV_X87_ASINH)
PLV_X87_FUNCTION(X87Acosh, PLV_X87_ACOSH)
PLV_X87_FUNCTION(X87Atanh, PLV_X87_ATANH)
#undef PLV_X87_FUNCTION

inline long double X87Power(long double base, long double exponent) {
  long double r;
  __asm__ volatile(".byte " PLV_X87_STR(PLV_X87_POWER)
                   : "=t"(r)
                   : "0"(exponent), "u"(base)
                   : "rax", "cc", "st(1)", "st(2)", "st(3)");
  return r;
}
