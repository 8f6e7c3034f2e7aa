#include "studio/properties/Atom.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace {

constexpr int32_t kMaxWords = QBATOM_MAX_NAME / 4;
constexpr uint32_t kChunkWords = 2560;

const char* const kPredefinedNames[QBATOM_PREDEFINED_COUNT] = {
    "UNKNOWN",      "ATOM",         "INTEGER",        "FLOAT",          "STRING",        "RSCSTRING",
    "POINTER",      "TRUE",         "FALSE",          "TYPE",           "NAME",          "DEFAULT",
    "INT8",         "UINT8",        "INT16",          "UINT16",         "INT32",         "UINT32",
    "INT64",        "UINT64",       "FLOAT32",        "FLOAT64",        "BOOLEAN",       "RANGE_INT8",
    "RANGE_UINT8",  "RANGE_INT16",  "RANGE_UINT16",   "RANGE_INT32",    "RANGE_UINT32",  "RANGE_INT64",
    "RANGE_UINT64", "RANGE_FLOAT32", "RANGE_FLOAT64", "RANGE_INTEGER",  "VECTOR2",       "VECTOR3",
    "VECTOR4",      "QUATERNION",   "MATRIX33",       "MATRIX44",       "RGB24",         "ARGB32",
    "DATA",         "WCSTRING",     "PROPERTYSET",    "UNSIGNED",       "RANGE_UNSIGNED", "GUID",
    "PROPERTYSET_NULL"};

// Packed words of names live in chunks that are never freed.
struct Chunk {
  Chunk* next = nullptr;
  uint32_t used = 0;
  uint32_t words[kChunkWords];
};

// One interned name.
struct AtomRecord {
  const uint32_t* words;
  int32_t count;
  int32_t id;
};

int CompareWords(const uint32_t* a, int32_t na, const uint32_t* b, int32_t nb) {
  int32_t n = std::min(na, nb);
  for (int32_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return na == nb ? 0 : (na < nb ? -1 : 1);
}

// Folds and packs a name; returns the word count or a negative result.
int32_t PackName(const char* name, uint32_t* words) {
  int32_t length = 0;
  std::memset(words, 0, sizeof(uint32_t) * kMaxWords);
  for (const char* p = name; *p; ++p) {
    if (length == QBATOM_MAX_NAME) return QBATOM_E_TOOLONG;
    auto c = static_cast<unsigned char>(*p);
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    bool allowed = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
    if (!allowed) return QBATOM_E_BADCHAR;
    words[length / 4] |= static_cast<uint32_t>(c) << (8 * (3 - length % 4));
    ++length;
  }
  return (length + 3) / 4;
}

class AtomTable {
 public:
  int32_t Intern(const char* name) {
    if (!name || !*name) return 0;
    uint32_t words[kMaxWords];
    int32_t count = PackName(name, words);
    if (count < 0) return count;
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    if (!head_) {
      head_ = new (std::nothrow) Chunk;
      if (!head_) return QBATOM_E_NOMEMORY;
      for (const char* predefined : kPredefinedNames) {
        uint32_t w[kMaxWords];
        int32_t n = PackName(predefined, w);
        if (Insert(w, n) < 0) return QBATOM_E_NOMEMORY;
      }
      if (nextId_ < QBATOM_FIRST_DYNAMIC) nextId_ = QBATOM_FIRST_DYNAMIC;
    }
    return Insert(words, count);
  }

  int32_t Name(int32_t atom, char* buffer) {
    if (atom <= 0 || !buffer) return 0;
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    const AtomRecord* record = nullptr;
    if (atom < QBATOM_PREDEFINED_COUNT) {
      if (static_cast<size_t>(atom) < byId_.size()) record = byId_[static_cast<size_t>(atom)];
    } else if (atom >= QBATOM_FIRST_DYNAMIC) {
      size_t slot = static_cast<size_t>(atom - QBATOM_FIRST_DYNAMIC) + QBATOM_PREDEFINED_COUNT;
      if (slot < byId_.size()) record = byId_[slot];
    }
    if (!record) return 0;
    char* out = buffer;
    for (int32_t i = 0; i < record->count; ++i) {
      uint32_t w = record->words[i];
      for (int shift = 24; shift >= 0 && (w << (24 - shift)) != 0; shift -= 8) {
        *out++ = static_cast<char>((w >> shift) & 0xFF);
      }
    }
    *out = '\0';
    return atom;
  }

 private:
  // Finds or adds the packed name; the table's mutex is held.
  int32_t Insert(const uint32_t* words, int32_t count) {
    auto less = [](const AtomRecord* r, const std::pair<const uint32_t*, int32_t>& key) {
      return CompareWords(r->words, r->count, key.first, key.second) < 0;
    };
    auto pos = std::lower_bound(byName_.begin(), byName_.end(), std::make_pair(words, count), less);
    if (pos != byName_.end() && CompareWords((*pos)->words, (*pos)->count, words, count) == 0) return (*pos)->id;

    Chunk* chunk = head_;
    Chunk* last = nullptr;
    while (chunk && chunk->used + static_cast<uint32_t>(count) >= kChunkWords) {
      last = chunk;
      chunk = chunk->next;
    }
    Chunk* fresh = nullptr;
    if (!chunk) {
      fresh = new (std::nothrow) Chunk;
      if (!fresh) return QBATOM_E_NOMEMORY;
      chunk = fresh;
    }
    try {
      auto* record = new AtomRecord{chunk->words + chunk->used, count, nextId_};
      size_t slot = byId_.size();
      byId_.push_back(record);
      try {
        byName_.insert(pos, record);
      } catch (...) {
        byId_.resize(slot);
        delete record;
        throw;
      }
    } catch (const std::bad_alloc&) {
      delete fresh;
      return QBATOM_E_NOMEMORY;
    }
    if (fresh) last->next = fresh;
    std::memcpy(chunk->words + chunk->used, words, sizeof(uint32_t) * static_cast<size_t>(count));
    chunk->used += static_cast<uint32_t>(count);
    return nextId_++;
  }

  std::recursive_mutex mutex_;
  std::vector<AtomRecord*> byName_;
  // Ids 0-48 at their own slot, then 256, 257, ... from slot 49 on.
  std::vector<AtomRecord*> byId_;
  int32_t nextId_ = 0;
  Chunk* head_ = nullptr;
};

AtomTable& Table() {
  static AtomTable* table = new AtomTable;  // lives until the process ends
  return *table;
}

}  // namespace

int32_t AtomFromName(const char* name) { return Table().Intern(name); }

int32_t NameFromAtom(int32_t atom, char* buffer) { return Table().Name(atom, buffer); }
