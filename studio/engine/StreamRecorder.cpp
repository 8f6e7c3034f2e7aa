// QBStreamRecorder2: grabbers in the graph, the take set's descriptor and
// the take operations.
#include "studio/engine/StreamRecorder.h"

#include <string>
#include <vector>

#include "platform/dshow/BaseFilter.h"
#include "platform/win32/Files.h"
#include "studio/engine/DShowUtils.h"
#include "studio/engine/EngineObject.h"
#include "studio/engine/StreamGrabber.h"
#include "studio/engine/TakeFiles.h"
#include "studio/properties/PropertySetFile.h"

using dshow::ComPtr;

namespace {

constexpr size_t kMaxStreams = 8;

QBAtom Atom(const char* name) { return AtomFromName(name); }

// Reference counting is delegated to the site, so a Release here never deletes the recorder; only
// DeleteStreamRecorder does. The grabbers in grabbers_ each carry one reference held by this
// object, and their order is fixed by Initialize: the position is the stream number that selectors
// refer to.
class QBStreamRecorder2 final : public IQBAVS1_StreamRecorder2, public QBPropertyNotification {
 public:
  explicit QBStreamRecorder2(QBStreamRecorderSite* site) : site_(site) {}
  ~QBStreamRecorder2() {
    // Files are closed before the reference is dropped, because the graph may still hold the
    // grabber after this Release.
    for (QBStreamGrabber* g : grabbers_) {
      g->CloseFile();
      g->Release();
    }
    if (recording_) recording_->Release();
    DropSet(set_, this);
  }

  HRESULT QueryInterface(REFIID iid, void** object) override { return site_->RecorderOwner()->QueryInterface(iid, object); }
  ULONG AddRef() override { return site_->RecorderOwner()->AddRef(); }
  ULONG Release() override { return site_->RecorderOwner()->Release(); }

  // Works once only. As soon as set_ exists, a further call returns early: the success code if the
  // first run reached its end, QBAVS_E_INIT_FAILED_BEFORE if it stopped half way with some
  // grabbers already inserted.
  HRESULT Initialize(BOOL useDvSplitter) override {
    if (set_) return initialized_ ? QBAVS_S_ALREADY_INITIALIZED : QBAVS_E_INIT_FAILED_BEFORE;
    if (FAILED(CreatePropertySet(&set_))) return E_FAIL;
    set_->AddNotification(this, 0, 0, 0);
    if (FAILED(CreatePropertySet(&recording_))) return E_FAIL;
    set_->SetProp(QBATOM_PROPERTYSET, 0, Atom("recording"), &recording_, sizeof(recording_));
    const uint32_t live = site_->RecorderSourceIsLive() ? 1 : 0;
    recording_->SetProp(QBATOM_UINT32, 0, Atom("trustAudiotime"), &live, 4);
    IGraphBuilder* graph = site_->RecorderGraph();
    IBaseFilter* renderer = site_->RecorderRenderer();
    if (!graph || !renderer) return E_FAIL;
    std::vector<ComPtr<IPin>> pins;
    ComPtr<IDVSplitter> splitter;
    ComPtr<IBaseFilter> splitterFilter;
    // The splitter's outputs are used only if every step of the lookup succeeds; otherwise the
    // renderer's inputs are taken, just as when useDvSplitter is false.
    if (useDvSplitter &&
        SUCCEEDED(FindInterfaceUpstream(IID_IDVSplitter, renderer, reinterpret_cast<void**>(splitter.Out()))) &&
        splitter && SUCCEEDED(QueryAs(splitter.Get(), splitterFilter.Out())) && splitterFilter) {
      pins = FilterPins(splitterFilter.Get(), PINDIR_OUTPUT);
    } else {
      pins = FilterPins(renderer, PINDIR_INPUT);
    }
    for (const ComPtr<IPin>& pin : pins) {
      if (!IsPinConnected(pin.Get())) continue;
      // Unconnected pins were skipped above, so they don't count towards the limit of eight.
      if (grabbers_.size() >= kMaxStreams) break;
      auto* grabber = new QBStreamGrabber();
      grabber->AddRef();
      // Stored before it is put into the graph, so that the destructor also closes and releases a
      // grabber whose insertion fails.
      grabbers_.push_back(grabber);
      if (FAILED(graph->AddFilter(grabber, u"Quelbrook Stream Grabber")) ||
          FAILED(InsertFilterInConnection(pin.Get(), grabber)))
        return E_FAIL;
    }
    initialized_ = true;
    return 0;
  }

  HRESULT GetPropertySet(IQBPropertySet** set) override { return HandOutHeld(set_, set); }

