/*
 * Models the routing state of a capture card's input selector as a filter with pins but no data
 * flow. ParseCrossbarInputs turns two name lists into one vector of physical types, and an input's
 * position in it is its index everywhere after. The constructor builds the pins from that vector
 * and picks a default route for each output. From then on only the routes change, under the
 * filter's lock.
 */
#include "platform/capture/CrossbarFilter.h"

#include <memory>
#include <string>

#include "platform/capture/CameraFilter.h"
#include "platform/dshow/BaseFilter.h"

namespace capture {
namespace {

// Relies on the PhysConn numbering, where all sound connectors come after the video ones.
bool IsAudio(LONG physical) { return physical >= PhysConn_Audio_Tuner; }

// A physical jack: listed as a pin, never connected.
class JackPin final : public CBaseInputPin {
 public:
  JackPin(CBaseFilter* filter, CCritSec* lock, const std::u16string& name) : CBaseInputPin(filter, lock, name) {}
  // Refusing every media type is what keeps the jack from ever connecting.
  HRESULT CheckMediaType(const CMediaType*) override { return S_FALSE; }
};

// Offers and accepts a single analog major type, so it can only meet a pin of the same kind, video
// or sound.
class DecoderPin final : public CBaseOutputPin {
 public:
  DecoderPin(CBaseFilter* filter, CCritSec* lock, bool audio)
      : CBaseOutputPin(filter, lock, audio ? u"Audio Decoder Out" : u"Video Decoder Out"), audio_(audio) {}
  HRESULT CheckMediaType(const CMediaType* mt) override {
    return mt->majortype == (audio_ ? MEDIATYPE_AnalogAudio : MEDIATYPE_AnalogVideo) ? S_OK : S_FALSE;
  }
  HRESULT GetMediaType(int position, CMediaType* mt) override {
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    *mt = CMediaType(audio_ ? MEDIATYPE_AnalogAudio : MEDIATYPE_AnalogVideo);
    mt->formattype = FORMAT_None;
    return S_OK;
  }
  // Nothing streams between a crossbar and its capture filter.
  HRESULT DecideAllocator(IMemInputPin*, IMemAllocator**) override { return S_OK; }
  HRESULT DecideBufferSize(IMemAllocator*, ALLOCATOR_PROPERTIES*) override { return S_OK; }
  HRESULT Active() override { return S_OK; }
  HRESULT Inactive() override { return S_OK; }

 private:
  bool audio_;
};

// Output 0 is the video decoder; output 1 exists only when there is a sound input. The routing
// methods depend on that order.
class CrossbarFilter final : public CBaseFilter, public IAMCrossbar {
 public:
  explicit CrossbarFilter(const std::vector<LONG>& physical)
      : CBaseFilter(u"Crossbar", &lock_, CLSID_PlvCaptureFilter), physical_(physical) {
    bool audio = false;
    for (size_t i = 0; i < physical_.size(); ++i) {
      audio = audio || IsAudio(physical_[i]);
      std::string name = "Input " + std::to_string(i);
      inputs_.push_back(std::make_unique<JackPin>(this, &lock_, std::u16string(name.begin(), name.end())));
    }
    outputs_.push_back(std::make_unique<DecoderPin>(this, &lock_, false));
    if (audio) outputs_.push_back(std::make_unique<DecoderPin>(this, &lock_, true));
    routed_.assign(outputs_.size(), -1);
    // Each output starts on the first input of its kind: composite, svideo, line gives routes 0
    // and 2. An output without a matching input keeps -1.
    for (size_t o = 0; o < outputs_.size(); ++o)
      for (size_t i = 0; i < physical_.size() && routed_[o] < 0; ++i)
        if (IsAudio(physical_[i]) == (o == 1)) routed_[o] = static_cast<LONG>(i);
  }
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IAMCrossbar) return GetInterface(static_cast<IAMCrossbar*>(this), object);
    return CBaseFilter::NonDelegatingQueryInterface(riid, object);
  }
  int GetPinCount() override { return static_cast<int>(inputs_.size() + outputs_.size()); }
  // Inputs come first, then outputs: with 3 inputs, index 3 is the video decoder output. An index
  // outside both ranges gives null.
  CBasePin* GetPin(int index) override {
    if (index < 0) return nullptr;
    if (static_cast<size_t>(index) < inputs_.size()) return inputs_[index].get();
    index -= static_cast<int>(inputs_.size());
    return static_cast<size_t>(index) < outputs_.size() ? outputs_[index].get() : nullptr;
  }

