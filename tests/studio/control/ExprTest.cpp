/*
 * Checks the expression language from text to value: parse errors, simplification, the variable
 * environment, macros, user functions and built-ins. The same text goes through three paths:
 * evaluation of the simplified tree, immediate evaluation of UTF-16 text, and compiled code.
 * Tables record where these agree and where they differ. An environment maps names to value
 * indices and must hold its variables before a text is parsed. Macros, functions and the random
 * words live outside it, so tests reset or free them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "studio/control/ExprCompiled.h"
#include "studio/control/ExprDefinitions.h"
#include "studio/control/ExprEnvironment.h"
#include "studio/control/ExprErrors.h"
#include "studio/control/ExprEvaluate.h"
#include "studio/control/ExprParser.h"
#include "studio/control/ExprTree.h"

namespace {

struct Var {
  const char* name;
  float value;
};

void Fill(Environment& env, const std::vector<Var>& vars) {
  for (const Var& v : vars) {
    int32_t index = env.Add(v.name);  // may move the values
    env.values[index] = v.value;
  }
}

// Value of the simplified tree; NaN marks a parse failure in these tables.
float TreeValue(const char* text, const Environment& env) {
  Expression* tree = nullptr;
  if (ParseTree(text, env, &tree) != kExprOk) return NAN;
  // Simplification may return a different root, so the old pointer must be replaced and only the
  // returned one deleted.
  tree = SimplifyExpression(tree);
  float v = tree->Evaluate(env);
  delete tree;
  return v;
}

float CompiledValue(const char* text, const Environment& env) {
  Expression* tree = nullptr;
  if (ParseTree(text, env, &tree) != kExprOk) return NAN;
  // The tree is handed over and not deleted here; releasing the handle is the only cleanup.
  CompiledExpression code = CompileSimplifiedTree(SimplifyExpression(tree));
  float v = RunCompiledExpression(code, env);
  ReleaseCompiledExpression(code);
  return v;
}

float ImmediateValue(const char* text, const Environment& env) {
  // Each byte becomes one UTF-16 unit, which suits the ASCII texts of these tables. Unlike the
  // other two helpers, this path does not give NaN for a broken text but the value read so far.
  std::u16string wide(text, text + std::strlen(text));
  return EvaluateExpressionW(wide.c_str(), env);
}

std::string SimplifiedText(const char* text, const Environment& env) {
  Expression* tree = nullptr;
  int32_t err = ParseTree(text, env, &tree);
  if (err) return std::string("error ").append(std::to_string(err));
  tree = SimplifyExpression(tree);
  SubExpressionList list;
  // Sharing is searched for after simplification, so equal parts are found in their rewritten
  // form. It puts numbered nodes in place of repeated subtrees and records them in the list.
  FindSharedSubExpressions(tree, list);
  std::string out;
  tree->Print(out);
  for (Expression* e : list.Entries()) {
    auto* s = static_cast<ECommonSubExpression*>(e);
    // Each shared node is appended as its number, its use count and its text, so (a+b)*(a+b) gives
    // (#1*#1) #1x2=('a'+'b').
    out.append(" #").append(std::to_string(s->id)).append("x").append(std::to_string(s->uses)).append("=");
    s->shared->Print(out);
  }
  // A subtree can now hang under several parents, so the root goes to DeleteChild where the other
  // helpers use a plain delete.
  DeleteChild(tree);
  return out;
}

void ExpectSame(float expected, float actual, const std::string& what) {
  // NaN compares unequal to itself and needs its own branch. A parse failure also gives NaN, but
  // each row that expects NaN has a finite tree value, which shows that its text parses.
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(actual)) << what << " gave " << actual;
  } else {
    EXPECT_FLOAT_EQ(expected, actual) << what;
  }
}

struct Case {
  const char* text;
  std::vector<Var> vars;
  float tree, immediate, compiled;
};

// Where the three paths agree and where they are known to differ.
TEST(ExprEvaluation, TreeImmediateAndCompiledValues) {
  const float nan = NAN;
  // Several rows fix the grammar. A leading minus applies before the power, so -2^2 is 4, and
  // powers group from the left, so 2^3^2 is 8^2 = 64. 1<2<0 gives the value of 1<2 alone. A
  // backquote turns degrees into radians. Halves round to the even neighbour: 0 + 2 + 2 = 4.
  // Compiled x%y takes the nearest quotient, so 5%3 is 5 - 2*3 = -1, where the tree gives 2.
  const std::vector<Case> cases = {
      {"2*-3", {}, -6, -6, -6},
      {"-2^2", {}, 4, 4, 4},
      {"2^3^2", {}, 64, 64, 64},
      {"1<2<0", {}, 1, 1, 1},
      {"2<1", {}, 0, 0, 0},
      {"90`", {}, 1.5707964f, 1.5707964f, 1.5707964f},
      {"sin(90`)", {}, 1, 1, 1},
      {"PI+Pi-pi2", {}, 3.1415927f, 3.1415927f, 3.1415927f},
      {"10%3", {}, 1, 1, 1},
      {"x%y", {{"x", 5}, {"y", 3}}, 2, 2, -1},
      {"mod(5,3)", {}, -1, -1, -1},
      {"x^y", {{"x", -2}, {"y", 2}}, 4, 4, nan},
      {"pow(x,y)", {{"x", -2}, {"y", 2}}, 4, nan, nan},
      {"pow(x,2)", {{"x", -2}}, 4, nan, 4},
      {"acosh(x)", {{"x", -2}}, 1.31695795f, 1.31695795f, nan},
      {"!sqrt(x)", {{"x", -1}}, 0, 0, nan},
      {"atan2(1,1)-atan(1)", {}, 0, 0, 0},
      {"min(a,b)+max(a,b)", {{"a", 2}, {"b", 5}}, 7, 7, 7},
      {"c?x:y", {{"c", 0}, {"x", 1}, {"y", 2}}, 2, 2, 2},
      {"c?x:y", {{"c", 1}, {"x", 1}, {"y", 2}}, 1, 1, 1},
      {"a==b || a!=b", {{"a", nan}, {"b", 1}}, 1, 1, 1},
      {"a<b", {{"a", nan}, {"b", 1}}, 0, 0, 0},
      {"x && y ^^ 1", {{"x", 3}, {"y", 0}}, 1, 1, 1},
      {"floor(x)+ceil(x)+frac(x)", {{"x", -1.25f}}, -3.25f, -3.25f, -3.25f},
      {"round(0.5)+round(1.5)+round(2.5)", {}, 4, 4, 4},
      {"(a+b)*(b+a)", {{"a", 1}, {"b", 2}}, 9, 9, 9},
      {"x /* c */ + ;; line\n 1 // end", {{"x", 1}}, 2, 2, 2},
      {"tanh(x)", {{"x", 10000}}, 1, 1, 1},
      // Reduced by FPREM1 with the 64-bit 2*pi, a large argument drifts from the library's.
      {"sin(x)", {{"x", 1e30f}}, std::sin(1e30f), std::sin(1e30f), -0.987004995f},
      {"cos(x)+tan(x)", {{"x", 2.5f}}, -1.54816591f, -1.54816591f, -1.54816591f},
      // e^x - e^-x cancels for tiny x in 64 bits.
      {"sinh(x)", {{"x", 1e-20f}}, 1e-20f, 1e-20f, 0},
      {"asinh(x)", {{"x", -1e10f}}, -23.718998f, -23.718998f, -23.718998f},
      {"acosh(x)", {{"x", -1e10f}}, 23.718998f, 23.718998f, nan},
  };
  for (const Case& c : cases) {
    Environment env;
    Fill(env, c.vars);
    ExpectSame(c.tree, TreeValue(c.text, env), std::string("tree ") + c.text);
    ExpectSame(c.immediate, ImmediateValue(c.text, env), std::string("immediate ") + c.text);
    ExpectSame(c.compiled, CompiledValue(c.text, env), std::string("compiled ") + c.text);
  }
}