  // Points the grabbers at a take set. An existing descriptor is loaded and its streams are
  // continued; otherwise the entries are cleared and numbered from 0. The descriptor itself is not
  // written here but by EndTake or Close.
  HRESULT Setup(const WCHAR* basePath) override {
    if (!initialized_) return QBAVS_E_NOT_INITIALIZED;
    if (!basePath) return E_POINTER;
    // Files of the previous take set are closed while the old index sets are still referenced by
    // recording_.
    CloseFiles();
    base_ = basePath;
    const std::u16string descriptor = TakeDescriptorPath(base_);
    if (PathFileExistsW(descriptor.c_str())) {
      IQBPropertySet* loaded = nullptr;
      // An old descriptor gets its index rebuilt before takes are appended.
      if (FAILED(OpenTakeSource(base_.c_str(), &loaded))) return E_FAIL;
      ReplaceRecording(loaded);
      loaded->Release();
      // Each grabber continues the stored stream of its kind (the n-th video
      // grabber the n-th video stream); one without such a stream starts a
      // new stream after the stored ones.
      const uint32_t stored = TakeStreamCount(recording_);
      // The kinds are read from the stored files' headers before any grabber opens one of them for
      // writing.
      std::vector<int> kinds(stored);
      for (uint32_t j = 0; j < stored; ++j) kinds[j] = StoredKind(j);
      std::vector<bool> taken(stored, false);
      // With stored kinds video, audio and grabbers audio, video, video, the first grabber gets
      // stream 1, the second stream 0. The third finds nothing free and gets stream 2, after which
      // next is 3.
      uint32_t next = stored;
      for (size_t i = 0; i < grabbers_.size(); ++i) {
        const int kind = GrabberKind(grabbers_[i]);
        uint32_t j = 0;
        while (j < stored && (taken[j] || kinds[j] != kind)) ++j;
        // Second pass: a stored entry whose file has no readable header belongs to no kind, so it
        // is filled before a new stream number is spent.
        if (j == stored) {
          j = 0;
          while (j < stored && (taken[j] || kinds[j] != kNoKind)) ++j;
        }
        if (j == stored) j = next++;
        // A number from next lies beyond the end of taken, which has one element per stored
        // stream.
        if (j < stored) taken[j] = true;
        // Has to come before StoredStreamPath: for a new stream this call also writes the
        // "StreamID" that the path is built from.
        IQBPropertySet* index = IndexSet(j, true);
        const HRESULT hr = index ? grabbers_[i]->OpenFile(StoredStreamPath(j), index) : E_FAIL;
        if (index) index->Release();
        if (FAILED(hr)) return E_FAIL;
      }
      return 0;
    }
    // recording_ lives on from one Setup to the next, so without this the new descriptor would
    // keep stream and take entries of the previous set.
    recording_->RemoveProp(Atom("StreamID"), 0, QBPS_DEFAULT_INDEX, true);
    recording_->RemoveProp(Atom("StreamProperty"), 0, QBPS_DEFAULT_INDEX, true);
    recording_->RemoveProp(Atom("StartTime"), 0, QBPS_DEFAULT_INDEX, true);
    for (size_t i = 0; i < grabbers_.size(); ++i) {
      IQBPropertySet* index = nullptr;
      if (FAILED(CreatePropertySet(&index))) return E_FAIL;
      recording_->SetProp(QBATOM_PROPERTYSET, static_cast<uint32_t>(i), Atom("StreamProperty"), &index, sizeof(index));
      const HRESULT hr = grabbers_[i]->OpenFile(StreamPath(i), index);
      index->Release();
      if (FAILED(hr)) return E_FAIL;
      const std::string id = "stream" + std::to_string(i);
      // The length includes the terminating zero: "stream0" is stored as 8 bytes.
      recording_->SetProp(QBATOM_STRING, static_cast<uint32_t>(i), Atom("StreamID"), id.c_str(),
                          static_cast<uint32_t>(id.size() + 1));
    }
    return 0;
  }

  // The start time goes into the descriptor and, with the same value, to each grabber, so the
  // streams of a take share one origin. The caller picks the entry number; nothing here advances
  // it.
  HRESULT StartTake(int64_t startTime, uint32_t index) override {
    if (!initialized_) return QBAVS_E_NOT_INITIALIZED;
    recording_->SetProp(QBATOM_INT64, index, Atom("StartTime"), &startTime, 8);
    for (QBStreamGrabber* g : grabbers_) g->StartTake(startTime);
    takeOpen_ = true;
    return 0;
  }

  HRESULT PauseStreams(int32_t selector) override { return SetActive(selector, false); }
  HRESULT ResumeStreams(int32_t selector) override { return SetActive(selector, true); }

  HRESULT EndTake() override {
    if (!initialized_) return QBAVS_E_NOT_INITIALIZED;
    HRESULT result = 0;
    // A failing grabber doesn't stop the loop, so the other streams still store their take. A
    // failed save takes precedence over that E_FAIL.
    for (QBStreamGrabber* g : grabbers_)
      if (FAILED(g->EndTake())) result = E_FAIL;
    takeOpen_ = false;
    const HRESULT saved = Save();
    return FAILED(saved) ? saved : result;
  }

  HRESULT Close() override {
    if (!initialized_) return QBAVS_E_NOT_INITIALIZED;
    HRESULT result = 0;
    // An open take must end while the files are still open. takeOpen_ keeps a take already
    // finished by EndTake from being ended twice.
    if (takeOpen_) {
      for (QBStreamGrabber* g : grabbers_)
        if (FAILED(g->EndTake())) result = E_FAIL;
      takeOpen_ = false;
    }
    CloseFiles();
    const HRESULT saved = Save();
    return FAILED(saved) ? saved : result;
  }

