// Saving over a file without ever destroying it: the bytes go to a new
// temporary file in the same folder, which is flushed and then renamed over
// the target. Until Commit succeeds the old file stays whole; a transaction
// destroyed without Commit removes its temporary file, and one a killed
// process left is removed by the next save of the same target.
#pragma once

#include <string>

#include "platform/com/Stream.h"
#include "platform/win32/ReplacementFile.h"
#include "platform/win32/Types.h"

class FileSaveTransaction {
 public:
  FileSaveTransaction() = default;
  FileSaveTransaction(const FileSaveTransaction&) = delete;
  FileSaveTransaction& operator=(const FileSaveTransaction&) = delete;
  ~FileSaveTransaction();

  // Creates the temporary file; S_OK with a write stream held by the
  // transaction (Stream()), or E_FAIL.
  HRESULT Begin(const WCHAR* target);
  IStream* Stream() const { return m_stream; }
  // Flushes, closes and renames the temporary file over the target.
  HRESULT Commit();
  // Drops the temporary file; the target is untouched.
  void Abort();

  const std::u16string& TemporaryPath() const { return m_temporary; }

 private:
  std::u16string m_target;
  std::u16string m_temporary;
  IStream* m_stream = nullptr;
  plv::win32::ReplacementFile m_replacement;
};
