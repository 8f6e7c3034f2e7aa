/*
 * Holds the spline interpolation formulas as text and registers them with the expression language.
 * Matrix types are expanded by Row and Formula into one polynomial in time, while the other macros
 * and the functions are stored ready to compile. DefineSplineInterpolationTypes sets up the
 * variables a macro may name and then defines it, one type after another in a single reused
 * environment.
 */
#include "studio/control/SplineTypes.h"

#include <cstring>
#include <iterator>
#include <mutex>

#include "studio/control/ExprDefinitions.h"
#include "studio/control/ExprEnvironment.h"

namespace {

// Coefficients stay text because they may name the extra variables. Summing a column gives that
// key's weight at time 1: for CubicCatmullRomSpline the sums are 0, 0, 1, 0, so the curve ends
// exactly on C.
struct Basis {
  const char* name;
  const char* extra[3];
  const char* rows[4][4];  // cube, square, linear, constant; weights of A, B, C, D
};

// Both macros join adjacent string literals, so BETA accepts only a literal. The outer parentheses
// make the division apply to the whole sum.
#define DELTA "(BETA2+2*(BETA1*BETA1*BETA1)+4*(BETA1*BETA1)+4*BETA1+2)"
#define BETA(n) "(" n ")/" DELTA

// The types check one another: CubicCardinalSpline with TENSION 1/2 equals CubicCatmullRomSpline,
// and CubicTensionedBSpline with TENSION 1 equals CubicBSpline. CubicBetaSpline with BETA1 1 and
// BETA2 0 has the divisor 12 and also gives CubicBSpline, its first weight being -2/12 = -1/6.
const Basis kBases[] = {
    {"CubicCatmullRomSpline",
     {},
     {{"-1/2", "3/2", "-3/2", "1/2"}, {"2/2", "-5/2", "4/2", "-1/2"}, {"-1/2", "0", "1/2", "0"}, {"0", "2/2", "0", "0"}}},
    {"CubicCardinalSpline",
     {"TENSION"},
     {{"- TENSION", "2-TENSION", "TENSION-2", "TENSION"},
      {"2*TENSION", "TENSION-3", "3-2*TENSION", "-TENSION"},
      {"- TENSION", "0", "TENSION", "0"},
      {"0", "1", "0", "0"}}},
    {"CubicTensionedBSpline",
     {"TENSION"},
     {{"-TENSION/6", "2-(TENSION*(9/6))", "TENSION*(9/6)-2", "TENSION/6"},
      {"TENSION*(3/6)", "2*TENSION-3", "3-TENSION*(15/6)", "0"},
      {"TENSION*(-3/6)", "0", "TENSION*(3/6)", "0"},
      {"TENSION/6", "1-TENSION*(2/6)", "TENSION/6", "0"}}},
    {"CubicBSpline",
     {},
     {{"-1/6", "3/6", "-3/6", "1/6"}, {"3/6", "-6/6", "3/6", "0"}, {"-3/6", "0", "3/6", "0"}, {"1/6", "4/6", "1/6", "0"}}},
    {"CubicBetaSpline",
     {"BETA1", "BETA2"},
     {{BETA("-2*(BETA1*BETA1*BETA1)"), BETA("2*(BETA2+(BETA1*BETA1*BETA1)+(BETA1*BETA1)+BETA1)"),
       BETA("-2*(BETA2+(BETA1*BETA1)+BETA1+1)"), BETA("2")},
      {BETA("6*(BETA1*BETA1*BETA1)"), BETA("-3*(BETA2+2*(BETA1*BETA1*BETA1)+2*(BETA1*BETA1))"),
       BETA("3*(BETA2+2*(BETA1*BETA1))"), "0"},
      {BETA("-6*(BETA1*BETA1*BETA1)"), BETA("6*((BETA1*BETA1*BETA1)-BETA1)"), BETA("6*BETA1"), "0"},
      {BETA("2*(BETA1*BETA1*BETA1)"), BETA("BETA2+4*((BETA1*BETA1)+BETA1)"), BETA("2"), "0"}}},
};

#undef BETA
#undef DELTA

struct Macro {
  const char* name;
  const char* extra[6];
  const char* text;
};

// The order counts, because the matrix types are inserted before entry 4. Bezier takes T_B and T_C
// as offsets from the keys, not as positions. TCBSpline with its six extras at 0 has the tangents
// (C-A)/2 and (D-B)/2, the same as CardinalSpline with both tightnesses at 1/2. Cubic passes
// through A, B, C and D at times -1, 0, 1 and 2.
const Macro kMacros[] = {
    {"Bezier", {"T_B", "T_C"},
     "B*(1-time)*(1-time)*(1-time) + 3*(B+T_B)*time*(1-time)*(1-time) + 3*(C+T_C)*(1-time)*time*time + "
     "C*time*time*time"},
    {"HermiteSpline", {"T_B", "T_C"},
     "B*(1+2*(time*time*time)-3*(time*time)) + T_B*((time*time*time)-2*(time*time)+time) + "
     "T_C*((time*time*time)-(time*time)) + C*(-(2*(time*time*time)-3*(time*time)))"},
    {"CardinalSpline", {"TIGHTNESS_B", "TIGHTNESS_C"},
     "B*(1+2*(time*time*time)-3*(time*time)) + TIGHTNESS_B*(C-A)*((time*time*time)-2*(time*time)+time) + "
     "TIGHTNESS_C*(D-B)*((time*time*time)-(time*time)) + C*(-(2*(time*time*time)-3*(time*time)))"},
    {"TCBSpline", {"TENSION_B", "TENSION_C", "CONTINUITY_B", "CONTINUITY_C", "BIAS_B", "BIAS_C"},
     "B*(1+2*(time*time*time)-3*(time*time)) + "
     "((1-TENSION_B)/2)*(((1+CONTINUITY_B)*(1+BIAS_B))*(B-A) + (((1-CONTINUITY_B)*(1-BIAS_B)))*(C-B))*"
     "((time*time*time)-2*(time*time)+time) + "
     "((1-TENSION_C)/2)*(((1-CONTINUITY_C)*(1+BIAS_C))*(C-B) + (((1+CONTINUITY_C)*(1-BIAS_C)))*(D-C))*"
     "((time*time*time)-(time*time)) + C*(-(2*(time*time*time)-3*(time*time)))"},
    {"Accelerate", {}, "time*time*(C-B)+B"},
    {"Decelerate", {}, "sqrt(time)*(C-B)+B"},
    {"Cubic", {},
     "A*(time*((time-1)*(time-2))/(-6)) + B*((time+1)*((time-1)*(time-2))/2) + C*(((time+1)*time)*(time-2)/(-2)) + "
     "D*(((time+1)*time)*(time-1)/6)"},
    {"Linear", {}, "time*(C-B)+B"},
    {"Hold", {}, "B"},
};

struct Function {
  const char* name;
  // The literal's own terminator supplies the empty name, so each parameter, the last included,
  // needs its explicit NUL.
  const char* parameters;  // NUL-separated, ended by an empty name
  const char* body;
};

const Function kFunctions[] = {
    {"_SCurve", "T\0N\0", "(tanh(T*N-N/2)+tanh(N/2))/(tanh(N/2)*2)"},
    {"_CubicCurve", "T\0N\0", "T*( ((3+N)/4) + T*( ((3-3*N)/4) + T* ((N-1)/2)  ) )"},
    {"_Linear", "T\0B\0C\0", "T*(C-B)+B"},
    {"_Accelerate", "T\0B\0C\0", "T*T*(C-B)+B"},
    {"_Decelerate", "T\0B\0C\0", "sqrt(T)*(C-B)+B"},
    {"_Cubic", "T\0A\0B\0C\0D\0",
     "A*(T*((T-1)*(T-2))/-6 ) + B*((T+1)*((T-1)*(T-2))/2) + C*(((T+1)*T)*(T-2)/-2) + D*(((T+1)*T)*(T-1)/6)"},
    // Its body names A, so A is one of its parameters.
    {"_Bezier", "T\0A\0B\0V1\0V2\0",
     "A*(1-T)*(1-T)*(1-T) + 3*(A+V1)*T*(1-T)*(1-T) + 3*(B+V2)*(1-T)*T*T + B*T*T*T"},
};

// Clearing first keeps the extra variables of one type out of the next. The extras end at a null
// or at count, which matters for TCBSpline, whose six names leave no room for a null.
void StartEnvironment(Environment& env, const char* const* extra, int count) {
  env.Clear();
  for (const char* name : {"time", "A", "B", "C", "D"}) env.Add(name);
  for (int i = 0; i < count && extra[i]; ++i) env.Add(extra[i]);
}

std::string Row(const Basis& basis, int power) {
  static const char* const kX[4] = {"A", "B", "C", "D"};
  std::string row = "(";
  bool first = true;
  for (int x = 0; x < 4; ++x) {
    const char* coefficient = basis.rows[3 - power][x];
    // Only the exact text "0" is dropped. Power 1 of CubicCatmullRomSpline becomes
    // "((A*(-1/2))+(C*(1/2)))". The inner parentheses protect sums such as 2-TENSION.
    if (std::strcmp(coefficient, "0") == 0) continue;
    if (!first) row += "+";
    row += std::string("(") + kX[x] + "*(" + coefficient + "))";
    first = false;
  }
  return row + ")";
}

std::string Formula(const Basis& basis) {
  // Nested form, constant + time*(linear + time*(square + time*cube)), which needs no powers of
  // time.
  return Row(basis, 0) + "+time*(" + Row(basis, 1) + "+time*(" + Row(basis, 2) + "+time*(" + Row(basis, 3) + ")))";
}

}  // namespace

std::string SplineBasisFormula(const char* name) {
  for (const Basis& basis : kBases) {
    if (name && std::strcmp(basis.name, name) == 0) return Formula(basis);
  }
  return "";
}

void DefineSplineInterpolationTypes() {
  static std::mutex mutex;
  std::lock_guard<std::mutex> hold(mutex);
  // These are the last macro and the last function defined below, so finding both means an earlier
  // call got to the end. Anything added after them should take their place in this test.
  if (FindMacroByName("Hold") && FindExpressionFunction("_Bezier")) return;
  Environment env;
  // In the order of the type list: four formulas, the basis matrices, the rest.
  for (size_t i = 0; i < std::size(kMacros); ++i) {
    if (i == 4) {
      for (const Basis& basis : kBases) {
        StartEnvironment(env, basis.extra, 3);
        DefineExpressionMacro(env, basis.name, Formula(basis).c_str());
      }
    }
    StartEnvironment(env, kMacros[i].extra, 6);
    DefineExpressionMacro(env, kMacros[i].name, kMacros[i].text);
  }
  for (const Function& function : kFunctions) {
    DefineExpressionFunction(function.name, function.parameters, function.body);
  }
}
