// Thumbnail-sized records (64x48 JPEG-sized values) under a two-level path:
// the node database against SQLite holding the same records in one table
// with an index. Both commit every insert on its own and neither syncs to
// disk (the node database writes through its mapped views; SQLite runs in
// WAL mode with synchronous=OFF), so both keep what a killed process
// committed and both leave durability against power loss to the system.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/win32/WideChar.h"
#include "studio/properties/DBPropertySetContainer.h"
#include "studio/properties/StaticRegistrations.h"

namespace {

constexpr uint32_t kRecords = 100000;
// 100,000 records over 320 folders puts 313 in each of the first 160 folders and 312 in each of
// the others.
constexpr uint32_t kFolders = 320;
constexpr uint32_t kThumbBytes = 1800;

// Fills the value from a linear congruential generator seeded by i, so the same i gives the same
// bytes and the contents have no simple repeats. The unsigned arithmetic wraps by design.
std::vector<uint8_t> Thumb(uint32_t i) {
  std::vector<uint8_t> v(kThumbBytes);
  uint32_t x = i * 2654435761u + 1;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 24);
  }
  // These two bytes are the JPEG start-of-image marker; the rest is only filler of a realistic
  // size.
  v[0] = 0xFF;
  v[1] = 0xD8;
  return v;
}

// Records go round the folders in turn: record 325 lands in "d005".
std::string Folder(uint32_t i) {
  char t[16];
  std::snprintf(t, sizeof(t), "d%03u", i % kFolders);
  return t;
}
std::string Name(uint32_t i) {
  char t[16];
  std::snprintf(t, sizeof(t), "f%06u", i);
  return t;
}

// Record 325 becomes "/d005/f000325". FillOurs builds the same path one node at a time, so both
// databases can be searched with this string.
std::string PathOf(uint32_t i) {
  std::string p = "/";
  p += Folder(i);
  p += "/";
  p += Name(i);
  return p;
}

std::string Scratch(const char* name) {
  std::string dir = std::filesystem::temp_directory_path().string();
  dir += "/plvdbbench";
  dir += std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  dir += "/";
  dir += name;
  return dir;
}

// The error code overloads ignore files that do not exist. The suffixes cover SQLite's side files,
// since an old journal or log must not be left beside a new database of the same name.
void Remove(const std::string& path) {
  std::error_code ec;
  std::filesystem::permissions(path, std::filesystem::perms::owner_all, ec);
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) std::filesystem::remove(path + suffix, ec);
}

// The pointer is good only as long as the string. A temporary passed here lives to the end of the
// full call expression, which is long enough for the calls below.
const WCHAR* W(const std::u16string& s) { return reinterpret_cast<const WCHAR*>(s.c_str()); }

// Fills the database; false on any failure.
bool FillOurs(IQBDatabase* db, const std::vector<std::vector<uint8_t>>& thumbs) {
  IQBContainer* root = nullptr;
  if (db->OpenNode(IID_IQBContainer, reinterpret_cast<void**>(&root), static_cast<IQBContainer*>(nullptr), "/", 0)) {
    return false;
  }
  // Keeps each folder node open after its first use, so later records in that folder skip the
  // search for it.
  std::vector<IQBContainer*> folders(kFolders, nullptr);
  QBAtom thumb = AtomFromName("THUMBNAIL");
  bool ok = true;
  for (uint32_t i = 0; i < kRecords && ok; ++i) {
    // A reference to the slot, so that the open call below stores the folder straight into the
    // list.
    IQBContainer*& folder = folders[i % kFolders];
    if (!folder && root->OpenOrCreateChild(&folder, W(Utf8ToUtf16(Folder(i))))) ok = false;
    IQBContainer* node = nullptr;
    // A nonzero result counts as failure. Once ok is false the later steps are skipped, but the
    // releases at the end of the pass still run.
    if (ok && folder->CreateChild(&node, W(Utf8ToUtf16(Name(i))), 0)) ok = false;
    IQBPropertySet* set = nullptr;
    if (ok && node->QueryInterface(IID_IQBDBPropertySet, reinterpret_cast<void**>(&set))) ok = false;
    const std::vector<uint8_t>& v = thumbs[i % thumbs.size()];
    if (ok && set->SetProp(QBATOM_DATA, 0, thumb, v.data(), kThumbBytes)) ok = false;
    SafeRelease(set);
    SafeRelease(node);
  }
  for (IQBContainer* f : folders) SafeRelease(f);
  root->Release();
  return ok;
}

// Prepares the statement once and runs it for each record. With no explicit transaction, SQLite
// commits every step on its own.
bool FillPeer(sqlite3* db, const std::vector<std::vector<uint8_t>>& thumbs) {
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_prepare_v2(db, "INSERT INTO thumbs(path, data) VALUES(?, ?)", -1, &insert, nullptr)) return false;
  bool ok = true;
  for (uint32_t i = 0; i < kRecords && ok; ++i) {
    std::string path = PathOf(i);
    const std::vector<uint8_t>& v = thumbs[i % thumbs.size()];
    // SQLite copies the path, which dies with this pass, but only points at the blob, which
    // outlives the statement.
    sqlite3_bind_text(insert, 1, path.c_str(), static_cast<int>(path.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert, 2, v.data(), kThumbBytes, SQLITE_STATIC);
    ok = sqlite3_step(insert) == SQLITE_DONE;
    // A statement that has been stepped must be reset before new values can be bound to it.
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  return ok;
}

sqlite3* OpenPeer(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db)) return nullptr;
  // WAL mode is stored in the file, but the synchronous setting belongs to the connection, so it
  // has to be set on every open.
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;", nullptr, nullptr, nullptr);
  // The IF NOT EXISTS clauses let the same function reopen a filled database. The index on path
  // serves the lookups, and its upkeep is part of the insert cost.
  sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS thumbs(path TEXT, data BLOB); "
                   "CREATE UNIQUE INDEX IF NOT EXISTS thumbs_path ON thumbs(path);",
               nullptr, nullptr, nullptr);
  return db;
}

