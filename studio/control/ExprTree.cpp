/*
 * Evaluates, compares, copies, prints and rewrites the nodes of an expression tree. Each operation
 * goes down through virtual calls on the children and ends at constants and variables, which are
 * read from the environment by index. Where an operation may replace a node, the parent stores the
 * new pointer. Sharing takes two passes: CollectShared offers children to the list, and
 * ReplaceShared later puts the list's nodes in their place. From then on several parents may point
 * to one node, so comparisons look through it and deletions skip it.
 */
#include "studio/control/ExprTree.h"

#include <cmath>
#include <cstdio>

#include "studio/control/ExprEnvironment.h"

void DeleteChild(Expression* child) {
  if (child && child->kind != kExprShared) delete child;
}

namespace {

// Replaces `child` by its shared node when the list holds one; else recurses.
void ReplaceChild(Expression*& child, SubExpressionList& list) {
  if (child->kind == kExprShared) return;
  // Tested from the top down, so the largest listed subtree is replaced whole. Its inner parts
  // need no visit here, because ReplaceInside rewrites the copy held by the shared node.
  if (ECommonSubExpression* shared = list.Replace(child)) {
    delete child;
    child = shared;
    return;
  }
  child->ReplaceShared(list);
}

void SubstituteChild(Expression*& child, int32_t count, Expression* const* args) {
  // The child may have deleted itself, so only the returned pointer is valid. An inserted clone is
  // not searched again: replacing x by y and y by x in x - y gives y - x.
  Expression* replaced = child->Substitute(count, args);
  if (replaced != child) child = replaced;
}

// Lets a rewritten subtree still match a plain one: an entry that now holds #1*c equals (a+b)*c
// when #1 stands for a+b.
const Expression* Unshare(const Expression* node) {
  while (node->kind == kExprShared) node = static_cast<const ECommonSubExpression*>(node)->shared;
  return node;
}

const char* OperatorText(int32_t kind) {
  switch (kind) {
    case kExprAdd: return "+";
    case kExprSub: return "-";
    case kExprMul: return "*";
    case kExprDiv: return "/";
    case kExprMod: return "%";
    case kExprPow: return "^";
    case kExprEq: return " == ";
    case kExprGt: return " > ";
    case kExprGe: return " >= ";
    case kExprLt: return " < ";
    case kExprLe: return " <= ";
    case kExprNe: return " != ";
    case kExprAnd: case kExprNand: return "&&";
    case kExprOr: case kExprNor: return "||";
    case kExprXor: case kExprXnor: return "^^";
    default: return "?";
  }
}

}  // namespace

// EConst, EIdent

bool EConst::Equals(const Expression* other) const {
  other = Unshare(other);
  // Compares by value, so 0 equals -0 and a NaN equals nothing, not even itself.
  return other->kind == kExprConst && static_cast<const EConst*>(other)->value == value;
}

void EConst::Print(std::string& out) const {
  // The longest finite float needs 48 bytes: a sign, 39 digits, the point, 6 decimals and the
  // terminator.
  char text[64];
  std::snprintf(text, sizeof(text), "%f", static_cast<double>(value));
  out += text;
}

float EIdent::Evaluate(const Environment& env) const {
  // An index outside the environment reads as 0 and is not an error.
  if (index < 0 || index >= env.count) return 0.0f;
  return env.values[index];
}

bool EIdent::Equals(const Expression* other) const {
  other = Unshare(other);
  return other->kind == kExprIdent && static_cast<const EIdent*>(other)->index == index;
}

void EIdent::Print(std::string& out) const {
  out += "'";
  out += name ? name : "";
  out += "'";
}

Expression* EIdent::Substitute(int32_t count, Expression* const* args) {
  // A variable with no argument, or a null one, stays. Each use gets its own clone, so no two
  // parents own the same node. The marks of nodes above are not cleared, so a tree simplified
  // earlier would not be simplified again around the new parts.
  if (index < 0 || index >= count || !args[index]) return this;
  Expression* replacement = args[index]->Clone();
  delete this;
  return replacement;
}

// EUnary

void EUnary::CollectShared(SubExpressionList& list) {
  list.Add(operand);
  operand->CollectShared(list);
}

void EUnary::ReplaceShared(SubExpressionList& list) { ReplaceChild(operand, list); }

Expression* EUnary::Substitute(int32_t count, Expression* const* args) {
  SubstituteChild(operand, count, args);
  return this;
}

bool ENegate::Equals(const Expression* other) const {
  other = Unshare(other);
  return other->kind == kExprNegate && operand->Equals(static_cast<const ENegate*>(other)->operand);
}

