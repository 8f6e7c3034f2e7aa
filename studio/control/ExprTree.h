// The expression tree: nodes built by the parser in tree mode, simplified
// once, searched for shared subtrees and then evaluated or compiled. A node
// owns its children, except shared nodes (kind 55), which belong to the
// SubExpressionList of the compilation that made them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "studio/control/ExprKinds.h"

class Environment;
class SubExpressionList;

class Expression {
 public:
  explicit Expression(int32_t kind) : kind(kind) {}
  virtual ~Expression() = default;
  Expression(const Expression&) = delete;
  Expression& operator=(const Expression&) = delete;

  virtual float Evaluate(const Environment& env) const = 0;
  // Returns the node that replaces this one; a replaced node deletes itself.
  // A simplified result is marked and not simplified again.
  Expression* Simplify();
  virtual bool Equals(const Expression*) const { return false; }
  virtual Expression* Clone() const = 0;
  virtual void Print(std::string& out) const = 0;
  virtual bool IsConstant() const { return false; }
  virtual bool IsMemoryOperand() const { return false; }
  virtual bool IsZero() const { return false; }
  virtual bool IsOne() const { return false; }
  virtual bool IsMinusOne() const { return false; }
  virtual bool HasLoadInstruction() const { return false; }
  virtual bool IsNegative() const { return false; }
  virtual bool IsBoolean() const { return false; }
  virtual void Invert() {}
  virtual void CollectShared(SubExpressionList&) {}
  virtual void ReplaceShared(SubExpressionList&) {}
  // Replaces variable i by a clone of args[i] (i < count).
  virtual Expression* Substitute(int32_t, Expression* const*) { return this; }
  // Nodes in this subtree (shared nodes count once here, as 1).
  virtual int32_t Size() const { return 1; }

  int32_t kind;
  bool simplified = false;

 protected:
  virtual Expression* SimplifyNode() { return this; }
};

// Deletes a child unless it is a shared node.
void DeleteChild(Expression* child);

class EConst : public Expression {
 public:
  explicit EConst(float value) : Expression(kExprConst), value(value) {}
  float Evaluate(const Environment&) const override { return value; }
  bool Equals(const Expression* other) const override;
  Expression* Clone() const override { return new EConst(value); }
  void Print(std::string& out) const override;
  bool IsConstant() const override { return true; }
  bool IsMemoryOperand() const override { return true; }
  bool IsZero() const override { return value == 0.0f; }
  bool IsOne() const override { return value == 1.0f; }
  bool IsMinusOne() const override { return value == -1.0f; }
  bool HasLoadInstruction() const override { return value == 0.0f || value == 1.0f; }
  bool IsNegative() const override { return value < 0.0f; }
  float value;
};

class EIdent : public Expression {
 public:
  EIdent(int32_t index, const char* name) : Expression(kExprIdent), index(index), name(name) {}
  float Evaluate(const Environment& env) const override;
  bool Equals(const Expression* other) const override;
  Expression* Clone() const override { return new EIdent(index, name); }
  void Print(std::string& out) const override;
  bool IsMemoryOperand() const override { return true; }
  Expression* Substitute(int32_t count, Expression* const* args) override;
  int32_t index;
  const char* name;  // the environment's copy
};

class EUnary : public Expression {
 public:
  EUnary(int32_t kind, Expression* operand) : Expression(kind), operand(operand) {}
  ~EUnary() override { DeleteChild(operand); }
  void CollectShared(SubExpressionList& list) override;
  void ReplaceShared(SubExpressionList& list) override;
  Expression* Substitute(int32_t count, Expression* const* args) override;
  int32_t Size() const override { return 1 + operand->Size(); }
  Expression* operand;
};

class ENegate : public EUnary {
 public:
  explicit ENegate(Expression* operand) : EUnary(kExprNegate, operand) {}
  float Evaluate(const Environment& env) const override { return -operand->Evaluate(env); }
  Expression* SimplifyNode() override;
  bool Equals(const Expression* other) const override;
  Expression* Clone() const override { return new ENegate(operand->Clone()); }
  void Print(std::string& out) const override;
  bool IsNegative() const override { return true; }
};

// NOT (kind 39) or BOOL (kind 40).
class EBoolNot : public EUnary {
 public:
  EBoolNot(int32_t kind, Expression* operand) : EUnary(kind, operand) {}
  // A NOT of a non-boolean operand reads it through a BOOL.
  static Expression* MakeNot(Expression* operand);
  float Evaluate(const Environment& env) const override;
  Expression* SimplifyNode() override;
  Expression* Clone() const override { return new EBoolNot(kind, operand->Clone()); }
  void Print(std::string& out) const override;
  bool IsBoolean() const override { return true; }
  void Invert() override { kind = kind == kExprNot ? kExprBool : kExprNot; }
};