  HRESULT get_PinCounts(LONG* outputs, LONG* inputs) override {
    if (!outputs || !inputs) return E_POINTER;
    *outputs = static_cast<LONG>(outputs_.size());
    *inputs = static_cast<LONG>(inputs_.size());
    return S_OK;
  }
  HRESULT CanRoute(LONG output, LONG input) override {
    if (output < 0 || static_cast<size_t>(output) >= outputs_.size() || input < 0 ||
        static_cast<size_t>(input) >= physical_.size())
      return E_INVALIDARG;
    // Both sides are booleans: a sound input fits only output 1, a video input only output 0.
    // S_FALSE means valid indices of different kinds.
    return IsAudio(physical_[input]) == (output == 1) ? S_OK : S_FALSE;
  }
  HRESULT Route(LONG output, LONG input) override {
    HRESULT hr = CanRoute(output, input);
    // S_FALSE counts as success in COM, so a mismatch becomes an error here; otherwise a caller
    // would take the route as made.
    if (hr != S_OK) return hr == S_FALSE ? E_INVALIDARG : hr;
    CAutoLock hold(&lock_);
    routed_[output] = input;
    return S_OK;
  }
  HRESULT get_IsRoutedTo(LONG output, LONG* input) override {
    if (!input) return E_POINTER;
    if (output < 0 || static_cast<size_t>(output) >= outputs_.size()) return E_INVALIDARG;
    CAutoLock hold(&lock_);
    *input = routed_[output];
    return S_OK;
  }
  // Inputs report no related pin. With two outputs each names the other (1 - index); a lone video
  // output reports -1.
  HRESULT get_CrossbarPinInfo(BOOL isInput, LONG index, LONG* related, LONG* physicalType) override {
    if (!related || !physicalType) return E_POINTER;
    if (isInput) {
      if (index < 0 || static_cast<size_t>(index) >= physical_.size()) return E_INVALIDARG;
      *physicalType = physical_[index];
      *related = -1;
      return S_OK;
    }
    if (index < 0 || static_cast<size_t>(index) >= outputs_.size()) return E_INVALIDARG;
    *physicalType = index == 0 ? PhysConn_Video_VideoDecoder : PhysConn_Audio_AudioDecoder;
    *related = outputs_.size() > 1 ? 1 - index : -1;
    return S_OK;
  }

 private:
  CCritSec lock_;
  std::vector<LONG> physical_;
  std::vector<std::unique_ptr<JackPin>> inputs_;
  std::vector<std::unique_ptr<DecoderPin>> outputs_;
  // The input index for each output, or -1; read and written under lock_.
  std::vector<LONG> routed_;
};

// Appends to the vector without clearing it, so the two calls can build one list. The flag picks
// the table because "tuner" names a different type in each.
bool ParseList(const std::string& list, bool audio, std::vector<LONG>* out, std::string* reason) {
  static const struct {
    const char* name;
    LONG physical;
  } kVideo[] = {{"tuner", PhysConn_Video_Tuner}, {"composite", PhysConn_Video_Composite},
                {"svideo", PhysConn_Video_SVideo}, {"rgb", PhysConn_Video_RGB}, {"component", PhysConn_Video_YRYBY}},
    kAudio[] = {{"tuner", PhysConn_Audio_Tuner}, {"line", PhysConn_Audio_Line}, {"mic", PhysConn_Audio_Mic},
                {"aes", PhysConn_Audio_AESDigital}, {"spdif", PhysConn_Audio_SPDIFDigital}};
  int count = 0;
  size_t start = 0;
  // An empty list succeeds with no items, while a trailing comma leaves an empty name that is
  // refused.
  while (!list.empty() && start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    const std::string item = list.substr(start, end - start);
    LONG physical = -1;
    for (const auto& k : audio ? kAudio : kVideo)
      if (item == k.name) physical = k.physical;
    // Only known names are counted, and the 17th of one list fails.
    if (physical < 0 || ++count > 16) {
      *reason = physical < 0 ? "unknown crossbar input " + item : "more than 16 crossbar inputs";
      return false;
    }
    out->push_back(physical);
    start = end + 1;
  }
  return true;
}

}  // namespace

bool ParseCrossbarInputs(const std::string& video, const std::string& audio, std::vector<LONG>* physical,
                         std::string* reason) {
  physical->clear();
  // An empty video list becomes composite, so a crossbar from this parser has a video input for
  // output 0.
  return ParseList(video.empty() ? "composite" : video, false, physical, reason) &&
         ParseList(audio, true, physical, reason);
}

HRESULT CreateCrossbarFilter(const std::vector<LONG>& physical, IBaseFilter** filter) {
  if (!filter) return E_POINTER;
  *filter = nullptr;
  // An allocation failure becomes an HRESULT here, so that exception does not cross the COM
  // boundary.
  try {
    auto* made = new CrossbarFilter(physical);
    made->NonDelegatingAddRef();
    *filter = made;
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace capture
