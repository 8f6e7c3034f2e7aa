/*
 * Reads a whole resource pack into memory and answers lookups in it. FromFile loads the bytes and
 * passes them to FromBytes, which opens them as a ZIP archive, checks names and sizes, copies each
 * entry out and then has Index build the lookup tables. One bad entry makes the whole pack fail,
 * so a pack that is returned has passed all checks. Lookups return pointers into the entry list,
 * so they are valid only while the pack lives.
 */
#include "platform/resources/PackReader.h"

#include <zip.h>

#include <sys/stat.h>

#include <cstdio>
#include <new>

#include "platform/win32/InputFile.h"
#include "platform/win32/ResultCodes.h"

namespace plv::resources {
namespace {

struct ZipCloser {
  // Discarding closes the archive without trying to write anything back.
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Builds the key from canonical forms, for example "#6/#1", so spelling differences in case have
// already gone.
std::u16string KeyOf(const ResourcePart& type, const ResourcePart& name) {
  std::u16string key = type.canonical;
  key.push_back(u'/');
  key += name.canonical;
  return key;
}

// Reads exactly `size` bytes of an entry, growing the buffer only as data
// arrives, and checks that the entry ends there (which also checks its CRC).
bool ReadEntry(zip_t* zip, zip_uint64_t index, size_t size, std::vector<uint8_t>* out, std::string* message) {
  std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(zip, index, 0));
  if (!file) {
    *message = zip_strerror(zip);
    return false;
  }
  constexpr size_t kChunk = 64 * 1024;
  out->clear();
  while (out->size() < size) {
    // At most 64 KiB is added per round, so a large stated size alone does not cause a large
    // allocation.
    size_t want = size - out->size() < kChunk ? size - out->size() : kChunk;
    size_t at = out->size();
    out->resize(at + want);
    zip_int64_t got = zip_fread(file.get(), out->data() + at, want);
    if (got < 0) {
      *message = zip_file_strerror(file.get());
      return false;
    }
    // A read may bring less than was asked for; the buffer is cut back to what came, and the loop
    // asks for the rest.
    out->resize(at + static_cast<size_t>(got));
    if (got == 0) {
      *message = "data ends before its stated size";
      return false;
    }
  }
  // Runs for an entry of size 0 too, where the loop above reads nothing.
  uint8_t extra = 0;
  zip_int64_t more = zip_fread(file.get(), &extra, 1);
  if (more != 0) {
    *message = more < 0 ? zip_file_strerror(file.get()) : "data runs past its stated size";
    return false;
  }
  return true;
}

}  // namespace

// A pack without entries: Find reports the type as not found, and FindStringBlock gives null.
std::unique_ptr<ResourcePack> ResourcePack::Empty() { return std::unique_ptr<ResourcePack>(new ResourcePack()); }

std::unique_ptr<ResourcePack> ResourcePack::FromBytes(const void* data, size_t size, DWORD* error,
                                                      std::string* message) {
  *error = ERROR_BAD_FORMAT;
  // The error was preset to ERROR_BAD_FORMAT, so the early returns from here on set only the
  // message.
  if (data == nullptr || size == 0) {
    *message = "not a resource pack (no data)";
    return nullptr;
  }
  if (size > kMaxPackBytes) {
    *message = "pack is larger than " + std::to_string(kMaxPackBytes) + " bytes";
    return nullptr;
  }
  try {
    zip_error_t zerr;
    zip_error_init(&zerr);
    // The 0 tells libzip not to free the data. It reads straight from the caller's buffer, which
    // is needed only until this function returns because entries are copied out.
    zip_source_t* source = zip_source_buffer_create(data, size, 0, &zerr);
    if (!source) {
      *message = zip_error_strerror(&zerr);
      zip_error_fini(&zerr);
      return nullptr;
    }
    std::unique_ptr<zip_t, ZipCloser> zip(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &zerr));
    if (!zip) {
      *message = std::string("not a resource pack: ") + zip_error_strerror(&zerr);
      zip_error_fini(&zerr);
      // An archive that opened owns its source; after a failed open the source still belongs to
      // this function and has to be freed here.
      zip_source_free(source);
      return nullptr;
    }
    zip_error_fini(&zerr);

    // Filled locally and returned only when complete, so any failure below drops the partial pack.
    std::unique_ptr<ResourcePack> pack(new ResourcePack());
    zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    if (count < 0 || static_cast<uint64_t>(count) > kMaxEntries) {
      *message = "pack holds too many entries";
      return nullptr;
    }
    size_t total = 0;
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
      zip_stat_t st;
      zip_stat_init(&st);
      // Both fields must be marked valid, since the name and the size are used below.
      if (zip_stat_index(zip.get(), i, ZIP_FL_ENC_RAW, &st) != 0 || !(st.valid & ZIP_STAT_NAME) ||
          !(st.valid & ZIP_STAT_SIZE)) {
        *message = "entry " + std::to_string(i) + " cannot be read: " + zip_strerror(zip.get());
        return nullptr;
      }
      std::string entryName = st.name;  // raw bytes: pack names are UTF-8 whatever the flags say
      if (!entryName.empty() && entryName.back() == '/') continue;  // folder entries carry nothing
      Entry entry;
      std::string_view type, name;
      if (!SplitEntryName(entryName, &type, &name) || !ParseStoredPart(type, &entry.typePart) ||
          !ParseStoredPart(name, &entry.namePart)) {
        *message = "entry \"" + entryName + "\" is not named <TYPE>/<NAME>";
        return nullptr;
      }
      // total never passes kMaxPackBytes, so the subtraction cannot wrap. With 250 MiB already
      // taken, an entry of 7 MiB is refused although it is below the 64 MiB limit for one entry.
      if (st.size > kMaxEntryBytes || st.size > kMaxPackBytes - total) {
        *message = "entry \"" + entryName + "\" is too large (" + std::to_string(st.size) + " bytes)";
        return nullptr;
      }
      total += static_cast<size_t>(st.size);
      std::string why;
      if (!ReadEntry(zip.get(), i, static_cast<size_t>(st.size), &entry.data, &why)) {
        *message = "entry \"" + entryName + "\": " + why;
        return nullptr;
      }
      // type and name are views into entryName, which ends with this round, so the texts are
      // copied.
      entry.type.assign(type);
      entry.name.assign(name);
      pack->entries_.push_back(std::move(entry));
    }
    // Comes after the last entry is added: the tables store positions in the list, and duplicates
    // can be judged only with all entries there.
    if (!pack->Index(message)) return nullptr;
    *error = ERROR_SUCCESS;
    return pack;
  } catch (const std::bad_alloc&) {
    *error = ERROR_NOT_ENOUGH_MEMORY;
    *message = "not enough memory for the pack";
    return nullptr;
  }
}

