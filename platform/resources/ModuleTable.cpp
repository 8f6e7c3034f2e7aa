/*
 * Gives resource packs the handle-based interface of Win32 modules. The loading functions turn a
 * name, a path or a memory block into a ResourcePack, and one process-wide table keeps it under a
 * handle with a reference count until FreeLibrary takes the last reference. Code that reads
 * resources gets from a handle to its pack through PackOfModule. A failed load is told twice: as
 * the thread's last error and as a message text kept per thread.
 */
#include "platform/resources/ModuleTable.h"

#include <cstdio>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include "platform/resources/PackLocator.h"
#include "platform/resources/Resources.h"
#include "platform/win32/ResultCodes.h"

namespace plv::resources {
namespace {

struct Module {
  // Shared, so a reader that got it from Pack keeps the entries alive even if the module is
  // released meanwhile.
  std::shared_ptr<const ResourcePack> pack;
  std::string path;      // empty for a pack opened from memory
  std::string fileName;  // the name GetModuleHandleW matches
  // Starts at 1 for the call that adds the module; Release drops the record when it reaches 0.
  int refs = 1;
  // Set for the program's own module, which Release leaves loaded and AddRefByPath passes over.
  bool own = false;
};

// Filled by Fail and emptied by a successful load, so one thread's failure does not show up in
// another.
thread_local std::string t_lastMessage;

class ModuleTable {
 public:
  // The language runs this initialisation once, even when several threads arrive together.
  static ModuleTable& Instance() {
    static ModuleTable table;
    return table;
  }

  HMODULE Add(std::unique_ptr<ResourcePack> pack, std::string path, std::string fileName) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto module = std::make_unique<Module>();
    module->pack = std::move(pack);
    module->path = std::move(path);
    module->fileName = std::move(fileName);
    // The record's address is the handle. It lives on the heap, so growth of the map does not move
    // it, and the address has to be taken before the pointer is moved into the map.
    HMODULE handle = reinterpret_cast<HMODULE>(module.get());
    modules_.emplace(handle, std::move(module));
    return handle;
  }

  // A loaded module of the same file gains a reference.
  HMODULE AddRefByPath(const std::string& path) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (auto& [handle, module] : modules_) {
      // The own module is not counted by Release, so loading its file explicitly gives a separate
      // module with a count of its own.
      if (!module->own && module->path == path) {
        ++module->refs;
        return handle;
      }
    }
    return nullptr;
  }

  // Packs opened from memory have no path and are skipped. The match adds no reference, so the
  // handle lives only as long as the loads that hold it.
  HMODULE FindByFileName(const std::string& fileName) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (auto& [handle, module] : modules_)
      if (!module->path.empty() && SameFileName(module->fileName, fileName)) return handle;
    return nullptr;
  }

  bool Release(HMODULE handle) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto it = modules_.find(handle);
    if (it == modules_.end()) return false;
    // Success without counting: the own module stays for the life of the table.
    if (it->second->own) return true;
    if (--it->second->refs == 0) {
      // The language handle must not outlive its record, or Language would hand out a handle that
      // names nothing.
      if (language_ == handle) language_ = nullptr;
      modules_.erase(it);
    }
    return true;
  }

  // Looks the handle up as a key and does not dereference it, so an unknown handle gives null.
  std::shared_ptr<const ResourcePack> Pack(HMODULE handle) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (handle == nullptr) handle = Own();
    auto it = modules_.find(handle);
    return it == modules_.end() ? nullptr : it->second->pack;
  }

  // The program's own module, opened on first use.
  HMODULE Own() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (own_ != nullptr) return own_;
    std::unique_ptr<ResourcePack> pack;
    std::string path;
    if (LocatePackFile(kProgramPackName, &path)) {
      DWORD error = 0;
      std::string message;
      pack = ResourcePack::FromFile(path, &error, &message);
      if (!pack) std::fprintf(stderr, "Plovora: resource pack %s\n", message.c_str());
    }
    // The program runs on without a pack: lookups in the empty one report that nothing was found,
    // and later calls do not try the file again.
    if (!pack) pack = ResourcePack::Empty();
    own_ = Add(std::move(pack), path, kProgramPackName);
    // Add returns a plain module with one reference; the mark is set while the lock is still held,
    // so no other thread sees the module without it.
    modules_[own_]->own = true;
    return own_;
  }

  HMODULE Language() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return language_;
  }
  void SetLanguage(HMODULE handle) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    language_ = handle;
  }

 private:
  // Recursive because Pack calls Own and Own calls Add while the lock is already held.
  std::recursive_mutex mutex_;
  std::unordered_map<HMODULE, std::unique_ptr<Module>> modules_;
  HMODULE own_ = nullptr;
  HMODULE language_ = nullptr;
};