void ENegate::Print(std::string& out) const {
  out += "(-";
  operand->Print(out);
  out += ")";
}

Expression* EBoolNot::MakeNot(Expression* operand) {
  if (!operand->IsBoolean()) operand = new EBoolNot(kExprBool, operand);
  return new EBoolNot(kExprNot, operand);
}

float EBoolNot::Evaluate(const Environment& env) const {
  float v = operand->Evaluate(env);
  if (kind == kExprNot) return v == 0.0f ? 1.0f : 0.0f;
  return v != 0.0f ? 1.0f : 0.0f;
}

void EBoolNot::Print(std::string& out) const {
  if (kind == kExprNot) {
    out += "!(";
  } else if (operand->IsBoolean()) {
    // A BOOL over a boolean operand changes nothing, so it is left out of the text, brackets
    // included.
    operand->Print(out);
    return;
  } else {
    out += "(bool)(";
  }
  operand->Print(out);
  out += ")";
}

// EBinary

Expression* EBinary::Make(int32_t kind, Expression* left, Expression* right) {
  if (kind >= kExprAnd && kind <= kExprXnor) {
    // Wrapping makes each operand exactly 0 or 1, so 5 && x works on (bool)(5), and
    // SimplifyBoolean can return an operand as the result.
    if (!left->IsBoolean()) left = new EBoolNot(kExprBool, left);
    if (!right->IsBoolean()) right = new EBoolNot(kExprBool, right);
  }
  return new EBinary(kind, left, right);
}

float EBinary::Evaluate(const Environment& env) const {
  float l, r;
  switch (kind) {
    // These kinds evaluate the left side first, the others the right side first. Both sides are
    // evaluated in every case, so && and || do not short-circuit.
    case kExprSub: case kExprDiv: case kExprMod: case kExprPow:
      l = left->Evaluate(env);
      r = right->Evaluate(env);
      break;
    default:
      r = right->Evaluate(env);
      l = left->Evaluate(env);
      break;
  }
  switch (kind) {
    case kExprAdd: return l + r;
    case kExprSub: return l - r;
    case kExprMul: return l * r;
    case kExprDiv: return l / r;
    case kExprMod: return std::fmod(l, r);
    case kExprPow: return static_cast<float>(std::pow(static_cast<double>(l), static_cast<double>(r)));
    default: break;
  }
  if (kind >= kExprEq && kind <= kExprNe) return EvaluateCompare(kind, l, r);
  return EvaluateBoolean(kind, l, r);
}

Expression* EBinary::Clone() const { return new EBinary(kind, left->Clone(), right->Clone()); }

bool EBinary::Equals(const Expression* other) const {
  // Powers, comparisons and logical nodes equal nothing, not even themselves, so they are never
  // shared as whole subtrees.
  if (kind != kExprAdd && kind != kExprSub && kind != kExprMul && kind != kExprDiv && kind != kExprMod) return false;
  other = Unshare(other);
  const auto* b = dynamic_cast<const EBinary*>(other);  // mod shares its kind with the function
  if (!b || b->kind != kind) return false;
  if (left->Equals(b->left) && right->Equals(b->right)) return true;
  // Sums and products also match with their sides exchanged, but not regrouped: a+b equals b+a,
  // while (a+b)+c does not equal a+(b+c).
  if (kind == kExprAdd || kind == kExprMul) return left->Equals(b->right) && right->Equals(b->left);
  return false;
}

bool EBinary::IsBoolean() const { return kind >= kExprAnd && kind <= kExprNe; }

void EBinary::Invert() {
  // Indexed by distance from kExprEq, so the entries must follow the order of the kinds: the first
  // turns kExprEq into kExprNe, the last turns it back.
  static const int32_t kCompareInverse[] = {kExprNe, kExprLe, kExprLt, kExprGe, kExprGt, kExprEq};
  if (kind >= kExprEq && kind <= kExprNe) {
    kind = kCompareInverse[kind - kExprEq];
  } else if (kind >= kExprAnd && kind <= kExprXor) {
    // Each plain operation lies three below its negated form, so adding 3 turns AND into NAND, and
    // subtracting 3 undoes it.
    kind += 3;
  } else if (kind >= kExprNand && kind <= kExprXnor) {
    kind -= 3;
  }
}

void EBinary::Print(std::string& out) const {
  // OperatorText gives both forms of a pair the same sign, so NAND is told apart by the leading
  // mark: !(a&&b).
  if (kind >= kExprNand && kind <= kExprXnor) out += "!";
  out += "(";
  left->Print(out);
  out += OperatorText(kind);
  right->Print(out);
  out += ")";
}