bool ResourcePack::Index(std::string* message) {
  for (size_t i = 0; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    std::u16string key = KeyOf(e.typePart, e.namePart);
    // Keys are canonical, so "menu/main" and "MENU/MAIN" count as the same entry and the pack is
    // refused.
    if (!byKey_.emplace(key, i).second) {
      *message = "entry \"" + e.type + "/" + e.name + "\" is there twice";
      return false;
    }
    // Later entries of a type change nothing here; Find asks only whether the type exists, to
    // choose its error code.
    types_.emplace(e.typePart.canonical, i);
    // A second, numeric index for entries with both parts numbered, which spares building a text
    // key.
    if (e.typePart.id != 0 && e.namePart.id != 0) byNumbers_.emplace(NumberKey(e.typePart.id, e.namePart.id), i);
    if (e.typePart.id == kStringTableType) {
      // String ids end at 65535, so the last block is (65535 >> 4) + 1 = 4096. A named block has
      // id 0 and is refused too.
      if (e.namePart.id == 0 || e.namePart.id > StringBlockOf(0xFFFF)) {
        *message = "string block \"" + e.name + "\" is not a block number";
        return false;
      }
      // Checked once at load, so each of the 16 strings of an accepted block can be located later.
      if (!IsValidStringBlock(e.data.data(), e.data.size())) {
        *message = "string block " + e.name + " runs past its end";
        return false;
      }
    }
  }
  return true;
}

std::unique_ptr<ResourcePack> ResourcePack::FromFile(const std::string& path, DWORD* error, std::string* message) {
  std::vector<uint8_t> bytes;
  std::string why;
  if (!plv::win32::ReadInputFile(path, kMaxPackBytes, &bytes, &why)) {
    struct stat st;
    // Looks at the file only after reading failed, to choose the error code: missing, too large,
    // or not readable for another reason.
    if (::stat(path.c_str(), &st) != 0) {
      *error = ERROR_FILE_NOT_FOUND;
      *message = "cannot open " + path;
    } else if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > kMaxPackBytes) {
      *error = ERROR_BAD_FORMAT;
      *message = path + ": not a resource pack (size)";
    } else {
      *error = ERROR_ACCESS_DENIED;
      *message = why;
    }
    return nullptr;
  }
  std::unique_ptr<ResourcePack> pack = FromBytes(bytes.data(), bytes.size(), error, message);
  // FromBytes does not know the file, so its message gets the path in front.
  if (!pack) *message = path + ": " + *message;
  return pack;
}

// Both arguments are brought to the canonical form used at load. The error separates an unknown
// type from a known type that lacks the name.
const ResourcePack::Entry* ResourcePack::Find(LPCWSTR type, LPCWSTR name, DWORD* error) const {
  ResourcePart t, n;
  if (!ParseCallerPart(type, &t)) {
    *error = ERROR_RESOURCE_TYPE_NOT_FOUND;
    return nullptr;
  }
  if (!ParseCallerPart(name, &n)) {
    *error = types_.count(t.canonical) ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND;
    return nullptr;
  }
  // Index put every entry with two numbers into byNumbers_, so a miss there is final and the text
  // keys need no second look.
  if (t.id != 0 && n.id != 0) {
    auto it = byNumbers_.find(NumberKey(t.id, n.id));
    if (it != byNumbers_.end()) return &entries_[it->second];
  } else {
    auto it = byKey_.find(KeyOf(t, n));
    if (it != byKey_.end()) return &entries_[it->second];
  }
  *error = types_.count(t.canonical) ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND;
  return nullptr;
}

// Null is the only sign of a missing block; no error code is set.
const ResourcePack::Entry* ResourcePack::FindStringBlock(WORD block) const {
  auto it = byNumbers_.find(NumberKey(kStringTableType, block));
  return it == byNumbers_.end() ? nullptr : &entries_[it->second];
}

bool ResourcePack::Owns(const void* entry) const {
  if (entries_.empty()) return false;
  // Compared as integers, because ordering pointers into unrelated objects is not defined by the
  // language. The pointer is not dereferenced, so any value may be passed.
  auto p = reinterpret_cast<uintptr_t>(entry);
  auto first = reinterpret_cast<uintptr_t>(entries_.data());
  auto end = reinterpret_cast<uintptr_t>(entries_.data() + entries_.size());
  // Being inside the list is not enough: the distance must be a whole number of entries, so an
  // address in the middle of one is refused.
  return p >= first && p < end && (p - first) % sizeof(Entry) == 0;
}

}  // namespace plv::resources
