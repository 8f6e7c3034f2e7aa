/*
 * Checks the spline code from formula text up to the command line tool: compiled interpolation
 * formulas, the class factory, evaluation of tracks, edits of points and the tool's printed
 * values. Most evaluation tests build a property set point by point, hand it to a spline with
 * SetPropertySet and read the result from a target set. In a point, index 0 of a name holds the
 * key's value, index 1 its interpolation text and index 2 its own parameters. Reference numbers
 * come from formulas run in Python or are worked out by hand. Standard output is captured around
 * the calls that compile formulas, and each capture must be ended before the next begins.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "studio/control/EditableProperty.h"
#include "studio/control/ExprCompiled.h"
#include "studio/control/ExprEnvironment.h"
#include "studio/properties/IQBSpline.h"
#include "studio/control/SplineFactory.h"
#include "studio/control/SplineTypes.h"
#include "studio/control/SplineValue.h"
#include "studio/core/ClassRegistry.h"
#include "tests/common/RunProgram.h"

namespace {

// Prints of Python expressions (math imported), each a double.
std::vector<double> Python(const std::vector<std::string>& expressions) {
  // One script per test process: ctest runs the cases side by side.
  std::string path = testing::TempDir() + "spline_reference_" + std::to_string(getpid()) + ".py";
  {
    // The inner block closes the script, and so writes it out in full, before Python opens it.
    std::ofstream script(path);
    script << "import math\n";
    // repr prints enough digits for strtod to read back the very same double.
    for (const std::string& e : expressions) script << "print(repr(float(" << e << ")))\n";
  }
  std::vector<double> out;
  FILE* py = popen(("python3 " + path).c_str(), "r");
  // Returns an empty list when Python cannot be started; callers compare the number of results
  // with the number of expressions before they index.
  if (!py) return out;
  char line[128];
  while (std::fgets(line, sizeof(line), py)) out.push_back(std::strtod(line, nullptr));
  pclose(py);
  std::remove(path.c_str());
  return out;
}

// Within 4 float ulps of the reference (or 1e-6 near zero).
void ExpectNear(double expected, float got, const std::string& what) {
  float e = static_cast<float>(expected);
  // The spacing of floats at the expected value. Below a magnitude of 4 four such steps are less
  // than 1e-6, so the fixed bound decides; at 8 a step is about 9.5e-7 and the bound grows to
  // about 3.8e-6.
  float ulp = std::fabs(std::nextafter(e, INFINITY) - e);
  EXPECT_LE(std::fabs(got - e), std::max(4 * ulp, 1e-6f)) << what << ": " << got << " vs " << expected;
}

// The caller owns the returned reference and has to release it.
IQBPropertySet* NewSet() {
  IQBPropertySet* set = nullptr;
  EXPECT_EQ(0, CreatePropertySet(&set));
  return set;
}

// The length leaves out the terminating zero. Index 1 under a key's name is where the tests put
// its interpolation text.
void SetText(IQBPropertySet* set, const char* name, uint32_t index, const char* text) {
  set->SetProp(QBATOM_STRING, index, AtomFromName(name), text, static_cast<uint32_t>(std::strlen(text)));
}

// The stored size is that of T, so the C++ type of the argument must fit the atom: 1.0 instead of
// 1.0f would store eight bytes under a four-byte float.
template <typename T>
void SetValue(IQBPropertySet* set, const char* name, int32_t type, const T& value, uint32_t index = 0) {
  set->SetProp(type, index, AtomFromName(name), &value, sizeof(value));
}

// Succeeds only if the stored value has exactly the size of T. The type is read but not compared,
// so a caller that cares about it has to ask GetProp itself.
template <typename T>
bool GetValue(IQBPropertySet* set, const char* name, T* value) {
  int32_t type = 0;
  uint32_t length = sizeof(T);
  return set->GetProp(&type, 0, AtomFromName(name), value, &length) == 0 && length == sizeof(T);
}

// A spline set under construction: points appended in the given order.
class SplineSet {
 public:
  SplineSet() : set_(NewSet()) {}
  // Drops the references Point kept; a point's pointer must not be used after its SplineSet is
  // gone.
  ~SplineSet() {
    for (IQBPropertySet* p : points_) p->Release();
    set_->Release();
  }
  // Returns a borrowed pointer. Callers write their keys into it after it was put under
  // "SplinePoint", so the tests depend on the stored entry being this same set.
  IQBPropertySet* Point(double time) {
    IQBPropertySet* p = NewSet();
    SetValue(p, "Time", QBATOM_FLOAT64, time);
    // The index is the count before the new point is added, so points are numbered from 0 in the
    // order of the calls, whatever their times.
    set_->SetProp(QBATOM_PROPERTYSET, static_cast<uint32_t>(points_.size()), AtomFromName("SplinePoint"), &p,
                  sizeof(p));
    points_.push_back(p);
    // "Entries" is rewritten with each point. A test that wants a wrong count must store it after
    // its last point.
    int32_t n = static_cast<int32_t>(points_.size());
    SetValue(set_, "Entries", QBATOM_INT32, n);
    return p;
  }
  IQBPropertySet* Get() const { return set_; }

 private:
  IQBPropertySet* set_;
  std::vector<IQBPropertySet*> points_;
};

// Registers the factory on each call, so a test can run alone or in any order. The caller releases
// the spline.
IQBSpline* NewSpline() {
  RegisterSplineFactory();
  IQBSpline* spline = nullptr;
  EXPECT_EQ(0, QBCreateInstance(CLSID_CQBSpline, IID_IQBSpline, reinterpret_cast<void**>(&spline)));
  return spline;
}

// The float written for `name` by EvaluateInto at `time`; NaN when nothing.
float EvaluateFloat(IQBSpline* spline, double time, const char* name) {
  // A null target asks EvaluateInto to make the set, which is then released here.
  IQBPropertySet* target = nullptr;
  spline->EvaluateInto(time, &target);
  float v = NAN;
  if (target) {
    GetValue(target, name, &v);
    target->Release();
  }
  return v;
}

// Pins the text with its unreduced fractions such as (2/2). The nested form gives B at time 0, and
// at time 1 the terms of A, B and D cancel and leave C, so neighbouring segments meet in their
// keys.
TEST(SplineTypes, CatmullRomTextAsDefined) {
  EXPECT_EQ(
      "((B*(2/2)))+time*(((A*(-1/2))+(C*(1/2)))+time*(((A*(2/2))+(B*(-5/2))+(C*(4/2))+(D*(-1/2)))+time*(((A*(-1/2))+"
      "(B*(3/2))+(C*(-3/2))+(D*(1/2))))))",
      SplineBasisFormula("CubicCatmullRomSpline"));
}

// Every interpolation type and function against the same formula in Python.
TEST(SplineTypes, FormulasMatchPython) {
  // The type names used as formula text below have to be defined before anything is compiled.
  DefineSplineInterpolationTypes();
  struct Case {
    const char* text;
    // Variables the formula reads besides time and A to D. The Python text carries the same
    // numbers as literals, so the two must be changed together: T_B = 0.5 appears as B+0.5.
    std::vector<std::pair<const char*, float>> extra;
    std::string python;
  };
  // Four different key values, so a formula that mixes up two neighbours gives another result.
  // Linear, for example, yields 0.3 * (2.25 - 0.75) + 0.75 = 1.2.
  const float t = 0.3f, a = -1.5f, b = 0.75f, c = 2.25f, d = 4.0f;
  const std::string cat = "(B*1)+t*((A*-0.5)+(C*0.5)+t*((A*1)+(B*-2.5)+(C*2)+(D*-0.5)+t*((A*-0.5)+(B*1.5)+(C*-1.5)+(D*0.5))))";
  // The outer lambda takes the two beta values of the case below, 1.25 and 0.5. The inner one
  // takes the common divisor, 0.5 + 3.90625 + 6.25 + 5 + 2 = 17.65625.
  const std::string beta =
      "(lambda b1,b2: (lambda dl: (A*2*b1**3+B*(b2+4*(b1*b1+b1))+C*2 + t*(A*-6*b1**3+B*6*(b1**3-b1)+C*6*b1 + "
      "t*(A*6*b1**3+B*-3*(b2+2*b1**3+2*b1*b1)+C*3*(b2+2*b1*b1) + t*(A*-2*b1**3+B*2*(b2+b1**3+b1*b1+b1)+"
      "C*-2*(b2+b1*b1+b1+1)+D*2))))/dl)(b2+2*b1**3+4*b1*b1+4*b1+2))(1.25,0.5)";
  const Case cases[] = {
      {"Linear", {}, "t*(C-B)+B"},
      {"Hold", {}, "B"},
      {"Accelerate", {}, "t*t*(C-B)+B"},
      {"Decelerate", {}, "math.sqrt(t)*(C-B)+B"},
      {"Cubic", {}, "A*(t*(t-1)*(t-2))/-6 + B*((t+1)*(t-1)*(t-2))/2 + C*((t+1)*t*(t-2))/-2 + D*((t+1)*t*(t-1))/6"},
      {"Bezier", {{"T_B", 0.5f}, {"T_C", -0.25f}},
       "B*(1-t)**3 + 3*(B+0.5)*t*(1-t)**2 + 3*(C-0.25)*(1-t)*t*t + C*t**3"},
      {"HermiteSpline", {{"T_B", 0.5f}, {"T_C", -0.25f}},
       "B*(2*t**3-3*t*t+1) + 0.5*(t**3-2*t*t+t) + -0.25*(t**3-t*t) + C*(3*t*t-2*t**3)"},
      {"CardinalSpline", {{"TIGHTNESS_B", 0.5f}, {"TIGHTNESS_C", 0.75f}},
       "B*(2*t**3-3*t*t+1) + 0.5*(C-A)*(t**3-2*t*t+t) + 0.75*(D-B)*(t**3-t*t) + C*(3*t*t-2*t**3)"},
      {"TCBSpline",
       {{"TENSION_B", 0.25f}, {"TENSION_C", -0.5f}, {"CONTINUITY_B", 0.5f}, {"CONTINUITY_C", 0.25f},
        {"BIAS_B", -0.25f}, {"BIAS_C", 0.75f}},
       "B*(2*t**3-3*t*t+1) + ((1-0.25)/2)*((1.5*0.75)*(B-A)+(0.5*1.25)*(C-B))*(t**3-2*t*t+t) + "
       "((1+0.5)/2)*((0.75*1.75)*(C-B)+(1.25*0.25)*(D-C))*(t**3-t*t) + C*(3*t*t-2*t**3)"},
      {"CubicCatmullRomSpline", {}, cat},
      {"CubicCardinalSpline", {{"TENSION", 0.5f}},
       "B + t*(A*-0.5+C*0.5 + t*(A*1+B*-2.5+C*2+D*-0.5 + t*(A*-0.5+B*1.5+C*-1.5+D*0.5)))"},
      {"CubicTensionedBSpline", {{"TENSION", 1.0f}},
       "(A/6+B*(1-2/6)+C/6) + t*(A*-0.5+C*0.5 + t*(A*0.5+B*-1+C*(3-15/6) + t*(A*-1/6+B*(2-1.5)+C*(1.5-2)+D/6)))"},
      {"CubicBSpline", {},
       "(A+4*B+C)/6 + t*((-3*A+3*C)/6 + t*((3*A-6*B+3*C)/6 + t*(-A+3*B-3*C+D)/6))"},
      {"CubicBetaSpline", {{"BETA1", 1.25f}, {"BETA2", 0.5f}}, beta},
      {"_SCurve(time,3)", {}, "(math.tanh(t*3-1.5)+math.tanh(1.5))/(math.tanh(1.5)*2)"},
      {"_CubicCurve(time,0.5)", {}, "t*((3.5/4) + t*((3-1.5)/4 + t*(-0.5/2)))"},
      {"_Linear(time,B,C)", {}, "t*(C-B)+B"},
      {"_Accelerate(time,B,C)", {}, "t*t*(C-B)+B"},
      {"_Decelerate(time,B,C)", {}, "math.sqrt(t)*(C-B)+B"},
      {"_Cubic(time,A,B,C,D)", {}, "A*(t*(t-1)*(t-2))/-6 + B*((t+1)*(t-1)*(t-2))/2 + C*((t+1)*t*(t-2))/-2 + D*((t+1)*t*(t-1))/6"},
      {"_Bezier(time,B,C,0.5,-0.25)", {}, "B*(1-t)**3 + 3*(B+0.5)*t*(1-t)**2 + 3*(C-0.25)*(1-t)*t*t + C*t**3"},
  };
  std::vector<std::string> python;
  const std::string head = "(lambda t,A,B,C,D: ";
  char tail[160];
  // Nine significant digits are enough to carry a float exactly, so Python works with the value of
  // 0.3f and not with 0.3.
  std::snprintf(tail, sizeof(tail), ")(%.9g,%.9g,%.9g,%.9g,%.9g)", static_cast<double>(t), static_cast<double>(a),
                static_cast<double>(b), static_cast<double>(c), static_cast<double>(d));
  for (const Case& k : cases) python.push_back(head + k.python + tail);
  // All formulas go through one Python run, and the results come back in the order of the cases.
  std::vector<double> expected = Python(python);
  ASSERT_EQ(std::size(cases), expected.size());
  for (size_t i = 0; i < std::size(cases); ++i) {
    // A fresh environment for each case keeps the extra variables of one formula out of the next.
    // The names are added before compiling, and Add returns the slot that takes the value.
    Environment env;
    for (auto [name, value] : std::vector<std::pair<const char*, float>>{{"time", t}, {"A", a}, {"B", b}, {"C", c}, {"D", d}}) {
      int32_t at = env.Add(name);
      env.values[at] = value;
    }
    for (auto [name, value] : cases[i].extra) {
      int32_t at = env.Add(name);
      env.values[at] = value;
    }
    testing::internal::CaptureStdout();
    CompiledExpression code = CompileExpression(cases[i].text, env);
    testing::internal::GetCapturedStdout();
    ASSERT_NE(nullptr, code) << cases[i].text;
    ExpectNear(expected[i], RunCompiledExpression(code, env), cases[i].text);
    // Released only after the run, which needs both the code and the environment's values.
    ReleaseCompiledExpression(code);
  }
}

TEST(SplineFactory, CreationRules) {
  RegisterSplineFactory();
  IClassFactory* factory = GetClassRegistry().Find(CLSID_CQBSpline);
  ASSERT_NE(nullptr, factory);
  void* object = nullptr;
  // Only an outer object that is not null matters here; the factory's own pointer stands in for
  // one.
  IUnknown* outer = reinterpret_cast<IUnknown*>(factory);
  EXPECT_EQ(CLASS_E_NOAGGREGATION, factory->CreateInstance(outer, IID_IQBSpline, &object));
  EXPECT_EQ(E_NOINTERFACE, factory->CreateInstance(nullptr, IID_IQBPropertySet, &object));
  // Asked for its own interface, CreateInstance answers with the factory itself instead of a new
  // object.
  ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IClassFactory, &object));
  EXPECT_EQ(factory, object);
  IQBSpline* spline = NewSpline();
  ASSERT_NE(nullptr, spline);
  // The spline answers an unknown interface with -1, unlike the factory, which returns
  // E_NOINTERFACE.
  EXPECT_EQ(-1, spline->QueryInterface(IID_IQBPropertySet, &object));
  EXPECT_EQ(-1, spline->NotImplemented18(0));
  // A spline that was never given a set still has one, and the caller gets a reference to release.
  IQBPropertySet* set = spline->GetPropertySet();
  EXPECT_NE(nullptr, set);
  set->Release();
  spline->Release();
}

// Keys at 0.25 and 0.75: before the first nothing, the midpoint, then the
// last key towards itself; one point holds its value.
TEST(SplineEvaluation, SegmentsAndLocalTime) {
  SplineSet s;
  IQBPropertySet* first = s.Point(0.25);
  SetValue(first, "X", QBATOM_FLOAT32, 1.0f);
  SetText(first, "X", 1, "Linear");
  // The last key names no interpolation: the segment between two keys uses the text of the earlier
  // one.
  SetValue(s.Point(0.75), "X", QBATOM_FLOAT32, 3.0f);
  IQBSpline* spline = NewSpline();
  testing::internal::CaptureStdout();
  spline->SetPropertySet(s.Get());
  EXPECT_TRUE(std::isnan(EvaluateFloat(spline, 0.1, "X")));
  // Local time is (0.5 - 0.25) / 0.5 = 0.5, which gives 1 + 0.5 * 2 = 2. At 0.375 it is 0.25,
  // which gives 1.5.
  EXPECT_FLOAT_EQ(2.0f, EvaluateFloat(spline, 0.5, "X"));
  EXPECT_FLOAT_EQ(3.0f, EvaluateFloat(spline, 0.9, "X"));
  EXPECT_FLOAT_EQ(1.5f, EvaluateFloat(spline, 0.375, "X"));
  testing::internal::GetCapturedStdout();
  spline->Release();

  SplineSet one;
  SetValue(one.Point(0.5), "X", QBATOM_FLOAT32, 7.0f);
  spline = NewSpline();
  spline->SetPropertySet(one.Get());
  EXPECT_FLOAT_EQ(7.0f, EvaluateFloat(spline, 0.8, "X"));
  EXPECT_FLOAT_EQ(7.0f, EvaluateFloat(spline, 1.0, "X"));
  spline->Release();
}

// Catmull-Rom over five keys against Python (A and D from the neighbours,
// the ends linked to themselves).
TEST(SplineEvaluation, CatmullRomTrackMatchesPython) {
  // The spacing is uneven, so a wrong segment length changes the local time and with it the
  // result.
  const double times[] = {0.0, 0.2, 0.45, 0.7, 1.0};
  const float keys[] = {0.0f, 2.0f, -1.0f, 3.5f, 1.0f};
  SplineSet s;
  for (int i = 0; i < 5; ++i) {
    IQBPropertySet* p = s.Point(times[i]);
    SetValue(p, "X", QBATOM_FLOAT32, keys[i]);
    SetText(p, "X", 1, "CubicCatmullRomSpline");
  }
  IQBSpline* spline = NewSpline();
  testing::internal::CaptureStdout();
  spline->SetPropertySet(s.Get());
  testing::internal::GetCapturedStdout();
  const double at[] = {0.1, 0.3, 0.5, 0.69, 0.85};
  std::vector<std::string> python;
  for (double x : at) {
    // Finds the last key at or before x, the start of the segment.
    int i = 0;
    while (i + 1 < 5 && times[i + 1] <= x) ++i;
    // Neighbours beyond an end repeat the end key. For x = 0.1 the keys are 0, 0, 1, 2, so A
    // equals B and the value at local time 0.5 is 1.1875; for x = 0.85 they are 2, 3, 4, 4, so D
    // equals C.
    int a = i > 0 ? i - 1 : i, c = i + 1 < 5 ? i + 1 : i, d = c + 1 < 5 ? c + 1 : c;
    char line[256];
    // The local time is narrowed to float before it is printed, so the reference starts from a
    // single-precision time.
    std::snprintf(line, sizeof(line),
                  "(lambda t,A,B,C,D: B + t*((C-A)/2 + t*(A-2.5*B+2*C-D/2 + t*((-A+3*B-3*C+D)/2))))"
                  "(%.17g,%.9g,%.9g,%.9g,%.9g)",
                  static_cast<double>(static_cast<float>((x - times[i]) / (times[c] - times[i]))),
                  static_cast<double>(keys[a]), static_cast<double>(keys[i]), static_cast<double>(keys[c]),
                  static_cast<double>(keys[d]));
    python.push_back(line);
  }
  std::vector<double> expected = Python(python);
  ASSERT_EQ(std::size(at), expected.size());
  for (size_t k = 0; k < std::size(at); ++k) {
    ExpectNear(expected[k], EvaluateFloat(spline, at[k], "X"), "at " + std::to_string(at[k]));
  }
  spline->Release();
}

// Integer, boolean, colour and float64 kernels: conversion and saturation.
TEST(SplineEvaluation, ScalarConversions) {
  // Integers round to nearest with ties to even: 0.5 becomes 0, 1.5 becomes 2 and 127.5 becomes
  // 128. Booleans follow another rule, as 0.5 already counts as true. The unsigned cases reach
  // past the signed range of their width.
  struct Case {
    int32_t type;
    int64_t first, second;  // key values (booleans as atoms)
    double at;              // time between keys at 0 and 1
    int64_t expected;
  } cases[] = {
      {QBATOM_INT32, 0, 1, 0.5, 0},   // ties to even
      {QBATOM_INT32, 1, 2, 0.5, 2},
      {QBATOM_INT32, 0, 10, 0.26, 3},
      {QBATOM_INT8, 100, 127, 2.0, 127},  // beyond the key saturates (one point past 1 is not reached)
      {QBATOM_UINT8, 0, 255, 0.5, 128},
      {QBATOM_INT16, -30000, 30000, 0.25, -15000},
      {QBATOM_UINT16, 0, 65535, 1.0, 65535},
      {QBATOM_UINT32, 0, 4000000000LL, 0.5, 2000000000},
      {QBATOM_INT64, -6, 6, 0.75, 3},
      {QBATOM_BOOLEAN, QBATOM_FALSE, QBATOM_TRUE, 0.49, QBATOM_FALSE},
      {QBATOM_BOOLEAN, QBATOM_FALSE, QBATOM_TRUE, 0.5, QBATOM_TRUE},
  };
  for (const Case& k : cases) {
    SplineSet s;
    uint8_t bytes[8];
    uint32_t size = 4;
    // Number of bytes the stored type takes; the four-byte default covers int32, uint32 and the
    // boolean atom.
    switch (k.type) {
      case QBATOM_INT8: case QBATOM_UINT8: size = 1; break;
      case QBATOM_INT16: case QBATOM_UINT16: size = 2; break;
      case QBATOM_INT64: size = 8; break;
      default: break;
    }
    for (int i = 0; i < 2; ++i) {
      IQBPropertySet* p = s.Point(i);
      int64_t v = i ? k.second : k.first;
      // Copies all eight bytes, of which SetProp takes the first ones. On a little-endian machine
      // these are the low bytes, so -30000 keeps its two's complement form in two bytes.
      std::memcpy(bytes, &v, 8);
      p->SetProp(k.type, 0, AtomFromName("V"), bytes, size);
      SetText(p, "V", 1, "Linear");
    }
    IQBSpline* spline = NewSpline();
    testing::internal::CaptureStdout();
    spline->SetPropertySet(s.Get());
    IQBPropertySet* target = nullptr;
    // The time is held to 1, so the int8 case listed at 2.0 is evaluated on the last key and gives
    // 127.
    spline->EvaluateInto(std::min(k.at, 1.0), &target);
    testing::internal::GetCapturedStdout();
    ASSERT_NE(nullptr, target);
    // Starts at zero because GetProp fills only the low bytes; the signed types are then
    // sign-extended below, while the unsigned ones are already right.
    int64_t got = 0;
    int32_t type = 0;
    uint32_t length = size;
    ASSERT_EQ(0, target->GetProp(&type, 0, AtomFromName("V"), &got, &length));
    EXPECT_EQ(k.type, type);
    if (k.type == QBATOM_INT8) got = static_cast<int8_t>(got);
    if (k.type == QBATOM_INT16) got = static_cast<int16_t>(got);
    if (k.type == QBATOM_INT32 || k.type == QBATOM_BOOLEAN) got = static_cast<int32_t>(got);
    EXPECT_EQ(k.expected, got) << "type " << k.type << " at " << k.at;
    target->Release();
    spline->Release();
  }
}

// A channel interpolated to 1.0 saturates at 255 instead of wrapping to 0.
TEST(SplineEvaluation, ColourChannelsSaturate) {
  SplineSet s;
  const uint8_t from[3] = {0, 128, 255};
  const uint8_t to[3] = {255, 0, 255};
  IQBPropertySet* p0 = s.Point(0.0);
  p0->SetProp(QBATOM_RGB24, 0, AtomFromName("Tint"), from, 3);
  // The text may be a formula of its own instead of a type name. The added 0.01 lifts the first
  // channel to 0.999 + 0.01 = 1.009 and the third to 1.01, both above the top of the range.
  SetText(p0, "Tint", 1, "time*(C-B)+B+0.01");
  s.Point(1.0)->SetProp(QBATOM_RGB24, 0, AtomFromName("Tint"), to, 3);
  IQBSpline* spline = NewSpline();
  testing::internal::CaptureStdout();
  spline->SetPropertySet(s.Get());
  IQBPropertySet* target = nullptr;
  spline->EvaluateInto(0.999, &target);
  testing::internal::GetCapturedStdout();
  uint8_t got[3] = {};
  int32_t type = 0;
  uint32_t length = 3;
  ASSERT_EQ(0, target->GetProp(&type, 0, AtomFromName("Tint"), got, &length));
  EXPECT_EQ(255, got[0]);
  EXPECT_EQ(3, got[1]);  // (0.5*0.001 + 0.01) * 256 + 0.5
  EXPECT_EQ(255, got[2]);
  target->Release();
  spline->Release();
}

TEST(SplineEvaluation, VectorsQuaternionsAndParameters) {
  SplineSet s;
  const float v0[3] = {1, 2, 3}, v1[3] = {3, 6, 9};
  IQBPropertySet* p0 = s.Point(0.0);
  p0->SetProp(QBATOM_VECTOR3, 0, AtomFromName("Pos"), v0, sizeof(v0));
  IQBPropertySet* keyParameters = NewSet();
  SetValue(keyParameters, "DeltaY", QBATOM_FLOAT32, 2.0f);
  // Index 2 gives this key parameters of its own. DeltaY is added to the second component: the
  // midpoint of 2 and 6 is 4, and the result is 6, while the other two components are plain
  // midpoints.
  p0->SetProp(QBATOM_PROPERTYSET, 2, AtomFromName("Pos"), &keyParameters, sizeof(keyParameters));
  keyParameters->Release();
  const float q[4] = {0, 0, 0.6f, 0.8f};
  p0->SetProp(QBATOM_QUATERNION, 0, AtomFromName("Same"), q, sizeof(q));
  SetValue(p0, "Spin", QBATOM_FLOAT32, 3.0f);
  SetValue(p0, "Level", QBATOM_FLOAT32, 0.0f);
  // The name in braces makes the parameter take the place of the key value B: with Gain = 4 the
  // result is 0.5 * (10 - 4) + 4 = 7, not the 5 that the stored key 0 would give.
  SetText(p0, "Level", 1, "{Gain} time*(C-B)+B");
  IQBPropertySet* p1 = s.Point(1.0);
  p1->SetProp(QBATOM_VECTOR3, 0, AtomFromName("Pos"), v1, sizeof(v1));
  p1->SetProp(QBATOM_QUATERNION, 0, AtomFromName("Same"), q, sizeof(q));
  SetValue(p1, "Level", QBATOM_FLOAT32, 10.0f);
  IQBPropertySet* parameters = NewSet();
  SetValue(parameters, "Gain", QBATOM_FLOAT32, 4.0f);
  s.Get()->SetProp(QBATOM_PROPERTYSET, 0, AtomFromName("Parameters"), &parameters, sizeof(parameters));
  // The test gives up its reference right after storing, so from here on the set keeps the
  // parameters alive.
  parameters->Release();

  IQBSpline* spline = NewSpline();
  testing::internal::CaptureStdout();
  spline->SetPropertySet(s.Get());
  IQBPropertySet* target = nullptr;
  spline->EvaluateInto(0.5, &target);
  testing::internal::GetCapturedStdout();
  float pos[3] = {}, same[4] = {}, level = 0;
  GetValue(target, "Pos", &pos);
  EXPECT_FLOAT_EQ(2.0f, pos[0]);
  EXPECT_FLOAT_EQ(6.0f, pos[1]);
  EXPECT_FLOAT_EQ(6.0f, pos[2]);
  GetValue(target, "Same", &same);
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(q[i], same[i]);
  ASSERT_TRUE(GetValue(target, "Level", &level));
  EXPECT_FLOAT_EQ(7.0f, level);  // from the parameter's 4 towards 10
  target->Release();

  // Only the parameter set on the whole spline is listed; the key's own DeltaY is not.
  QBEditablePropertyList list;
  EXPECT_EQ(0, spline->AppendEditableParameters(&list));
  ASSERT_EQ(1u, list.Count());
  EXPECT_EQ(AtomFromName("Gain"), list.At(0).Descriptor().atom);
  EXPECT_EQ(QBEDITABLE_DEFAULT_FLAGS, list.At(0).Descriptor().flags);
  spline->Release();
}

// s = 1 between keys that are not near-parallel gives the second key with
// spin 0 and its negation with spin 1 (Python's sin/acos as the reference).
TEST(SplineEvaluation, SlerpWithSpin) {
  // The dot product is 0.7071, an angle of 45 degrees. Spin adds that many half turns to the angle
  // swept, so a spin of 1 ends on the negated key, which stands for the same rotation.
  const float q0[4] = {0, 0, 0, 1};
  const float q1[4] = {0, 0, 0.70710678f, 0.70710678f};
  float out[4];
  SplineSlerp(q0, q1, 1.0f, 0.0f, out);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(q1[i], out[i], 1e-6f);
  SplineSlerp(q0, q1, 1.0f, 1.0f, out);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(-q1[i], out[i], 1e-6f);
  // A quarter of 45 + 90 degrees is 33.75 degrees, so the result is about 0.5556 in the third
  // component and 0.8315 in the fourth.
  SplineSlerp(q0, q1, 0.25f, 0.5f, out);
  std::vector<double> expected = Python({
      "(lambda k,s,sp: math.sin(math.acos(k)-(math.acos(k)+sp*math.pi)*s)/math.sin(math.acos(k)))(0.70710678,0.25,0.5)",
      "(lambda k,s,sp: math.sin((math.acos(k)+sp*math.pi)*s)/math.sin(math.acos(k)))(0.70710678,0.25,0.5)",
  });
  ASSERT_EQ(2u, expected.size());
  EXPECT_NEAR(expected[0] + expected[1] * 0.70710678, out[3], 1e-5);
  // The first key is 0 in this component, so only the second key's weight counts.
  EXPECT_NEAR(expected[1] * 0.70710678, out[2], 1e-5);
}

// Dotted names: EvaluateInto creates the child set, EvaluateIntoExisting
// and Evaluate need it; a float track never binds to an int32 target.
TEST(SplineEvaluation, TargetsAndBinding) {
  SplineSet s;
  SetValue(s.Point(0.0), "Transform.Scale", QBATOM_FLOAT32, 1.0f);
  SetValue(s.Point(1.0), "Transform.Scale", QBATOM_FLOAT32, 3.0f);
  IQBSpline* spline = NewSpline();
  testing::internal::CaptureStdout();
  spline->SetPropertySet(s.Get());
  testing::internal::GetCapturedStdout();
  IQBPropertySet* target = nullptr;
  spline->EvaluateInto(0.5, &target);
  IQBPropertySet* transform = nullptr;
  ASSERT_TRUE(GetValue(target, "Transform", &transform));
  float scale = 0;
  EXPECT_TRUE(GetValue(transform, "Scale", &scale));
  EXPECT_FLOAT_EQ(2.0f, scale);
  transform->Release();
  target->Release();

  // Without the child set the call still returns 0 but writes nothing and creates nothing.
  IQBPropertySet* bare = NewSet();
  EXPECT_EQ(0, spline->EvaluateIntoExisting(0.5, bare));
  EXPECT_FALSE(GetValue(bare, "Transform", &transform));
  IQBPropertySet* child = NewSet();
  // The child must already hold "Scale" as a float for the track to bind to it; its value 0 is
  // then overwritten with 1 + 0.25 * 2 = 1.5.
  SetValue(child, "Scale", QBATOM_FLOAT32, 0.0f);
  bare->SetProp(QBATOM_PROPERTYSET, 0, AtomFromName("Transform"), &child, sizeof(child));
  EXPECT_EQ(0, spline->AddListener(bare));
  spline->Evaluate(0.25);
  EXPECT_TRUE(GetValue(child, "Scale", &scale));
  EXPECT_FLOAT_EQ(1.5f, scale);

  IQBPropertySet* wrong = NewSet();
  IQBPropertySet* wrongChild = NewSet();
  // A listener whose type does not fit is accepted, but evaluation leaves its value alone.
  SetValue(wrongChild, "Scale", QBATOM_INT32, 5);
  wrong->SetProp(QBATOM_PROPERTYSET, 0, AtomFromName("Transform"), &wrongChild, sizeof(wrongChild));
  EXPECT_EQ(0, spline->AddListener(wrong));
  spline->Evaluate(0.75);
  int32_t unchanged = 0;
  EXPECT_TRUE(GetValue(wrongChild, "Scale", &unchanged));
  EXPECT_EQ(5, unchanged);

  // Two listeners are already in place, so these eight fill the list to ten. The next one is
  // refused with -1, while a null listener returns 0 even now.
  std::vector<IQBPropertySet*> more;
  for (int i = 0; i < 8; ++i) {
    more.push_back(NewSet());
    EXPECT_EQ(0, spline->AddListener(more.back()));
  }
  IQBPropertySet* eleventh = NewSet();
  EXPECT_EQ(-1, spline->AddListener(eleventh));
  EXPECT_EQ(0, spline->AddListener(nullptr));
  for (IQBPropertySet* m : more) m->Release();
  eleventh->Release();
  wrongChild->Release();
  wrong->Release();
  child->Release();
  bare->Release();
  spline->Release();
}

// Point edits: MovePoint's result, moving onto another point, a time outside
// 0..1 kept, NaN times skipped, the write-back in time order.
TEST(SplineEditing, PointOperations) {
  // The points are given out of order and one has no valid time; three remain, sorted by time.
  SplineSet s;
  SetValue(s.Point(0.5), "X", QBATOM_FLOAT32, 5.0f);
  SetValue(s.Point(0.0), "X", QBATOM_FLOAT32, 0.0f);
  SetValue(s.Point(NAN), "X", QBATOM_FLOAT32, 99.0f);
  SetValue(s.Point(1.0), "X", QBATOM_FLOAT32, 10.0f);
  IQBSpline* spline = NewSpline();
  testing::internal::CaptureStdout();
  spline->SetPropertySet(s.Get());
  EXPECT_EQ(3, spline->GetPointCount());
  EXPECT_EQ(QBSPLINE_E_NOPOINT, spline->MovePoint(0.3, 0.4));
  // Although the result says there is no point, the move took effect: the moved point replaces the
  // one at 1.0 and brings its value 5 along. Hence two points are left and the middle of 0 and 5
  // is 2.5.
  EXPECT_EQ(QBSPLINE_E_NOPOINT, spline->MovePoint(0.5, 1.0));  // onto the last point
  EXPECT_EQ(2, spline->GetPointCount());
  EXPECT_FLOAT_EQ(2.5f, EvaluateFloat(spline, 0.5, "X"));
  double time = -1;
  EXPECT_EQ(0, spline->GetPointByIndex(1, &time, nullptr, 0));
  EXPECT_EQ(1.0, time);
  EXPECT_EQ(-1, spline->GetPointByIndex(2, &time, nullptr, 0));

  IQBPropertySet* source = NewSet();
  SetValue(source, "X", QBATOM_FLOAT32, 20.0f);
  // The time 1.5 is not taken over and the point stays at 1.0, but its values are: X becomes 20
  // and the middle becomes 10.
  EXPECT_EQ(0, spline->SetPointByIndex(1, 1.5, source, QBPS_COPY_OVERWRITE));
  EXPECT_EQ(2, spline->GetPointCount());
  EXPECT_EQ(0, spline->GetPointByIndex(1, &time, nullptr, 0));
  EXPECT_EQ(1.0, time);
  EXPECT_FLOAT_EQ(10.0f, EvaluateFloat(spline, 0.5, "X"));

  const float key = 4.0f;
  // No point lies at 0.25, so SetKey makes one. "Hold" keeps 4 up to the next point, also at 0.7.
  EXPECT_EQ(0, spline->SetKey(0.25, AtomFromName("X"), QBATOM_FLOAT32, &key, sizeof(key), "Hold", nullptr));
  EXPECT_EQ(3, spline->GetPointCount());
  EXPECT_FLOAT_EQ(4.0f, EvaluateFloat(spline, 0.7, "X"));
  EXPECT_EQ(0, spline->DeletePointAt(0.25));
  EXPECT_EQ(QBSPLINE_E_NOPOINT, spline->DeletePointAt(0.25));
  // A bad index gives -1, whereas a time without a point gives QBSPLINE_E_NOPOINT.
  EXPECT_EQ(-1, spline->DeletePointByIndex(5));
  testing::internal::GetCapturedStdout();

  // The set read back follows the edits: "Entries" was 4 when the set was handed over and is now
  // 2.
  IQBPropertySet* stored = spline->GetPropertySet();
  int32_t entries = 0;
  EXPECT_TRUE(GetValue(stored, "Entries", &entries));
  EXPECT_EQ(2, entries);
  stored->Release();
  source->Release();
  spline->Release();
}

// Long tracks guess the segment from the time: every time, inside and
// outside 0..1, finds what a linear scan finds.
TEST(SplineEvaluation, LongTrackSegmentsMatchAScan) {
  for (double scale : {1.0, 3.0, -1.0}) {
    SplineSet s;
    std::vector<double> times;
    for (int i = 0; i < 20; ++i) {
      // Squared spacing defeats a guess that takes the points as evenly spread: point 10 lies at
      // 100/361 = 0.277, not near the middle. A scale of 3 runs the track past 1, and the negative
      // scale puts all points between -2 and -0.1.
      double t = scale * (i * i) / 361.0;
      if (scale < 0) t = -2.0 + i * 0.1;
      times.push_back(t);
      IQBPropertySet* p = s.Point(t);
      // Each key holds its own index and "Hold" passes it on unchanged, so the result names the
      // segment that was found.
      SetValue(p, "X", QBATOM_FLOAT32, static_cast<float>(i));
      SetText(p, "X", 1, "Hold");
    }
    IQBSpline* spline = NewSpline();
    testing::internal::CaptureStdout();
    spline->SetPropertySet(s.Get());
    testing::internal::GetCapturedStdout();
    for (double x = -2.5; x < 4.0; x += 0.0173) {
      int expect = -1;
      // The reference is the last point at or before x; -1 means x lies before the first point,
      // where nothing is written.
      for (int i = 0; i < 20; ++i) {
        if (times[i] <= x) expect = i;
      }
      float got = EvaluateFloat(spline, x, "X");
      if (expect < 0) {
        EXPECT_TRUE(std::isnan(got)) << x;
      } else {
        EXPECT_EQ(static_cast<float>(expect), got) << "scale " << scale << " at " << x;
      }
    }
    spline->Release();
  }
}

TEST(SplineEditing, RefusedInput) {
  SplineSet s;
  IQBPropertySet* p = s.Point(0.0);
  SetValue(p, "A.B.C.D.E.F.G.H.I.J.K", QBATOM_FLOAT32, 1.0f);  // 11 parts
  // A valid key on the same point, to show that refusing the deep name does not cost its
  // neighbours.
  SetValue(p, "X", QBATOM_FLOAT32, 1.0f);
  std::string remap(1024, ' ');
  // Replaces four blanks with four characters, so the text stays 1024 long and is a plain number
  // padded with blanks.
  remap.replace(0, 4, "0.75");
  SetText(s.Get(), "Expression", 0, remap.c_str());
  // Stored after the point, since Point writes the true count. The spline must cope with a count
  // far above the single point that is there.
  SetValue(s.Get(), "Entries", QBATOM_INT32, 1000000000);
  IQBSpline* spline = NewSpline();
  testing::internal::CaptureStdout();
  spline->SetPropertySet(s.Get());
  IQBPropertySet* target = nullptr;
  spline->EvaluateInto(0.25, &target);
  testing::internal::GetCapturedStdout();
  double time = 0;
  EXPECT_TRUE(GetValue(target, "Time", &time));
  EXPECT_EQ(0.0, time);  // the Time key, at 0.25 not remapped
  IQBPropertySet* deep = nullptr;
  // Not even the first part of the refused name is created in the target.
  EXPECT_FALSE(GetValue(target, "A", &deep));
  float x = 0;
  EXPECT_TRUE(GetValue(target, "X", &x));
  target->Release();
  EXPECT_EQ(-1, spline->EvaluateInto(0.5, nullptr));
  EXPECT_EQ(-1, spline->MergePoint(0.5, nullptr, 0));
  spline->Release();
}

// plvtool spline eval on a set made with plvtool props set, against Python.
TEST(SplineTool, EvaluatesPropsSetSpline) {
  namespace fs = std::filesystem;
  const std::string tool = (fs::path(PLV_BINARY_DIR) / "bin/plvtool").string();
  if (!fs::exists(tool)) GTEST_SKIP() << "plvtool missing";
  const std::string file = testing::TempDir() + "tool_spline.bin";
  // Removes what an earlier run may have left, so the set holds just the values given below.
  fs::remove(file);
  ASSERT_EQ(0, plvtest::RunProgram({tool, "props", "set", file, "Entries%i", "3", "SplinePoint[0].Time%d", "0",
                                    "SplinePoint[0].X%f", "1", "SplinePoint[0].X[1]%s", "Accelerate",
                                    "SplinePoint[0].On%B", "false", "SplinePoint[1].Time%d", "0.5",
                                    "SplinePoint[1].X%f", "5", "SplinePoint[1].X[1]%s", "CubicBSpline",
                                    "SplinePoint[1].On%B", "true", "SplinePoint[2].Time%d", "1",
                                    "SplinePoint[2].X%f", "-2", "SplinePoint[2].On%B", "true"}));
  const std::string out = testing::TempDir() + "tool_spline.txt";
  ASSERT_EQ(0, plvtest::RunProgram({tool, "spline", "eval", file, "--at", "0.2", "--at", "0.8"}, out));
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  // At 0.2 the local time is 0.4 and Accelerate gives 0.16 * 4 + 1 = 1.64. At 0.8 it is 0.6,
  // written out as the float nearest to it, and the last key -2 serves as both C and D.
  std::vector<double> expected = Python({"(0.4**2)*(5-1)+1",
                                         "(lambda t,A,B,C,D: (A+4*B+C)/6 + t*((-3*A+3*C)/6 + t*((3*A-6*B+3*C)/6 + "
                                         "t*(-A+3*B-3*C+D)/6)))(0.6000000238418579,1,5,-2,-2)"});
  ASSERT_EQ(2u, expected.size());
  std::string body = text.str();
  EXPECT_NE(std::string::npos, body.find("at 0.2 ON BOOLEAN FALSE\n")) << body;
  EXPECT_NE(std::string::npos, body.find("at 0.8 ON BOOLEAN TRUE\n")) << body;
  // Each line is found by its time, name and type, and the number is read from right behind that
  // prefix.
  for (auto [prefix, value] : {std::pair{"at 0.2 X FLOAT32 ", expected[0]}, std::pair{"at 0.8 X FLOAT32 ", expected[1]}}) {
    size_t at = body.find(prefix);
    ASSERT_NE(std::string::npos, at) << body;
    ExpectNear(value, std::strtof(body.c_str() + at + std::strlen(prefix), nullptr), prefix);
  }
}

}  // namespace
