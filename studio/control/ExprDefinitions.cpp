/*
 * Keeps macros and user functions in two linked lists that the parser consults. A new definition
 * goes to the head, so it hides older ones of the same name without removing them. Macro texts are
 * compiled and function bodies parsed before the entry is linked, so a definition is not found
 * while its own text is first read. Pointers from the lookups stay good until
 * FreeExpressionDefinitions.
 */
#include "studio/control/ExprDefinitions.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "studio/control/ExprErrors.h"
#include "studio/control/ExprParser.h"
#include "studio/control/ExprTree.h"

namespace {

ExpressionMacro* g_macros = nullptr;
ExpressionFunction* g_functions = nullptr;

// Null becomes an empty string, so the lookups can hand names and texts to strcasecmp unchecked.
char* Copy(const char* text) {
  char* copy = strdup(text ? text : "");
  if (!copy) throw std::bad_alloc();
  return copy;
}

// A digit counts as a stop, so a function f also matches at the start of "f2".
bool IsNameStop(char c) { return !((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'); }

}  // namespace

void DefineExpressionMacro(const Environment& env, const char* name, const char* text) {
  auto* macro = new ExpressionMacro{nullptr, Environment(env), Copy(name), Copy(text), nullptr};
  macro->code = CompileExpression(macro->text, macro->environment);
  macro->next = g_macros;
  g_macros = macro;
}

int32_t DefineExpressionFunction(const char* name, const char* parameters, const char* body) {
  if (!name || !*name) return kExprIdentExpected;
  Environment env;
  int32_t count = 0;
  // Each step jumps over one name and its NUL: "x\0y\0" and an empty name give x index 0 and y
  // index 1.
  for (const char* p = parameters; p && *p; p += std::strlen(p) + 1) {
    if (count == kMaxFunctionParameters) return kExprBadParameterCount;
    env.Add(p);
    ++count;
  }
  auto* f = new ExpressionFunction{};
  f->name = Copy(name);
  f->nameLength = static_cast<int32_t>(std::strlen(name));
  f->body = Copy(body);
  f->parameterCount = count;
  // One entry more than needed: calloc of zero bytes may return null, which the next line would
  // take for a failure.
  f->parameters = static_cast<char**>(std::calloc(static_cast<size_t>(count) + 1, sizeof(char*)));
  if (!f->parameters) throw std::bad_alloc();
  for (int32_t i = 0; i < count; ++i) f->parameters[i] = Copy(env.Name(i));
  Expression* tree = nullptr;
  // On a parse error the entry is still linked with a null tree; the parser then passes over it
  // and tries the built-ins.
  if (ParseTree(f->body, env, &tree) == kExprOk) {
    tree = tree->Simplify();
    // The body's variables name the environment's copies; point them at the
    // function's own copies, which outlive the temporary environment.
    struct Rename {
      static void Run(Expression* node, char** names) {
        if (auto* id = dynamic_cast<EIdent*>(node)) id->name = names[id->index];
        if (auto* u = dynamic_cast<EUnary*>(node)) Run(u->operand, names);
        if (auto* b = dynamic_cast<EBinary*>(node)) {
          Run(b->left, names);
          Run(b->right, names);
        }
        if (auto* fn = dynamic_cast<EFunction*>(node)) {
          for (int32_t i = 0; i < fn->Arity(); ++i) Run(fn->args[i], names);
        }
        if (auto* c = dynamic_cast<EIfThenElse*>(node)) {
          Run(c->condition, names);
          Run(c->then, names);
          Run(c->otherwise, names);
        }
      }
    };
    Rename::Run(tree, f->parameters);
    f->tree = tree;
  }
  f->next = g_functions;
  g_functions = f;
  return kExprOk;
}

void FreeExpressionDefinitions() {
  while (g_functions) {
    ExpressionFunction* f = g_functions;
    // The head moves on before the entry is freed, so both lists end empty and a second call does
    // nothing.
    g_functions = f->next;
    for (int32_t i = 0; i < f->parameterCount; ++i) std::free(f->parameters[i]);
    std::free(f->parameters);
    std::free(f->name);
    std::free(f->body);
    delete f->tree;
    delete f;
  }
  while (g_macros) {
    ExpressionMacro* m = g_macros;
    g_macros = m->next;
    std::free(m->name);
    std::free(m->text);
    ReleaseCompiledExpression(m->code);
    delete m;
  }
}

const ExpressionMacro* FindMacroByName(const char* ident) {
  for (const ExpressionMacro* m = g_macros; m; m = m->next) {
    if (strcasecmp(m->name, ident) == 0) return m;
  }
  return nullptr;
}

const ExpressionMacro* FindMacroByText(const char* text) {
  for (const ExpressionMacro* m = g_macros; m; m = m->next) {
    if (strcasecmp(m->name, text) == 0 || strcasecmp(m->text, text) == 0) return m;
  }
  return nullptr;
}

const ExpressionFunction* FindExpressionFunction(const char* text) {
  for (const ExpressionFunction* f = g_functions; f; f = f->next) {
    // A text shorter than the name already differs at its NUL, so the character after the name is
    // read only when it exists.
    if (strncasecmp(text, f->name, static_cast<size_t>(f->nameLength)) == 0 && IsNameStop(text[f->nameLength])) {
      return f;
    }
  }
  return nullptr;
}
