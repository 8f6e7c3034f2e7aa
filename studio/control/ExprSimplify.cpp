// Simplification of the expression tree: constant folding and the algebraic
// and logical identities. Each Simplify first simplifies its children; a node
// that is replaced deletes itself and returns its replacement.
#include "studio/control/ExprEnvironment.h"
#include "studio/control/ExprTree.h"

namespace {

// Largest operand that x^2 clones into x*x; keeps nested squares from
// doubling the tree at every level.
constexpr int32_t kMaxSquareClone = 64;

// The operands must already be constant, as the empty environment supplies no variables. The value
// is computed before the delete frees them.
Expression* Fold(Expression* node) {
  Environment empty;
  float value = node->Evaluate(empty);
  delete node;
  return new EConst(value);
}

Expression* Negated(Expression* node) { return (new ENegate(node))->Simplify(); }

Expression* TakeOperand(EUnary* node) {
  Expression* operand = node->operand;
  node->operand = nullptr;
  delete node;
  return operand;
}

bool IsNegation(const Expression* node) { return node->kind == kExprNegate; }

// A clone of a simplified subtree, marked so it is not simplified again.
Expression* SimplifiedClone(const Expression* node) {
  struct Mark {
    static void Run(Expression* e) {
      e->simplified = true;
      // Tests the class and not the kind, because power and modulo exist both as EBinary and as
      // EFunction under one kind.
      if (auto* u = dynamic_cast<EUnary*>(e)) Run(u->operand);
      if (auto* b = dynamic_cast<EBinary*>(e)) {
        Run(b->left);
        Run(b->right);
      }
      if (auto* f = dynamic_cast<EFunction*>(e)) {
        for (int32_t i = 0; i < f->Arity(); ++i) Run(f->args[i]);
      }
      if (auto* c = dynamic_cast<EIfThenElse*>(e)) {
        Run(c->condition);
        Run(c->then);
        Run(c->otherwise);
      }
    }
  };
  Expression* copy = node->Clone();
  Mark::Run(copy);
  return copy;
}

}  // namespace

Expression* Expression::Simplify() {
  if (simplified) return this;
  // SimplifyNode may delete this node, so only `result` may be touched afterwards, and the mark
  // goes on the node that survives.
  Expression* result = SimplifyNode();
  result->simplified = true;
  return result;
}

Expression* ENegate::SimplifyNode() {
  operand = operand->Simplify();
  if (operand->IsConstant()) return Fold(this);
  if (operand->kind == kExprNegate) {
    Expression* inner = TakeOperand(static_cast<ENegate*>(operand));
    operand = nullptr;
    delete this;
    return inner;
  }
  if (operand->kind == kExprIf) {
    // -(c ? 3 : x) becomes c ? -3 : -x: the conditional is detached and reused, and a constant
    // branch folds at once.
    auto* branch = static_cast<EIfThenElse*>(TakeOperand(this));
    branch->then = Negated(branch->then);
    branch->otherwise = Negated(branch->otherwise);
    return branch;
  }
  if (operand->kind == kExprMul) {
    // -(a*b) with a negative factor: the negation goes into that factor.
    auto* product = static_cast<EBinary*>(operand);
    Expression*& factor = product->left->IsNegative() ? product->left : product->right;
    if (factor->IsNegative()) {
      factor = Negated(factor);
      // -(-2*x) becomes 2*x. The product was marked when it was simplified as a child; with the
      // mark left on, Simplify would return it without trying the rules on the changed factor.
      product->simplified = false;
      return TakeOperand(this)->Simplify();
    }
  }
  return this;
}

Expression* EBoolNot::SimplifyNode() {
  operand = operand->Simplify();
  if (operand->IsConstant()) return Fold(this);
  if (!operand->IsBoolean()) return this;
  // !(a < b) becomes a >= b by changing the operand in place. For !(bool)(x) this leaves a NOT
  // directly over a non-boolean operand, which EBoolNot::Evaluate handles by testing for zero.
  if (kind == kExprNot) operand->Invert();
  return TakeOperand(this);
}

Expression* EBinary::SimplifyNode() {
  left = left->Simplify();
  right = right->Simplify();
  // After this test at most one side is constant. A simplified constant is an EConst, since a
  // conditional with a constant condition has been replaced by one of its branches; the casts in
  // the rules below rely on that.
  if (left->IsConstant() && right->IsConstant()) return Fold(this);
  switch (kind) {
    case kExprAdd: return SimplifyAdd();
    case kExprSub: return SimplifySub();
    case kExprMul: return SimplifyMul();
    case kExprDiv: return SimplifyDiv();
    case kExprMod: return SimplifyMod();
    case kExprPow:
      // Squaring takes a size of s to 2s + 1, so repeated squares of a variable grow 1, 3, 7, 15,
      // 31, 63, 127; at 127 the power stays a power.
      if (right->IsConstant() && static_cast<EConst*>(right)->value == 2.0f && left->Size() <= kMaxSquareClone) {
        Expression* base = left;
        left = nullptr;
        delete this;
        return (new EBinary(kExprMul, SimplifiedClone(base), base))->Simplify();
      }
      return this;
    default: break;
  }
  if (kind >= kExprAnd && kind <= kExprXnor) return SimplifyBoolean();
  return this;
}

