// plvtool expr eval TEXT [--NAME VALUE]... [--compiled|--immediate] [--splines]
//     [--macro NAME=TEXT]... [--function 'NAME(P,Q)=BODY']...
//   The value of TEXT as %.9g: by default the simplified tree evaluated,
//   --compiled the compiled handle, --immediate EvaluateExpressionW. The
//   --NAME variables form the environment in command-line order; --splines
//   first defines the splines' interpolation macros and functions, then the
//   macros and functions are defined in command-line order.
// plvtool expr code TEXT ...
//   "code <hex>" (entry to RET, pool excluded; "-" when the handle evaluates
//   its tree) and "prot <perm>" of the code's pages.
// plvtool expr tree TEXT ...
//   The simplified tree and its shared subtrees with their use counts.
// A parse error prints the compiler's two failure lines and exits 2.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "studio/control/ExprCodeGen.h"
#include "studio/control/ExprCompiled.h"
#include "studio/control/ExprDefinitions.h"
#include "studio/control/ExprEnvironment.h"
#include "studio/control/ExprErrors.h"
#include "studio/control/ExprEvaluate.h"
#include "studio/control/ExprParser.h"
#include "studio/control/ExprTree.h"
#include "studio/control/SplineTypes.h"
#include "tools/plvtool/Command.h"

namespace plvtool {
namespace {

enum class Mode { Tree, Compiled, Immediate };

struct Definition {
  bool isMacro;
  std::string text;
};

struct Request {
  std::string text;
  Environment env;
  Mode mode = Mode::Tree;
  std::vector<Definition> definitions;
  bool splines = false;
};

// Fills `r` from the arguments; an empty result is success.
std::string ReadRequest(const Args& args, Request& r) {
  if (args.empty()) return "give an expression text";
  r.text = args[0];
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--compiled") {
      r.mode = Mode::Compiled;
    } else if (a == "--immediate") {
      r.mode = Mode::Immediate;
    } else if (a == "--splines") {
      r.splines = true;
    } else if (a == "--macro" || a == "--function") {
      if (i + 1 >= args.size()) return a + " needs a definition";
      r.definitions.push_back({a == "--macro", args[++i]});
    } else if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      if (i + 1 >= args.size()) return a + " needs a value";
      const std::string& text = args[++i];
      char* end = nullptr;
      float value = std::strtof(text.c_str(), &end);
      if (end == text.c_str() || *end) return "not a number: " + text;
      int32_t index = r.env.Add(a.c_str() + 2);  // may move the values
      r.env.values[index] = value;
    } else {
      return "unexpected argument: " + a;
    }
  }
  return "";
}

// Runs the definitions with standard output silenced (compiling a macro
// reports on it).
std::string Define(const Request& r) {
  std::fflush(stdout);
  int saved = dup(1);
  FILE* null = std::fopen("/dev/null", "w");
  if (null) dup2(fileno(null), 1);
  std::string error;
  if (r.splines) DefineSplineInterpolationTypes();
  for (const Definition& d : r.definitions) {
    size_t eq = d.text.find('=');
    if (eq == std::string::npos || eq == 0) {
      error = "bad definition: " + d.text;
      break;
    }
    std::string head = d.text.substr(0, eq);
    std::string body = d.text.substr(eq + 1);
    if (d.isMacro) {
      DefineExpressionMacro(r.env, head.c_str(), body.c_str());
      continue;
    }
    size_t open = head.find('(');
    if (open == std::string::npos || head.back() != ')') {
      error = "bad function: " + d.text;
      break;
    }
    std::string block;
    std::string list = head.substr(open + 1, head.size() - open - 2);
    size_t start = 0;
    while (!list.empty() && start <= list.size()) {
      size_t comma = list.find(',', start);
      if (comma == std::string::npos) comma = list.size();
      block += list.substr(start, comma - start);
      block += '\0';
      start = comma + 1;
    }
    block += '\0';
    if (DefineExpressionFunction(head.substr(0, open).c_str(), block.data(), body.c_str()) != kExprOk) {
      error = "refused function: " + d.text;
      break;
    }
  }
  std::fflush(stdout);
  if (saved >= 0) {
    dup2(saved, 1);
    close(saved);
  }
  if (null) std::fclose(null);
  return error;
}

