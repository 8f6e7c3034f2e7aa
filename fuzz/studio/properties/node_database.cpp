// The node database on damaged files. The first byte picks the form of the
// input: 0 takes the rest as a whole file; anything else reads the rest as
// patches ([u32 offset][u8 length][bytes], offsets wrapping round the file)
// applied to a small database made at start-up (nodes with inline, apart
// and large property values). The file is opened, its tree walked, every
// property read, and a few changes made.
#include "fuzz/common/ScratchPath.h"
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "studio/properties/DBPropertySetContainer.h"
#include "studio/properties/StaticRegistrations.h"

namespace {

// A template database is built once per process and its bytes are kept in memory. Each input then
// either replaces the file wholly or patches a copy of those bytes, so damage never carries over
// to the next input. The result is written to one reused path and opened without the create flag
// used for the template. If it opens, Walk reads through the tree under fixed limits and then
// changes it. Return values steer the walk but are not checked against expected contents.
const WCHAR* W(const char16_t* s) { return reinterpret_cast<const WCHAR*>(s); }

// The static initialiser makes the folder on the first call only, so the template and the case
// file share it.
std::string Folder() {
  static const std::string dir = [] {
    std::string d = plvfuzz::ScratchPath("db");
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

// The previous input left the file at mode 0444, so it is made writable before the truncating
// open. On the first input there is no file yet; that chmod fails without harm and the open
// creates it. The stream is closed, and so flushed, before the mode is set back.
void Write(const std::string& path, const uint8_t* data, size_t size) {
  ::chmod(path.c_str(), 0644);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  ::chmod(path.c_str(), 0444);
}

// Gives the bytes of a newly made database, or an empty vector if no file could be read back; the
// entry point tests for that.
std::vector<uint8_t> Template() {
  std::string path = Folder() + "/template.db";
  std::filesystem::remove(path);
  IQBDatabase* db = nullptr;
  if (OpenDatabaseFile(path.c_str(), true, &db) == S_OK) {
    IQBContainer* root = nullptr;
    db->OpenNode(IID_IQBContainer, reinterpret_cast<void**>(&root), static_cast<IQBContainer*>(nullptr), "/", 0);
    const char16_t* names[] = {u"alpha", u"beta", u"C:", u"delta"};
    std::vector<uint8_t> value(20000, 0x5A);
    for (const char16_t* n : names) {
      IQBContainer* child = nullptr;
      if (root->CreateChild(&child, W(n), 0) != S_OK) continue;
      IQBContainer* grand = nullptr;
      child->CreateChild(&grand, W(u"leaf"), 0);
      IQBPropertySet* set = nullptr;
      child->QueryInterface(IID_IQBDBPropertySet, reinterpret_cast<void**>(&set));
      set->SetProp(QBATOM_DATA, 0, AtomFromName("SMALL"), value.data(), 40);
      set->SetProp(QBATOM_DATA, 0, AtomFromName("APART"), value.data(), 600);
      set->SetProp(QBATOM_DATA, 0, AtomFromName("LARGE"), value.data(), 20000);
      // "/alpha" is six UTF-16 units, and with the terminator that makes 7 * 2 = 14 bytes.
      set->SetProp(QBATOM_WCSTRING, 0, AtomFromName("LINK"), u"/alpha", 14);
      set->Release();
      SafeRelease(grand);
      child->Release();
    }
    root->Release();
    db->Release();
  }
  // The file is read only after the database has been released above.
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Goes through the tree breadth first. Every pointer in the queue holds one reference, which is
// released once the node leaves the queue, visited or not.
void Walk(IQBDatabase* db) {
  IQBContainer* root = nullptr;
  if (db->OpenNode(IID_IQBContainer, reinterpret_cast<void**>(&root), static_cast<IQBContainer*>(nullptr), "/", 0)) {
    return;
  }
  std::deque<IQBContainer*> queue{root};
  std::vector<uint8_t> buffer(65536);
  int visited = 0;
  while (!queue.empty()) {
    IQBContainer* node = queue.front();
    queue.pop_front();
    // Damaged links could make the tree endless, so only 64 nodes are looked into. Each adds at
    // most 16 children, so at most 1 + 64 * 16 = 1025 nodes are queued; those past the limit are
    // just released and the queue runs empty.
    if (++visited <= 64) {
      IQBPropertySet* set = nullptr;
      if (node->QueryInterface(IID_IQBDBPropertySet, reinterpret_cast<void**>(&set)) == S_OK) {
        QBPropertySetInfo info{};
        if (set->GetInfo(&info) == S_OK) {
          for (uint32_t pos = 0; pos < info.propertyCount && pos < 32; ++pos) {
            int32_t type = 0;
            QBAtom atom = 0;
            // The length goes in as the buffer's capacity through a pointer the call can write to,
            // so it is set afresh for each property.
            uint32_t length = static_cast<uint32_t>(buffer.size());
            set->GetPropAt(pos, &type, 0, &atom, buffer.data(), &length);
          }
        }
        for (const char* pseudo : {"PARENT", "CHILDREN"}) {
          int32_t type = 0;
          uint32_t length = static_cast<uint32_t>(buffer.size());
          set->GetProp(&type, 0, AtomFromName(pseudo), buffer.data(), &length);
        }
        set->Release();
      }
      uint32_t count = 0, pos = 0;
      node->GetChildInfo(&pos, 0, &count);
      for (uint32_t i = 0; i < count && i < 16; ++i) {
        IQBContainer* child = nullptr;
        if (node->GetChildAt(&child, i) == S_OK) queue.push_back(child);
      }
      IQBContainer* linked = nullptr;
      if (node->FollowLink(&linked, 0) == S_OK) linked->Release();
    }
    node->Release();
  }
  // Changes on whatever the file holds.
  if (db->OpenNode(IID_IQBContainer, reinterpret_cast<void**>(&root), static_cast<IQBContainer*>(nullptr), "/", 0)) {
    return;
  }
  IQBContainer* made = nullptr;
  if (root->OpenOrCreateChild(&made, W(u"fuzzed")) == S_OK) {
    IQBPropertySet* set = nullptr;
    made->QueryInterface(IID_IQBDBPropertySet, reinterpret_cast<void**>(&set));
    std::vector<uint8_t> value(700, 1);
    set->SetProp(QBATOM_DATA, 0, AtomFromName("NEW"), value.data(), 700);
    // The same property goes from 700 bytes to 20 and is then removed, so one slot sees a large
    // value, a small one and none.
    set->SetProp(QBATOM_DATA, 0, AtomFromName("NEW"), value.data(), 20);
    set->RemoveProp(AtomFromName("NEW"), 0, 0, true);
    set->Release();
    made->SetName(-1, W(u"renamed"));
    made->Release();
  }
  root->DeleteChild(0);
  root->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<uint8_t> base = [] {
    RegisterAllStatics();
    return Template();
  }();
  // An empty base would also make the modulo by file.size() below a division by zero.
  if (size == 0 || base.empty()) return 0;
  std::string path = Folder() + "/case.db";
  if (data[0] == 0) {
    Write(path, data + 1, size - 1);
  } else {
    std::vector<uint8_t> file = base;
    // A patch needs its full 5-byte header, and its length is cut to the bytes left. After the
    // first byte, 10 00 00 00 02 AA BB puts AA at offset 16 and BB at 17 on a little-endian
    // machine.
    for (size_t i = 1; i + 5 <= size;) {
      uint32_t offset = 0;
      std::memcpy(&offset, data + i, 4);
      size_t n = data[i + 4];
      i += 5;
      n = std::min(n, size - i);
      for (size_t k = 0; k < n; ++k) file[(offset + k) % file.size()] = data[i + k];
      i += n;
    }
    Write(path, file.data(), file.size());
  }
  IQBDatabase* db = nullptr;
  if (OpenDatabaseFile(path.c_str(), false, &db) == S_OK) {
    Walk(db);
    db->Release();
  }
  return 0;
}