 private:
  // Selector 1 picks only grabbers_[1], -2 the video grabbers, -1 all of them. A selector that
  // matches no grabber changes nothing and still returns 0.
  HRESULT SetActive(int32_t selector, bool active) {
    if (!initialized_) return QBAVS_E_NOT_INITIALIZED;
    for (size_t i = 0; i < grabbers_.size(); ++i) {
      QBStreamGrabber* g = grabbers_[i];
      const bool chosen = selector == kRecorderAllStreams || (selector >= 0 && static_cast<size_t>(selector) == i) ||
                          (selector == kRecorderVideoStreams && g->IsVideo()) ||
                          (selector == kRecorderAudioStreams && g->IsAudio());
      if (chosen) g->SetActive(active);
    }
    return 0;
  }

  std::u16string StreamPath(size_t i) const { return base_ + u"." + TakeStreamFileName(static_cast<int32_t>(i)); }
  // The file a stored stream names, else the usual name of its index.
  std::u16string StoredStreamPath(uint32_t j) const {
    std::u16string id;
    return ReadTakeStreamId(recording_, j, &id) ? base_ + u"." + id : StreamPath(j);
  }

  // Stream kinds: none (no file or no header yet), video, audio, other.
  static constexpr int kNoKind = 0;
  // Never yields kNoKind, so the first pass in Setup can't match a stored stream without a header.
  static int GrabberKind(const QBStreamGrabber* g) { return g->IsVideo() ? 1 : (g->IsAudio() ? 2 : 3); }
  // A file that can't be opened and one whose header can't be read both count as kNoKind, which
  // lets Setup hand the entry to a grabber of any kind.
  int StoredKind(uint32_t j) const {
    TakeFileBytes file;
    AM_MEDIA_TYPE type{};
    std::vector<uint8_t> format;
    int64_t dataStart = 0;
    if (FAILED(file.Open(StoredStreamPath(j))) || FAILED(ReadTakeStreamHeader(file, &type, &format, &dataStart))) {
      return kNoKind;
    }
    return type.majortype == MEDIATYPE_Video ? 1 : (type.majortype == MEDIATYPE_Audio ? 2 : 3);
  }

  // "StreamProperty" entry i with a reference; made when `create` and missing.
  IQBPropertySet* IndexSet(uint32_t i, bool create) {
    IQBPropertySet* index = TakeStreamIndexSet(recording_, i);
    if (index) return index;
    // Null means the entry is missing and was not to be made, or that creating it failed. A set
    // that is returned carries a reference the caller must release.
    if (!create || FAILED(CreatePropertySet(&index))) return nullptr;
    recording_->SetProp(QBATOM_PROPERTYSET, i, Atom("StreamProperty"), &index, sizeof(index));
    const std::string id = "stream" + std::to_string(i);
    recording_->SetProp(QBATOM_STRING, i, Atom("StreamID"), id.c_str(), static_cast<uint32_t>(id.size() + 1));
    return index;
  }

  // Swaps the descriptor in both places that hold it, the "recording" child and recording_, so
  // that GetPropertySet callers and Save see the same set. The new set gains its reference before
  // the old one loses its own; the caller keeps and releases its own reference.
  void ReplaceRecording(IQBPropertySet* loaded) {
    set_->SetProp(QBATOM_PROPERTYSET, 0, Atom("recording"), &loaded, sizeof(loaded));
    loaded->AddRef();
    recording_->Release();
    recording_ = loaded;
    // The live flag is this server's, not the stored one.
    const uint32_t live = site_->RecorderSourceIsLive() ? 1 : 0;
    recording_->SetProp(QBATOM_UINT32, 0, Atom("trustAudiotime"), &live, 4);
  }

  void CloseFiles() {
    for (QBStreamGrabber* g : grabbers_) g->CloseFile();
  }

  HRESULT Save() {
    // base_ is empty until the first Setup, so EndTake and Close before it report E_FAIL. Close
    // leaves base_ set.
    if (base_.empty()) return E_FAIL;
    return SavePropertySetBinary(TakeDescriptorPath(base_).c_str(), recording_);
  }

  // Not reference counted: the site owns the recorder and must outlive it.
  QBStreamRecorderSite* site_;
  IQBPropertySet* set_ = nullptr;
  IQBPropertySet* recording_ = nullptr;
  std::vector<QBStreamGrabber*> grabbers_;
  // Set only after every grabber is in place; the other operations refuse to run before that.
  bool initialized_ = false;
  bool takeOpen_ = false;
  std::u16string base_;
};

}  // namespace

IQBAVS1_StreamRecorder2* NewStreamRecorder(QBStreamRecorderSite* site) { return new QBStreamRecorder2(site); }

// The cast is needed because the interface's destructor is protected and not virtual, so deletion
// has to go through the concrete class.
void DeleteStreamRecorder(IQBAVS1_StreamRecorder2* recorder) { delete static_cast<QBStreamRecorder2*>(recorder); }