void PrintValue(float v) {
  if (std::isnan(v)) {
    std::printf("nan\n");
  } else if (std::isinf(v)) {
    std::printf("%s\n", v < 0 ? "-inf" : "inf");
  } else {
    std::printf("%.9g\n", static_cast<double>(v));
  }
}

// The simplified tree of the text, or null after printing the failure lines.
Expression* SimplifiedTree(const Request& r) {
  Expression* tree = nullptr;
  int32_t err = ParseTree(r.text.c_str(), r.env, &tree);
  if (err) {
    std::printf("---- FAILED TO PARSE EXPRESSION %s\nError = %d (%s)\n", r.text.c_str(), err, ExprErrorMessage(err));
    return nullptr;
  }
  return SimplifyExpression(tree);
}

int Prepare(const Args& args, const char* command, Request& r) {
  std::string error = ReadRequest(args, r);
  if (error.empty()) error = Define(r);
  if (!error.empty()) return Fail(std::string(command) + ": " + error);
  return 0;
}

int EvalCommand(const Args& args) {
  Request r;
  if (int rc = Prepare(args, "expr eval", r)) return rc;
  if (r.mode == Mode::Immediate) {
    std::u16string wide(r.text.begin(), r.text.end());
    PrintValue(EvaluateExpressionW(wide.c_str(), r.env));
    FreeExpressionDefinitions();
    return 0;
  }
  Expression* tree = SimplifiedTree(r);
  if (!tree) return 2;
  if (r.mode == Mode::Tree) {
    PrintValue(tree->Evaluate(r.env));
    delete tree;
  } else {
    CompiledExpression code = CompileSimplifiedTree(tree);
    PrintValue(RunCompiledExpression(code, r.env));
    ReleaseCompiledExpression(code);
  }
  FreeExpressionDefinitions();
  return 0;
}

int CodeCommand(const Args& args) {
  Request r;
  if (int rc = Prepare(args, "expr code", r)) return rc;
  Expression* tree = SimplifiedTree(r);
  if (!tree) return 2;
  CompiledExpression code = CompileSimplifiedTree(tree);
  const MachineCode* machine = CompiledMachineCode(code);
  std::string hex;
  char two[3];
  if (machine) {
    for (uint8_t b : MachineCodeBytes(*machine)) {
      std::snprintf(two, sizeof(two), "%02x", b);
      hex += two;
    }
  }
  std::printf("code %s\nprot %s\n", machine ? hex.c_str() : "-", machine ? MachineCodeProtection(*machine) : "none");
  ReleaseCompiledExpression(code);
  FreeExpressionDefinitions();
  return 0;
}

int TreeCommand(const Args& args) {
  Request r;
  if (int rc = Prepare(args, "expr tree", r)) return rc;
  Expression* tree = SimplifiedTree(r);
  if (!tree) return 2;
  SubExpressionList list;
  FindSharedSubExpressions(tree, list);
  std::string out;
  tree->Print(out);
  std::printf("%s\n", out.c_str());
  for (Expression* entry : list.Entries()) {
    const auto* shared = static_cast<const ECommonSubExpression*>(entry);
    std::string text;
    shared->shared->Print(text);
    std::printf("shared #%d uses %d %s\n", shared->id, shared->uses, text.c_str());
  }
  DeleteChild(tree);
  FreeExpressionDefinitions();
  return 0;
}

PLV_COMMAND("expr eval", "TEXT [--NAME VALUE]... [--compiled|--immediate] [--splines] [--macro NAME=TEXT]... [--function 'NAME(P,Q)=BODY']...",
            EvalCommand);
PLV_COMMAND("expr code", "TEXT [--NAME VALUE]... [--macro NAME=TEXT]... [--function 'NAME(P,Q)=BODY']...", CodeCommand);
PLV_COMMAND("expr tree", "TEXT [--NAME VALUE]... [--macro NAME=TEXT]... [--function 'NAME(P,Q)=BODY']...", TreeCommand);

}  // namespace
}  // namespace plvtool