TEST(ExprEvaluation, RandomStepsTheSharedWords) {
  Environment env;
  // The tree draws twice for random()+random(). Compiled code shares the repeated call, draws once
  // and doubles it: 2 * 0.817761481 = 1.63552296. Even a single draw differs between the two from
  // the same words.
  struct {
    const char* text;
    float tree, compiled;
  } cases[] = {{"random()", 0.675539255f, 0.817761481f}, {"random()+random()", 1.49330068f, 1.63552296f}};
  for (const auto& c : cases) {
    // Every evaluation steps the words, so each path needs a fresh start to give its listed
    // number.
    SetExpressionRandomWords(0x12345678u, 0);
    EXPECT_FLOAT_EQ(c.tree, TreeValue(c.text, env)) << c.text;
    SetExpressionRandomWords(0x12345678u, 0);
    EXPECT_FLOAT_EQ(c.tree, ImmediateValue(c.text, env)) << c.text;
    SetExpressionRandomWords(0x12345678u, 0);
    EXPECT_FLOAT_EQ(c.compiled, CompiledValue(c.text, env)) << c.text;
  }
  SetExpressionRandomWords(0x12345678u, 0);
  EXPECT_FLOAT_EQ(0.142222226f, ImmediateValue("randseed", env));
  // Reading randseed does not step the generator: after the immediate read and three more reads,
  // the value is still the same.
  EXPECT_FLOAT_EQ(0.142222226f, CompiledValue("randseed+randseed-randseed", env));
  float a = ImmediateValue("random()", env);
  float b = ImmediateValue("random()", env);
  EXPECT_NE(a, b);
  EXPECT_GE(a, -1.0f);
  EXPECT_LT(a, 1.0f);
}

