/*
 * Keeps one entry of a property set in a memory file: the constructor loads the bytes, writes mark
 * them dirty, and Flush stores them back. Each bound file counts its set in a process-wide table,
 * which lets OpenPropertyFileByName turn the address in a name back into a set.
 */
#include "studio/properties/PropertyFile.h"

#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "platform/win32/GlobalMemory.h"
#include "platform/win32/Printf.h"
#include "platform/win32/WideChar.h"

namespace {

// The sets bound by live property files, so that a "props://" name can be
// opened again without trusting the address it carries.
struct BoundSets {
  std::mutex lock;
  std::map<IQBPropertySet*, int32_t> counts;
};

// Allocated once and not freed, so a file destroyed during static teardown can still unbind.
BoundSets& Bound() {
  static auto* sets = new BoundSets();
  return *sets;
}

void Bind(IQBPropertySet* set) {
  std::lock_guard<std::mutex> guard(Bound().lock);
  ++Bound().counts[set];
}

// Several files may bind one set, so its address stays findable until the last of them unbinds.
void Unbind(IQBPropertySet* set) {
  std::lock_guard<std::mutex> guard(Bound().lock);
  auto it = Bound().counts.find(set);
  if (it != Bound().counts.end() && --it->second <= 0) Bound().counts.erase(it);
}

// A referenced set bound by a live property file, or null.
IQBPropertySet* FindBound(uintptr_t address) {
  // The reference is taken under the lock: a listed set is kept alive by its file, and that file
  // cannot unbind until AddRef is done.
  std::lock_guard<std::mutex> guard(Bound().lock);
  for (auto& [set, count] : Bound().counts) {
    if (reinterpret_cast<uintptr_t>(set) == address) {
      set->AddRef();
      return set;
    }
  }
  return nullptr;
}

}  // namespace

PropertyFile::PropertyFile(IQBPropertySet* set, const char* propertyName, uint32_t index, int32_t mode)
    : MemoryFile(nullptr, mode), m_index(index) {
  SetPropertyFileOpener(&OpenPropertyFileByName);
  WCHAR name[FILE_NAME_LENGTH];
  FormatW(name, FILE_NAME_LENGTH, u"props://%p.%S[%d]", static_cast<void*>(set), propertyName ? propertyName : "",
          static_cast<int32_t>(index));
  SetName(name);
  // m_set is assigned last, so a return before that leaves the file unbound and the destructor
  // stores nothing.
  if (!set || !m_block) return;
  m_atom = AtomFromName(propertyName);
  if (m_atom <= 0) return;
  int32_t type = 0;
  uint32_t length = 0;
  if (SUCCEEDED(set->GetProp(&type, index, m_atom, nullptr, &length))) {
    m_type = type;
    if (Resize(length) != 0) return;
    uint32_t got = length;
    if (length > 0 && FAILED(set->GetProp(&type, index, m_atom, m_data, &got))) return;
    m_length = got;
  } else {
    m_type = QBATOM_DATA;
    if (mode & FILE_MODE_READONLY) return;
    if (FAILED(set->SetProp(QBATOM_DATA, index, m_atom, "", 0))) return;
  }
  m_set = set;
  m_set->AddRef();
  Bind(m_set);
}

PropertyFile::~PropertyFile() {
  if (m_set) {
    // Flush needs m_set, and Unbind must come before Release, or FindBound could reference a set
    // that is already gone.
    Flush();
    Unbind(m_set);
    m_set->Release();
  }
}

int32_t PropertyFile::Write(const void* buffer, int32_t count, OverlappedRequest* request) {
  const int32_t n = MemoryFile::Write(buffer, count, request);
  if (n > 0) m_dirty = true;
  return n;
}

int32_t PropertyFile::SetSize(int64_t size) {
  const int64_t before = m_length;
  const int32_t r = MemoryFile::SetSize(size);
  if (r >= 0 && m_length != before) m_dirty = true;
  return r;
}

int32_t PropertyFile::Flush() {
  if (!m_dirty) return 0;
  if (!m_set || !m_block || m_length > static_cast<int64_t>(UINT32_MAX)) return -1;
  if (FAILED(m_set->SetProp(m_type, m_index, m_atom, m_data, static_cast<uint32_t>(m_length)))) return -1;
  // Cleared only after a successful store, so a failed Flush can be tried again.
  m_dirty = false;
  return 0;
}

File* OpenPropertyFileByName(const WCHAR* name, int32_t mode) {
  // "props://<hex address>.<name>[<index>]"
  const std::string text = Utf16ToUtf8(name ? name : u"");
  const std::string prefix = "props://";
  IQBPropertySet* set = nullptr;
  std::string property;
  uint32_t index = 0;
  if (text.size() > prefix.size() && text.compare(0, prefix.size(), prefix) == 0) {
    size_t p = prefix.size();
    if (text.compare(p, 2, "0x") == 0 || text.compare(p, 2, "0X") == 0) p += 2;
    uintptr_t address = 0;
    size_t digits = 0;
    while (p < text.size() && std::isxdigit(static_cast<unsigned char>(text[p])) && digits < 16) {
      const char c = text[p];
      // Or-ing 0x20 lowers the letter: "1F" gives 1, then 1 * 16 + 15 = 31.
      address = address * 16 + static_cast<uintptr_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
      ++p;
      ++digits;
    }
    const size_t open = text.rfind('[');
    if (digits > 0 && p < text.size() && text[p] == '.' && open != std::string::npos && open > p + 1 &&
        text.back() == ']') {
      property = text.substr(p + 1, open - p - 1);
      const std::string number = text.substr(open + 1, text.size() - open - 2);
      // Ten digits fit in 64 bits, so the range test below sees the true value.
      bool ok = !number.empty() && number.size() <= 10;
      uint64_t value = 0;
      for (char c : number) {
        ok = ok && c >= '0' && c <= '9';
        value = value * 10 + static_cast<uint64_t>(c - '0');
      }
      if (ok && value <= UINT32_MAX) {
        index = static_cast<uint32_t>(value);
        set = FindBound(address);
      }
    }
  }
  // The constructor takes its own reference, so FindBound's is given back afterwards; with a null
  // set the file is still created, but unbound.
  auto* file = new (std::nothrow) PropertyFile(set, property.c_str(), index, mode);
  if (set) set->Release();
  return file;
}
