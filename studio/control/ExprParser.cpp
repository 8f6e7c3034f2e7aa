/*
 * Recursive-descent parser that either computes a value while it reads or builds a tree, through
 * the same methods. Each precedence level reads its left operand from the next tighter level, then
 * lets Combine read and join the right ones. The result travels in *v or *t, whichever pointer is
 * non-null, and errors return as codes. A method that fails in tree mode has freed what it built
 * and leaves the caller's pointer null. A macro is read by a nested Parser that shares the Budget.
 */
#include "studio/control/ExprParser.h"

#include <strings.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "studio/control/ExprDefinitions.h"
#include "studio/control/ExprEnvironment.h"
#include "studio/control/ExprErrors.h"
#include "studio/control/ExprKinds.h"
#include "studio/control/ExprTree.h"

namespace {

// Lies outside the error codes, so it cannot be taken for success or failure. The cursor has not
// moved when it is returned, so Operand can read the same text.
constexpr int32_t kNoFunction = -1;  // no function name at the cursor

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsIdentChar(char c) { return IsLetter(c) || c == '_' || (c >= '0' && c <= '9'); }

// Nesting and node counts shared by a parse and the macros it expands.
struct Budget {
  int32_t depth = 0;
  // Only grows: nodes deleted after an immediate evaluation still count, which also limits the
  // work of expanding functions.
  int32_t nodes = 0;
};

class Parser {
 public:
  Parser(const char* text, const Environment& env, Budget& budget) : m_p(text), m_env(env), m_budget(budget) {}

  // Immediate mode: value non-null, tree null. Tree mode: the reverse.
  int32_t Expression_(float* v, Expression** t);

 private:
  struct Nest {
    // The depth is raised even when the limit is passed, because the destructor lowers it in
    // either case; callers can simply return.
    explicit Nest(Budget& b) : budget(b), over(++b.depth > kMaxExprNesting) {}
    ~Nest() { --budget.depth; }
    Budget& budget;
    bool over;
  };

  void SkipBlanks();
  bool Take(const char* token);
  int32_t Count(int32_t added);  // kExprTooLong once over budget
  // Counts the node just put in *t; over budget it is deleted.
  int32_t Built(Expression** t);
  // From here to Unary the levels go from loosest to tightest. In "1+2*3" Sum reads 1, takes "+"
  // and has Product read 2*3 before adding, which gives 7.
  int32_t Or(float* v, Expression** t);
  int32_t And(float* v, Expression** t);
  int32_t Not(float* v, Expression** t);
  int32_t Compare(float* v, Expression** t);
  int32_t Sum(float* v, Expression** t);
  int32_t Product(float* v, Expression** t);
  int32_t Power(float* v, Expression** t);
  int32_t Unary(float* v, Expression** t);
  int32_t Function(float* v, Expression** t);
  int32_t UserFunction(const ExpressionFunction& f, float* v, Expression** t);
  int32_t Operand(float* v, Expression** t);
  int32_t Arguments(int32_t count, Expression** args);
  // Reads the next operand of a binary level and combines it with the left.
  template <typename Next>
  int32_t Combine(int32_t kind, float* v, Expression** t, Next next);

  const char* m_p;
  const Environment& m_env;
  Budget& m_budget;
};

void Parser::SkipBlanks() {
  for (;;) {
    char c = *m_p;
    if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ') {
      ++m_p;
    } else if (c == '/' && m_p[1] == '*') {
      const char* end = std::strstr(m_p + 2, "*/");
      m_p = end ? end + 2 : m_p + std::strlen(m_p);
    } else if ((c == '/' && m_p[1] == '/') || (c == ';' && m_p[1] == ';')) {
      while (*m_p && *m_p != '\n') ++m_p;
    } else {
      return;
    }
  }
}

// strncmp stops at the NUL, so a token longer than the remaining text is refused without reading
// past its end.
bool Parser::Take(const char* token) {
  size_t n = std::strlen(token);
  if (std::strncmp(m_p, token, n) != 0) return false;
  m_p += n;
  return true;
}

int32_t Parser::Count(int32_t added) {
  m_budget.nodes += added;
  return m_budget.nodes > kMaxExprNodes ? kExprTooLong : kExprOk;
}

int32_t Parser::Built(Expression** t) {
  if (!Count(1)) return kExprOk;
  delete *t;
  *t = nullptr;
  return kExprTooLong;
}

