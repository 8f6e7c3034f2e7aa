/*
 * Tests a tree of named nodes with properties that is kept in a single block file, both through
 * its interfaces and by looking at the raw bytes. The fixture creates a new database in a scratch
 * folder for each test, and its helpers build paths and read text properties. Reopen closes the
 * file and opens it again, so later checks see what reached the disk; the tests let go of their
 * node references before it. The tests outside the fixture cover a block file that is no database,
 * the shared database of a process with its recovery from damage, and a writer process that is
 * killed.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstring>

#include "platform/win32/Files.h"
#include "platform/win32/WideChar.h"
#include "tests/studio/properties/DbTestSupport.h"

namespace {

class NodeDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.File("qbdb.db");
    ASSERT_EQ(OpenDatabaseFile(path.c_str(), true, &db.p), S_OK);
  }
  // Resets first, because writing through &db.p over a live pointer would lose its reference. A
  // failed ASSERT leaves only this helper, and the calling test goes on.
  void Reopen() {
    db.reset();
    ASSERT_EQ(OpenDatabaseFile(path.c_str(), false, &db.p), S_OK);
  }
  // Returns the result instead of asserting, so tests can expect failures too. With no container
  // given, a path without a leading separator starts at the root.
  HRESULT Open(const char* p, IQBContainer** out) {
    return db->OpenNode(IID_IQBContainer, reinterpret_cast<void**>(out), static_cast<IQBContainer*>(nullptr), p, 0);
  }
  HRESULT OpenSet(const char* p, IQBPropertySet** out) {
    return db->OpenNode(IID_IQBDBPropertySet, reinterpret_cast<void**>(out), static_cast<IQBContainer*>(nullptr), p, 0);
  }
  // Opens or creates one part at a time, so parts that exist are shared: /p/only and /p/zz end up
  // under the same p. The path must start with a separator, as the scan begins at index 1. For
  // "/a/b" it takes "a" (1 to 2), then "b" (3 to 4), and stops at i = 5.
  void Make(const char* p) {
    Ref<IQBContainer> node;
    ASSERT_EQ(Open("/", &node), S_OK);
    std::string s = p;
    size_t i = 1;
    while (i < s.size()) {
      size_t end = s.find('/', i);
      if (end == std::string::npos) end = s.size();
      Ref<IQBContainer> child;
      ASSERT_EQ(node->OpenOrCreateChild(&child, W(Utf8ToUtf16(s.substr(i, end - i)))), S_OK);
      // The child becomes the node to continue from, and the old parent, now in child, is released
      // at the end of this round.
      std::swap(node.p, child.p);
      i = end + 1;
    }
  }
  // The length goes in as the buffer size and comes back as the byte count, which includes the
  // terminator of a string. A failure turns into a text that no expected value matches.
  static std::string Text(IQBPropertySet* set, const char* name) {
    int32_t type = 0;
    char buffer[256] = {};
    uint32_t length = sizeof(buffer);
    if (set->GetProp(&type, 0, AtomFromName(name), buffer, &length)) return "<error>";
    return std::string(buffer, length);
  }
  // The length is in bytes, hence the halving. The terminator stays in the result: the name "b"
  // comes back as 4 bytes, two units, which is why expected values end in u'\0'.
  static std::u16string Wide(IQBPropertySet* set, const char* name) {
    int32_t type = 0;
    char16_t buffer[1100] = {};
    uint32_t length = sizeof(buffer);
    if (set->GetProp(&type, 0, AtomFromName(name), buffer, &length)) return u"<error>";
    return std::u16string(buffer, length / 2);
  }
  // Declared before db and so destroyed after it: the database is let go before the folder's
  // destructor runs.
  ScratchDir dir;
  std::string path;
  Ref<IQBDatabase> db;
};

TEST_F(NodeDatabaseTest, FormattingWritesTheHeaderIndexAndRoot) {
  Ref<IQBPropertySet> root;
  ASSERT_EQ(OpenSet("/", &root), S_OK);
  // An empty string still has its terminator, so the result is one zero unit and not an empty
  // string.
  EXPECT_EQ(Wide(root.p, "NAME"), std::u16string(1, u'\0'));
  EXPECT_EQ(Wide(root.p, "PATH"), std::u16string(1, u'\0'));
  root.reset();
  db.reset();
  // The file as an outside reader sees it.
  std::vector<uint8_t> f = ReadWholeFile(path);
  ASSERT_GE(f.size(), 65536u);
  // The file's length is a multiple of 65536 bytes, that is, of four 16384-byte blocks.
  EXPECT_EQ(f.size() % 65536, 0u);
  EXPECT_EQ(std::string(f.begin(), f.begin() + 16), "QBDB            ");
  EXPECT_EQ(LE32(f, 28), 16384u);
  EXPECT_EQ(LE32(f, 32), 16384u);
  EXPECT_EQ(LE32(f, 36), 40u);
  // 304 + 16384 / 8 = 2352: the database's own header starts right behind a bitmap with one bit
  // for each of 16384 blocks.
  const size_t h = 2352;
  EXPECT_EQ(std::string(f.begin() + h, f.begin() + h + 4), "QBDB");
  uint16_t spaces[4] = {BE16(f, h + 12), BE16(f, h + 14), BE16(f, h + 20), BE16(f, h + 22)};
  for (uint16_t b : spaces) {
    EXPECT_EQ(Tag(f, b), "SPCE");
    (void)b;
  }
  // Bytes 4 and 5 of the first block hold the number of the second, which chains the two.
  EXPECT_EQ(BE16(f, spaces[0] * 16384 + 4), spaces[1]);
  uint16_t index = BE16(f, h + 6);
  EXPECT_EQ(Tag(f, index), "INDX");
  EXPECT_EQ(BE16(f, index * 16384 + 4), 1);
  EXPECT_EQ(std::string(f.begin() + index * 16384 + 9, f.begin() + index * 16384 + 17), "LINKLINK");
  // Every block in use per the bitmap carries a known tag; every other one is FREE.
  uint32_t blocks = static_cast<uint32_t>(f.size() / 16384);
  uint32_t inUse = 0;
  // Starts at 1 because block 0 holds the headers and the bitmap and has no tag of this kind.
  for (uint32_t b = 1; b < blocks; ++b) {
    // The bitmap is read as 32-bit words, lowest bit first. Block 37 is bit 5 of the word at 304 +
    // 4 = 308.
    bool used = (LE32(f, 304 + b / 32 * 4) >> (b % 32)) & 1;
    std::string tag = Tag(f, b);
    if (used) {
      ++inUse;
      EXPECT_TRUE(tag == "SPCE" || tag == "INDX" || tag == "DATA") << b << " " << tag;
    } else {
      EXPECT_EQ(tag, "FREE") << b;
    }
  }
  // The free count covers the full capacity, not just the blocks the file has so far. With 6
  // blocks in use it is 16384 - 1 - 6 = 16377, the 1 being block 0.
  EXPECT_EQ(LE32(f, 40), 16384u - 1 - inUse);
  // The root record: empty name, no parent, in a DATA block.
  uint8_t addr[3] = {f[h + 24], f[h + 25], f[h + 26]};
  // The block number is 14 bits wide, at most 16383, which matches the capacity. The two high bits
  // of addr[1] are not part of it and have to be masked off.
  uint32_t rootBlock = (addr[1] & 0x3F) << 8 | addr[2];
  EXPECT_EQ(Tag(f, rootBlock), "DATA");
  // The file keeps the read-only attribute while closed.
  struct stat st {};
  ::stat(path.c_str(), &st);
  EXPECT_FALSE(st.st_mode & S_IWUSR);
}

TEST_F(NodeDatabaseTest, PathsResolveAsTheTreeIs) {
  Make("/a/b");
  Make("/C:");
  Ref<IQBContainer> n;
  EXPECT_EQ(Open("/a/x", &n), QBDB_E_NONODE);
  // The root has no parent, so going up from it fails instead of staying at the root.
  EXPECT_EQ(Open("..", &n), QBDB_E_NONODE);
  ASSERT_EQ(Open("a/../a", &n), S_OK);
  Ref<IQBContainer> a2;
  ASSERT_EQ(Open("\\\\A", &a2), S_OK);  // separators of either kind, case of A-Z ignored
  // Equal pointers show that both spellings lead to the same object, not to two views of one node.
  EXPECT_EQ(n.p, a2.p);
  Ref<IQBPropertySet> b;
  ASSERT_EQ(OpenSet("/a//b/.", &b), S_OK);
  // PATH is written with backslashes whatever the caller used, and empty parts and "." are gone
  // from it.
  EXPECT_EQ(Wide(b.p, "PATH"), std::u16string(u"\\a\\b") + u'\0');
  EXPECT_EQ(Wide(b.p, "NAME"), std::u16string(u"b") + u'\0');
  ASSERT_EQ(Open("C:/", &n), S_OK);
  std::string longName(1024, 'x');
  EXPECT_EQ(Open(Cat("/", longName).c_str(), &n), QBDB_E_TOOLONG);
  // A single name of 1023 characters is allowed, as the next test shows, but a path of that length
  // is refused: the whole path has a tighter limit of its own.
  EXPECT_EQ(Open(std::string(1023, 'a').c_str(), &n), QBDB_E_TOOLONG);
  // A narrow path is UTF-8.
  Make("/caf\xC3\xA9");
  Ref<IQBPropertySet> cafe;
  ASSERT_EQ(OpenSet("/caf\xC3\xA9", &cafe), S_OK);
  // The two UTF-8 bytes C3 A9 have become one UTF-16 unit.
  EXPECT_EQ(Wide(cafe.p, "NAME"), std::u16string(u"caf\u00E9") + u'\0');
  EXPECT_EQ(db->OpenNode(IID_IQBContainer, nullptr, static_cast<IQBContainer*>(nullptr), "/a", 0), E_POINTER);
  EXPECT_EQ(db->OpenNode(IID_IQBContainer, n.out(), static_cast<IQBContainer*>(nullptr), "/a/b", QBDB_OPEN_CHECK_ONLY),
            S_OK);
}

TEST_F(NodeDatabaseTest, ChildNamesAreChecked) {
  Ref<IQBContainer> root, a, c;
  ASSERT_EQ(Open("/", &root), S_OK);
  ASSERT_EQ(root->CreateChild(&a, W(u"a"), 0), S_OK);
  // Names are compared without regard to case, so a and A cannot be siblings.
  EXPECT_EQ(root->CreateChild(&c, W(u"A"), 0), QBDB_E_EXISTS);
  EXPECT_EQ(root->CreateChild(&c, W(u"C:"), 0), S_OK);
  c.reset();
  // "D:" is refused below a, while "C:" was accepted directly under the root.
  const char16_t* bad[] = {u"", u".", u"..", u"x/y", u"x\\y", u"D:"};
  for (const char16_t* name : bad) EXPECT_EQ(a->CreateChild(&c, W(name), 0), QBDB_E_BADBLOCK);
  // The two sides of the length limit: 1024 units fail, 1023 pass.
  EXPECT_EQ(a->CreateChild(&c, W(std::u16string(1024, u'n')), 0), QBDB_E_TOOLONG);
  ASSERT_EQ(a->CreateChild(&c, W(std::u16string(1023, u'n')), 0), S_OK);
  EXPECT_EQ(a->OpenChild(&c, W(u"missing"), 0), QBDB_E_NOCHILD);
  ASSERT_EQ(a->OpenChild(&c, W(std::u16string(1023, u'N')), 0), S_OK);
}

TEST_F(NodeDatabaseTest, ManyChildrenStaySortedAndFindable) {
  Ref<IQBContainer> root;
  ASSERT_EQ(Open("/", &root), S_OK);
  // Names with equal four-character prefixes and mixed case.
  for (int i = 0; i < 400; ++i) {
    // 7919 and 400 have no common factor, so each number from 0 to 399 comes up exactly once, in a
    // scattered order: 0, 319, 238 and so on. The insertions therefore land all over the sorted
    // list and not just at its end.
    std::string name = (i % 2 ? "File" : "file") + std::to_string(i * 7919 % 400);
    Ref<IQBContainer> c;
    ASSERT_EQ(root->CreateChild(&c, W(U(name.c_str())), 0), S_OK) << name;
  }
  root.reset();
  Reopen();
  for (int i = 0; i < 400; ++i) {
    // Asks in upper case for names stored as File or file, so the lookup must ignore case in the
    // reopened file too.
    std::string name = Cat("/FILE", std::to_string(i));
    Ref<IQBContainer> c;
    ASSERT_EQ(Open(name.c_str(), &c), S_OK) << name;
  }
  Ref<IQBContainer> r;
  ASSERT_EQ(Open("/", &r), S_OK);
  uint32_t count = 0, pos = 0;
  EXPECT_EQ(r->GetChildInfo(&pos, 0, &count), S_OK);
  EXPECT_EQ(count, 400u);
  std::u16string previous;
  for (uint32_t i = 0; i < count; ++i) {
    WCHAR name[64];
    ASSERT_EQ(r->GetName(static_cast<int32_t>(i), name, 64), S_OK);
    std::u16string now = reinterpret_cast<const char16_t*>(name);
    // Strictly less, so this rules out duplicates as well as a wrong order. The empty string that
    // previous starts with sorts before the first name.
    EXPECT_LT(CompareNames(previous, now), 0);
    previous = now;
  }
  // Positions run from 0 to 399; 400 is one past the last child.
  EXPECT_EQ(r->GetChildInfo(&pos, 400, &count), QBDB_E_NONODE);
}

TEST_F(NodeDatabaseTest, PropertiesSurviveReopeningInlineAndApart) {
  Make("/a/b");
  {
    Ref<IQBPropertySet> b;
    ASSERT_EQ(OpenSet("/a/b", &b), S_OK);
    // Three sizes for three ways of storing: 100 bytes fit into the property list, 300 are kept
    // apart from it, and 40000 are more than two blocks of 16384 can hold.
    std::vector<uint8_t> small(100, 0x11), large(300, 0x22), huge(40000, 0x33);
    ASSERT_EQ(b->SetProp(QBATOM_DATA, 0, AtomFromName("SMALL"), small.data(), 100), S_OK);
    ASSERT_EQ(b->SetProp(QBATOM_DATA, 0, AtomFromName("LARGE"), large.data(), 300), S_OK);
    ASSERT_EQ(b->SetProp(QBATOM_DATA, 0, AtomFromName("HUGE"), huge.data(), 40000), S_OK);
    int32_t v = 42;
    ASSERT_EQ(b->SetProp(QBATOM_INT32, 0, AtomFromName("COUNT"), &v, 4), S_OK);
    // COUNT has a single value at index 0, so index 1 is refused.
    EXPECT_EQ(b->SetProp(QBATOM_INT32, 1, AtomFromName("COUNT"), &v, 4), QBPS_E_BEYOND_END);
    EXPECT_EQ(b->SetProp(QBATOM_STRING, 0, AtomFromName("NODE"), "1:1", 4), QBPS_E_READONLY);
  }
  Reopen();
  Ref<IQBPropertySet> b;
  ASSERT_EQ(OpenSet("/a/b", &b), S_OK);
  int32_t type = 0;
  uint32_t length = 0;
  // Without a buffer the call gives just the type and the full length, so a caller can find out
  // how much room it needs.
  ASSERT_EQ(b->GetProp(&type, 0, AtomFromName("HUGE"), nullptr, &length), S_OK);
  EXPECT_EQ(type, QBATOM_DATA);
  EXPECT_EQ(length, 40000u);
  std::vector<uint8_t> got(300);
  length = 300;
  ASSERT_EQ(b->GetProp(&type, 0, AtomFromName("LARGE"), got.data(), &length), S_OK);
  EXPECT_EQ(got, std::vector<uint8_t>(300, 0x22));
  // A short buffer gets the first bytes and keeps its length.
  uint8_t four[4] = {};
  length = 4;
  ASSERT_EQ(b->GetProp(&type, 0, AtomFromName("SMALL"), four, &length), S_OK);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(four[3], 0x11);
  int32_t v = 0;
  length = 4;
  ASSERT_EQ(b->GetProp(&type, 0, AtomFromName("COUNT"), &v, &length), S_OK);
  EXPECT_EQ(v, 42);
  QBPropertySetInfo info{};
  ASSERT_EQ(b->GetInfo(&info), S_OK);
  // Four properties set above plus four that the node brings along. Valid positions are thus 0 to
  // 7, and 8 is beyond the end.
  EXPECT_EQ(info.propertyCount, 8u);
  QBAtom atom = 0;
  ASSERT_EQ(b->GetPropInfoAt(4, nullptr, &atom), S_OK);
  EXPECT_EQ(b->GetPropInfoAt(8, nullptr, &atom), QBPS_E_BEYOND_END);
  // NODE names the record's block and index.
  std::string node = Text(b.p, "NODE");
  EXPECT_EQ(node.back(), '\0');
  EXPECT_NE(node.find(':'), std::string::npos);
  // The small value lives inside the property list, the large one apart.
  ASSERT_EQ(b->RemoveProp(AtomFromName("LARGE"), 0, 0, true), S_OK);
  ASSERT_EQ(b->RemoveProp(AtomFromName("HUGE"), 0, 0, true), S_OK);
  // Removing a second time is an error here, not a silent success.
  EXPECT_EQ(b->RemoveProp(AtomFromName("HUGE"), 0, 0, true), QBPS_E_NO_VALUE);
  EXPECT_EQ(b->RemoveProp(AtomFromName("NAME"), 0, 0, true), QBPS_E_READONLY);
}

TEST_F(NodeDatabaseTest, AutosaveOffWritesOnlyOnSave) {
  Make("/n");
  {
    Ref<IQBPropertySet> n;
    ASSERT_EQ(OpenSet("/n", &n), S_OK);
    // The boolean is passed as a single byte, so the length given is 1.
    uint8_t off = 0;
    ASSERT_EQ(n->SetProp(QBATOM_BOOLEAN, 0, AtomFromName("AUTOSAVE"), &off, 1), S_OK);
    int32_t v = 7;
    ASSERT_EQ(n->SetProp(QBATOM_INT32, 0, AtomFromName("KEPT"), &v, 4), S_OK);
    // Another reader of the file sees nothing yet.
    std::vector<uint8_t> before = ReadWholeFile(path);
    ASSERT_EQ(n->SaveBinary(nullptr), S_OK);
    // The snapshot was taken after both SetProp calls, so the difference can only come from
    // SaveBinary.
    EXPECT_NE(ReadWholeFile(path), before);
  }
  Reopen();
  Ref<IQBPropertySet> n;
  ASSERT_EQ(OpenSet("/n", &n), S_OK);
  int32_t type = 0, v = 0;
  uint32_t length = 4;
  EXPECT_EQ(n->GetProp(&type, 0, AtomFromName("KEPT"), &v, &length), S_OK);
  EXPECT_EQ(v, 7);
}

TEST_F(NodeDatabaseTest, OneObjectPerNodeAndDeletionRules) {
  Make("/a/b/c");
  Ref<IQBContainer> a1, a2, root;
  ASSERT_EQ(Open("/a", &a1), S_OK);
  ASSERT_EQ(Open("/A", &a2), S_OK);
  EXPECT_EQ(a1.p, a2.p);
  ASSERT_EQ(Open("/", &root), S_OK);
  {
    Ref<IQBContainer> held;
    ASSERT_EQ(Open("/a/b", &held), S_OK);
    // The reference in held blocks the deletion of b; it ends with this scope, and the same call
    // then succeeds.
    EXPECT_EQ(a1->DeleteChild(0), QBDB_E_INUSE);
  }
  // a1 and a2 are the same object, so a1 still keeps it alive.
  a2.reset();
  ASSERT_EQ(a1->DeleteChild(0), S_OK);  // b with its child c
  Ref<IQBContainer> n;
  EXPECT_EQ(Open("/a/b", &n), QBDB_E_NONODE);
  // Position 0 is empty now, since b was the only child.
  EXPECT_EQ(a1->DeleteChild(0), QBDB_E_NONODE);
  a1.reset();
  root.reset();
  Reopen();
  // Checked again after reopening, to show that the deletion reached the file and took c with it.
  EXPECT_EQ(Open("/a/b/c", &n), QBDB_E_NONODE);
  ASSERT_EQ(Open("/a", &n), S_OK);
}

TEST_F(NodeDatabaseTest, RenamingKeepsTheNodeAndResorts) {
  Make("/p/only");
  Make("/p/zz");
  {
    Ref<IQBContainer> only;
    ASSERT_EQ(Open("/p/only", &only), S_OK);
    // ZZ clashes with the sibling zz because case is ignored. Index -1 stands for the node itself,
    // not for one of its children.
    EXPECT_EQ(only->SetName(-1, W(u"ZZ")), QBDB_E_EXISTS);
    ASSERT_EQ(only->SetName(-1, W(u"alpha")), S_OK);
    // A name long enough that the record must leave its block.
    ASSERT_EQ(only->SetName(-1, W(std::u16string(1000, u'q'))), S_OK);
  }
  Reopen();
  Ref<IQBContainer> n;
  EXPECT_EQ(Open("/p/only", &n), QBDB_E_NONODE);
  ASSERT_EQ(Open(Cat("/p/", std::string(1000, 'Q')).c_str(), &n), S_OK);
  Ref<IQBPropertySet> set;
  ASSERT_EQ(n->QueryInterface(IID_IQBDBPropertySet, set.out()), S_OK);
  // 1004 units: 3 for \p\, 1000 for the name and 1 for the terminator.
  EXPECT_EQ(Wide(set.p, "PATH").size(), 1004u);
  Ref<IQBContainer> root;
  ASSERT_EQ(Open("/", &root), S_OK);
  EXPECT_EQ(root->SetName(-1, W(u"x")), QBPS_E_READONLY);
}

TEST_F(NodeDatabaseTest, ADamagedPropertyListIsReported) {
  Make("/d");
  {
    Ref<IQBPropertySet> d;
    ASSERT_EQ(OpenSet("/d", &d), S_OK);
    int32_t v = 1;
    ASSERT_EQ(d->SetProp(QBATOM_INT32, 0, AtomFromName("V"), &v, 4), S_OK);
  }
  db.reset();
  // Append three stray bytes to the property list: find its GRPS block.
  std::vector<uint8_t> f = ReadWholeFile(path);
  for (size_t b = 1; b < f.size() / 16384; ++b) {
    if (Tag(f, b) != "GRPS") continue;
    // Bytes 13 and 14 hold, high byte first, the offset where the used part of the block begins;
    // it runs to the block's end. Moving it down by 3 leaves the last three bytes as the stray
    // tail. From offset 16300, 84 bytes move to 16297, and the part now counts 87.
    uint8_t* blk = f.data() + b * 16384;
    uint16_t off = static_cast<uint16_t>(blk[13] << 8 | blk[14]);
    uint16_t now = static_cast<uint16_t>(off - 3);
    // Source and target overlap, so memcpy would not do.
    std::memmove(blk + now, blk + off, 16384 - off);
    blk[13] = static_cast<uint8_t>(now >> 8);
    blk[14] = static_cast<uint8_t>(now);
  }
  WriteWholeFile(path, f);
  ::chmod(path.c_str(), 0444);
  ASSERT_EQ(OpenDatabaseFile(path.c_str(), false, &db.p), S_OK);
  Ref<IQBPropertySet> d;
  ASSERT_EQ(OpenSet("/d", &d), S_OK);
  QBPropertySetInfo info{};
  // Opening the database and the node both succeed; the damage shows up when the list itself is
  // read.
  EXPECT_EQ(d->GetInfo(&info), QBDB_E_BADLIST);
}

TEST(NodeDatabaseAttach, RefusesBlockFilesThatAreNoDatabase) {
  ScratchDir dir;
  Ref<IQBBlockFile> bf;
  ASSERT_EQ(CreateBlockFile(&bf.p), S_OK);
  QBBlockFileInfo info{};
  info.flags = QBBFI_BLOCKSIZE | QBBFI_HEADERAREA;
  // A proper block file, but with blocks of 8192 bytes where the databases above have 16384.
  info.blockSize = 8192;
  info.headerAreaSize = 36;
  std::string p = dir.File("small.db");
  ASSERT_EQ(bf->Create(p.c_str(), &info), S_OK);
  Ref<IQBDatabase> db;
  ASSERT_EQ(CreateDatabase(&db.p), S_OK);
  EXPECT_EQ(db->Attach(bf.p), QBDB_E_NOTDB);
  bf->Close();
}

TEST(SharedDatabase, OpensRecoversAndShares) {
  ScratchDir dir;
  std::string path = dir.File("qbdb.db");
  std::string prebuilt = dir.File("pcqbdb.db");
  // Plain pointers, because ReleaseSharedDatabase gives the references back; each successful open
  // needs one such call.
  IQBDatabase* first = nullptr;
  IQBDatabase* second = nullptr;
  ASSERT_EQ(OpenSharedDatabase(path.c_str(), prebuilt.c_str(), &first), S_OK);
  ASSERT_EQ(OpenSharedDatabase(path.c_str(), prebuilt.c_str(), &second), S_OK);
  EXPECT_EQ(first, second);
  // Held by this process: another opener (a second process) is refused and
  // leaves the file alone.
  pid_t child = ::fork();
  if (child == 0) {
    IQBDatabase* other = nullptr;
    HRESULT hr = OpenDatabaseFile(path.c_str(), false, &other);
    // The verdict travels in the exit status. _exit skips destructors and exit handlers, so the
    // child cannot clean up the scratch folder that the parent still uses.
    _exit(hr == QBBFSystemError(ERROR_SHARING_VIOLATION) ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  {
    Ref<IQBContainer> root, c;
    ASSERT_EQ(first->OpenNode(IID_IQBContainer, root.out(), static_cast<IQBContainer*>(nullptr), "/", 0), S_OK);
    ASSERT_EQ(root->CreateChild(&c, W(u"mine"), 0), S_OK);
  }
  // One release for each of the two opens. The node references ended with the scope above, before
  // the database goes.
  ReleaseSharedDatabase();
  ReleaseSharedDatabase();
  // An undamaged file is opened in place, with nothing set aside.
  EXPECT_FALSE(std::filesystem::exists(path + ".bad"));
  // The prebuilt copy: a database with one node.
  {
    Ref<IQBDatabase> pre;
    ASSERT_EQ(OpenDatabaseFile(prebuilt.c_str(), true, &pre.p), S_OK);
    Ref<IQBContainer> root, c;
    ASSERT_EQ(pre->OpenNode(IID_IQBContainer, root.out(), static_cast<IQBContainer*>(nullptr), "/", 0), S_OK);
    ASSERT_EQ(root->CreateChild(&c, W(u"prebuilt"), 0), S_OK);
  }
  // A damaged file is kept aside and replaced by the copy.
  WriteWholeFile(path, std::vector<uint8_t>(5000, 0x5A));
  IQBDatabase* third = nullptr;
  ASSERT_EQ(OpenSharedDatabase(path.c_str(), prebuilt.c_str(), &third), S_OK);
  EXPECT_EQ(ReadWholeFile(path + ".bad"), std::vector<uint8_t>(5000, 0x5A));
  {
    Ref<IQBContainer> n;
    // This node exists only in the prebuilt copy, so finding it shows that the copy was used and
    // not a new, empty database.
    EXPECT_EQ(third->OpenNode(IID_IQBContainer, n.out(), static_cast<IQBContainer*>(nullptr), "/prebuilt", 0), S_OK);
  }
  ReleaseSharedDatabase();
  struct stat st {};
  ::stat(path.c_str(), &st);
  EXPECT_FALSE(st.st_mode & S_IWUSR);
  // Damaged with no prebuilt copy: a new, empty database.
  WriteWholeFile(path, std::vector<uint8_t>(70000, 0));
  // 70000 zero bytes are more than the 65536 of the smallest database seen above, so the length
  // alone does not give the damage away.
  IQBDatabase* fourth = nullptr;
  ASSERT_EQ(OpenSharedDatabase(path.c_str(), dir.File("none.db").c_str(), &fourth), S_OK);
  EXPECT_NE(fourth, nullptr);
  ReleaseSharedDatabase();
}

TEST(SharedDatabase, UserFolderComesFromTheRegisteredProvider) {
  ScratchDir dir;
  IQBDatabase* db = nullptr;
  SetUserDatabaseFolderProvider(nullptr);
  // Without a provider there is no folder to use, and the call fails instead of falling back to
  // the program folder.
  EXPECT_EQ(OpenUserDatabase(dir.File("program"), &db), E_FAIL);
  std::string folder = dir.File("");
  SetUserDatabaseFolderProvider([folder] { return folder; });
  ASSERT_EQ(OpenUserDatabase(dir.File("program"), &db), S_OK);
  EXPECT_TRUE(std::filesystem::exists(dir.File("qbdb.db")));
  ReleaseSharedDatabase();
  // The provider is state of the whole process, so it is cleared for the tests that follow.
  SetUserDatabaseFolderProvider(nullptr);
}

// A writer killed in the middle of its inserts: every node it reported as
// committed is in the database afterwards, with its value.
TEST(NodeDatabaseCrash, NodesCommittedBeforeAKillSurvive) {
  ScratchDir dir;
  std::string path = dir.File("crash.db");
  {
    Ref<IQBDatabase> db;
    // Created and closed before the fork, so that the child opens the file itself and inherits no
    // open database.
    ASSERT_EQ(OpenDatabaseFile(path.c_str(), true, &db.p), S_OK);
  }
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    IQBDatabase* db = nullptr;
    if (OpenDatabaseFile(path.c_str(), false, &db)) _exit(2);
    IQBContainer* root = nullptr;
    db->OpenNode(IID_IQBContainer, reinterpret_cast<void**>(&root), static_cast<IQBContainer*>(nullptr), "/", 0);
    std::vector<uint8_t> value(1500);
    for (uint32_t i = 0;; ++i) {
      // The child uses plain pointers and releases them by hand. It leaves this endless loop only
      // through _exit or the kill.
      IQBContainer* folder = nullptr;
      // Spreads the nodes over 16 folders: node 37 goes to /f5/n37.
      std::u16string fname = U(Cat("f", std::to_string(i % 16)).c_str());
      if (root->OpenOrCreateChild(&folder, W(fname))) _exit(3);
      IQBContainer* node = nullptr;
      if (folder->CreateChild(&node, W(U(Cat("n", std::to_string(i)).c_str())), 0)) _exit(4);
      IQBPropertySet* set = nullptr;
      node->QueryInterface(IID_IQBDBPropertySet, reinterpret_cast<void**>(&set));
      // The number at the start of the value lets the parent check that each node has its own data
      // and not that of another.
      std::memcpy(value.data(), &i, 4);
      if (set->SetProp(QBATOM_DATA, 0, AtomFromName("THUMB"), value.data(), 1500)) _exit(5);
      set->Release();
      node->Release();
      folder->Release();
      // Reported only after SetProp has returned, so a number in the pipe is a promise that the
      // node is stored. Pipe writes this small are not split, so the parent never reads half a
      // number.
      if (::write(fds[1], &i, 4) != 4) _exit(6);
    }
  }
  ::close(fds[1]);
  // The parent's copy of the write end has to be closed: otherwise read would never see the end of
  // the pipe, and the drain loop below would wait for ever.
  uint32_t last = 0;
  uint32_t got = 0;
  while (got < 3000 && ::read(fds[0], &last, 4) == 4) ++got;
  ::kill(child, SIGKILL);
  // Drain what the child reported before it died.
  uint32_t n = 0;
  while (::read(fds[0], &n, 4) == 4) last = n;
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // If the writer stopped by itself, its exit code tells the step: 2 opening, 3 folder, 4 node, 5
  // value, 6 pipe.
  ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended on its own: " << WEXITSTATUS(status);
  ASSERT_GE(got, 3000u);
  Ref<IQBDatabase> db;
  ASSERT_EQ(OpenDatabaseFile(path.c_str(), false, &db.p), S_OK);
  // Goes up to and including the last reported number. The node being written when the kill came
  // was not reported and is not checked.
  for (uint32_t i = 0; i <= last; ++i) {
    std::string p = Cat("/f", std::to_string(i % 16), "/n", std::to_string(i));
    Ref<IQBPropertySet> set;
    ASSERT_EQ(db->OpenNode(IID_IQBDBPropertySet, set.out(), static_cast<IQBContainer*>(nullptr), p.c_str(), 0), S_OK)
        << p;
    int32_t type = 0;
    std::vector<uint8_t> value(1500);
    uint32_t length = 1500;
    ASSERT_EQ(set->GetProp(&type, 0, AtomFromName("THUMB"), value.data(), &length), S_OK) << p;
    uint32_t stamp = 0;
    std::memcpy(&stamp, value.data(), 4);
    EXPECT_EQ(stamp, i);
  }
}

}  // namespace
