/*
 * Turns expression text into a reference-counted block and runs it. Compiling parses the text,
 * simplifies the tree, finds shared subexpressions and asks for machine code; text that matches a
 * macro can reuse the macro's block instead. Running calls the machine code when there is some,
 * and otherwise walks the tree in long double and narrows the result to float. Both ways advance
 * the same process-wide random state. A non-null compile result carries one reference, which the
 * caller gives back through ReleaseCompiledExpression.
 */
#include "studio/control/ExprCompiled.h"

#include <strings.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <vector>

#include "studio/control/ExprCodeGen.h"
#include "studio/control/ExprDefinitions.h"
#include "studio/control/ExprEnvironment.h"
#include "studio/control/ExprErrors.h"
#include "studio/control/ExprParser.h"
#include "studio/control/ExprTree.h"
#include "studio/control/ExprX87.h"

// Owns both the tree and the mapped code pages. The count starts at 1 for whoever receives the new
// block.
struct CompiledBlock {
  std::atomic<int32_t> references{1};
  Expression* tree = nullptr;
  SubExpressionList shared;
  MachineCode machine;
  ~CompiledBlock() {
    FreeMachineCode(machine);
    DeleteChild(tree);
  }
};

namespace {

using Real = long double;

// Same step as Generator::Random, in wrapping 32-bit arithmetic. State 0x00010002 with accumulator
// 3 rotates to 0x00020001, so t is 0x00020004 and the new state 0x00030006, which is then scaled
// as a signed integer.
Real CompiledRandom() {
  std::atomic_ref<uint32_t> state(*ExpressionRandomState());
  std::atomic_ref<uint32_t> accumulator(*ExpressionRandomAccumulator());
  uint32_t s = state.load(std::memory_order_relaxed);
  uint32_t t = ((s << 16) | (s >> 16)) + accumulator.load(std::memory_order_relaxed);
  uint32_t next = s + t;
  state.store(next, std::memory_order_relaxed);
  accumulator.store(t, std::memory_order_relaxed);
  return static_cast<Real>(static_cast<int32_t>(next)) * *ExpressionRandomScale();
}

// The x87 truth conversion: 0 and NaN stay, anything else becomes 1.
Real Truth(Real v) { return v == 0 || std::isnan(v) ? v : 1; }

// Serves a single evaluation: m_done is never cleared, so a second run would return shared values
// computed from old variables.
class Runner {
 public:
  Runner(const Environment& env, size_t shared) : m_env(env), m_cache(shared + 1), m_done(shared + 1) {}
  Real Run(const Expression* node);