namespace {

// Gives up `node` and returns its child `keep`, deleting the rest.
Expression* Keep(EBinary* node, Expression* keep) {
  // `keep` must be a child of `node`. Clearing its pointer passes ownership to the caller, and the
  // delete frees the other child.
  if (node->left == keep) node->left = nullptr;
  if (node->right == keep) node->right = nullptr;
  delete node;
  return keep;
}

Expression* Replace(EBinary* node, float value) {
  delete node;
  return new EConst(value);
}

// Builds kind(l, r) from the children of `node` and simplifies it.
Expression* Rebuild(EBinary* node, int32_t kind, Expression* l, Expression* r) {
  // The children have moved into `l` and `r` or were used up in making them, so the delete must
  // not reach them. The new node is unmarked and goes through the rules of its own kind.
  node->left = node->right = nullptr;
  delete node;
  return EBinary::Make(kind, l, r)->Simplify();
}

// The negate-both step of products and quotients: kept when neither negated
// operand is a negation node, else both are negated back.
bool NegateBoth(EBinary* node) {
  // (-a)*(-b) settles as a*b. In (-2)*x the right side turns into -x, a negation, so both are
  // turned back. After a true result neither side is negative, so the caller's second Simplify
  // does not repeat this step on them.
  node->left = Negated(node->left);
  node->right = Negated(node->right);
  auto settled = [](const Expression* e) { return !IsNegation(e) && !e->IsNegative(); };
  if (settled(node->left) && settled(node->right)) return true;
  node->left = Negated(node->left);
  node->right = Negated(node->right);
  return false;
}

}  // namespace

Expression* EBinary::SimplifyAdd() {
  // Puts a lone memory operand on the right: 2 + x*y becomes x*y + 2.
  if (left->IsMemoryOperand() && !right->IsMemoryOperand()) std::swap(left, right);
  if (right->IsZero()) return Keep(this, left);
  if (left->IsZero()) return Keep(this, right);
  // a + -3 becomes a - 3, and -a + b becomes b - a. SimplifySub goes back to a sum only for a
  // negative right side, which Negated has just removed, so the two do not alternate.
  if (right->IsNegative()) return Rebuild(this, kExprSub, left, Negated(right));
  if (left->IsNegative()) return Rebuild(this, kExprSub, right, Negated(left));
  return this;
}

Expression* EBinary::SimplifySub() {
  if (left->Equals(right)) return Replace(this, 0.0f);
  if (right->IsZero()) return Keep(this, left);
  if (left->IsZero()) return Negated(Keep(this, right));
  if (right->IsNegative()) return Rebuild(this, kExprAdd, left, Negated(right));
  return this;
}

Expression* EBinary::SimplifyMul() {
  if (left->IsZero() || right->IsZero()) return Replace(this, 0.0f);
  if (left->IsOne()) return Keep(this, right);
  if (right->IsOne()) return Keep(this, left);
  if (left->IsMinusOne()) return Negated(Keep(this, right));
  if (right->IsMinusOne()) return Negated(Keep(this, left));
  if ((left->IsNegative() || right->IsNegative()) && NegateBoth(this)) return Simplify();
  for (int side = 0; side < 2; ++side) {
    Expression* a = side == 0 ? left : right;
    Expression* q = side == 0 ? right : left;
    // a*(1/d) becomes a/d, and a*(-1/d) becomes (-a)/d. The divisor is detached first, because
    // Keep frees the quotient together with this node.
    if (q->kind != kExprDiv) continue;
    auto* quotient = static_cast<EBinary*>(q);
    if (!quotient->left->IsOne() && !quotient->left->IsMinusOne()) continue;
    bool minus = quotient->left->IsMinusOne();
    Expression* d = quotient->right;
    quotient->right = nullptr;
    Keep(this, a);
    return EBinary::Make(kExprDiv, minus ? new ENegate(a) : a, d)->Simplify();
  }
  if (left->IsMemoryOperand() && !right->IsMemoryOperand()) std::swap(left, right);
  return this;
}

Expression* EBinary::SimplifyDiv() {
  if (left->IsZero()) return Replace(this, 0.0f);
  if (right->IsZero()) return Replace(this, 1.0f / static_cast<EConst*>(right)->value);
  if (right->IsOne()) return Keep(this, left);
  if (right->IsMinusOne()) return Negated(Keep(this, left));
  if (right->IsConstant()) {
    // x/4 becomes x*0.25. A reciprocal such as 1/3 is rounded, so the product can differ slightly
    // from the true quotient.
    float reciprocal = 1.0f / static_cast<EConst*>(right)->value;
    delete right;
    right = nullptr;
    return Rebuild(this, kExprMul, left, new EConst(reciprocal));
  }
  if (left->Equals(right)) return Replace(this, 1.0f);
  // Negated uses up its argument, so the test for -a/a and a/-a runs on a clone and leaves `right`
  // whole.
  Expression* minusRight = Negated(SimplifiedClone(right));
  bool opposite = minusRight->Equals(left);
  delete minusRight;
  if (opposite) return Replace(this, -1.0f);
  if ((left->IsNegative() || right->IsNegative()) && NegateBoth(this)) return Simplify();
  return this;
}

