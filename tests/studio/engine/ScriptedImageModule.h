// A scripted image module for the image-sequence server: it writes the
// header its script names and reads frames whose bytes all hold the frame
// number; a manager that hands every stream to a new one; a virtual
// reference clock. The manager and the clock live on their owner's stack.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/dshow/DShowInterfaces.h"
#include "studio/imaging/ImageIOManager.h"
#include "studio/imaging/PixelFormats.h"
#include "studio/properties/FormattedAccess.h"

namespace scriptedimage {

// Stands in for real image decoding so that tests can control and observe what the image-sequence
// server reads. A test fills in the Script held by ScriptedManager, and CreateForStream gives each
// new ScriptedModule a copy of it. Modules answer ReadInfo and Read from that copy and append each
// Read to the manager's shared log. The manager must therefore outlive its modules. VirtualClock
// supplies a time that the test sets by hand.
struct Script {
  bool header = true;
  uint32_t frames = 25;
  float rate = 50.0f;
  float aspect = 1.0f;
  int32_t interlace = 0;
  int64_t failFrame = -1;  // Read of this frame fails
  uint32_t width = 4, height = 2, format = PixelFormat::X8R8G8B8;
  // When set, writes the header instead of the fields above.
  std::function<void(IQBPropertySet*)> writeHeader;
};

// One Read as it was requested, logged even if the Read then fails. The frame is -1 when the
// property set had no current_frame.
struct ReadCall {
  int32_t frame;
  int64_t preload;  // -1: none written
};

class ScriptedModule final : public IQBImageIO {
 public:
  // The script is copied, so later edits to the manager's script reach only modules created
  // afterwards. The log is borrowed, not owned.
  ScriptedModule(const Script& script, std::vector<ReadCall>* reads) : script_(script), reads_(reads) {}
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (iid != IID_IUnknown && iid != IID_IQBImageIO) return E_NOINTERFACE;
    *object = this;
    AddRef();
    return 0;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The count is kept in a local because refs_ is gone after the delete.
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT Attach(IStream* stream, IQBPropertySet* set) override {
    float ratio = 0;
    // A result of -1 means Attach ran without a set_ratio, while 0 means Attach has not run or was
    // given zero.
    ratioSeen = pgetf(set, "set_ratio%f", &ratio) == 0 ? ratio : -1;
    return stream ? 0 : E_POINTER;
  }
  HRESULT ReadInfo(ImageBuffer* buffer, IQBPropertySet* set) override {
    Describe(buffer);
    // Clearing first means that with header false the call succeeds and leaves an empty set, as
    // for a file with no header. A writeHeader function is tried before that flag and so works
    // even when header is false.
    set->Clear();
    if (script_.writeHeader) {
      script_.writeHeader(set);
      return 0;
    }
    if (!script_.header) return 0;
    return psetf(set, "header.frames%ui header.rate%f header.aspect_ratio%f header.interlace%i", script_.frames,
                 script_.rate, script_.aspect, script_.interlace);
  }
  HRESULT Read(ImageBuffer* buffer, IQBPropertySet* set) override {
    int32_t frame = -1;
    uint32_t preload = 0;
    pgetf(set, "current_frame%i", &frame);
    const bool hasPreload = pgetf(set, "preload%ui", &preload) == 0;
    reads_->push_back({frame, hasPreload ? int64_t{preload} : -1});
    // A request without current_frame leaves frame at -1, which equals the default failFrame, so
    // it fails too.
    if (frame == script_.failFrame) return MakeHResult(0xC6710099);
    buffer->FreePixels();
    buffer->Init();
    Describe(buffer);
    if (buffer->AllocatePixels() < 0 || !buffer->plane[0]) return E_OUTOFMEMORY;
    // Only the low byte of the frame number fits: frame 300 is filled with 44, and frames 256
    // apart look alike. Tests that identify frames by their bytes must allow for this.
    std::memset(buffer->plane[0], frame & 0xFF, static_cast<size_t>(buffer->stride[0]) * buffer->height);
    return 0;
  }
  HRESULT Write(const ImageBuffer*, IQBPropertySet*) override { return E_NOTIMPL; }
  HRESULT GetMimeType(char*, uint32_t) override { return E_NOTIMPL; }
  HRESULT Probe(const uint8_t*, uint32_t) override { return 0; }
  const char* GetExtension(uint32_t) override { return nullptr; }
  uint32_t GetFormatFlag() override { return 0; }
  // The value 1 is S_FALSE, which passes a SUCCEEDED test but is not 0.
  HRESULT CanWrite(uint32_t) override { return 1; }

