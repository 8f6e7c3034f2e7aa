// Interpolation formulas, 10^6 evaluations per iteration over changing
// times: the compiled handle ("ours") against muParser's bytecode evaluator
// on the same text and inputs ("peer"), against a C++ lambda of the same
// formula called through a function pointer, as the reference line
// ("<case>_lambda/peer"), and against the tree evaluator (PLV_EXPR_NO_JIT
// handle: "<case>_tree/peer"). Also the cost of compiling the Catmull-Rom
// text and of one 16-point spline track evaluation.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <muParser.h>

#include "studio/control/ExprCompiled.h"
#include "studio/control/ExprDefinitions.h"
#include "studio/control/ExprEnvironment.h"
#include "studio/properties/IQBSpline.h"
#include "studio/control/SplineFactory.h"
#include "studio/control/SplineTypes.h"
#include "studio/core/ClassRegistry.h"

namespace {

// Measures ways of evaluating the same interpolation formulas, then the cost of compiling one and
// of evaluating a spline track. Each formula case sweeps time from 0 towards 1 in this many steps
// and adds up the results, so that the work cannot be dropped. The compiled, tree and lambda cases
// share the environment made by Env() and write time into its slot 0; muParser gets its own copies
// as doubles. Compiling happens ahead of the timed loops, except in the case that measures it.
constexpr int kEvaluations = 1000000;

// The names must be ones Env() adds, and BezierLambdaBody repeats this formula by hand, so the two
// change together. It yields B at time 0 and C at time 1, which is 0.5 and 2 with Env's values.
const char* const kBezier =
    "B*(1-time)*(1-time)*(1-time) + 3*(B+T_B)*time*(1-time)*(1-time) + 3*(C+T_C)*(1-time)*time*time + "
    "C*time*time*time";

// Points file descriptor 1 at /dev/null and back, which also silences output that bypasses stdio.
// Calls come in pairs and do not nest, as there is one saved descriptor.
void Quiet(bool on) {
  static int saved = -1;
  // Text still buffered belongs to the state before the switch; without the flush it would come
  // out on the wrong side of it.
  std::fflush(stdout);
  if (on) {
    saved = dup(1);
    std::FILE* null = std::fopen("/dev/null", "w");
    if (null) {
      // dup2 makes descriptor 1 a copy of its own, so closing the stream afterwards leaves it
      // open.
      dup2(fileno(null), 1);
      std::fclose(null);
    }
  } else if (saved >= 0) {
    // Reached only after a matching call with true; otherwise saved is -1 and nothing happens.
    dup2(saved, 1);
    close(saved);
    saved = -1;
  }
}

Environment& Env() {
  static Environment* env = [] {
    auto* e = new Environment;
    const char* names[] = {"time", "A", "B", "C", "D", "T_B", "T_C"};
    const float values[] = {0.0f, -1.0f, 0.5f, 2.0f, 3.5f, 0.25f, -0.5f};
    // The loops and the lambda bodies read slots by number (time 0, A 1, B 2, C 3, D 4, T_B 5, T_C
    // 6), so the order of the names must agree with them.
    for (int i = 0; i < 7; ++i) e->values[e->Add(names[i])] = values[i];
    return e;
  }();
  return *env;
}

// The variable is set only around this one compile, so that a tree case does not turn later
// compiles into tree handles.
CompiledExpression Compile(const char* text, bool tree) {
  if (tree) setenv("PLV_EXPR_NO_JIT", "1", 1);
  Quiet(true);
  CompiledExpression code = CompileExpression(text, Env());
  Quiet(false);
  unsetenv("PLV_EXPR_NO_JIT");
  return code;
}

void RunHandle(benchmark::State& state, const char* text, bool tree) {
  CompiledExpression code = Compile(text, tree);
  // A handle without machine code would time the tree evaluator under the compiled case's name, so
  // that case is skipped with an error instead.
  if (!code || (!tree && !CompiledMachineCode(code))) {
    state.SkipWithError("no code");
    return;
  }
  Environment& env = Env();
  for (auto _ : state) {
    float sum = 0;
    for (int i = 0; i < kEvaluations; ++i) {
      // Step 250,000 gives 0.25 and the last one 0.999999; time does not reach 1. The changing
      // input keeps each evaluation a separate piece of work.
      env.values[0] = static_cast<float>(i) * (1.0f / kEvaluations);
      sum += RunCompiledExpression(code, env);
    }
    benchmark::DoNotOptimize(sum);
  }
  ReleaseCompiledExpression(code);
  // Makes the items per second count single evaluations, not passes through the outer loop.
  state.SetItemsProcessed(state.iterations() * kEvaluations);
}

using Formula = float (*)(const Environment*);

float BezierLambdaBody(const Environment* e) {
  const float* v = e->values;
  float t = v[0], b = v[2], c = v[3], tb = v[5], tc = v[6];
  return b * (1 - t) * (1 - t) * (1 - t) + 3 * (b + tb) * t * (1 - t) * (1 - t) + 3 * (c + tc) * (1 - t) * t * t +
         c * t * t * t;
}

// Nested multiplication by t, from the constant term inwards to the cubic one. At time 0 it gives
// B; at time 1 the weights of A, B and D cancel and C is left.
float CatmullLambdaBody(const Environment* e) {
  const float* v = e->values;
  float t = v[0], a = v[1], b = v[2], c = v[3], d = v[4];
  return (b * (2.0f / 2)) + t * ((a * (-1.0f / 2) + c * (1.0f / 2)) +
                                 t * ((a * (2.0f / 2) + b * (-5.0f / 2) + c * (4.0f / 2) + d * (-1.0f / 2)) +
                                      t * (a * (-1.0f / 2) + b * (3.0f / 2) + c * (-3.0f / 2) + d * (1.0f / 2))));
}

void RunLambda(benchmark::State& state, Formula formula) {
  // Being volatile, the pointer is read again for each call, so the compiler cannot inline the
  // formula into the loop.
  Formula volatile through = formula;  // called through the pointer, as the handle is
  Environment& env = Env();
  for (auto _ : state) {
    float sum = 0;
    for (int i = 0; i < kEvaluations; ++i) {
      env.values[0] = static_cast<float>(i) * (1.0f / kEvaluations);
      sum += through(&env);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kEvaluations);
}

std::string CatmullText() { return SplineBasisFormula("CubicCatmullRomSpline"); }

// muParser as its documentation has it: variables bound by address, the
// text set once, Eval in the loop (bytecode from the first call on).
void RunMuParser(benchmark::State& state, const std::string& text) {
  const char* names[] = {"time", "A", "B", "C", "D", "T_B", "T_C"};
  double values[7];
  mu::Parser parser;
  try {
    for (int i = 0; i < 7; ++i) {
      values[i] = Env().values[i];
      // The parser keeps the address, so the array must stay in place while the parser is used,
      // and a write to values[0] is all it takes to change time.
      parser.DefineVar(names[i], &values[i]);
    }
    parser.SetExpr(text);
    // A malformed text throws here, ahead of the timed loop, and the case is skipped with
    // muParser's message.
    parser.Eval();
  } catch (const mu::Parser::exception_type& e) {
    state.SkipWithError(e.GetMsg().c_str());
    return;
  }
  for (auto _ : state) {
    double sum = 0;
    for (int i = 0; i < kEvaluations; ++i) {
      values[0] = static_cast<float>(i) * (1.0f / kEvaluations);
      sum += parser.Eval();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kEvaluations);
}

void BM_BezierCompiled(benchmark::State& s) { RunHandle(s, kBezier, false); }
void BM_BezierTree(benchmark::State& s) { RunHandle(s, kBezier, true); }
void BM_BezierLambda(benchmark::State& s) { RunLambda(s, BezierLambdaBody); }
void BM_BezierMuParser(benchmark::State& s) { RunMuParser(s, kBezier); }
// The temporary string lives until RunHandle returns, so its c_str() stays valid throughout the
// run.
void BM_CatmullCompiled(benchmark::State& s) { RunHandle(s, CatmullText().c_str(), false); }
void BM_CatmullTree(benchmark::State& s) { RunHandle(s, CatmullText().c_str(), true); }
void BM_CatmullLambda(benchmark::State& s) { RunLambda(s, CatmullLambdaBody); }
void BM_CatmullMuParser(benchmark::State& s) { RunMuParser(s, CatmullText()); }

// One compile of the Catmull-Rom text (parse, simplify, generate, map).
void BM_CatmullCompile(benchmark::State& state) {
  std::string text = CatmullText();
  // Silences the whole loop at once, so that switching the output is not part of the timing.
  Quiet(true);
  for (auto _ : state) {
    CompiledExpression code = CompileExpression(text.c_str(), Env());
    benchmark::DoNotOptimize(code);
    // Releasing the handle is timed along with compiling it, and keeps handles from piling up over
    // the iterations.
    ReleaseCompiledExpression(code);
  }
  Quiet(false);
}

// One Evaluate of a 16-point Catmull-Rom float track bound to a listener.
void BM_SplineTrack16(benchmark::State& state) {
  RegisterSplineFactory();
  Quiet(true);
  IQBSpline* spline = nullptr;
  QBCreateInstance(CLSID_CQBSpline, IID_IQBSpline, reinterpret_cast<void**>(&spline));
  IQBPropertySet* set = nullptr;
  CreatePropertySet(&set);
  QBAtom time = AtomFromName("Time"), x = AtomFromName("X"), point = AtomFromName("SplinePoint");
  for (int i = 0; i < 16; ++i) {
    IQBPropertySet* p = nullptr;
    CreatePropertySet(&p);
    // Spaces the 16 points evenly from 0 to 1, both ends included.
    double t = i / 15.0;
    // Gives uneven values from 0 to 10: 0, 4, 8, 1, 5, 9, 2 and so on.
    float v = static_cast<float>((i * 37) % 11);
    p->SetProp(QBATOM_FLOAT64, 0, time, &t, sizeof(t));
    p->SetProp(QBATOM_FLOAT32, 0, x, &v, sizeof(v));
    // X is stored twice on a point: index 0 holds the value and index 1 the name of the spline
    // basis, whose 21 characters are counted without the terminator.
    p->SetProp(QBATOM_STRING, 1, x, "CubicCatmullRomSpline", 21);
    set->SetProp(QBATOM_PROPERTYSET, static_cast<uint32_t>(i), point, &p, sizeof(p));
    p->Release();
  }
  int32_t entries = 16;
  set->SetProp(QBATOM_INT32, 0, AtomFromName("Entries"), &entries, sizeof(entries));
  spline->SetPropertySet(set);
  IQBPropertySet* target = nullptr;
  CreatePropertySet(&target);
  float zero = 0;
  // The listener is given its own X, as a float like the points' values, before it is attached.
  target->SetProp(QBATOM_FLOAT32, 0, x, &zero, sizeof(zero));
  spline->AddListener(target);
  Quiet(false);
  double at = 0;
  for (auto _ : state) {
    at += 0.0137;
    // Wraps by subtraction, not to 0: after 73 steps 1.0001 becomes 0.0001, so the next pass lands
    // on slightly different positions.
    if (at > 1) at -= 1;
    spline->Evaluate(at);
  }
  spline->AddListener(nullptr);
  target->Release();
  spline->Release();
  set->Release();
}

}  // namespace

BENCHMARK(BM_BezierCompiled)->Name("bezier/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BezierMuParser)->Name("bezier/peer")->Unit(benchmark::kMillisecond);
// The compiled case is registered again under each comparison's name, so that every "/peer" has an
// "/ours" with the same prefix beside it.
BENCHMARK(BM_BezierCompiled)->Name("bezier_lambda/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BezierLambda)->Name("bezier_lambda/peer")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BezierCompiled)->Name("bezier_tree/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BezierTree)->Name("bezier_tree/peer")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CatmullCompiled)->Name("catmull_rom/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CatmullMuParser)->Name("catmull_rom/peer")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CatmullCompiled)->Name("catmull_rom_lambda/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CatmullLambda)->Name("catmull_rom_lambda/peer")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CatmullCompiled)->Name("catmull_rom_tree/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CatmullTree)->Name("catmull_rom_tree/peer")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CatmullCompile)->Name("catmull_rom_compile/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SplineTrack16)->Name("spline_track16/ours")->Unit(benchmark::kNanosecond);
