/*
 * Builds a ZIP archive wholly in memory, and groups numbered strings into block files that can be
 * passed to it as entries. WritePackBytes opens an archive over a libzip buffer source, registers
 * each file, and closes the archive, which is the step that produces the bytes. It then reads
 * those bytes back from the same source, so the source has to outlive the archive.
 */
#include "platform/resources/PackWriter.h"

#include <zip.h>

#include <array>
#include <ctime>

#include "platform/resources/PackFormat.h"

namespace plv::resources {

bool WritePackBytes(const std::vector<PackFile>& files, std::vector<uint8_t>* out, std::string* message) {
  // 2000-01-01 00:00 UTC: a fixed stamp keeps builds reproducible.
  constexpr time_t kStamp = 946684800;
  zip_error_t zerr;
  zip_error_init(&zerr);
  zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &zerr);
  if (!target) {
    *message = zip_error_strerror(&zerr);
    zip_error_fini(&zerr);
    return false;
  }
  // The archive takes over one reference and gives it up when closed or discarded. This second one
  // keeps the buffer readable after zip_close.
  zip_source_keep(target);
  zip_t* zip = zip_open_from_source(target, ZIP_TRUNCATE, &zerr);
  if (!zip) {
    *message = zip_error_strerror(&zerr);
    zip_error_fini(&zerr);
    // A failed open takes no ownership, so both the creation reference and the kept one are
    // dropped here.
    zip_source_free(target);
    zip_source_free(target);
    return false;
  }
  zip_error_fini(&zerr);
  bool ok = true;
  for (const PackFile& file : files) {
    // The source borrows the vector's bytes, and libzip reads them only in zip_close, so the files
    // must stay unchanged until then.
    zip_source_t* data = zip_source_buffer(zip, file.data.data(), file.data.size(), 0);
    zip_int64_t index = data ? zip_file_add(zip, file.entryName.c_str(), data, ZIP_FL_ENC_GUESS) : -1;
    if (index < 0) {
      // zip_file_add owns the source only when it succeeds.
      if (data) zip_source_free(data);
      *message = "cannot add \"" + file.entryName + "\": " + zip_strerror(zip);
      ok = false;
      break;
    }
    zip_file_set_mtime(zip, static_cast<zip_uint64_t>(index), kStamp, 0);
  }
  if (!ok) {
    zip_discard(zip);
    zip_source_free(target);
    return false;
  }
  if (zip_close(zip) != 0) {
    *message = std::string("cannot write the pack: ") + zip_strerror(zip);
    // A failed zip_close leaves the archive open, so it still has to be discarded.
    zip_discard(zip);
    zip_source_free(target);
    return false;
  }
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(target, &st) != 0 || zip_source_open(target) != 0) {
    *message = "cannot read the written pack";
    zip_source_free(target);
    return false;
  }
  out->assign(static_cast<size_t>(st.size), 0);
  zip_int64_t got = out->empty() ? 0 : zip_source_read(target, out->data(), out->size());
  zip_source_close(target);
  zip_source_free(target);
  if (got < 0 || static_cast<size_t>(got) != out->size()) {
    *message = "cannot read the written pack";
    return false;
  }
  return true;
}

std::vector<PackFile> StringTableFiles(const std::map<UINT, std::u16string>& strings) {
  std::vector<PackFile> files;
  auto it = strings.begin();
  while (it != strings.end()) {
    WORD block = StringBlockOf(it->first);
    std::array<std::u16string, kStringsPerBlock> texts;
    // The map runs in ascending id order. The inner loop takes the run of ids sharing this block
    // and stops at the first id of another one, which starts the next file.
    for (; it != strings.end() && StringBlockOf(it->first) == block; ++it) texts[StringIndexOf(it->first)] = it->second;
    files.push_back({"#6/#" + std::to_string(block), EncodeStringBlock(texts)});
  }
  return files;
}

}  // namespace plv::resources