  float ratioSeen = 0;

 private:
  // Private, so a module cannot be put on the stack or deleted from outside; Release is the way it
  // ends.
  ~ScriptedModule() = default;
  void Describe(ImageBuffer* buffer) const {
    buffer->width = script_.width;
    buffer->height = script_.height;
    buffer->format = script_.format;
    uint32_t bytes = ImageFormatBytesPerPixel(script_.format);
    // A format whose size the lookup reports as 0 is treated as 4 bytes per pixel.
    buffer->bytesPerPixel = static_cast<uint16_t>(bytes ? bytes : 4);
    buffer->SetStrideAlignment(4);
  }
  ULONG refs_ = 1;
  Script script_;
  std::vector<ReadCall>* reads_;
};

// Hands out modules and collects their reads in one log, in call order across all of them.
// QueryInterface refuses every interface, so callers must be given the manager pointer directly.
class ScriptedManager final : public IQBImageIOManager {
 public:
  Script script;
  std::vector<ReadCall> reads;
  // The newest module, held without a reference: it dangles once the module's last holder releases
  // it.
  ScriptedModule* last = nullptr;

  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override { return --refs_; }
  // The stream is not looked at. A module starts with a count of 1, and that reference belongs to
  // the caller, who must release it.
  HRESULT CreateForStream(IStream*, IQBImageIO** module) override {
    *module = last = new ScriptedModule(script, &reads);
    return 0;
  }
  HRESULT CreateByMime(REFIID, const char*, void**) override { return E_NOTIMPL; }
  HRESULT CreateByClsid(REFIID, REFCLSID, void**) override { return E_NOTIMPL; }
  uint32_t GetCount() override { return 0; }
  HRESULT GetEntry(uint32_t, IQBImageIO**, CLSID*) override { return E_NOTIMPL; }
  HRESULT Initialise(IQBPropertySet*, CLSID) override { return E_NOTIMPL; }
  HRESULT MimeFromPath(const WCHAR*, char*, uint32_t) override { return E_NOTIMPL; }
  HRESULT ClsidFromPath(const WCHAR*, CLSID*) override { return E_NOTIMPL; }
  HRESULT MimeFromPathA(const char*, char*, uint32_t) override { return E_NOTIMPL; }
  HRESULT ClsidFromPathA(const char*, CLSID*) override { return E_NOTIMPL; }
  HRESULT MimeFromHeader(const uint8_t*, uint32_t, char*, uint32_t) override { return E_NOTIMPL; }
  HRESULT ClsidFromHeader(const uint8_t*, uint32_t, CLSID*) override { return E_NOTIMPL; }
  HRESULT MimeFromStream(IStream*, char*, uint32_t) override { return E_NOTIMPL; }
  HRESULT ClsidFromStream(IStream*, CLSID*) override { return E_NOTIMPL; }
  HRESULT ReadImage(IStream*, ImageBuffer*, IQBPropertySet*, CLSID*) override { return E_NOTIMPL; }
  HRESULT WriteImageByMime(IStream*, const ImageBuffer*, IQBPropertySet*, const char*) override { return E_NOTIMPL; }
  HRESULT WriteImageByClsid(IStream*, const ImageBuffer*, IQBPropertySet*, const CLSID*) override {
    return E_NOTIMPL;
  }

 private:
  ULONG refs_ = 1;
};

// Time stands still until the test changes now, which makes timing repeatable. The advise calls
// are not implemented, so code under test can poll GetTime but cannot wait on this clock.
class VirtualClock final : public IReferenceClock {
 public:
  // In units of 100 nanoseconds, so one second is 10,000,000.
  REFERENCE_TIME now = 0;
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (iid != IID_IUnknown && iid != IID_IReferenceClock) return E_NOINTERFACE;
    *object = static_cast<IReferenceClock*>(this);
    AddRef();
    return 0;
  }
  ULONG AddRef() override { return ++refs_; }
  // Returns the count without deleting, since the object belongs to its owner's scope.
  ULONG Release() override { return --refs_; }
  HRESULT GetTime(REFERENCE_TIME* time) override {
    *time = now;
    return 0;
  }
  HRESULT AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HEVENT, DWORD_PTR*) override { return E_NOTIMPL; }
  HRESULT AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE, DWORD_PTR*) override { return E_NOTIMPL; }
  HRESULT Unadvise(DWORD_PTR) override { return E_NOTIMPL; }

 private:
  ULONG refs_ = 1;
};

}  // namespace scriptedimage