void EBinary::CollectShared(SubExpressionList& list) {
  list.Add(left);
  list.Add(right);
  left->CollectShared(list);
  right->CollectShared(list);
}

void EBinary::ReplaceShared(SubExpressionList& list) {
  ReplaceChild(left, list);
  ReplaceChild(right, list);
}

Expression* EBinary::Substitute(int32_t count, Expression* const* args) {
  SubstituteChild(left, count, args);
  SubstituteChild(right, count, args);
  return this;
}

// EFunction

EFunction::EFunction(int32_t kind, int32_t count, Expression* const* given) : Expression(kind), count(count) {
  // Takes over the given nodes. `count` must not exceed the 16 places of `args`; with a count of 0
  // or -1 `given` is not read and may be null.
  for (int32_t i = 0; i < Arity(); ++i) args[i] = given[i];
}

EFunction::~EFunction() {
  for (int32_t i = 0; i < Arity(); ++i) DeleteChild(args[i]);
}

float EFunction::Evaluate(const Environment& env) const {
  float values[16];
  for (int32_t i = 0; i < Arity(); ++i) values[i] = args[i]->Evaluate(env);
  return EvaluateFunction(kind, values, Arity());
}

bool EFunction::Equals(const Expression* other) const {
  other = Unshare(other);
  if (other->kind != kind) return false;
  const auto* f = dynamic_cast<const EFunction*>(other);
  if (!f || f->count != count) return false;
  for (int32_t i = 0; i < Arity(); ++i) {
    if (!args[i]->Equals(f->args[i])) return false;
  }
  return true;
}

Expression* EFunction::Clone() const {
  Expression* copies[16] = {};
  for (int32_t i = 0; i < Arity(); ++i) copies[i] = args[i]->Clone();
  return new EFunction(kind, count, copies);
}

void EFunction::Print(std::string& out) const {
  out += FunctionKindName(kind);
  // A count of -1 marks a name written without parentheses; 0 prints an empty pair.
  if (count < 0) return;
  out += "(";
  for (int32_t i = 0; i < count; ++i) {
    if (i) out += ", ";
    args[i]->Print(out);
  }
  out += ")";
}

void EFunction::CollectShared(SubExpressionList& list) {
  for (int32_t i = 0; i < Arity(); ++i) {
    list.Add(args[i]);
    args[i]->CollectShared(list);
  }
}

void EFunction::ReplaceShared(SubExpressionList& list) {
  for (int32_t i = 0; i < Arity(); ++i) ReplaceChild(args[i], list);
}

Expression* EFunction::Substitute(int32_t n, Expression* const* given) {
  for (int32_t i = 0; i < Arity(); ++i) SubstituteChild(args[i], n, given);
  return this;
}

int32_t EFunction::Size() const {
  int32_t size = 1;
  for (int32_t i = 0; i < Arity(); ++i) size += args[i]->Size();
  return size;
}

// EIfThenElse

float EIfThenElse::Evaluate(const Environment& env) const {
  // Only the chosen branch is evaluated, unlike the operands of a logical EBinary.
  return condition->Evaluate(env) == 0.0f ? otherwise->Evaluate(env) : then->Evaluate(env);
}

bool EIfThenElse::Equals(const Expression* other) const {
  other = Unshare(other);
  if (other->kind != kExprIf) return false;
  const auto* c = static_cast<const EIfThenElse*>(other);
  return condition->Equals(c->condition) && then->Equals(c->then) && otherwise->Equals(c->otherwise);
}

void EIfThenElse::Print(std::string& out) const {
  out += "(";
  condition->Print(out);
  out += "?";
  then->Print(out);
  out += ":";
  otherwise->Print(out);
  out += ")";
}

// Sharing stays out of conditionals: their parts were not counted, and a
// value first computed in one branch would be missing on the other path.
void EIfThenElse::ReplaceShared(SubExpressionList&) {}

Expression* EIfThenElse::Substitute(int32_t count, Expression* const* args) {
  SubstituteChild(condition, count, args);
  SubstituteChild(then, count, args);
  SubstituteChild(otherwise, count, args);
  return this;
}

// ECommonSubExpression

bool ECommonSubExpression::Equals(const Expression* other) const { return shared->Equals(Unshare(other)); }

// Prints only a reference such as #1, not the subtree. The number is set by KeepShared, counting
// from 1, and is 0 until then.
void ECommonSubExpression::Print(std::string& out) const {
  out += "#";
  out += std::to_string(id);
}