 private:
  Real Function(const EFunction* f);
  const Environment& m_env;
  std::vector<Real> m_cache;
  std::vector<char> m_done;
};

Real Runner::Function(const EFunction* f) {
  Real a[16];
  for (int32_t i = 0; i < f->Arity(); ++i) a[i] = Run(f->args[i]);
  Real x = a[0];
  switch (f->kind) {
    case kExprPi: return 3.14159265358979323846L;
    case kExprTrue: return 1;
    case kExprFalse: return 0;
    case kExprPow: return X87Power(x, a[1]);
    case kExprSqrt: return std::sqrt(x);
    case kExprSin: return X87Sin(x);
    case kExprCos: return X87Cos(x);
    case kExprTan: return X87Tan(x);
    // Outside -1..1 the square root is NaN and so is the result; x = 1 gives atan2(1, 0), pi/2.
    case kExprAsin: return std::atan2(x, std::sqrt(1 - x * x));
    case kExprAcos: return 1.57079632679489661923L - std::atan2(x, std::sqrt(1 - x * x));
    case kExprAtan: return std::atan(x);
    case kExprAtan2: return std::atan2(x, a[1]);
    case kExprSinh: return X87Sinh(x);
    case kExprCosh: return X87Cosh(x);
    case kExprTanh: return X87Tanh(x);
    case kExprAsinh: return X87Asinh(x);
    case kExprAcosh: return X87Acosh(x);
    case kExprAtanh: return X87Atanh(x);
    case kExprLog: return std::log(x);
    case kExprLog2: return std::log2(x);
    case kExprLog10: return std::log10(x);
    case kExprExp: return X87Exp(x);
    case kExprCeil: return std::ceil(x);
    case kExprFloor: return std::floor(x);
    case kExprRound: return std::nearbyint(x);
    case kExprFrac: return x - std::trunc(x);
    case kExprAbs: return std::fabs(x);
    case kExprRandSeed: return ExpressionRandSeed();
    case kExprRandom: return CompiledRandom();
    // FunctionExtra gives -1 for this kind, so a tree containing it gets no machine code and runs
    // here.
    case kExprRandomTimes: return CompiledRandom() * x;
    // The quotient is rounded to nearest, not truncated: 5 mod 3 is 5 - 2*3 = -1.
    case kExprMod: return std::remainder(x, a[1]);
    // The compare leaves the first on an unordered result for min, the
    // second for max.
    case kExprMin: return x < a[1] || std::isunordered(x, a[1]) ? x : a[1];
    case kExprMax: return x >= a[1] ? x : a[1];
    default: return 0;
  }
}

Real Runner::Run(const Expression* node) {
  switch (node->kind) {
    case kExprConst: return static_cast<const EConst*>(node)->value;
    case kExprIdent: return static_cast<const EIdent*>(node)->Evaluate(m_env);
    case kExprNegate: return -Run(static_cast<const ENegate*>(node)->operand);
    case kExprShared: {
      const auto* s = static_cast<const ECommonSubExpression*>(node);
      size_t id = static_cast<size_t>(s->id);
      if (id >= m_cache.size()) return Run(s->shared);
      // Filled on first use, so a shared value inside an untaken branch is not computed until
      // something needs it.
      if (!m_done[id]) {
        m_cache[id] = static_cast<float>(Run(s->shared));  // the code keeps it in a float slot
        m_done[id] = 1;
      }
      return m_cache[id];
    }
    case kExprNot:
    case kExprBool: {
      const auto* u = static_cast<const EBoolNot*>(node);
      Real v = Run(u->operand);
      if (!u->operand->IsBoolean()) v = Truth(v);
      return node->kind == kExprNot ? 1 - v : v;
    }
    case kExprIf: {
      const auto* c = static_cast<const EIfThenElse*>(node);
      Real v = Run(c->condition);
      // Only the chosen branch runs; a NaN condition takes the otherwise branch.
      return v == 0 || std::isnan(v) ? Run(c->otherwise) : Run(c->then);
    }
    default: break;
  }
  if (const auto* f = dynamic_cast<const EFunction*>(node)) return Function(f);
  const auto* b = static_cast<const EBinary*>(node);
  // Both sides run, left first, even for logical nodes, so a random call on the right still
  // advances the state.
  Real l = Run(b->left);
  Real r = Run(b->right);
  switch (node->kind) {
    case kExprAdd: return l + r;
    case kExprSub: return l - r;
    case kExprMul: return l * r;
    case kExprDiv: return l / r;
    case kExprMod: return std::remainder(l, r);
    case kExprPow: return X87Power(l, r);
    case kExprEq: return l == r;
    case kExprGt: return l > r;
    case kExprGe: return l >= r;
    case kExprLt: return l < r;
    case kExprLe: return l <= r;
    case kExprNe: return l != r;
    default: break;
  }
  // Logical nodes: the operands are truths (0, 1 or NaN).
  Real v;
  if (node->kind == kExprAnd || node->kind == kExprNand) {
    v = l * r;
  } else {
    v = l + r;
    // A sum of 2 means both are true, and NaN is treated alike: or gives 1, xor gives 0.
    bool both = v == 2 || std::isnan(v);
    bool exclusive = node->kind == kExprXor || node->kind == kExprXnor;
    if (both) v = exclusive ? 0 : 1;
  }
  // Relies on the negated kinds being numbered from kExprNand upwards.
  if (node->kind >= kExprNand) v = 1 - v;
  return v;
}

// Code reads variables by index, so the macro's names must sit at the same positions; extra ones
// may follow. A macro over x, y accepts X, y, z but not y, x.
bool SameLeadingNames(const Environment& macro, const Environment& env) {
  if (env.Count() < macro.Count()) return false;
  for (int32_t i = 0; i < macro.Count(); ++i) {
    if (strcasecmp(macro.Name(i), env.Name(i)) != 0) return false;
  }
  return true;
}

}  // namespace

Expression* SimplifyExpression(Expression* tree) { return tree ? tree->Simplify() : nullptr; }

// Takes ownership of the tree. Sharing must be found before code generation, which gives shared
// nodes their slots. A failed generation is no error: the entry stays null and the tree is walked
// instead.
CompiledExpression CompileSimplifiedTree(Expression* tree) {
  if (!tree) return nullptr;
  auto* block = new CompiledBlock;
  block->tree = tree;
  FindSharedSubExpressions(block->tree, block->shared);
  GenerateMachineCode(block->tree, block->machine);
  return block;
}

CompiledExpression CompileExpression(const char* text, const Environment& env) {
  if (!text) return nullptr;
  if (const ExpressionMacro* macro = FindMacroByText(text); macro && SameLeadingNames(macro->environment, env)) {
    // The caller releases this result like a newly compiled one, so the macro's block needs an
    // extra reference.
    AddRefCompiledExpression(macro->code);
    return macro->code;
  }
  std::printf("Compile expression <%s>\n", text);
  Expression* tree = nullptr;
  int32_t err = ParseTree(text, env, &tree);
  if (err) {
    std::printf("---- FAILED TO PARSE EXPRESSION %s\nError = %d (%s)\n", text, err, ExprErrorMessage(err));
    return nullptr;
  }
  return CompileSimplifiedTree(SimplifyExpression(tree));
}

void AddRefCompiledExpression(CompiledExpression code) {
  if (code) code->references.fetch_add(1, std::memory_order_relaxed);
}

void ReleaseCompiledExpression(CompiledExpression code) {
  // fetch_sub returns the count before the decrement, so 1 marks the last holder; acquire-release
  // ordering makes the other holders' earlier work visible before the delete.
  if (code && code->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete code;
}

float RunCompiledExpression(CompiledExpression code, const Environment& env) {
  if (!code) return 0.0f;
  if (code->machine.entry) return code->machine.entry(&env);
  Runner runner(env, code->shared.Entries().size());
  return static_cast<float>(runner.Run(code->tree));
}

// The pointer leads into the block and is valid only while a reference is held.
const MachineCode* CompiledMachineCode(CompiledExpression code) {
  return code && code->machine.entry ? &code->machine : nullptr;
}