template <typename Next>
int32_t Parser::Combine(int32_t kind, float* v, Expression** t, Next next) {
  // On entry the left operand is already in *v or *t. If the right one fails, the left tree is
  // freed, while an immediate *v keeps the left value.
  float r = 0.0f;
  Expression* rt = nullptr;
  int32_t err = (this->*next)(t ? nullptr : &r, t ? &rt : nullptr);
  if (err) {
    if (t) {
      delete *t;
      *t = nullptr;
    }
    return err;
  }
  if (t) {
    *t = EBinary::Make(kind, *t, rt);
    // An operator is charged three nodes, after the tree is built.
    if ((err = Count(3)) != kExprOk) {
      delete *t;
      *t = nullptr;
    }
    return err;
  }
  // Immediate mode folds from the left in float: 8-3-2 becomes 5, then 3. The default case splits
  // at kExprEq: kinds from there up are comparisons, the others here are logical.
  switch (kind) {
    case kExprAdd: *v = *v + r; break;
    case kExprSub: *v = *v - r; break;
    case kExprMul: *v = *v * r; break;
    // A zero divisor does not produce an error code here.
    case kExprDiv: *v = *v / r; break;
    // Truncates the quotient, so 5 % 3 is 2 here, whereas EvaluateFunction rounds it and gives -1
    // for kExprMod.
    case kExprMod: *v = std::fmod(*v, r); break;
    case kExprPow: *v = static_cast<float>(std::pow(static_cast<double>(*v), static_cast<double>(r))); break;
    default:
      *v = kind >= kExprEq ? EvaluateCompare(kind, *v, r) : EvaluateBoolean(kind, *v, r);
      break;
  }
  return kExprOk;
}

int32_t Parser::Expression_(float* v, Expression** t) {
  Nest nest(m_budget);
  if (nest.over) return kExprTooLong;
  int32_t err = Or(v, t);
  if (err) return err;
  SkipBlanks();
  if (*m_p != '?') return kExprOk;
  ++m_p;
  float a = 0.0f, b = 0.0f;
  Expression* at = nullptr;
  Expression* bt = nullptr;
  // Both branches are read and, in immediate mode, computed before one is chosen, so an error in
  // the branch not taken still fails. The recursion lets the part after ":" hold a further "?".
  err = Expression_(t ? nullptr : &a, t ? &at : nullptr);
  if (!err) {
    SkipBlanks();
    if (*m_p != ':') {
      err = kExprColonExpected;
    } else {
      ++m_p;
      err = Expression_(t ? nullptr : &b, t ? &bt : nullptr);
    }
  }
  // `bt` needs no delete, as a failed Expression_ leaves it null. In immediate mode *v still holds
  // the condition: "3 ? 1" leaves 3 with kExprColonExpected.
  if (err) {
    if (t) {
      delete at;
      delete *t;
      *t = nullptr;
    }
    return err;
  }
  if (t) {
    *t = new EIfThenElse(*t, at, bt);
    return Built(t);
  }
  *v = *v != 0.0f ? a : b;
  return kExprOk;
}

int32_t Parser::Or(float* v, Expression** t) {
  int32_t err = And(v, t);
  while (!err) {
    SkipBlanks();
    // Both operators share one level and group from the left: "1 || 1 ^^ 1" is (1 || 1) ^^ 1,
    // which gives 0.
    int32_t kind = Take("||") ? kExprOr : Take("^^") ? kExprXor : 0;
    if (!kind) break;
    err = Combine(kind, v, t, &Parser::And);
  }
  return err;
}

int32_t Parser::And(float* v, Expression** t) {
  int32_t err = Not(v, t);
  while (!err) {
    SkipBlanks();
    if (!Take("&&")) break;
    // No short cut: the right side is read and computed even when the left is 0, so its errors
    // count and its random calls step the generator.
    err = Combine(kExprAnd, v, t, &Parser::Not);
  }
  return err;
}

// "!" covers a whole comparison: "!1 == 2" is !(1 == 2) and gives 1. It is accepted only at this
// level, so a second "!" needs parentheses.
int32_t Parser::Not(float* v, Expression** t) {
  SkipBlanks();
  if (*m_p != '!') return Compare(v, t);
  ++m_p;
  int32_t err = Compare(v, t);
  if (err) return err;
  if (t) {
    *t = EBoolNot::MakeNot(*t);
    return Built(t);
  }
  *v = *v == 0.0f ? 1.0f : 0.0f;
  return kExprOk;
}

int32_t Parser::Compare(float* v, Expression** t) {
  int32_t err = Sum(v, t);
  if (err) return err;
  SkipBlanks();
  // Two-character tokens come first; otherwise "<=" would be taken as "<" with "=" left over.
  // There is no loop, so in "1<2<3" the second "<" stays unread.
  int32_t kind = Take("==")   ? kExprEq
                 : Take("!=") ? kExprNe
                 : Take("<=") ? kExprLe
                 : Take(">=") ? kExprGe
                 : Take("<")  ? kExprLt
                 : Take(">")  ? kExprGt
                              : 0;
  if (!kind) return kExprOk;
  return Combine(kind, v, t, &Parser::Sum);
}

