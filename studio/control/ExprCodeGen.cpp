#include "studio/control/ExprCodeGen.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "studio/control/ExprKinds.h"
#include "studio/control/ExprTree.h"
#include "studio/control/ExprX87.h"

namespace {

constexpr int32_t kMaxSlots = 1024;
constexpr int32_t kRegisters = 8;

class Generator {
 public:
  bool Emit(Expression* node, int32_t depth);
  bool ok = true;
  std::vector<uint8_t> code;
  std::vector<float> pool;
  std::vector<std::pair<size_t, size_t>> relocations;  // code offset of rel32, pool byte offset
  // Process-wide words the code addresses through pointers after the floats.
  std::vector<const void*> addresses;
  std::vector<std::pair<size_t, size_t>> addressRelocations;  // code offset of rel32, address index
  int32_t slots = 0;

  // Registers the node takes when emitted at any depth with room for it.
  int32_t Need(const Expression* node) const;
  void Byte(uint8_t b) { code.push_back(b); }
  void Dword(uint32_t v) {
    for (int i = 0; i < 4; ++i) code.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  int32_t NewSlot() {
    if (slots >= kMaxSlots) {
      ok = false;
      return 0;
    }
    return slots++;
  }
  // Three slots for an extended-precision spill.
  int32_t NewWideSlot() {
    int32_t first = NewSlot();
    NewSlot();
    NewSlot();
    return first;
  }
  void SlotOperand(int32_t slot, uint8_t field) {
    int32_t s = slot * 4;
    if (s < 128) {
      Byte(field | 0x44);
      Byte(0x24);
      Byte(static_cast<uint8_t>(s));
    } else {
      Byte(field | 0x84);
      Byte(0x24);
      Dword(static_cast<uint32_t>(s));
    }
  }
  void ConstOperand(float value, uint8_t field) {
    Byte(field | 0x05);
    relocations.push_back({code.size(), pool.size() * 4});
    pool.push_back(value);
    Dword(0);
  }
  // mov reg64, [rip+pointer to `address`] (reg: 2 RDX, 6 RSI).
  void LoadAddress(const void* address, uint8_t reg) {
    size_t index = std::find(addresses.begin(), addresses.end(), address) - addresses.begin();
    if (index == addresses.size()) addresses.push_back(address);
    Bytes({0x48, 0x8B, static_cast<uint8_t>(0x05 | (reg << 3))});
    addressRelocations.push_back({code.size(), index});
    Dword(0);
  }
  void RandSeed();
  void Random();
  bool IsMemory(const Expression* node) const;
  bool MemoryOperand(const Expression* node, uint8_t field);

  void Bytes(std::initializer_list<uint8_t> bytes) { code.insert(code.end(), bytes); }
  // Both operands in registers, the left in ST(1), the right in ST(0);
  // `extra` registers above them must fit too.
  bool EmitPair(Expression* left, Expression* right, int32_t depth, int32_t extra);
  bool EmitFunction(EFunction* f, int32_t depth);
  bool EmitCompare(int32_t kind);
  bool EmitLogical(int32_t kind);
  bool EmitIf(EIfThenElse* node, int32_t depth);
  // ST(0) rounded with the rounding-control bits `mode` (0x0400 down,
  // 0x0800 up, 0x0C00 toward zero), the control word restored after.
  void RoundWithMode(uint16_t mode);
  // ST(0) = IEEE remainder of ST(0) by ST(1) (FPREM1 until complete).
  void PartialRemainderLoop();
  // ST(1)^ST(0) as 2^(y*log2 x), NaN for a base of 0 (the logarithm makes
  // NaN of a negative base itself).
  void Power();
  // 0 and NaN stay, anything else becomes 1.
  void Truth();
  int32_t controlSlots = -1;  // two slots for the control words
};

// Extra registers the function needs above its arguments, or -1 when it has
// no machine code.
int32_t FunctionExtra(int32_t kind) {
  switch (kind) {
    case kExprPi: case kExprTrue: case kExprFalse: return 0;
    case kExprSqrt: case kExprAbs: case kExprRound: case kExprAtan2: case kExprMod: return 0;
    case kExprMin: case kExprMax: return 0;
    case kExprAtan: return 1;
    case kExprLog: case kExprLog2: case kExprLog10: case kExprCeil: case kExprFloor: case kExprFrac: return 1;
    case kExprAsin: case kExprAcos: case kExprExp: case kExprPow: return 2;
    case kExprSin: case kExprCos: case kExprTan: return PLV_X87_TRIG_NEED - 1;
    case kExprSinh: case kExprCosh: return PLV_X87_SINH_NEED - 1;
    case kExprTanh: return PLV_X87_TANH_NEED - 1;
    case kExprAsinh: return PLV_X87_ASINH_NEED - 1;
    case kExprAcosh: return PLV_X87_ACOSH_NEED - 1;
    case kExprAtanh: return PLV_X87_ATANH_NEED - 1;
    case kExprRandSeed: case kExprRandom: return 0;
    default: return -1;
  }
}

bool IsCompare(int32_t kind) { return kind >= kExprEq && kind <= kExprNe; }
bool IsLogical(int32_t kind) { return kind >= kExprAnd && kind <= kExprXnor; }

bool Generator::IsMemory(const Expression* node) const {
  if (node->kind == kExprConst || node->kind == kExprIdent) return true;
  return node->kind == kExprShared && static_cast<const ECommonSubExpression*>(node)->materialised;
}

bool Generator::MemoryOperand(const Expression* node, uint8_t field) {
  if (node->kind == kExprConst) {
    ConstOperand(static_cast<const EConst*>(node)->value, field);
  } else if (node->kind == kExprIdent) {
    int64_t index = static_cast<const EIdent*>(node)->index;
    int64_t o = index * 4;
    if (index < 0 || o > INT32_MAX) return ok = false;
    if (o == 0) {
      Byte(field | 0x01);
    } else if (o <= 124) {
      Byte(field | 0x41);
      Byte(static_cast<uint8_t>(o));
    } else {
      Byte(field | 0x81);
      Dword(static_cast<uint32_t>(o));
    }
  } else {
    SlotOperand(static_cast<const ECommonSubExpression*>(node)->slot, field);
  }
  return ok;
}

int32_t Generator::Need(const Expression* node) const {
  switch (node->kind) {
    case kExprConst: case kExprIdent: return 1;
    case kExprNegate: return Need(static_cast<const ENegate*>(node)->operand);
    case kExprShared: {
      const auto* s = static_cast<const ECommonSubExpression*>(node);
      return s->materialised ? 1 : Need(s->shared);
    }
    case kExprNot: case kExprBool:
      return std::max(Need(static_cast<const EBoolNot*>(node)->operand), 2);
    case kExprIf: {
      const auto* c = static_cast<const EIfThenElse*>(node);
      return std::max({Need(c->condition), 2, Need(c->then), Need(c->otherwise)});
    }
    default: break;
  }
  if (const auto* f = dynamic_cast<const EFunction*>(node)) {
    int32_t extra = std::max(FunctionExtra(f->kind), 0);
    if (f->Arity() == 0) return 1;
    if (f->Arity() == 1) return std::max(Need(f->args[0]), 1 + extra);
    return std::max({Need(f->args[0]), Need(f->args[1]) + 1, 2 + extra});
  }
  const auto* b = static_cast<const EBinary*>(node);
  if (node->kind == kExprMod || node->kind == kExprPow || IsCompare(node->kind) || IsLogical(node->kind)) {
    int32_t extra = node->kind == kExprPow ? 2 : IsLogical(node->kind) ? 1 : 0;
    return std::max({Need(b->left), Need(b->right) + 1, 2 + extra});
  }
  if (IsMemory(b->left)) return Need(b->right);
  if (IsMemory(b->right)) return Need(b->left);
  return std::max(Need(b->left), Need(b->right) + 1);
}

// Register fields: ST(0) <- ST(0) op memory, and ST(0) <- memory op ST(0).
bool Fields(int32_t kind, uint8_t& b, uint8_t& c) {
  switch (kind) {
    case kExprAdd: b = c = 0x00; return true;
    case kExprMul: b = c = 0x08; return true;
    case kExprSub: b = 0x20; c = 0x28; return true;
    case kExprDiv: b = 0x30; c = 0x38; return true;
    default: return false;
  }
}

bool Generator::Emit(Expression* node, int32_t depth) {
  if (!ok) return false;
  switch (node->kind) {
    case kExprConst: {
      float v = static_cast<EConst*>(node)->value;
      Byte(0xD9);
      if (v == 0.0f && !std::signbit(v)) {
        Byte(0xEE);
      } else if (v == 1.0f) {
        Byte(0xE8);
      } else {
        ConstOperand(v, 0x00);
      }
      return ok;
    }
    case kExprIdent:
      Byte(0xD9);
      return MemoryOperand(node, 0x00);
    case kExprNegate:
      if (!Emit(static_cast<ENegate*>(node)->operand, depth)) return false;
      Byte(0xD9);
      Byte(0xE0);
      return ok;
    case kExprShared: {
      auto* s = static_cast<ECommonSubExpression*>(node);
      if (s->materialised) {
        Byte(0xD9);
        SlotOperand(s->slot, 0x00);
        return ok;
      }
      if (!Emit(s->shared, depth)) return false;
      s->slot = NewSlot();
      s->materialised = true;
      Byte(0xD9);
      SlotOperand(s->slot, 0x10);  // FST: the value stays
      return ok;
    }
    case kExprNot:
    case kExprBool: {
      auto* u = static_cast<EBoolNot*>(node);
      if (depth + 2 > kRegisters || !Emit(u->operand, depth)) return ok = false;
      if (!u->operand->IsBoolean()) Truth();
      if (node->kind == kExprNot) Bytes({0xD9, 0xE8, 0xDE, 0xE1});  // fld1; fsubrp: 1 - v
      return ok;
    }
    case kExprIf:
      return EmitIf(static_cast<EIfThenElse*>(node), depth);
    default: break;
  }
  if (auto* f = dynamic_cast<EFunction*>(node)) return EmitFunction(f, depth);
  if (auto* pair = dynamic_cast<EBinary*>(node); pair && (node->kind == kExprMod || node->kind == kExprPow)) {
    if (!EmitPair(pair->left, pair->right, depth, node->kind == kExprPow ? 2 : 0)) return false;
    if (node->kind == kExprMod) {
      Bytes({0xD9, 0xC9});  // fxch: the dividend on top
      PartialRemainderLoop();
      Bytes({0xDD, 0xD9});  // fstp st(1)
    } else {
      Power();
    }
    return ok;
  }
  if (auto* pair = dynamic_cast<EBinary*>(node); pair && IsCompare(node->kind)) {
    return EmitPair(pair->left, pair->right, depth, 0) && EmitCompare(node->kind);
  }
  if (auto* pair = dynamic_cast<EBinary*>(node); pair && IsLogical(node->kind)) {
    return EmitPair(pair->left, pair->right, depth, 1) && EmitLogical(node->kind);
  }
  uint8_t b, c;
  auto* bin = dynamic_cast<EBinary*>(node);
  if (!bin || !Fields(node->kind, b, c)) return ok = false;
  if (IsMemory(bin->left)) {
    if (!Emit(bin->right, depth)) return false;
    Byte(0xD8);
    return MemoryOperand(bin->left, c);
  }
  if (IsMemory(bin->right)) {
    if (!Emit(bin->left, depth)) return false;
    Byte(0xD8);
    return MemoryOperand(bin->right, b);
  }
  if (!Emit(bin->left, depth)) return false;
  if (IsMemory(bin->right)) {  // the left materialised a shared right
    Byte(0xD8);
    return MemoryOperand(bin->right, b);
  }
  if (depth + 1 + Need(bin->right) <= kRegisters) {
    if (!Emit(bin->right, depth + 1)) return false;
    Byte(0xDE);
    Byte(static_cast<uint8_t>(c | 0xC1));
    return ok;
  }
  // Spill the left so the right starts at the same depth, in extended
  // precision where it can be loaded back above the right.
  if (depth + 2 <= kRegisters) {
    int32_t slot = NewWideSlot();
    Byte(0xDB);
    SlotOperand(slot, 0x38);  // fstp tword
    if (!Emit(bin->right, depth)) return false;
    Byte(0xDB);
    SlotOperand(slot, 0x28);  // fld tword: the left on top
    Byte(0xDE);
    Byte(static_cast<uint8_t>(b | 0xC1));  // st(1) = st(0) op st(1)
    return ok;
  }
  int32_t slot = NewSlot();
  Byte(0xD9);
  SlotOperand(slot, 0x18);  // FSTP
  if (!Emit(bin->right, depth)) return false;
  Byte(0xD8);
  SlotOperand(slot, c);
  return ok;
}

bool Generator::EmitPair(Expression* left, Expression* right, int32_t depth, int32_t extra) {
  if (depth + 2 + extra > kRegisters) return ok = false;
  if (!Emit(left, depth)) return false;
  if (depth + 1 + Need(right) <= kRegisters) return Emit(right, depth + 1);
  int32_t slot = NewWideSlot();
  Byte(0xDB);
  SlotOperand(slot, 0x38);  // fstp tword: spill the left
  if (!Emit(right, depth)) return false;
  Byte(0xDB);
  SlotOperand(slot, 0x28);  // fld tword
  Bytes({0xD9, 0xC9});  // fxch: the left below
  return ok;
}

void Generator::PartialRemainderLoop() {
  Bytes({0xD9, 0xF5,         // fprem1
         0xDF, 0xE0,         // fnstsw ax
         0xF6, 0xC4, 0x04,   // test ah, 4: C2, not yet complete
         0x75, 0xF7});       // jnz back to fprem1
}

void Generator::Power() { Bytes({PLV_X87_POWER}); }

void Generator::Truth() {
  Bytes({0xD9, 0xEE,   // fldz
         0xDF, 0xE9,   // fucomip st, st(1): ZF for zero or NaN
         0xD9, 0xE8,   // fld1
         0xDA, 0xC9,   // fcmove st, st(1): the value itself when zero or NaN
         0xDD, 0xD9}); // fstp st(1)
}

// The state word as a signed integer times 2^-31.
void Generator::RandSeed() {
  LoadAddress(ExpressionRandomState(), 2);
  Bytes({0xDB, 0x02});  // fild dword [rdx]
  LoadAddress(ExpressionRandomScale(), 6);
  Bytes({0xD8, 0x0E});  // fmul dword [rsi]
}

// t = rotate-left(state, 16) + accumulator; state += t; accumulator = t;
// then the new state as randseed gives it.
void Generator::Random() {
  LoadAddress(ExpressionRandomState(), 2);
  LoadAddress(ExpressionRandomAccumulator(), 6);
  Bytes({0x8B, 0x02,          // mov eax, [rdx]
         0xC1, 0xC0, 0x10,    // rol eax, 16
         0x03, 0x06,          // add eax, [rsi]
         0x01, 0x02,          // add [rdx], eax
         0x89, 0x06});        // mov [rsi], eax
  RandSeed();
}

void Generator::RoundWithMode(uint16_t mode) {
  if (controlSlots < 0) {
    controlSlots = NewSlot();
    NewSlot();
  }
  int32_t saved = controlSlots, changed = controlSlots + 1;
  Byte(0xD9);
  SlotOperand(saved, 0x38);  // fnstcw [saved]
  Bytes({0x66, 0x8B});
  SlotOperand(saved, 0x00);  // mov ax, [saved]
  Bytes({0x66, 0x25, 0xFF, 0xF3});  // and ax, ~rounding control
  Bytes({0x66, 0x0D, static_cast<uint8_t>(mode), static_cast<uint8_t>(mode >> 8)});  // or ax, mode
  Bytes({0x66, 0x89});
  SlotOperand(changed, 0x00);  // mov [changed], ax
  Byte(0xD9);
  SlotOperand(changed, 0x28);  // fldcw [changed]
  Bytes({0xD9, 0xFC});         // frndint
  Byte(0xD9);
  SlotOperand(saved, 0x28);    // fldcw [saved]
}

bool Generator::EmitFunction(EFunction* f, int32_t depth) {
  int32_t extra = FunctionExtra(f->kind);
  if (extra < 0) return ok = false;
  switch (f->kind) {
    case kExprPi: Bytes({0xD9, 0xEB}); return ok;
    case kExprTrue: Bytes({0xD9, 0xE8}); return ok;
    case kExprFalse: Bytes({0xD9, 0xEE}); return ok;
    case kExprRandSeed: RandSeed(); return ok;
    case kExprRandom: Random(); return ok;
    default: break;
  }
  if (f->Arity() == 2) {
    if (!EmitPair(f->args[0], f->args[1], depth, extra)) return false;
  } else {
    if (f->Arity() != 1 || depth + 1 + extra > kRegisters || !Emit(f->args[0], depth)) return ok = false;
  }
  switch (f->kind) {
    case kExprSqrt: Bytes({0xD9, 0xFA}); break;
    case kExprAbs: Bytes({0xD9, 0xE1}); break;
    case kExprRound: Bytes({0xD9, 0xFC}); break;  // the current mode: nearest, ties to even
    case kExprCeil: RoundWithMode(0x0800); break;
    case kExprFloor: RoundWithMode(0x0400); break;
    case kExprFrac:
      Bytes({0xD9, 0xC0});  // fld st(0)
      RoundWithMode(0x0C00);
      Bytes({0xDE, 0xE9});  // fsubp: x - trunc(x)
      break;
    case kExprAtan: Bytes({0xD9, 0xE8, 0xD9, 0xF3}); break;  // fld1; fpatan
    case kExprAtan2: Bytes({0xD9, 0xF3}); break;             // fpatan: atan(st1/st0)
    case kExprAsin:
    case kExprAcos:
      Bytes({0xD9, 0xC0, 0xD8, 0xC8,   // fld st(0); fmul st, st
             0xD9, 0xE8, 0xDE, 0xE1,   // fld1; fsubrp: 1 - x*x
             0xD9, 0xFA, 0xD9, 0xF3}); // fsqrt; fpatan
      if (f->kind == kExprAcos) {
        Bytes({0xD9, 0xEB, 0xD9, 0xE8, 0xD8, 0xC0, 0xDE, 0xF9,  // fldpi; fld1; fadd st,st; fdivp: pi/2
               0xDE, 0xE1});                                  // fsubrp: pi/2 - asin
      }
      break;
    case kExprLog: Bytes({0xD9, 0xED, 0xD9, 0xC9, 0xD9, 0xF1}); break;    // fldln2; fxch; fyl2x
    case kExprLog2: Bytes({0xD9, 0xE8, 0xD9, 0xC9, 0xD9, 0xF1}); break;   // fld1; fxch; fyl2x
    case kExprLog10: Bytes({0xD9, 0xEC, 0xD9, 0xC9, 0xD9, 0xF1}); break;  // fldlg2; fxch; fyl2x
    case kExprExp: Bytes({PLV_X87_EXP}); break;
    case kExprPow:
      Power();
      break;
    case kExprSin: Bytes({PLV_X87_SIN}); break;
    case kExprCos: Bytes({PLV_X87_COS}); break;
    case kExprTan: Bytes({PLV_X87_TAN}); break;
    case kExprSinh: Bytes({PLV_X87_SINH}); break;
    case kExprCosh: Bytes({PLV_X87_COSH}); break;
    case kExprTanh: Bytes({PLV_X87_TANH}); break;
    case kExprAsinh: Bytes({PLV_X87_ASINH}); break;
    case kExprAcosh: Bytes({PLV_X87_ACOSH}); break;
    case kExprAtanh: Bytes({PLV_X87_ATANH}); break;
    case kExprMod:
      Bytes({0xD9, 0xC9});
      PartialRemainderLoop();
      Bytes({0xDD, 0xD9});
      break;
    // The first in ST(0), the second in ST(1); fcmov keeps the first or takes
    // the second, as the compare of the tree does (NaN: min the first, max the second).
    case kExprMin: Bytes({0xD9, 0xC9, 0xDB, 0xE9, 0xDB, 0xC1, 0xDD, 0xD9}); break;  // fxch; fucomi; fcmovnb
    case kExprMax: Bytes({0xD9, 0xC9, 0xDB, 0xE9, 0xDA, 0xC1, 0xDD, 0xD9}); break;  // fxch; fucomi; fcmovb
    default: return ok = false;
  }
  return ok;
}

// ST(1) = left, ST(0) = right: fucomip compares right with left (CF: right
// below, ZF: equal, all three on NaN), then 1 or 0 by fcmov; NaN gives 0
// except for !=.
bool Generator::EmitCompare(int32_t kind) {
  Bytes({0xDF, 0xE9, 0xDD, 0xD8});  // fucomip st, st(1); fstp st(0)
  if (kind == kExprNe) {
    Bytes({0xD9, 0xE8, 0xD9, 0xEE,   // fld1; fldz
           0xDB, 0xC9, 0xDA, 0xD9,   // fcmovne; fcmovu: 1 when unequal or NaN
           0xDD, 0xD9});
    return ok;
  }
  Bytes({0xD9, 0xEE, 0xD9, 0xE8});  // fldz; fld1: st(1) = 0 replaces 1 when false
  switch (kind) {
    case kExprEq: Bytes({0xDB, 0xC9, 0xDA, 0xD9}); break;  // fcmovne; fcmovu
    case kExprGt: Bytes({0xDB, 0xC1, 0xDA, 0xD9}); break;  // fcmovnb; fcmovu
    case kExprGe: Bytes({0xDB, 0xD1, 0xDA, 0xD9}); break;  // fcmovnbe; fcmovu
    case kExprLt: Bytes({0xDA, 0xD1}); break;              // fcmovbe
    case kExprLe: Bytes({0xDA, 0xC1}); break;              // fcmovb
    default: return ok = false;
  }
  Bytes({0xDD, 0xD9});  // fstp st(1)
  return ok;
}

// The operands are truths (0, 1 or NaN), as for the tree.
bool Generator::EmitLogical(int32_t kind) {
  if (kind == kExprAnd || kind == kExprNand) {
    Bytes({0xDE, 0xC9});  // fmulp
  } else {
    bool exclusive = kind == kExprXor || kind == kExprXnor;
    Bytes({0xDE, 0xC1,                     // faddp
           0xD9, 0xE8, 0xD8, 0xC0,         // fld1; fadd st, st: 2
           0xDF, 0xE9,                     // fucomip: ZF when both (2) or NaN
           static_cast<uint8_t>(0xD9), static_cast<uint8_t>(exclusive ? 0xEE : 0xE8),  // fldz or fld1
           0xDB, 0xC9,                     // fcmovne: the sum when not both
           0xDD, 0xD9});
  }
  if (kind >= kExprNand) Bytes({0xD9, 0xE8, 0xDE, 0xE1});  // 1 - v
  return ok;
}

bool Generator::EmitIf(EIfThenElse* node, int32_t depth) {
  if (depth + 2 > kRegisters || !Emit(node->condition, depth)) return ok = false;
  Bytes({0xD9, 0xEE, 0xDF, 0xE9, 0xDD, 0xD8});  // fldz; fucomip; fstp st(0)
  Bytes({0x0F, 0x84, 0, 0, 0, 0});              // je otherwise: zero or NaN
  size_t toOtherwise = code.size();
  if (!Emit(node->then, depth)) return false;
  Bytes({0xE9, 0, 0, 0, 0});  // jmp end
  size_t toEnd = code.size();
  auto patch = [&](size_t after) {
    int32_t rel = static_cast<int32_t>(code.size() - after);
    std::memcpy(&code[after - 4], &rel, 4);
  };
  patch(toOtherwise);
  if (!Emit(node->otherwise, depth)) return false;
  patch(toEnd);
  return ok;
}

// Nodes the generator handles, with every shared node reset.
bool Supported(Expression* node) {
  switch (node->kind) {
    case kExprConst: case kExprIdent: return true;
    case kExprNegate: return Supported(static_cast<ENegate*>(node)->operand);
    case kExprShared: {
      auto* s = static_cast<ECommonSubExpression*>(node);
      s->materialised = false;
      return Supported(s->shared);
    }
    case kExprNot: case kExprBool: return Supported(static_cast<EBoolNot*>(node)->operand);
    case kExprIf: {
      auto* c = static_cast<EIfThenElse*>(node);
      return Supported(c->condition) && Supported(c->then) && Supported(c->otherwise);
    }
    default: break;
  }
  if (auto* f = dynamic_cast<EFunction*>(node)) {
    if (FunctionExtra(f->kind) < 0 || f->Arity() > 2) return false;
    for (int32_t i = 0; i < f->Arity(); ++i) {
      if (!Supported(f->args[i])) return false;
    }
    return true;
  }
  auto* b = dynamic_cast<EBinary*>(node);
  if (!b) return false;
  bool known = (node->kind >= kExprAdd && node->kind <= kExprPow) || node->kind == kExprMod ||
               IsCompare(node->kind) || IsLogical(node->kind);
  return known && Supported(b->left) && Supported(b->right);
}

}  // namespace

bool GenerateMachineCode(Expression* root, MachineCode& out) {
  out = MachineCode{};
  if (!root || !Supported(root)) return false;
  const char* noJit = std::getenv("PLV_EXPR_NO_JIT");
  if (noJit && std::strcmp(noJit, "1") == 0) return false;
  Generator g;
  bool constant = root->IsConstant();
  if (!g.Emit(root, 0) || !g.ok) return false;

  std::vector<uint8_t> code;
  auto put = [&](std::initializer_list<uint8_t> bytes) { code.insert(code.end(), bytes); };
  if (!constant) put({0x48, 0x8B, 0x4F, 0x08});  // mov rcx, [rdi+8]: the values
  uint32_t frame = 0;
  if (g.slots > 0) {
    frame = static_cast<uint32_t>((g.slots * 4 + 15) / 16 * 16 + 8);  // RSP 16-aligned inside
    put({0x48, 0x81, 0xEC});
    for (int i = 0; i < 4; ++i) code.push_back(static_cast<uint8_t>(frame >> (8 * i)));
  }
  size_t bodyStart = code.size();
  code.insert(code.end(), g.code.begin(), g.code.end());
  if (frame) {
    put({0x48, 0x81, 0xC4});
    for (int i = 0; i < 4; ++i) code.push_back(static_cast<uint8_t>(frame >> (8 * i)));
  }
  put({0xD9, 0x5C, 0x24, 0xFC});              // fstp dword [rsp-4]
  put({0xF3, 0x0F, 0x10, 0x44, 0x24, 0xFC});  // movss xmm0, [rsp-4]
  put({0xC3});
  size_t poolStart = (code.size() + 15) / 16 * 16;
  size_t addressStart = (poolStart + g.pool.size() * 4 + 7) / 8 * 8;
  size_t total = addressStart + g.addresses.size() * sizeof(void*);
  auto relocate = [&](size_t field, size_t target) {
    size_t at = bodyStart + field;
    int64_t rel = static_cast<int64_t>(target) - static_cast<int64_t>(at + 4);
    uint32_t v = static_cast<uint32_t>(static_cast<int32_t>(rel));
    std::memcpy(&code[at], &v, 4);
  };
  for (const auto& [field, poolOffset] : g.relocations) relocate(field, poolStart + poolOffset);
  for (const auto& [field, index] : g.addressRelocations) relocate(field, addressStart + index * sizeof(void*));

  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  size_t bytes = (total + page - 1) / page * page;
  void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) return false;
  auto* base = static_cast<uint8_t*>(pages);
  std::memset(base, 0xCC, bytes);
  std::memcpy(base, code.data(), code.size());
  if (!g.pool.empty()) std::memcpy(base + poolStart, g.pool.data(), g.pool.size() * 4);
  if (!g.addresses.empty()) std::memcpy(base + addressStart, g.addresses.data(), g.addresses.size() * sizeof(void*));
  if (mprotect(pages, bytes, PROT_READ | PROT_EXEC) != 0) {
    munmap(pages, bytes);
    return false;
  }
  out.pages = pages;
  out.pageBytes = bytes;
  out.codeBytes = code.size();
  out.entry = reinterpret_cast<float (*)(const Environment*)>(pages);
  return true;
}

void FreeMachineCode(MachineCode& code) {
  if (code.pages) munmap(code.pages, code.pageBytes);
  code = MachineCode{};
}

std::vector<uint8_t> MachineCodeBytes(const MachineCode& code) {
  if (!code.pages) return {};
  const auto* p = static_cast<const uint8_t*>(code.pages);
  return std::vector<uint8_t>(p, p + code.codeBytes);
}

const char* MachineCodeProtection(const MachineCode& code) {
  static thread_local char perm[8];
  std::strcpy(perm, "none");
  if (!code.pages) return perm;
  std::FILE* maps = std::fopen("/proc/self/maps", "r");
  if (!maps) return perm;
  auto at = reinterpret_cast<uintptr_t>(code.pages);
  char line[512];
  while (std::fgets(line, sizeof(line), maps)) {
    unsigned long lo = 0, hi = 0;
    char p[8] = {};
    if (std::sscanf(line, "%lx-%lx %7s", &lo, &hi, p) == 3 && at >= lo && at < hi) {
      std::strcpy(perm, p);
      break;
    }
  }
  std::fclose(maps);
  return perm;
}