class EBinary : public Expression {
 public:
  EBinary(int32_t kind, Expression* left, Expression* right) : Expression(kind), left(left), right(right) {}
  ~EBinary() override {
    DeleteChild(left);
    DeleteChild(right);
  }
  void CollectShared(SubExpressionList& list) override;
  void ReplaceShared(SubExpressionList& list) override;
  Expression* Substitute(int32_t count, Expression* const* args) override;
  int32_t Size() const override { return 1 + left->Size() + right->Size(); }
  void Print(std::string& out) const override;
  float Evaluate(const Environment& env) const override;
  Expression* Clone() const override;
  bool Equals(const Expression* other) const override;
  Expression* SimplifyNode() override;
  bool IsBoolean() const override;
  void Invert() override;
  Expression* left;
  Expression* right;
  // Builds the node class for a binary kind (arithmetic, compare, logical).
  static Expression* Make(int32_t kind, Expression* left, Expression* right);

 protected:
  Expression* SimplifyAdd();
  Expression* SimplifySub();
  Expression* SimplifyMul();
  Expression* SimplifyDiv();
  Expression* SimplifyMod();
  Expression* SimplifyBoolean();
};

class EFunction : public Expression {
 public:
  // count -1 for the names without parentheses.
  EFunction(int32_t kind, int32_t count, Expression* const* args);
  ~EFunction() override;
  float Evaluate(const Environment& env) const override;
  Expression* SimplifyNode() override;
  bool Equals(const Expression* other) const override;
  Expression* Clone() const override;
  void Print(std::string& out) const override;
  bool IsZero() const override { return kind == kExprFalse; }
  bool IsOne() const override { return kind == kExprTrue; }
  bool HasLoadInstruction() const override { return kind == kExprPi || kind == kExprTrue || kind == kExprFalse; }
  void CollectShared(SubExpressionList& list) override;
  void ReplaceShared(SubExpressionList& list) override;
  Expression* Substitute(int32_t count, Expression* const* args) override;
  int32_t Size() const override;
  int32_t Arity() const { return count < 0 ? 0 : count; }
  Expression* args[16] = {};
  int32_t count;
};

class EIfThenElse : public Expression {
 public:
  EIfThenElse(Expression* condition, Expression* then, Expression* otherwise)
      : Expression(kExprIf), condition(condition), then(then), otherwise(otherwise) {}
  ~EIfThenElse() override {
    DeleteChild(condition);
    DeleteChild(then);
    DeleteChild(otherwise);
  }
  float Evaluate(const Environment& env) const override;
  Expression* SimplifyNode() override;
  bool Equals(const Expression* other) const override;
  Expression* Clone() const override { return new EIfThenElse(condition->Clone(), then->Clone(), otherwise->Clone()); }
  void Print(std::string& out) const override;
  bool IsConstant() const override {
    return condition->IsConstant() && then->IsConstant() && otherwise->IsConstant();
  }
  bool IsNegative() const override { return then->IsNegative() && otherwise->IsNegative(); }
  bool IsBoolean() const override { return then->IsBoolean() && otherwise->IsBoolean(); }
  void Invert() override {
    then->Invert();
    otherwise->Invert();
  }
  void ReplaceShared(SubExpressionList& list) override;
  Expression* Substitute(int32_t count, Expression* const* args) override;
  int32_t Size() const override { return 1 + condition->Size() + then->Size() + otherwise->Size(); }
  Expression* condition;
  Expression* then;
  Expression* otherwise;
};

// A subtree used in more than one place; computed once by compiled code.
class ECommonSubExpression : public Expression {
 public:
  explicit ECommonSubExpression(Expression* shared) : Expression(kExprShared), shared(shared) {}
  ~ECommonSubExpression() override { DeleteChild(shared); }
  float Evaluate(const Environment& env) const override { return shared->Evaluate(env); }
  bool Equals(const Expression* other) const override;
  Expression* Clone() const override { return shared->Clone(); }
  void Print(std::string& out) const override;
  bool IsMemoryOperand() const override { return materialised; }
  Expression* shared;
  int32_t uses = 2;
  int32_t id = 0;  // position in its list, for printing
  // Code generation state.
  bool materialised = false;
  int32_t slot = 0;
  int32_t remaining = 0;
};

// The shared subtrees of one compilation; owns its shared nodes.
class SubExpressionList {
 public:
  SubExpressionList() = default;
  SubExpressionList(const SubExpressionList&) = delete;
  SubExpressionList& operator=(const SubExpressionList&) = delete;
  ~SubExpressionList();
  void Add(Expression* node);
  Expression* Find(const Expression* node) const;
  void KeepShared();
  void ReplaceInside();
  // The shared node equal to `child`, or null.
  ECommonSubExpression* Replace(const Expression* child) const;
  const std::vector<Expression*>& Entries() const { return m_entries; }

 private:
  std::vector<Expression*> m_entries;
};

// Shares the repeated subtrees of `root` (never inside a conditional) in `list`.
void FindSharedSubExpressions(Expression* root, SubExpressionList& list);
// Deletes a tree whose shared nodes are owned by `list`, then the shared nodes.
void DeleteSharedTree(Expression* root, SubExpressionList& list);