int32_t Parser::Sum(float* v, Expression** t) {
  int32_t err = Product(v, t);
  while (!err) {
    SkipBlanks();
    int32_t kind = Take("+") ? kExprAdd : Take("-") ? kExprSub : 0;
    if (!kind) break;
    err = Combine(kind, v, t, &Parser::Product);
  }
  return err;
}

int32_t Parser::Product(float* v, Expression** t) {
  int32_t err = Power(v, t);
  while (!err) {
    SkipBlanks();
    int32_t kind = Take("*") ? kExprMul : Take("/") ? kExprDiv : Take("%") ? kExprMod : 0;
    if (!kind) break;
    err = Combine(kind, v, t, &Parser::Power);
  }
  return err;
}

int32_t Parser::Power(float* v, Expression** t) {
  int32_t err = Unary(v, t);
  while (!err) {
    SkipBlanks();
    // "^^" belongs to Or and must stay unread here. Powers group from the left, so 2^3^2 is 64,
    // and since operands come from Unary, "-2^2" reads as (-2)^2.
    if (m_p[0] != '^' || m_p[1] == '^') break;
    ++m_p;
    err = Combine(kExprPow, v, t, &Parser::Unary);
  }
  return err;
}

int32_t Parser::Unary(float* v, Expression** t) {
  // Counts each sign as a level, so a long run of "-" ends in kExprTooLong and not in a stack
  // overflow.
  Nest nest(m_budget);
  if (nest.over) return kExprTooLong;
  SkipBlanks();
  if (*m_p == '+') {
    ++m_p;
    return Unary(v, t);
  }
  if (*m_p == '-') {
    ++m_p;
    int32_t err = Unary(v, t);
    if (err) return err;
    if (t) {
      *t = new ENegate(*t);
      return Built(t);
    }
    *v = -*v;
    return kExprOk;
  }
  if (*m_p == '(') {
    ++m_p;
    int32_t err = Expression_(v, t);
    if (err) return err;
    SkipBlanks();
    if (*m_p == ')') {
      ++m_p;
      return kExprOk;
    }
    if (t) {
      delete *t;
      *t = nullptr;
    }
    return kExprCloseExpected;
  }
  // Functions are tried before macros and variables, so a variable named pi is never reached.
  int32_t err = Function(v, t);
  if (err != kNoFunction) return err;
  return Operand(v, t);
}

// "(" and `count` full expressions in tree mode separated by "," and ")".
int32_t Parser::Arguments(int32_t count, Expression** args) {
  // `args` must hold nulls on entry, because a failure deletes all `count` entries, read or not.
  // Arguments are trees even in immediate mode, since UserFunction substitutes them into a body.
  SkipBlanks();
  if (*m_p != '(') return kExprOpenExpected;
  ++m_p;
  int32_t err = kExprOk;
  for (int32_t i = 0; i < count && !err; ++i) {
    if (i > 0) {
      SkipBlanks();
      if (*m_p != ',') {
        err = kExprCommaExpected;
        break;
      }
      ++m_p;
    }
    err = Expression_(nullptr, &args[i]);
  }
  if (!err) {
    SkipBlanks();
    if (*m_p == ')') {
      ++m_p;
    } else {
      err = kExprCloseExpected;
      // More arguments than parameters: a call of more than 16 is refused as such.
      for (int32_t n = count; *m_p == ',' && n < kMaxFunctionParameters; ++n) {
        ++m_p;
        Expression* extra = nullptr;
        const int32_t bad = Expression_(nullptr, &extra);
        delete extra;
        if (bad) break;
        SkipBlanks();
        if (n + 1 == kMaxFunctionParameters && *m_p == ',') err = kExprBadParameterCount;
      }
      // With 16 parameters the loop above does not run, so the 17th argument is detected here.
      if (count >= kMaxFunctionParameters && *m_p == ',') err = kExprBadParameterCount;
    }
  }
  if (err) {
    for (int32_t i = 0; i < count; ++i) {
      delete args[i];
      args[i] = nullptr;
    }
  }
  return err;
}

