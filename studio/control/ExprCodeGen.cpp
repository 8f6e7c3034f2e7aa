#include "studio/control/ExprCodeGen.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "studio/control/ExprTree.h"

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
  bool IsMemory(const Expression* node) const;
  bool MemoryOperand(const Expression* node, uint8_t field);
};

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
    default: break;
  }
  const auto* b = static_cast<const EBinary*>(node);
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
    default: break;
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
  // Spill the left so the right starts at the same depth.
  int32_t slot = NewSlot();
  Byte(0xD9);
  SlotOperand(slot, 0x18);  // FSTP
  if (!Emit(bin->right, depth)) return false;
  Byte(0xD8);
  SlotOperand(slot, c);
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
    case kExprAdd: case kExprSub: case kExprMul: case kExprDiv: {
      auto* b = dynamic_cast<EBinary*>(node);
      return b && Supported(b->left) && Supported(b->right);
    }
    default: return false;
  }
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
  size_t total = poolStart + g.pool.size() * 4;
  for (const auto& [field, poolOffset] : g.relocations) {
    size_t at = bodyStart + field;
    int64_t rel = static_cast<int64_t>(poolStart + poolOffset) - static_cast<int64_t>(at + 4);
    uint32_t v = static_cast<uint32_t>(static_cast<int32_t>(rel));
    std::memcpy(&code[at], &v, 4);
  }

  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  size_t bytes = (total + page - 1) / page * page;
  void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) return false;
  auto* base = static_cast<uint8_t*>(pages);
  std::memset(base, 0xCC, bytes);
  std::memcpy(base, code.data(), code.size());
  if (!g.pool.empty()) std::memcpy(base + poolStart, g.pool.data(), g.pool.size() * 4);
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