// The 64 values are made before timing starts and shared by all records: record 100 gets value 36.
std::vector<std::vector<uint8_t>> Thumbs() {
  std::vector<std::vector<uint8_t>> t;
  for (uint32_t i = 0; i < 64; ++i) t.push_back(Thumb(i));
  return t;
}

void BM_InsertOurs(benchmark::State& state) {
  RegisterAllStatics();
  auto thumbs = Thumbs();
  std::string path = Scratch("ours.db");
  for (auto _ : state) {
    state.PauseTiming();
    Remove(path);
    state.ResumeTiming();
    // Opening, filling and releasing are all timed, so work put off until the database closes is
    // counted too.
    IQBDatabase* db = nullptr;
    if (OpenDatabaseFile(path.c_str(), true, &db) || !FillOurs(db, thumbs)) state.SkipWithError("insert failed");
    SafeRelease(db);
  }
  Remove(path);
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_InsertOurs)->Name("ThumbInsert100k/ours")->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_InsertPeer(benchmark::State& state) {
  auto thumbs = Thumbs();
  std::string path = Scratch("peer.sqlite");
  for (auto _ : state) {
    state.PauseTiming();
    Remove(path);
    state.ResumeTiming();
    sqlite3* db = OpenPeer(path);
    if (!db || !FillPeer(db, thumbs)) state.SkipWithError("insert failed");
    // Closing the last connection in WAL mode copies the log back into the database file, and that
    // cost is inside the timed part.
    sqlite3_close(db);
  }
  Remove(path);
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_InsertPeer)->Name("ThumbInsert100k/peer")->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LookupOurs(benchmark::State& state) {
  RegisterAllStatics();
  auto thumbs = Thumbs();
  std::string path = Scratch("ours-lookup.db");
  Remove(path);
  IQBDatabase* db = nullptr;
  if (OpenDatabaseFile(path.c_str(), true, &db) || !FillOurs(db, thumbs)) {
    state.SkipWithError("fill failed");
    SafeRelease(db);
    return;
  }
  // Reopened, so the lookups start from the file and not from live objects.
  SafeRelease(db);
  OpenDatabaseFile(path.c_str(), false, &db);
  QBAtom thumb = AtomFromName("THUMBNAIL");
  std::vector<uint8_t> buffer(4096);
  for (auto _ : state) {
    for (uint32_t k = 0; k < kRecords; ++k) {
      // 7919 shares no factor with 100,000, so each record is read exactly once in a scattered
      // order: 0, 7919, 15838 and so on. The largest product, about 792 million, fits in 32 bits.
      uint32_t i = k * 7919 % kRecords;
      std::string p = PathOf(i);
      IQBPropertySet* set = nullptr;
      // The whole path is resolved in one call, where filling went through the folder nodes.
      if (db->OpenNode(IID_IQBDBPropertySet, reinterpret_cast<void**>(&set), static_cast<IQBContainer*>(nullptr),
                       p.c_str(), 0)) {
        state.SkipWithError("lookup failed");
        break;
      }
      int32_t type = 0;
      // Set again before each call, because GetProp receives its address and may change it.
      uint32_t length = static_cast<uint32_t>(buffer.size());
      set->GetProp(&type, 0, thumb, buffer.data(), &length);
      benchmark::DoNotOptimize(buffer.data());
      set->Release();
    }
  }
  SafeRelease(db);
  Remove(path);
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_LookupOurs)->Name("ThumbLookup100k/ours")->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LookupPeer(benchmark::State& state) {
  auto thumbs = Thumbs();
  std::string path = Scratch("peer-lookup.sqlite");
  Remove(path);
  sqlite3* db = OpenPeer(path);
  if (!db || !FillPeer(db, thumbs)) {
    state.SkipWithError("fill failed");
    sqlite3_close(db);
    return;
  }
  sqlite3_close(db);
  // Reopened like the other database, so the connection starts with an empty page cache of its
  // own.
  db = OpenPeer(path);
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "SELECT data FROM thumbs WHERE path = ?", -1, &select, nullptr);
  std::vector<uint8_t> buffer(4096);
  for (auto _ : state) {
    for (uint32_t k = 0; k < kRecords; ++k) {
      uint32_t i = k * 7919 % kRecords;
      std::string p = PathOf(i);
      sqlite3_bind_text(select, 1, p.c_str(), static_cast<int>(p.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(select) != SQLITE_ROW) {
        state.SkipWithError("lookup failed");
        break;
      }
      int n = sqlite3_column_bytes(select, 0);
      // The column pointer is valid only until the statement is reset, so the bytes are copied
      // first. The copy also matches GetProp, which fills a buffer of the caller's.
      std::memcpy(buffer.data(), sqlite3_column_blob(select, 0), static_cast<size_t>(std::min(n, 4096)));
      benchmark::DoNotOptimize(buffer.data());
      sqlite3_reset(select);
    }
  }
  // The statement goes first, because sqlite3_close refuses to close a connection that still has
  // one.
  sqlite3_finalize(select);
  sqlite3_close(db);
  Remove(path);
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_LookupPeer)->Name("ThumbLookup100k/peer")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
