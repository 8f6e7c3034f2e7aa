#include "studio/core/FileSave.h"

#include <atomic>
#include <string>

#include "platform/win32/Files.h"
#include "platform/win32/Threads.h"
#include "platform/win32/WideChar.h"
#include "studio/core/DiskFile.h"
#include "studio/core/MyStream.h"

namespace {
std::atomic<uint32_t> g_counter{0};
}  // namespace

FileSaveTransaction::~FileSaveTransaction() { Abort(); }

HRESULT FileSaveTransaction::Begin(const WCHAR* target) {
  Abort();
  if (!target || !*target) return E_FAIL;
  m_target = target;
  // The same folder, so that the rename never crosses file systems.
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string suffix = ".tmp" + std::to_string(static_cast<uint32_t>(GetCurrentProcessId())) + "-" +
                               std::to_string(g_counter.fetch_add(1));
    std::u16string temporary = m_target + Utf8ToUtf16(suffix);
    HANDLE probe = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return E_FAIL;
    }
    CloseHandle(probe);
    m_temporary = temporary;
    MyStream* stream = MyStream::Create(new (std::nothrow) DiskFile(m_temporary.c_str(), 0));
    if (!stream) {
      DeleteFileW(m_temporary.c_str());
      m_temporary.clear();
      return E_FAIL;
    }
    m_stream = stream;
    return S_OK;
  }
  return E_FAIL;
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
  if (!replaced) {
    DeleteFileW(m_temporary.c_str());
    m_temporary.clear();
    return E_FAIL;
  }
  m_temporary.clear();
  return S_OK;
}

void FileSaveTransaction::Abort() {
  if (m_stream) {
    m_stream->Release();
    m_stream = nullptr;
  }
  if (!m_temporary.empty()) {
    DeleteFileW(m_temporary.c_str());
    m_temporary.clear();
  }
}
