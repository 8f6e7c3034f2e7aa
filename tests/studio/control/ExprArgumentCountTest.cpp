// Calls of more than 16 arguments are refused with error 17, whatever the
// function's own parameter count; fewer or more within 16 keep their errors.
#include <gtest/gtest.h>

#include <string>

#include "studio/control/ExprDefinitions.h"
#include "studio/control/ExprEnvironment.h"
#include "studio/control/ExprErrors.h"
#include "studio/control/ExprParser.h"
#include "studio/control/ExprTree.h"

namespace {

// Repeats x as every argument, with a comma before each one but the first, so Call("pair", 3)
// gives pair(x,x,x).
std::string Call(const char* name, int arguments) {
  std::string text = std::string(name) + "(";
  for (int i = 0; i < arguments; ++i) text += (i ? ",x" : "x");
  return text + ")";
}

TEST(ExprArgumentCount, CallsOverSixteenArgumentsGiveError17) {
  // Sixteen parameters: p0 ... p15, summed.
  std::string params, body;
  for (int i = 0; i < 16; ++i) {
    // The parameter names share one buffer, each ended by its own NUL. The terminator behind
    // c_str() then reads as an empty name and ends the list, so the buffer must be passed whole
    // and not cut at its first NUL.
    params += "p" + std::to_string(i) + '\0';
    body += (i ? "+p" : "p") + std::to_string(i);
  }
  ASSERT_EQ(DefineExpressionFunction("pair", "a\0b\0", "a-b"), kExprOk);
  ASSERT_EQ(DefineExpressionFunction("sixteen", params.c_str(), body.c_str()), kExprOk);
  // Seventeen parameters cannot be defined.
  ASSERT_EQ(DefineExpressionFunction("seventeen", (params + "p16" + '\0').c_str(), "p0"), kExprBadParameterCount);
  const struct {
    const char* name;
    int arguments;
    int32_t error;
  } cases[] = {
      {"pair", 2, kExprOk},        {"pair", 3, kExprCloseExpected},       {"pair", 16, kExprCloseExpected},
      {"pair", 17, kExprBadParameterCount}, {"pair", 40, kExprBadParameterCount}, {"pair", 1, kExprCommaExpected},
      {"sixteen", 16, kExprOk},    {"sixteen", 17, kExprBadParameterCount}, {"min", 17, kExprBadParameterCount},
      {"min", 3, kExprCloseExpected},
  };
  Environment env;
  env.values[env.Add("x")] = 2.0f;
  for (const auto& c : cases) {
    const std::string text = Call(c.name, c.arguments);
    Expression* tree = nullptr;
    EXPECT_EQ(ParseTree(text.c_str(), env, &tree), c.error) << text;
    // Every argument is x = 2, so the accepted call of pair gives 2 - 2 = 0 and the accepted call
    // of sixteen gives 16 * 2 = 32.
    if (tree && c.error == kExprOk) {
      EXPECT_EQ(tree->Evaluate(env), c.name == std::string("pair") ? 0.0f : 32.0f) << text;
    }
    delete tree;
    float value = 0;
    EXPECT_EQ(ParseAndEvaluate(text.c_str(), env, &value), c.error) << text;
  }
  // Definitions are kept outside env, so without this they would stay visible to later tests in
  // the same process.
  FreeExpressionDefinitions();
}

}  // namespace
