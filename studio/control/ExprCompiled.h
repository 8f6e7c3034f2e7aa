// Compiled expressions: reference-counted handles made by CompileExpression
// from a text and an environment, run with an environment to give the float
// value. A handle runs machine code made for its tree (ExprCodeGen.h) when
// the generator takes every node and executable memory is available; else it
// evaluates its simplified tree, with shared subtrees
// computed once per run, in the arithmetic of the x87 unit: extended
// precision throughout, the IEEE remainder for %, 2^(y*log2 x) for powers
// (NaN for a base of 0 or below), conversions to truth that keep NaN, and the
// random generator stepped as state += t, accumulator = t.
//
// Lifecycle: CompileExpression returns a handle with one reference;
// AddRefCompiledExpression and ReleaseCompiledExpression count them, the last
// release frees it. Handles are immutable and may run on several threads at
// once (only the random words change, atomically).
#pragma once

#include <cstdint>

class Environment;
class Expression;
struct CompiledBlock;
struct MachineCode;
using CompiledExpression = CompiledBlock*;

// Compiles `text` against `env`: a macro whose name or text it is, defined
// with the same leading variables, gives that macro's code; otherwise writes
// "Compile expression <text>" and parses it. A parse error writes the two
// failure lines and gives null. All output goes to standard output.
CompiledExpression CompileExpression(const char* text, const Environment& env);
// Makes a handle of a simplified tree with its shared nodes found (takes
// ownership); null for a null tree.
CompiledExpression CompileSimplifiedTree(Expression* tree);
void AddRefCompiledExpression(CompiledExpression code);
void ReleaseCompiledExpression(CompiledExpression code);
float RunCompiledExpression(CompiledExpression code, const Environment& env);
// The handle's machine code, or null when it evaluates its tree.
const MachineCode* CompiledMachineCode(CompiledExpression code);

// Simplifies `tree` and shares its repeated subtrees; the result for
// CompileSimplifiedTree or for printing.
Expression* SimplifyExpression(Expression* tree);