// There is no negate-both step for modulo: fmod takes the sign of its first argument, so fmod(-5,
// -3) is -2 while fmod(5, 3) is 2.
Expression* EBinary::SimplifyMod() {
  if (left->IsZero()) return Replace(this, 0.0f);
  if (right->IsZero()) return Replace(this, 1.0f / static_cast<EConst*>(right)->value);
  if (left->Equals(right)) return Replace(this, 0.0f);
  return this;
}

Expression* EBinary::SimplifyBoolean() {
  // All six operations are symmetric, so one set of rules serves a constant on either side: r && 1
  // gives r, and r ^^ 1 gives !r. Returning r itself is right because EBinary::Make has wrapped it
  // to yield 0 or 1.
  if (right->IsConstant()) std::swap(left, right);
  if (left->IsConstant()) {
    bool c = static_cast<EConst*>(left)->value != 0.0f;
    Expression* r = right;
    switch (kind) {
      case kExprAnd: return c ? Keep(this, r) : Replace(this, 0.0f);
      case kExprOr: return c ? Replace(this, 1.0f) : Keep(this, r);
      case kExprXor: return c ? EBoolNot::MakeNot(Keep(this, r))->Simplify() : Keep(this, r);
      case kExprNand: return c ? EBoolNot::MakeNot(Keep(this, r))->Simplify() : Replace(this, 1.0f);
      case kExprNor: return c ? Replace(this, 0.0f) : EBoolNot::MakeNot(Keep(this, r))->Simplify();
      case kExprXnor: return c ? Keep(this, r) : EBoolNot::MakeNot(Keep(this, r))->Simplify();
      default: return this;
    }
  }
  if (left->Equals(right)) {
    switch (kind) {
      case kExprXor: return Replace(this, 0.0f);
      case kExprXnor: return Replace(this, 1.0f);
      case kExprNand: case kExprNor: return EBoolNot::MakeNot(Keep(this, left))->Simplify();
      default: return Keep(this, left);
    }
  }
  Expression* notLeft = EBoolNot::MakeNot(SimplifiedClone(left))->Simplify();
  bool complement = right->Equals(notLeft);
  delete notLeft;
  if (complement) {
    bool one = kind == kExprOr || kind == kExprXor || kind == kExprNand;
    return Replace(this, one ? 1.0f : 0.0f);
  }
  return this;
}

Expression* EFunction::SimplifyNode() {
  // Starts false for names and calls without arguments, so they skip the folding; of these, the
  // switch below turns only the three named constants into an EConst.
  bool allConstant = count > 0;
  for (int32_t i = 0; i < Arity(); ++i) {
    args[i] = args[i]->Simplify();
    if (!args[i]->IsConstant()) allConstant = false;
  }
  if (allConstant && kind != kExprRandomTimes) return Fold(this);
  Expression* replacement = nullptr;
  switch (kind) {
    case kExprPi: replacement = new EConst(3.14159265358979323846f); break;
    case kExprTrue: replacement = new EConst(1.0f); break;
    case kExprFalse: replacement = new EConst(0.0f); break;
    case kExprPow:
      replacement = new EBinary(kExprPow, args[0], args[1]);
      args[0] = args[1] = nullptr;
      break;
    case kExprRandomTimes:
      // A constant argument of 5 gives kExprRandom * 5, so the random factor stays in the tree and
      // is not folded into one fixed value.
      replacement = new EBinary(kExprMul, new EFunction(kExprRandom, 0, nullptr), args[0]);
      args[0] = nullptr;
      break;
    default: return this;
  }
  delete this;
  return replacement->Simplify();
}

Expression* EIfThenElse::SimplifyNode() {
  condition = condition->Simplify();
  then = then->Simplify();
  otherwise = otherwise->Simplify();
  Expression* chosen = nullptr;
  if (condition->IsConstant()) {
    Environment empty;
    chosen = condition->Evaluate(empty) != 0.0f ? then : otherwise;
  } else if (then->Equals(otherwise)) {
    chosen = then;
  }
  if (chosen) {
    // Detaching the chosen branch lets the delete free only the condition and the other branch.
    // With equal branches the condition is dropped unevaluated.
    if (chosen == then) then = nullptr;
    if (chosen == otherwise) otherwise = nullptr;
    delete this;
    return chosen;
  }
  if (!condition->IsBoolean()) condition = (new EBoolNot(kExprBool, condition))->Simplify();
  return this;
}
