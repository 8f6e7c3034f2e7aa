// plvtool db ...: the node database from the shell.
//   db create F            makes a new, empty database file
//   db mkdir F /a/b        creates the node and any missing parents
//   db ls F /a             prints the names of the node's children, one a line
//   db set F /a/b KEY VAL  sets the string property KEY of the node
//   db get F /a/b KEY      prints the property's value (strings as text,
//                          integers in decimal, anything else in hex)
//   db rm F /a/b           deletes the node with everything below it
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/FileMapping.h"
#include "platform/win32/Files.h"
#include "platform/win32/WideChar.h"
#include "studio/properties/BlockFile.h"
#include "studio/properties/DBPropertySetContainer.h"
#include "tools/plvtool/Command.h"

namespace plvtool {
namespace {

// Owns one reference.
template <typename T>
struct Ref {
  T* p = nullptr;
  Ref() = default;
  // A copy would release the same reference a second time.
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { SafeRelease(p); }
  T* operator->() const { return p; }
  // For calls that hand back an interface through void**. Whatever p already holds is overwritten
  // without a release, so pass only an empty Ref.
  void** out() { return reinterpret_cast<void**>(&p); }
};

int DbFail(const char* what, HRESULT hr);

// Splits at either slash and drops empty parts: "/a//b/" gives "a" and "b", while "/" gives
// nothing, which Rm takes to mean the root.
std::vector<std::u16string> Components(const std::string& path) {
  std::vector<std::u16string> parts;
  std::u16string wide = Utf8ToUtf16(path);
  size_t i = 0;
  while (i < wide.size()) {
    size_t end = wide.find_first_of(u"/\\", i);
    if (end == std::u16string::npos) end = wide.size();
    if (end > i) parts.push_back(wide.substr(i, end - i));
    i = end + 1;
  }
  return parts;
}

// The pointer is good only while the string lives and is unchanged.
const WCHAR* W(const std::u16string& s) { return reinterpret_cast<const WCHAR*>(s.c_str()); }

// An empty path becomes "/", which is how Mkdir opens the root.
std::string Rooted(const std::string& path) {
  std::string text = "/";
  text += path;
  return text;
}

// OpenDb retries on this one code, and DbFail adds the holder's name for it.
constexpr HRESULT kHeldByAnother = QBBFSystemError(ERROR_SHARING_VIOLATION);
std::string g_file;  // the database of this command, named in a refusal

// Another process holding the database (another command a moment long) is
// waited for up to 10 s before the command is refused.
HRESULT OpenDb(const std::string& file, Ref<IQBDatabase>* db) {
  // Recorded before the first attempt, so that DbFail can name the holder when the open is
  // refused.
  g_file = file;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    const HRESULT hr = OpenDatabaseFile(file.c_str(), false, &db->p);
    // Only a sharing violation is retried, every 5 ms; success or any other error returns at once.
    // The deadline is checked after the attempt, so there is always at least one.
    if (hr != kHeldByAnother || std::chrono::steady_clock::now() >= until) return hr;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The interface written to out is the one iid names, and void** hides a mismatch from the
// compiler, so the caller's Ref must be of that type.
HRESULT OpenNode(IQBDatabase* db, const std::string& path, REFIID iid, void** out) {
  return db->OpenNode(iid, out, static_cast<IQBContainer*>(nullptr), Rooted(path).c_str(), 0);
}

int DbFail(const char* what, HRESULT hr) {
  std::string text = "db ";
  text += what;
  text += ": ";
  text += Hex(hr);
  if (hr == kHeldByAnother) {
    const std::string holder = DescribeFileLockHolder(g_file);
    text += ": " + g_file + " is held by " + (holder.empty() ? std::string("another program") : holder);
  }
  return Fail(text);
}

int Create(const Args& args) {
  if (args.size() != 1) return Fail("db create: give F");
  std::u16string wide = Utf8ToUtf16(args[0]);
  // Any existing entry is refused, a directory included, before the call below that is allowed to
  // create the file.
  if (GetFileAttributesW(W(wide)) != INVALID_FILE_ATTRIBUTES) {
    std::string text = "db create: ";
    text += args[0];
    text += " exists";
    return Fail(text);
  }
  Ref<IQBDatabase> db;
  g_file = args[0];
  // Opens directly rather than through OpenDb, so there is no 10 s wait, and g_file has to be set
  // here. As in the other commands, any nonzero HRESULT counts as failure.
  if (HRESULT hr = OpenDatabaseFile(args[0].c_str(), true, &db.p)) return DbFail("create", hr);
  return 0;
}

int Mkdir(const Args& args) {
  if (args.size() != 2) return Fail("db mkdir: give F PATH");
  Ref<IQBDatabase> db;
  if (HRESULT hr = OpenDb(args[0], &db)) return DbFail("mkdir", hr);
  Ref<IQBContainer> node;
  if (HRESULT hr = OpenNode(db.p, "", IID_IQBContainer, node.out())) return DbFail("mkdir", hr);
  for (const std::u16string& part : Components(args[1])) {
    Ref<IQBContainer> child;
    if (HRESULT hr = node->OpenOrCreateChild(&child.p, W(part))) return DbFail("mkdir", hr);
    // node moves down to the child, and the old parent, now in child, is released at the end of
    // this pass. A path with no components skips the loop and succeeds.
    std::swap(node.p, child.p);
  }
  return 0;
}

int Ls(const Args& args) {
  if (args.size() != 2) return Fail("db ls: give F PATH");
  Ref<IQBDatabase> db;
  if (HRESULT hr = OpenDb(args[0], &db)) return DbFail("ls", hr);
  Ref<IQBContainer> node;
  if (HRESULT hr = OpenNode(db.p, args[1], IID_IQBContainer, node.out())) return DbFail("ls", hr);
  uint32_t count = 0, pos = 0;
  node->GetChildInfo(&pos, 0, &count);
  for (uint32_t i = 0; i < count; ++i) {
    WCHAR name[kMaxNodeName + 1] = {};
    if (HRESULT hr = node->GetName(static_cast<int32_t>(i), name, kMaxNodeName + 1)) return DbFail("ls", hr);
    std::printf("%s\n", Utf16ToUtf8(reinterpret_cast<const char16_t*>(name)).c_str());
  }
  return 0;
}

int Set(const Args& args) {
  if (args.size() != 4) return Fail("db set: give F PATH KEY VALUE");
  // The key is checked before the database is opened, so a bad one fails without waiting for the
  // file.
  QBAtom atom = AtomFromName(args[2].c_str());
  if (atom <= 0) return Fail(std::string("db set: bad key ").append(args[2]));
  Ref<IQBDatabase> db;
  if (HRESULT hr = OpenDb(args[0], &db)) return DbFail("set", hr);
  Ref<IQBPropertySet> node;
  if (HRESULT hr = OpenNode(db.p, args[1], IID_IQBDBPropertySet, node.out())) return DbFail("set", hr);
  const std::string& value = args[3];
  // The terminating zero is stored too: "abc" is written as 4 bytes.
  if (HRESULT hr = node->SetProp(QBATOM_STRING, 0, atom, value.c_str(), static_cast<uint32_t>(value.size() + 1))) {
    return DbFail("set", hr);
  }
  return 0;
}

int Get(const Args& args) {
  if (args.size() != 3) return Fail("db get: give F PATH KEY");
  QBAtom atom = AtomFromName(args[2].c_str());
  if (atom <= 0) return Fail(std::string("db get: bad key ").append(args[2]));
  Ref<IQBDatabase> db;
  if (HRESULT hr = OpenDb(args[0], &db)) return DbFail("get", hr);
  Ref<IQBPropertySet> node;
  if (HRESULT hr = OpenNode(db.p, args[1], IID_IQBDBPropertySet, node.out())) return DbFail("get", hr);
  int32_t type = 0;
  uint32_t length = 0;
  // The first call, without a buffer, only asks for the length; the second fills a vector of that
  // size.
  if (HRESULT hr = node->GetProp(&type, 0, atom, nullptr, &length)) return DbFail("get", hr);
  std::vector<uint8_t> value(length);
  if (HRESULT hr = node->GetProp(&type, 0, atom, value.data(), &length)) return DbFail("get", hr);
  if (type == QBATOM_STRING) {
    // Stops at the first zero byte, or at the end of the value if it holds none.
    std::printf("%s\n", std::string(value.begin(), std::find(value.begin(), value.end(), 0)).c_str());
  } else if (type == QBATOM_WCSTRING) {
    // Whole 16-bit units only: 7 bytes give 3 units and the odd byte is dropped. The string's own
    // terminator bounds the length search below, even when the stored value has none.
    std::u16string text(length / 2, u'\0');
    std::memcpy(text.data(), value.data(), text.size() * 2);
    text.resize(std::char_traits<char16_t>::length(text.c_str()));
    std::printf("%s\n", Utf16ToUtf8(text).c_str());
  } else if ((type == QBATOM_INT32 || type == QBATOM_UINT32) && length == 4) {
    // The same four bytes serve both types: all bits set prints as -1 for QBATOM_INT32 and
    // 4294967295 for QBATOM_UINT32.
    int32_t v = 0;
    std::memcpy(&v, value.data(), 4);
    std::printf("%s\n", type == QBATOM_INT32 ? std::to_string(v).c_str() : std::to_string(uint32_t(v)).c_str());
  } else {
    // Bytes are printed in stored order, two digits each, with no separator.
    for (uint8_t b : value) std::printf("%02x", b);
    std::printf("\n");
  }
  return 0;
}

int Rm(const Args& args) {
  if (args.size() != 2) return Fail("db rm: give F PATH");
  std::vector<std::u16string> parts = Components(args[1]);
  if (parts.empty()) return Fail("db rm: the root cannot be removed");
  Ref<IQBDatabase> db;
  if (HRESULT hr = OpenDb(args[0], &db)) return DbFail("rm", hr);
  Ref<IQBContainer> target;
  if (HRESULT hr = OpenNode(db.p, args[1], IID_IQBContainer, target.out())) return DbFail("rm", hr);
  Ref<IQBContainer> parent;
  if (HRESULT hr = target->GetRelative(&parent.p, 0)) return DbFail("rm", hr);
  // Gives up this command's own reference to the node before the parent is asked to delete it.
  SafeRelease(target.p);
  WCHAR wanted[kMaxNodeName + 1] = {};
  uint32_t count = 0, pos = 0;
  parent->GetChildInfo(&pos, 0, &count);
  for (uint32_t i = 0; i < count; ++i) {
    // DeleteChild takes an index, so the node is looked up again by name among its parent's
    // children. A child whose name cannot be read is passed over.
    if (parent->GetName(static_cast<int32_t>(i), wanted, kMaxNodeName + 1)) continue;
    if (CompareNames(reinterpret_cast<const char16_t*>(wanted), parts.back()) == 0) {
      if (HRESULT hr = parent->DeleteChild(i)) return DbFail("rm", hr);
      // Leaves at once, since count and i describe the list as it was before the deletion.
      return 0;
    }
  }
  // The path opened, yet no child of the parent matched its last component, so the command reports
  // a missing node.
  return DbFail("rm", QBDB_E_NONODE);
}

PLV_COMMAND("db create", "F", Create);
PLV_COMMAND("db mkdir", "F /a/b", Mkdir);
PLV_COMMAND("db ls", "F /a", Ls);
PLV_COMMAND("db set", "F /a/b KEY VALUE", Set);
PLV_COMMAND("db get", "F /a/b KEY", Get);
PLV_COMMAND("db rm", "F /a/b", Rm);

}  // namespace
}  // namespace plvtool
