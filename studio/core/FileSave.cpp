#include "studio/core/FileSave.h"

#include <string>

#include "platform/win32/Files.h"
#include "platform/win32/WideChar.h"
#include "studio/core/DiskFile.h"
#include "studio/core/MyStream.h"

FileSaveTransaction::~FileSaveTransaction() { Abort(); }

HRESULT FileSaveTransaction::Begin(const WCHAR* target) {
  Abort();
  if (!target || !*target) return E_FAIL;
  m_target = target;
  // Named and locked by the replacement file, which also removes what
  // killed saves of this target left.
  if (!m_replacement.Open(NativePath(target))) return E_FAIL;
  m_temporary = Utf8ToUtf16(m_replacement.TemporaryPath());
  MyStream* stream = MyStream::Create(new (std::nothrow) DiskFile(m_temporary.c_str(), 0));
  if (!stream) {
    m_replacement.Discard();
    m_temporary.clear();
    return E_FAIL;
  }
  m_stream = stream;
  return S_OK;
}

HRESULT FileSaveTransaction::Commit() {
  if (!m_stream) return E_FAIL;
  const HRESULT flushed = m_stream->Commit(0);
  m_stream->Release();  // closes the temporary file
  m_stream = nullptr;
  // An existing target keeps its permissions; either way the rename is on disk.
  const bool replaced =
      SUCCEEDED(flushed) &&
      (PathFileExistsW(m_target.c_str())
           ? ReplaceFileW(m_target.c_str(), m_temporary.c_str(), nullptr, 0, nullptr, nullptr)
           : MoveFileExW(m_temporary.c_str(), m_target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
  m_temporary.clear();
  if (!replaced) {
    m_replacement.Discard();
    return E_FAIL;
  }
  m_replacement.Detach();
  return S_OK;
}

void FileSaveTransaction::Abort() {
  if (m_stream) {
    m_stream->Release();
    m_stream = nullptr;
  }
  m_replacement.Discard();
  m_temporary.clear();
}
