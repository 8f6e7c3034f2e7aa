// Fuzzes the expression parser in both modes, the simplifier, the search for
// shared subtrees, the print form and the compiled handles, with a few
// macros (two naming each other) and user functions defined; machine code
// must give the value of the tree it was made from.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "studio/control/ExprCompiled.h"
#include "studio/control/ExprDefinitions.h"
#include "studio/control/ExprEnvironment.h"
#include "studio/control/ExprKinds.h"
#include "studio/control/ExprParser.h"
#include "studio/control/ExprTree.h"

namespace {

Environment& Env() {
  static Environment* env = [] {
    auto* e = new Environment;
    const char* names[] = {"time", "A", "B", "C", "D", "x", "y", "z", "w", "v"};
    float value = -1.5f;
    for (const char* n : names) {
      int32_t index = e->Add(n);
      e->values[index] = value;
      value += 0.75f;
    }
    std::FILE* quiet = std::freopen("/dev/null", "w", stdout);
    (void)quiet;
    DefineExpressionMacro(*e, "lerp", "time*(C-B)+B");
    DefineExpressionMacro(*e, "ping", "pong+1");
    DefineExpressionMacro(*e, "pong", "ping*2");
    DefineExpressionFunction("sq", "p\0", "p*p");
    DefineExpressionFunction("mix", "p\0q\0r\0", "p*(1-r)+q*r");
    return e;
  }();
  return *env;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Environment& env = Env();
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();  // the parser reads up to the first NUL
  float value = 0.0f;
  ParseAndEvaluate(text.c_str(), env, &value);
  Expression* tree = nullptr;
  if (ParseTree(text.c_str(), env, &tree) != 0) return 0;
  tree = SimplifyExpression(tree);
  std::string printed;
  tree->Print(printed);
  (void)tree->Evaluate(env);
  CompiledExpression code = CompileSimplifiedTree(tree);
  // Both runs start from the same generator words.
  uint32_t state = *ExpressionRandomState(), accumulator = *ExpressionRandomAccumulator();
  float compiled = RunCompiledExpression(code, env);
  // Machine code and the tree it came from agree (the instructions and the
  // library differ in the last bits of extended precision only).
  if (CompiledMachineCode(code)) {
    Expression* again = nullptr;
    if (ParseTree(text.c_str(), env, &again) == 0) {
      setenv("PLV_EXPR_NO_JIT", "1", 1);
      CompiledExpression fallback = CompileSimplifiedTree(SimplifyExpression(again));
      unsetenv("PLV_EXPR_NO_JIT");
      SetExpressionRandomWords(state, accumulator);
      float expected = RunCompiledExpression(fallback, env);
      ReleaseCompiledExpression(fallback);
      bool bothNaN = std::isnan(compiled) && std::isnan(expected);
      float scale = std::max(1.0f, std::fabs(expected));
      if (!bothNaN && compiled != expected && !(std::fabs(compiled - expected) <= 1e-3f * scale)) {
        std::fprintf(stderr, "compiled %.9g, tree %.9g: %s\n", compiled, expected, text.c_str());
        std::abort();
      }
    }
  }
  ReleaseCompiledExpression(code);
  return 0;
}
