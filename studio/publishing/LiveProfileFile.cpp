/*
 * Moves a live streaming profile between a binary settings property and a file, and turns
 * streaming results into status texts. SaveProfile writes the property out, creating default data
 * when there is none, and LoadProfile reads a file back and stores it only if the bytes differ.
 * The Kind passed in supplies the file name, the property name and the form of the default. Status
 * lines go to the splash object and to one observer, which a mutex guards.
 */
#include "studio/publishing/LiveProfileFile.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

#include "platform/win32/WideChar.h"
#include "studio/app/Splash.h"
#include "studio/core/ClassRegistry.h"
#include "studio/properties/PropertySet.h"
#include "studio/publishing/PublishSettings.h"

namespace liveprofile {
namespace {

std::mutex g_observerMutex;
std::function<void(const std::u16string&, const std::u16string&)> g_observer;

std::vector<uint8_t> DefaultData(const Kind& kind) {
  // FF FE is the UTF-16 little-endian byte order mark. A kind that is not Windows Media gets the
  // mark alone as its default.
  std::vector<uint8_t> bytes = {0xFF, 0xFE};
  if (!kind.windowsMedia) return bytes;
  const std::u16string text =
      u"<profile version=\"589824\" storageformat=\"1\" name=\"no name\" description=\"\"></profile>";
  for (char16_t c : text) {
    // Low byte first, to agree with the mark: "<" (0x003C) is written as 3C 00.
    bytes.push_back(uint8_t(c));
    bytes.push_back(uint8_t(c >> 8));
  }
  return bytes;
}

// The stored data; false when the property is missing.
bool ReadData(IQBPropertySet* settings, const Kind& kind, std::vector<uint8_t>* out) {
  const QBAtom atom = AtomFromName(kind.dataName);
  int32_t type = 0;
  uint32_t size = 0;
  // A call without a buffer asks for the type and size, so the vector can be sized before the real
  // read.
  if (FAILED(settings->GetProp(&type, 0, atom, nullptr, &size)) || type != QBATOM_DATA) return false;
  out->assign(size, 0);
  // An empty property counts as present, so SaveProfile writes an empty file and does not
  // substitute the default.
  if (size == 0) return true;
  return SUCCEEDED(settings->GetProp(&type, 0, atom, out->data(), &size)) && size == out->size();
}

std::string PathOf(const Kind& kind, const char16_t* path) {
  return Utf16ToUtf8(path ? std::u16string(path) : ProfilePath(kind));
}

}  // namespace

std::u16string ProfilePath(const Kind& kind) {
  std::u16string folder = PubUserDataFolder() + u"/Profiles/Live Streaming";
  std::error_code ec;
  std::filesystem::create_directories(Utf16ToUtf8(folder), ec);
  if (ec) folder.clear();
  // No separator is added, so kind.fileName has to bring its own.
  return folder + kind.fileName;
}

HRESULT SaveProfile(IQBPropertySet* settings, const Kind& kind, const char16_t* path) {
  if (!settings) return E_POINTER;
  const std::string file = PathOf(kind, path);
  std::vector<uint8_t> bytes;
  if (!ReadData(settings, kind, &bytes)) {
    bytes = DefaultData(kind);
    // The default goes into the settings too, so that property and file agree and loading the
    // untouched file gives S_FALSE.
    settings->SetProp(QBATOM_DATA, 0, AtomFromName(kind.dataName), bytes.data(), uint32_t(bytes.size()));
  }
  // Written beside the old file and renamed over it: a failed save keeps it.
  const std::string temporary = file + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return E_FAIL;
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.flush();
    // Tested after the flush, so a write error that shows only when buffered data goes out is
    // caught before the old file is replaced.
    if (!out) {
      std::remove(temporary.c_str());
      return E_FAIL;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temporary, file, ec);
  if (ec) {
    std::remove(temporary.c_str());
    return E_FAIL;
  }
  return S_OK;
}

// Returns S_FALSE when the file equals the stored data, E_FAIL when it cannot be read, otherwise
// the result of SetProp. A null path selects the kind's default file.
HRESULT LoadProfile(IQBPropertySet* settings, const Kind& kind, const char16_t* path, bool deleteAfterwards) {
  if (!settings) return E_POINTER;
  const std::string file = PathOf(kind, path);
  std::vector<uint8_t> stored;
  const bool haveStored = ReadData(settings, kind, &stored);
  HRESULT hr = E_FAIL;
  {
    // The inner block closes the stream before the file may be removed below.
    std::ifstream in(file, std::ios::binary);
    if (in) {
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (!in.bad()) {
        if (haveStored && bytes == stored) {
          hr = S_FALSE;
        } else if (bytes.size() > UINT32_MAX) {
          hr = E_FAIL;
        } else {
          hr = settings->SetProp(QBATOM_DATA, 0, AtomFromName(kind.dataName), bytes.data(), uint32_t(bytes.size()));
        }
      }
    }
  }
  if (deleteAfterwards) std::remove(file.c_str());
  return hr;
}

// The first matching test wins: a connected streamer gives 10073 even when state is 3. For the
// profile, E_FAIL, which saving and loading return for file errors, has its own text 10089; other
// failures such as E_POINTER give 10077, and S_FALSE counts as success with 10076.
StatusIds StatusTextIds(HRESULT profileResult, HRESULT isStreaming, HRESULT isConnected, HRESULT isConfigured,
                        int32_t state) {
  StatusIds ids{};
  ids.profile = profileResult == E_FAIL ? 10089 : FAILED(profileResult) ? 10077 : 10076;
  if (isStreaming == S_OK) {
    ids.connection = 10019;
  } else if (isConnected == S_OK) {
    ids.connection = 10073;
  } else if (isConfigured == S_FALSE) {
    ids.connection = 10014;
  } else if (state == 3) {
    ids.connection = 10015;
  } else if (state == 6) {
    ids.connection = 10012;
  } else {
    ids.connection = 10074;
  }
  return ids;
}

void AddStatus(const std::u16string& text, const std::u16string& prefix) {
  IQBPMSplash* splash = nullptr;
  // The splash is optional: if it cannot be created, the observer still gets the line.
  if (SUCCEEDED(QBCreateInstance(CLSID_CQBPMSplash, IID_IQBPMSplash, reinterpret_cast<void**>(&splash))) && splash) {
    splash->AddStatus(text.c_str(), prefix.c_str(), kStatusToLog);
    splash->Release();
  }
  std::lock_guard<std::mutex> lock(g_observerMutex);
  // Called with the mutex held, so an observer must not call AddStatus or SetStatusObserver
  // itself; the mutex is not recursive.
  if (g_observer) g_observer(prefix, text);
}

// Waits for a running observer call to end, so the old observer is not called after this returns.
// An empty function switches observing off.
void SetStatusObserver(std::function<void(const std::u16string&, const std::u16string&)> observer) {
  std::lock_guard<std::mutex> lock(g_observerMutex);
  g_observer = std::move(observer);
}

}  // namespace liveprofile