TEST(ExprEvaluation, ImmediateKeepsTheLeadingValue) {
  Environment env;
  Fill(env, {{"a", 7}});
  // When the text breaks off or leaves the grammar, the immediate path returns what it had
  // computed by then: 2+ gives 2, and an unknown name at the start gives 0.
  struct {
    const char* text;
    float value;
  } cases[] = {{"2+", 2}, {"abc", 0}, {"", 0}, {"2 3", 2}, {"a = 1", 7}, {"(3", 3}, {"1 ? 2", 1}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(c.value, ImmediateValue(c.text, env)) << c.text;
  // Over 1023 converted bytes gives 0 rather than a cut text.
  std::string longText = std::string("1").append(1020, ' ').append("+1");
  // 1 + 1020 + 2 makes exactly 1023 bytes, the longest text still evaluated. The space added next
  // changes no meaning, only the length.
  EXPECT_FLOAT_EQ(2.0f, ImmediateValue(longText.c_str(), env));
  longText += " ";
  EXPECT_FLOAT_EQ(0.0f, ImmediateValue(longText.c_str(), env));
}

TEST(ExprParse, ErrorCodes) {
  Environment env;
  Fill(env, {{"x", 1}});
  // Four ways to exceed a limit: a long name, deep brackets, many signs and a long flat chain.
  // Each must come back as code 13, even the chain, which opens no bracket.
  std::string longIdent(256, 'v');
  std::string deep = std::string(200, '(') + "1" + std::string(200, ')');
  std::string manySigns = std::string(500, '-') + "1";
  std::string longChain = "1";
  for (int i = 0; i < 5000; ++i) longChain += "+1";
  struct {
    std::string text;
    int32_t code;
  } cases[] = {
      {"sqrt2", 4},       {"random", 4},        {"/* only */", 2},  {"// only", 2},
      {"2+", 2},          {"(1", 3},            {"pow(1 2)", 7},    {"sqrt(1", 3},
      {"x?1", 18},        {"nothing", 16},      {"random(", 3},     {longIdent, 13},
      {deep, 13},         {manySigns, 13},      {longChain, 13},    {"1;2", 0},
      {"pi_2", 0},        {"x ? 1 : 2", 0},
  };
  for (const auto& c : cases) {
    Expression* tree = nullptr;
    EXPECT_EQ(c.code, ParseTree(c.text.c_str(), env, &tree)) << c.text.substr(0, 40);
    // The tree is set exactly when the code is 0, so callers may delete it without checking;
    // deleting null does nothing.
    EXPECT_EQ(c.code != 0, tree == nullptr);
    delete tree;
  }
  EXPECT_STREQ("',' exptected", ExprErrorMessage(7));
  EXPECT_STREQ("\"'\" expected", ExprErrorMessage(12));
  EXPECT_STREQ("':' expected", ExprErrorMessage(18));
}

TEST(ExprParse, CompileReportsFailureOnStandardOutput) {
  Environment env;
  testing::internal::CaptureStdout();
  CompiledExpression code = CompileExpression("1+", env);
  // The capture ends before the first expectation, so a failure message still reaches the console.
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(nullptr, code);
  EXPECT_EQ("Compile expression <1+>\n---- FAILED TO PARSE EXPRESSION 1+\nError = 2 (constant expected)\n", out);
}

TEST(ExprSimplify, PrintForms) {
  Environment env;
  Fill(env, {{"x", 1}, {"y", 2}, {"a", 3}, {"b", 4}, {"c", 5}});
  // Printed trees quote variable names, show constants with six decimals and bracket each
  // operation. Logic results are 0 or 1, so a&&1 becomes a conversion to bool and not plain a.
  // Sums match in either order, differences do not. Use counts follow the written text: with three
  // a+b the count is 3, although #1 is printed only twice once its product with c is shared too.
  // An a+b inside a conditional branch is neither replaced nor counted.
  struct {
    const char* text;
    const char* printed;
  } cases[] = {
      {"2+x*y", "(('x'*'y')+2.000000)"},
      {"x*1", "'x'"},
      {"0*x", "0.000000"},
      {"x-x", "0.000000"},
      {"x/x", "1.000000"},
      {"x/-x", "-1.000000"},
      {"x/4", "('x'*0.250000)"},
      {"x^2", "('x'*'x')"},
      {"2*3", "6.000000"},
      {"!(a<b)", "('a' >= 'b')"},
      {"!(!a)", "(bool)('a')"},
      {"a&&1", "(bool)('a')"},
      {"a||0", "(bool)('a')"},
      {"a&&0", "0.000000"},
      {"a||a", "((bool)('a')||(bool)('a'))"},
      {"!(a&&b)", "!((bool)('a')&&(bool)('b'))"},
      {"1?x:y", "'x'"},
      {"0?x:y", "'y'"},
      {"c?x:x", "'x'"},
      {"pow(2,x)", "(2.000000^'x')"},
      {"(a+b)*(a+b)", "(#1*#1) #1x2=('a'+'b')"},
      {"(a+b)*(b+a)", "(#1*#1) #1x2=('b'+'a')"},
      {"(a-b)*(b-a)", "(('a'-'b')*('b'-'a'))"},
      {"random()+random()", "(#1+#1) #1x2=random()"},
      // Shared subtrees nest; % and mod keep their own nodes.
      {"((a+b)*c)*((a+b)*c) + (a+b) + mod(a,b)*(a%b)",
       "(((#2*#2)+#1)+(mod('a', 'b')*('a'%'b'))) #1x3=('a'+'b') #2x2=(#1*'c')"},
      // Sharing never enters a conditional.
      {"c ? (a+b)*(a+b) : 1", "((bool)('c')?(('a'+'b')*('a'+'b')):1.000000)"},
      {"(a+b) + (c ? (a+b) : 1) * (a+b)", "(#1+(((bool)('c')?('a'+'b'):1.000000)*#1)) #1x2=('a'+'b')"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.printed, SimplifiedText(c.text, env)) << c.text;
}

// Rewrites keep the value of the text as written.
TEST(ExprSimplify, RewritesKeepValues) {
  Environment env;
  Fill(env, {{"a", 1.5f}, {"b", -2.25f}, {"c", 0.0f}});
  const char* texts[] = {"-(a*-2)", "-(-2*b)", "-(-a*-b)", "a/-b", "-a/-b", "a*(1/b)", "a*(-1/b)",
                         "(-a)*(-b)", "b+-a", "-3+a", "a--b", "-(c?a:b)", "2*-(c?a:-b)",
                         "a^^c", "!(a^^c)", "!(a||c) || !(a&&b)", "(c?-a:-2) + a"};
  for (const char* text : texts) {
    Expression* tree = nullptr;
    ASSERT_EQ(0, ParseTree(text, env, &tree)) << text;
    // The unsimplified value must be taken first, because SimplifyExpression takes over the tree
    // and may rebuild it.
    float raw = tree->Evaluate(env);
    tree = SimplifyExpression(tree);
    EXPECT_FLOAT_EQ(raw, tree->Evaluate(env)) << text;
    delete tree;
  }
}

TEST(ExprEnvironment, IndicesStayAcrossTheMoveToTheHeap) {
  Environment env;
  // Twelve names outgrow the storage inside the object, and each must still get the next index in
  // order.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(i, env.Add((std::string("v").append(std::to_string(i))).c_str()));
  // Names match without regard to case, so this finds v3 and adds nothing; the copy below still
  // counts 12.
  EXPECT_EQ(3, env.Add("V3"));
  EXPECT_EQ(-1, env.Find("w"));
  env.values[8] = 4.5f;
  env.values[2] = 1.5f;
  EXPECT_FLOAT_EQ(6.0f, TreeValue("v8+v2", env));
  Environment copy(env);
  EXPECT_EQ(12, copy.Count());
  EXPECT_FLOAT_EQ(4.5f, copy.values[8]);
  Environment target;
  target.Add("v5");
  // The result counts newly added names: v5 was already there, leaving 11 of the 12. It also keeps
  // its index 0, so code compiled against the target stays valid.
  EXPECT_EQ(11, target.SetValues(env));
  EXPECT_FLOAT_EQ(1.5f, target.values[target.Find("v2")]);
  EXPECT_EQ(0, target.Find("v5"));
  // Pins the position of values inside the object to the published constant; a member placed ahead
  // of it would fail here.
  const char* base = reinterpret_cast<const char*>(&env);
  EXPECT_EQ(kEnvironmentValuesOffset, static_cast<size_t>(reinterpret_cast<const char*>(&env.values) - base));
}

TEST(ExprDefinitions, MacrosAndFunctions) {
  Environment env;
  Fill(env, {{"time", 0.5f}, {"A", 1}, {"B", 2}});
  testing::internal::CaptureStdout();
  DefineExpressionMacro(env, "Lerp", "time*(B-A)+A");
  // Two macros that name each other can be defined, since the cycle only matters on use. There,
  // expansion ends with kExprTooLong instead of running on.
  DefineExpressionMacro(env, "ping", "pong+1");
  DefineExpressionMacro(env, "pong", "ping+1");
  ASSERT_EQ(0, DefineExpressionFunction("twice", "p\0", "p*2"));
  ASSERT_EQ(0, DefineExpressionFunction("sum3", "p\0q\0r\0", "p+q+r"));
  // Defining succeeds although the body cannot be parsed; the effect shows only when the function
  // is called.
  ASSERT_EQ(0, DefineExpressionFunction("broken", "p\0", "p+"));
  std::string many;
  for (int i = 0; i < 17; ++i) many.append("p").append(std::to_string(i)).push_back('\0');
  EXPECT_EQ(kExprBadParameterCount, DefineExpressionFunction("wide", many.c_str(), "1"));

  // With time 0.5, A 1 and B 2 the macro gives 0.5 * (2 - 1) + 1 = 1.5. Its name is found in any
  // case.
  EXPECT_FLOAT_EQ(1.5f, TreeValue("lerp", env));
  EXPECT_FLOAT_EQ(3.0f, ImmediateValue("LERP*2", env));
  EXPECT_FLOAT_EQ(5.0f, TreeValue("twice(B)+1", env));
  EXPECT_FLOAT_EQ(7.0f, ImmediateValue("twice(twice(B))-1", env));
  EXPECT_FLOAT_EQ(6.0f, CompiledValue("sum3(A, B, twice(1.5))", env));
  Expression* tree = nullptr;
  EXPECT_EQ(kExprTooLong, ParseTree("ping", env, &tree));
  EXPECT_EQ(kExprCloseExpected, ParseTree("twice(1, 2)", env, &tree));
  EXPECT_EQ(kExprOpenExpected, ParseTree("twice", env, &tree));
  // A function whose body did not parse reads as a name.
  EXPECT_EQ(kExprIdentUndefined, ParseTree("broken(1)", env, &tree));

  // The macro's code is reused only with the same leading variables.
  CompiledExpression same = CompileExpression("LERP", env);
  CompiledExpression again = CompileExpression("time*(B-A)+A", env);
  // The macro's name and its written-out body lead to one handle. Each call still has its own
  // release at the end.
  EXPECT_EQ(same, again);
  Environment other;
  // The same names in another order have other indices. Compiled code reaches variables by index,
  // so reusing the macro's code here would read time where A is meant.
  Fill(other, {{"A", 1}, {"time", 0.5f}, {"B", 2}});
  CompiledExpression fresh = CompileExpression("lerp", other);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(same, fresh);
  // A real compilation prints this line, which confirms that the second environment was not served
  // from the macro's code.
  EXPECT_NE(std::string::npos, out.find("Compile expression <lerp>"));
  EXPECT_FLOAT_EQ(1.5f, RunCompiledExpression(fresh, other));
  ReleaseCompiledExpression(same);
  ReleaseCompiledExpression(again);
  ReleaseCompiledExpression(fresh);
  FreeExpressionDefinitions();
  // Once the definitions are freed, the macro's name is an unknown identifier again, even in the
  // environment it was defined with.
  EXPECT_EQ(kExprIdentUndefined, ParseTree("lerp", env, &tree));
}

// The built-ins against Python's math in double precision, rounded to float.
TEST(ExprEvaluation, BuiltinsMatchPython) {
  struct {
    const char* name;
    const char* python;
    float x;
  } cases[] = {
      {"sqrt", "math.sqrt(x)", 2.0f},      {"log10", "math.log10(x)", 7.5f}, {"log2", "math.log2(x)", 0.3f},
      {"log", "math.log(x)", 12.0f},      {"exp", "math.exp(x)", -1.7f},    {"abs", "abs(x)", -3.5f},
      {"ceil", "math.ceil(x)", -2.5f},    {"floor", "math.floor(x)", 2.5f}, {"frac", "math.modf(x)[0]", -2.75f},
      {"sin", "math.sin(x)", 0.7f},       {"cos", "math.cos(x)", 2.1f},     {"tan", "math.tan(x)", 1.2f},
      {"asin", "math.asin(x)", 0.4f},     {"acos", "math.acos(x)", -0.6f},  {"atan", "math.atan(x)", 3.0f},
      {"sinh", "math.sinh(x)", 1.3f},     {"cosh", "math.cosh(x)", -0.8f},  {"tanh", "math.tanh(x)", 0.9f},
      {"asinh", "math.asinh(x)", -2.2f},  {"acosh", "math.acosh(x)", 3.3f}, {"atanh", "math.atanh(x)", 0.45f},
      {"round", "round(x)", 2.5f},
  };
  std::string script = "import math,struct\n";
  for (const auto& c : cases) {
    char line[160];
    // Nine significant digits carry a float to Python without loss. Packing the double result as a
    // float and unpacking it rounds it the way a cast would.
    std::snprintf(line, sizeof(line), "x=%.9g\nprint(struct.unpack('f',struct.pack('f',%s))[0])\n",
                  static_cast<double>(c.x), c.python);
    script += line;
  }
  std::string path = testing::TempDir() + "expr_builtins.py";
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(nullptr, f);
  std::fputs(script.c_str(), f);
  std::fclose(f);
  FILE* py = popen((std::string("python3 ").append(path)).c_str(), "r");
  ASSERT_NE(nullptr, py);
  // The script prints one line per case in table order, so this loop must read in the same order
  // for each name to meet its own value.
  for (const auto& c : cases) {
    double expected = 0;
    ASSERT_EQ(1, std::fscanf(py, "%lf", &expected)) << c.name;
    Environment env;
    Fill(env, {{"x", c.x}});
    std::string text = std::string(c.name) + "(x)";
    for (float got : {TreeValue(text.c_str(), env), ImmediateValue(text.c_str(), env), CompiledValue(text.c_str(), env)}) {
      float e = static_cast<float>(expected);
      // Four units in the last place leave room for the different maths behind the three paths.
      EXPECT_LE(std::fabs(got - e), 4 * std::fabs(std::nextafter(e, INFINITY) - e)) << c.name << " " << got;
    }
  }
  // A zero status shows that Python ran to the end without an error.
  EXPECT_EQ(0, pclose(py));
}

}  // namespace