int32_t Parser::UserFunction(const ExpressionFunction& f, float* v, Expression** t) {
  m_p += f.nameLength;
  Expression* args[kMaxFunctionParameters] = {};
  int32_t err = Arguments(f.parameterCount, args);
  if (err) return err;
  // Works on a clone, so the definition stays intact for later calls. The arguments were parsed
  // against m_env, so their indexes fit it when the body is evaluated.
  Expression* body = f.tree->Clone()->Substitute(f.parameterCount, args);
  for (int32_t i = 0; i < f.parameterCount; ++i) delete args[i];
  // The whole expanded body is charged: a parameter used twice doubles its argument at each nested
  // call, so short texts can grow fast.
  if (Count(body->Size())) {
    delete body;
    return kExprTooLong;
  }
  if (t) {
    *t = body;
  } else {
    *v = body->Evaluate(m_env);
    delete body;
  }
  return kExprOk;
}

int32_t Parser::Function(float* v, Expression** t) {
  char c = *m_p;
  if (!IsLetter(c) && c != '_') return kNoFunction;
  const ExpressionFunction* user = FindExpressionFunction(m_p);
  // A user function with a parsed body hides a built-in of the same name.
  if (user && user->tree) return UserFunction(*user, v, t);
  for (const BuiltinFunction* f = kBuiltinFunctions; f->name; ++f) {
    size_t n = std::strlen(f->name);
    if (strncasecmp(m_p, f->name, n) != 0 || IsLetter(m_p[n])) continue;
    m_p += n;
    // Two slots are enough, as no arity in the table exceeds 2.
    Expression* args[2] = {};
    if (f->arity == 0) {
      SkipBlanks();
      if (*m_p != '(') return kExprOpenExpected;
      ++m_p;
      SkipBlanks();
      if (*m_p != ')') return kExprCloseExpected;
      ++m_p;
    } else if (f->arity > 0) {
      int32_t err = Arguments(f->arity, args);
      if (err) return err;
    }
    auto* node = new EFunction(f->kind, f->arity, args);
    if (Count(1)) {
      delete node;
      return kExprTooLong;
    }
    if (t) {
      *t = node;
    } else {
      *v = node->Evaluate(m_env);
      delete node;
    }
    return kExprOk;
  }
  return kNoFunction;
}

int32_t Parser::Operand(float* v, Expression** t) {
  if (IsLetter(*m_p) || *m_p == '_') {
    char ident[256];
    size_t n = 0;
    while (IsIdentChar(m_p[n])) ++n;
    // Leaves room for the NUL in the 256-byte buffer.
    if (n > 255) return kExprTooLong;
    std::memcpy(ident, m_p, n);
    ident[n] = '\0';
    m_p += n;
    // The macro's text is parsed again, with the caller's variables and as one full expression:
    // with m defined as "1+2", "m*2" gives 6. A macro that names itself ends at the nesting limit.
    if (const ExpressionMacro* macro = FindMacroByName(ident)) {
      Nest nest(m_budget);
      if (nest.over) return kExprTooLong;
      Parser inner(macro->text, m_env, m_budget);
      return inner.Expression_(v, t);
    }
    int32_t index = m_env.Find(ident);
    if (index < 0) return kExprIdentUndefined;
    if (t) {
      *t = new EIdent(index, m_env.Name(index));
      return Built(t);
    }
    *v = m_env.values[index];
    return kExprOk;
  }
  char* end = nullptr;
  // Names and signs were handled earlier, so strtod sees neither "inf" nor a leading "-" here.
  double number = std::strtod(m_p, &end);
  // Also the result at the end of the text, as after "1+".
  if (end == m_p) return kExprConstantExpected;
  m_p = end;
  float value = static_cast<float>(number);
  // A backquote marks degrees: 180` becomes pi, converted in double before rounding to float.
  if (*m_p == '`') {
    ++m_p;
    value = static_cast<float>(number / 180.0 * 3.141592653589793);
  }
  if (t) {
    *t = new EConst(value);
    return Built(t);
  }
  *v = value;
  return kExprOk;
}

}  // namespace

// On success the caller owns the tree. Text after a complete expression is not looked at.
int32_t ParseTree(const char* text, const Environment& env, Expression** tree) {
  *tree = nullptr;
  if (!text) return kExprConstantExpected;
  Budget budget;
  Parser parser(text, env, budget);
  int32_t err = parser.Expression_(nullptr, tree);
  if (err) {
    delete *tree;
    *tree = nullptr;
  }
  return err;
}

// *value is written only once an operand has been read, so callers preset it. After an error it
// holds the part already folded: "1+2*" leaves 1, because 2 was still waiting for its right
// operand.
int32_t ParseAndEvaluate(const char* text, const Environment& env, float* value) {
  if (!text) return kExprConstantExpected;
  Budget budget;
  Parser parser(text, env, budget);
  return parser.Expression_(value, nullptr);
}
