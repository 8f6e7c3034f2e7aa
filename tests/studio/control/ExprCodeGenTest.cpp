/*
 * Turns expression texts into x86 machine code and checks the results against evaluation of the
 * expression tree, the exact bytes against expected hex, and the instructions against objdump's
 * listing. A text is parsed, simplified and compiled into a handle, which runs against an
 * environment's values and is released at the end. The handle may hold machine code or, when
 * PLV_EXPR_NO_JIT is set during compilation, only the tree. Tests of generated code therefore
 * first assert that machine code exists. The random generator's words are shared by both forms and
 * are reset before each comparison.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "studio/control/ExprCodeGen.h"
#include "studio/control/ExprCompiled.h"
#include "studio/control/ExprEnvironment.h"
#include "studio/control/ExprKinds.h"
#include "studio/control/ExprParser.h"
#include "studio/control/ExprTree.h"

namespace {

// Environment a, b, c, ... with the given values.
void Fill(Environment& env, const std::vector<float>& values) {
  // Names run from a upwards in the order of the values, so values[i] belongs to the i-th letter.
  // The index is fetched before values is touched, because adding a name can move the storage.
  for (size_t i = 0; i < values.size(); ++i) {
    std::string name(1, static_cast<char>('a' + i));
    int32_t index = env.Add(name.c_str());
    env.values[index] = values[i];
  }
}

// Gives null when the text does not parse. Otherwise the simplified tree goes into the handle and
// is not deleted here; the caller only releases the handle.
CompiledExpression Compile(const char* text, const Environment& env) {
  Expression* tree = nullptr;
  if (ParseTree(text, env, &tree) != 0) return nullptr;
  return CompileSimplifiedTree(SimplifyExpression(tree));
}

// Uppercase digits without separators, so the result compares directly with the expected code
// strings.
std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  char two[3];
  for (uint8_t b : bytes) {
    std::snprintf(two, sizeof(two), "%02X", b);
    out += two;
  }
  return out;
}

// Distance from x to the next float above it. At zero this is the smallest denormal, so callers
// add a second tolerance term; at positive infinity it is NaN, so infinite results must be
// compared some other way.
float Ulps(float x) { return std::fabs(std::nextafter(x, INFINITY) - x); }

// objdump's listing of a block; *last gets its last instruction line.
std::string Disassemble(const std::vector<uint8_t>& bytes, std::string* last) {
  // Per test and process: ctest runs the tests of this file side by side.
  std::string path = testing::TempDir() + "expr_block_" + testing::UnitTest::GetInstance()->current_test_info()->name() +
                     "_" + std::to_string(getpid()) + ".bin";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return "";
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  FILE* dump = popen((std::string("objdump -D -b binary -m i386:x86-64 ").append(path)).c_str(), "r");
  if (!dump) return "";
  std::string listing;
  char buf[512];
  while (std::fgets(buf, sizeof(buf), dump)) {
    listing += buf;
    // Instruction lines have a colon and a tab after the address, which the header lines lack.
    // Each match overwrites the previous one, leaving the final instruction.
    if (std::strstr(buf, ":\t")) *last = buf;
  }
  pclose(dump);
  std::remove(path.c_str());
  return listing;
}

const char* const kTail = "D95C24FCF30F104424FCC3";  // result to XMM0, RET

TEST(ExprCodeGen, CompiledMatchesTheTree) {
  const char* texts[] = {"a+b*c", "a-(b*c)", "(a*b)-(c*d)", "a/b-c/d+e", "-(a+b)*-(c-d)", "(a+b)*(a+b)-(b+a)",
                         "a*a*a*a*a - b*b*b + c/(d+e*f)", "2+a*0.1-3/(b+1)", "(a+b)*(c+d)*(e+f)*((a-b)*(c-d)*(e-f))",
                         // Right-deep nesting needs more than 8 registers unless spilled.
                         "a*b-(c*d-(e*f-(a*c-(b*d-(c*e-(d*f-(e*a-(f*b-(a*d-(b*e-c*f))))))))))"};
  const std::vector<std::vector<float>> valueSets = {
      {1, 2, 3, 4, 5, 6}, {-1.5f, 0.25f, 7, -3, 0.5f, 11}, {1e-3f, 1e3f, -2e-2f, 9, -0.75f, 3.5f}};
  for (const char* text : texts) {
    for (const auto& values : valueSets) {
      Environment env;
      Fill(env, values);
      // This tree is evaluated and deleted here, while Compile parses the text again for itself,
      // so the two results share no nodes.
      Expression* tree = nullptr;
      ASSERT_EQ(0, ParseTree(text, env, &tree));
      tree = SimplifyExpression(tree);
      float expected = tree->Evaluate(env);
      delete tree;
      CompiledExpression code = Compile(text, env);
      // A handle without machine code would still run, through the tree, and the comparison would
      // then only test the tree against itself.
      ASSERT_NE(nullptr, CompiledMachineCode(code)) << text;
      float got = RunCompiledExpression(code, env);
      // The two paths may round intermediate results differently, so a few units in the last place
      // plus a relative 1e-6 are allowed.
      EXPECT_LE(std::fabs(got - expected), 4 * Ulps(expected) + 1e-6f * std::fabs(expected)) << text;
      ReleaseCompiledExpression(code);
    }
  }
}

TEST(ExprCodeGen, InstructionSelection) {
  Environment env;
  Fill(env, {1, 2, 3, 4});
  // Pads the environment so that v31 and v40 get the indices in their names. At four bytes a value
  // they lie 124 and 160 bytes in: the first fits a signed one-byte displacement, which ends at
  // 127, and the second needs four bytes.
  for (int i = 4; i < 41; ++i) env.Add((std::string("v").append(std::to_string(i))).c_str());
  struct {
    const char* text;
    std::string code;
  } cases[] = {
      {"0", std::string("D9EE") + kTail},
      {"1", std::string("D9E8") + kTail},
      {"a+b", std::string("488B4F08") + "D94104" + "D801" + kTail},
      {"v31", std::string("488B4F08") + "D9417C" + kTail},
      {"v40", std::string("488B4F08") + "D981A0000000" + kTail},
      {"(a*b)-(c*d)", std::string("488B4F08") + "D94104D809" + "D9410CD84908" + "DEE9" + kTail},
      {"a-(b*c)", std::string("488B4F08") + "D94108D84904" + "D829" + kTail},
      {"(a+b)*(a+b)", std::string("488B4F08") + "4881EC18000000" + "D94104D801" + "D9542400" + "D84C2400" +
                          "4881C418000000" + kTail},
  };
  for (const auto& c : cases) {
    CompiledExpression code = Compile(c.text, env);
    const MachineCode* machine = CompiledMachineCode(code);
    ASSERT_NE(nullptr, machine) << c.text;
    // The whole block is compared, so a change in operand order, instruction choice or stack
    // handling fails here even when the value stays right.
    EXPECT_EQ(c.code, Hex(MachineCodeBytes(*machine))) << c.text;
    EXPECT_STREQ("r-xp", MachineCodeProtection(*machine));
    ReleaseCompiledExpression(code);
  }
  // A constant other than 0 and 1 comes from the pool, 16-aligned after the code.
  CompiledExpression code = Compile("2*3", env);
  const MachineCode* machine = CompiledMachineCode(code);
  ASSERT_NE(nullptr, machine);
  std::vector<uint8_t> bytes = MachineCodeBytes(*machine);
  // The product is folded to 6 before code is made, leaving one 6-byte load and the 11-byte tail.
  // The pool begins at the next multiple of 16 after 17, which is 32.
  ASSERT_EQ(17u, bytes.size());
  int32_t rel;
  std::memcpy(&rel, &bytes[2], 4);
  // The displacement counts from the end of the load, hence 32 - 6 = 26. Its four bytes follow the
  // two opcode bytes.
  EXPECT_EQ(32 - 6, rel);
  float pooled;
  std::memcpy(&pooled, static_cast<const uint8_t*>(machine->pages) + 32, 4);
  EXPECT_EQ(6.0f, pooled);
  EXPECT_FLOAT_EQ(6.0f, RunCompiledExpression(code, env));
  ReleaseCompiledExpression(code);
}

// objdump decodes every block: no bad bytes, no calls, RET last; no mapping
// of the process is writable and executable.
TEST(ExprCodeGen, BlocksDecodeAndStayWriteXorExecute) {
  Environment env;
  Fill(env, {1, 2, 3, 4, 5, 6});
  const char* texts[] = {"a", "2*3", "a*b-(c*d-(e*f-(a*c-(b*d-(c*e-(d*f-(e*a-(f*b-c)))))))))", "(a+b)*(a+b)/-c"};
  for (const char* text : texts) {
    CompiledExpression code = Compile(text, env);
    const MachineCode* machine = CompiledMachineCode(code);
    ASSERT_NE(nullptr, machine);
    std::string last;
    // Only the code bytes are listed. Pool constants lie behind them and would otherwise be
    // decoded as instructions.
    std::string text2 = Disassemble(MachineCodeBytes(*machine), &last);
    EXPECT_EQ(std::string::npos, text2.find("(bad)")) << text;
    EXPECT_EQ(std::string::npos, text2.find("call")) << text;
    EXPECT_NE(std::string::npos, last.find("ret")) << text;
    // An empty listing would pass the two searches for absent text above. Requiring a load and a
    // closing return proves that objdump really decoded something.
    EXPECT_NE(std::string::npos, text2.find("fld")) << text;
    ReleaseCompiledExpression(code);
  }
  FILE* maps = std::fopen("/proc/self/maps", "r");
  ASSERT_NE(nullptr, maps);
  char line[512];
  while (std::fgets(line, sizeof(line), maps)) {
    // The permission field is four characters such as r-xp, with write at index 1 and execute at
    // index 2. The width of 7 in the format keeps the field within this buffer.
    char perm[8] = {};
    unsigned long lo = 0, hi = 0;
    ASSERT_EQ(3, std::sscanf(line, "%lx-%lx %7s", &lo, &hi, perm));
    EXPECT_FALSE(perm[1] == 'w' && perm[2] == 'x') << line;
  }
  std::fclose(maps);
}

// Functions, %, ^, comparisons, logic and conditionals: the machine code
// equals the tree's compiled semantics (no-JIT handle) for ordinary, zero,
// negative, NaN and infinite inputs, and decodes with the instructions chosen.
TEST(ExprCodeGen, FunctionsLogicAndConditionalsMatchTheTree) {
  struct Case {
    const char* text;
    const char* mnemonic;  // one instruction objdump must show
  } cases[] = {
      {"a%b", "fprem1"},          {"a^b", "f2xm1"},           {"pow(a,b)+1", "fscale"},
      {"sqrt(a)*abs(b)", "fsqrt"}, {"exp(a)-log(b)", "fyl2x"}, {"log2(a)+log10(b)", "fldlg2"},
      {"ceil(a)+floor(b)", "fldcw"}, {"frac(a)-round(b)", "frndint"}, {"asin(a)+acos(b)", "fpatan"},
      {"atan(a)+atan2(a,b)", "fpatan"}, {"min(a,b)+max(a,b)", "fcmovnb"}, {"min(a,a)+max(b,b)", "fucomi"},
      {"(a==b)+(a!=b)*2+(a<b)*4+(a<=b)*8+(a>b)*16+(a>=b)*32", "fcmovu"},
      {"(a<b)&&(b<3)", "fmul"},   {"(a<b)||(b>0)", "fucomip"}, {"(a<b)^^(b>0)", "fucomip"},
      {"(!(a&&b))+(!(a||b))*2+(!a)", "fcmove"}, {"a ? b : a-b", "je"},   {"a>b ? (a<1 ? a : b) : -b", "jmp"},
      {"PI*a+(a>PI)", "fcmovnb"},          {"(a-b)%(a+b) + sqrt(a*a+b*b)^2", "fprem1"},
      {"sin(a)+cos(b)", "fsin"},           {"tan(a)*b", "fptan"},      {"sinh(a)-cosh(b)", "f2xm1"},
      {"tanh(a)+asinh(b)", "fldln2"},      {"acosh(a)+atanh(b)", "fyl2x"}, {"sin(a*b)-cos(a/b)", "fcos"},
  };
  const std::vector<std::vector<float>> valueSets = {
      {5, 3}, {-2, 2}, {0.25f, -0.75f}, {0, 0}, {0, -2}, {1.5f, 1.5f}, {NAN, 1}, {2, NAN}, {-INFINITY, 0.5f}, {7.5f, 1e-3f},
      {1e30f, -1e25f}, {-1e10f, 0.999f}, {1e-20f, INFINITY}};
  for (const Case& c : cases) {
    Environment env;
    // These values only create a and b. The code reads the environment when it runs, so one
    // compilation serves all value sets below.
    Fill(env, {1, 2});
    CompiledExpression code = Compile(c.text, env);
    const MachineCode* machine = CompiledMachineCode(code);
    ASSERT_NE(nullptr, machine) << c.text;
    // The variable matters while compiling: the handle made here keeps its tree after the variable
    // is cleared. Expected values come from this handle and not from Evaluate, because compiled
    // meaning can differ. For example, 5%3 evaluates to 2 in the tree but to -1 when compiled.
    setenv("PLV_EXPR_NO_JIT", "1", 1);
    CompiledExpression tree = Compile(c.text, env);
    unsetenv("PLV_EXPR_NO_JIT");
    ASSERT_EQ(nullptr, CompiledMachineCode(tree));
    for (const auto& values : valueSets) {
      env.values[0] = values[0];
      env.values[1] = values[1];
      float expected = RunCompiledExpression(tree, env);
      float got = RunCompiledExpression(code, env);
      std::string what = std::string(c.text) + " at " + std::to_string(values[0]) + ", " + std::to_string(values[1]);
      // NaN equals nothing, itself included, and an infinity has no usable distance to its
      // neighbour. Such results must match in kind, and infinities also in sign.
      if (std::isnan(expected) || std::isinf(expected)) {
        EXPECT_TRUE(std::isnan(expected) ? std::isnan(got) : got == expected) << what << " gave " << got;
      } else {
        // Near zero the absolute 1e-6 decides; for large results the four units in the last place
        // do.
        EXPECT_LE(std::fabs(got - expected), 4 * Ulps(expected) + 1e-6f) << what << " gave " << got;
      }
    }
    std::string last;
    std::string listing = Disassemble(MachineCodeBytes(*machine), &last);
    EXPECT_EQ(std::string::npos, listing.find("(bad)")) << c.text;
    EXPECT_EQ(std::string::npos, listing.find("call")) << c.text;
    EXPECT_NE(std::string::npos, last.find("ret")) << c.text;
    EXPECT_NE(std::string::npos, listing.find(c.mnemonic)) << c.text << "\n" << listing;
    EXPECT_STREQ("r-xp", MachineCodeProtection(*machine));
    ReleaseCompiledExpression(tree);
    ReleaseCompiledExpression(code);
  }
}

TEST(ExprCodeGen, WithoutExecutableMemoryTheTreeRuns) {
  Environment env;
  Fill(env, {5, 3});
  setenv("PLV_EXPR_NO_JIT", "1", 1);
  CompiledExpression code = Compile("a*b+1", env);
  unsetenv("PLV_EXPR_NO_JIT");
  ASSERT_NE(nullptr, code);
  // A null block with a valid handle is the fallback state: running it evaluates the tree, here 5
  // * 3 + 1 = 16.
  EXPECT_EQ(nullptr, CompiledMachineCode(code));
  EXPECT_FLOAT_EQ(16.0f, RunCompiledExpression(code, env));
  ReleaseCompiledExpression(code);
  // Both forms step the shared generator words the same way.
  const char* text = "random()*a + random() + randseed";
  setenv("PLV_EXPR_NO_JIT", "1", 1);
  CompiledExpression tree = Compile(text, env);
  unsetenv("PLV_EXPR_NO_JIT");
  CompiledExpression machine = Compile(text, env);
  ASSERT_NE(nullptr, CompiledMachineCode(machine));
  // Both forms must start from the same words. Each runs twice, so the second result also depends
  // on the state that the first run left behind.
  SetExpressionRandomWords(0x12345678u, 0);
  float fromTree = RunCompiledExpression(tree, env);
  float fromTreeAgain = RunCompiledExpression(tree, env);
  uint32_t state = *ExpressionRandomState(), accumulator = *ExpressionRandomAccumulator();
  SetExpressionRandomWords(0x12345678u, 0);
  EXPECT_EQ(fromTree, RunCompiledExpression(machine, env));
  EXPECT_EQ(fromTreeAgain, RunCompiledExpression(machine, env));
  EXPECT_EQ(state, *ExpressionRandomState());
  EXPECT_EQ(accumulator, *ExpressionRandomAccumulator());
  // Proves that the words advance between runs; with a generator that stood still, the equalities
  // above would hold trivially.
  EXPECT_NE(fromTree, fromTreeAgain);
  ReleaseCompiledExpression(tree);
  ReleaseCompiledExpression(machine);
}

}  // namespace