// Returns null so that an opening function can end with a single return of this call.
HMODULE Fail(DWORD error, std::string message) {
  t_lastMessage = std::move(message);
  SetLastError(error);
  return nullptr;
}

// Opens (or re-references) the pack file at `path`.
HMODULE OpenPackFile(const std::string& path, const std::string& fileName, bool report) {
  ModuleTable& table = ModuleTable::Instance();
  // A path is compared as text, so two spellings of the same file give two modules.
  if (HMODULE loaded = table.AddRefByPath(path)) {
    t_lastMessage.clear();
    return loaded;
  }
  DWORD error = 0;
  std::string message;
  std::unique_ptr<ResourcePack> pack = ResourcePack::FromFile(path, &error, &message);
  if (!pack) {
    // Printed before the message is moved into Fail. Loads by module name report to stderr, loads
    // by explicit path leave that to the caller.
    if (report) std::fprintf(stderr, "Plovora: resource pack %s\n", message.c_str());
    return Fail(error, std::move(message));
  }
  t_lastMessage.clear();
  return table.Add(std::move(pack), path, fileName);
}

// Runs an opening function; allocation failures become ERROR_NOT_ENOUGH_MEMORY.
template <typename F>
HMODULE Guarded(F open) {
  // Keeps bad_alloc from leaving the Win32-style functions, whose callers look at the handle and
  // the last error.
  try {
    return open();
  } catch (const std::bad_alloc&) {
    t_lastMessage.clear();
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

}  // namespace

// Writes *error only on failure; on success the caller's value stays as it was.
std::shared_ptr<const ResourcePack> PackOfModule(HMODULE module, DWORD* error) {
  std::shared_ptr<const ResourcePack> pack = ModuleTable::Instance().Pack(module);
  if (!pack) *error = ERROR_INVALID_HANDLE;
  return pack;
}

}  // namespace plv::resources

using namespace plv::resources;

HMODULE LoadLibraryW(LPCWSTR name) { return LoadLibraryExW(name, nullptr, 0); }

HMODULE LoadLibraryExW(LPCWSTR name, HANDLE file, DWORD flags) {
  return Guarded([&]() -> HMODULE {
    if (name == nullptr) return Fail(ERROR_INVALID_PARAMETER, "no module name");
    std::u16string wide(name);
    std::string fileName;
    if (!PackFileNameForModule(wide, &fileName)) {
      std::string message(1, '"');
      message += PackUtf16ToUtf8(wide);
      message += "\" is not a resource pack";
      return Fail(ERROR_MOD_NOT_FOUND, message);
    }
    std::string path;
    if (!LocatePackFile(fileName, &path)) return Fail(ERROR_MOD_NOT_FOUND, "no resource pack " + fileName);
    return OpenPackFile(path, fileName, true);
  });
}

BOOL FreeLibrary(HMODULE module) {
  if (!ModuleTable::Instance().Release(module)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

HMODULE GetModuleHandleW(LPCWSTR name) {
  return Guarded([&]() -> HMODULE {
    if (name == nullptr) return ModuleTable::Instance().Own();
    std::string fileName;
    HMODULE module = nullptr;
    // A name that cannot be a pack name is reported just like one that is not loaded.
    if (PackFileNameForModule(std::u16string(name), &fileName))
      module = ModuleTable::Instance().FindByFileName(fileName);
    if (module == nullptr) SetLastError(ERROR_MOD_NOT_FOUND);
    return module;
  });
}

// Null until SetResourceModule is called, and again once that module has been released for the
// last time.
HMODULE GetResourcePackModule() { return ModuleTable::Instance().Language(); }

// Stores the handle without taking a reference or checking that it is loaded.
void SetResourceModule(HMODULE module) { ModuleTable::Instance().SetLanguage(module); }

HMODULE LoadResourcePackFile(const char* path) {
  return Guarded([&]() -> HMODULE {
    if (path == nullptr) return Fail(ERROR_INVALID_PARAMETER, "no pack path");
    std::string p(path);
    size_t slash = p.find_last_of('/');
    // The part after the last slash becomes the name for GetModuleHandleW: "/opt/x/Menu.pack" is
    // found as "Menu.pack".
    return OpenPackFile(p, slash == std::string::npos ? p : p.substr(slash + 1), false);
  });
}

HMODULE LoadResourcePackMemory(const void* data, size_t size) {
  return Guarded([&]() -> HMODULE {
    DWORD error = 0;
    std::string message;
    std::unique_ptr<ResourcePack> pack = ResourcePack::FromBytes(data, size, &error, &message);
    if (!pack) return Fail(error, std::move(message));
    t_lastMessage.clear();
    // Without path and file name the module cannot be found by name, and each call makes a new
    // one.
    return ModuleTable::Instance().Add(std::move(pack), std::string(), std::string());
  });
}

std::string GetLastResourcePackMessage() { return t_lastMessage; }
