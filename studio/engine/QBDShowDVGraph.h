// The DV device graph: lists DV (and other video capture) devices, previews
// one, captures it to an AVI file, sends a file to tape, drives the tape
// transport and reports progress and dropped frames, each through a graph
// of its own. Made, used and closed on one (the main) thread.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/dshow/ComPtr.h"
#include "platform/dshow/DShowInterfaces.h"
#include "studio/engine/DVGraphRules.h"

struct IQBPropertySet;

class QBDShowDVGraph {
 public:
  enum Mode : int32_t { kPreview = 0, kCaptureToFile = 1, kEncodeToTape = 4, kDVFileToTape = 8 };
  static constexpr size_t kMaxDevices = 32;
  static constexpr size_t kMaxNameLength = 259;

  struct Device {
    dshow::ComPtr<IBaseFilter> filter;
    std::u16string displayName;
    std::u16string shownName;
  };
  struct CrossbarInput {
    std::u16string kind;
    int32_t pinIndex;
  };
  struct DroppedFramesRecord {
    int32_t toTape = 0;
  };

  explicit QBDShowDVGraph(IBaseFilter* audioFilter = nullptr);
  ~QBDShowDVGraph();
  QBDShowDVGraph(const QBDShowDVGraph&) = delete;
  QBDShowDVGraph& operator=(const QBDShowDVGraph&) = delete;

  HRESULT EnumDVDevices(bool requireDeviceControl);
  const std::vector<Device>& Devices() const { return devices_; }

  HRESULT SelectDevice(IBaseFilter* filter);
  HRESULT SelectDeviceNamed(IBaseFilter* filter, const WCHAR* name);
  HRESULT SelectDeviceByIndex(int index);
  HRESULT GetDeviceType(int32_t* type);

  HRESULT RenderPreview();
  HRESULT BuildCaptureToFileGraph(const WCHAR* path);
  HRESULT BuildEncodeToTapeGraph(const WCHAR* path);
  HRESULT BuildDVToTapeGraph(const WCHAR* path);
  static bool IsDVFile(const WCHAR* path);

  HRESULT Run();
  HRESULT Pause();
  HRESULT Stop();
  HRESULT Abort();
  HRESULT WaitForCompletion(IQBPropertySet* progress);

  HRESULT GetVideoSize(int32_t* width, int32_t* height);
  HRESULT SetTransportMode(LONG mode);
  HRESULT GetTransportMode(LONG* mode);
  HRESULT GetDroppedFrames(DroppedFramesRecord* record, LONG* dropped, LONG* notDropped);
  HRESULT DisconnectDownstream(IBaseFilter* filter, bool remove);
  HRESULT RemoveSource();
  void Close();

  // The capture format chosen on the device's capture pin (subtype, size);
  // false before one was chosen.
  bool ChosenFormat(GUID* subtype, int32_t* width, int32_t* height) const;
  const std::vector<CrossbarInput>& VideoInputs() const { return videoInputs_; }
  const std::vector<CrossbarInput>& AudioInputs() const { return audioInputs_; }
  int32_t GraphMode() const { return mode_; }
  IGraphBuilder* Graph() const { return graph_.Get(); }
  // Dispatches the thread's pending window messages while waiting (the
  // owner's message loop; none by default).
  void SetMessagePump(std::function<void()> pump) { pump_ = std::move(pump); }

 private:
  HRESULT NewGraph();
  void ReleaseGraph();
  HRESULT SplitSource();
  // Renders the first unconnected stream downstream of `from` (of `major`
  // when given) into `into`.
  HRESULT RenderNextStream(IBaseFilter* from, IBaseFilter* into, const GUID* major = nullptr,
                           IBaseFilter* compressor = nullptr);
  HRESULT AddDevice(IBaseFilter* filter, const WCHAR* name);
  void FindCrossbars();
  std::vector<std::pair<dvgraph::OfferedFormat, int>> PinFormats(const GUID& category,
                                                                dshow::ComPtr<IAMStreamConfig>* config);
  void ChooseCaptureFormat();
  void MatchPreviewFormat();
  void ReleaseDevices();

  dshow::ComPtr<IGraphBuilder> graph_;
  dshow::ComPtr<ICaptureGraphBuilder2> builder_;
  dshow::ComPtr<IMediaControl> control_;
  dshow::ComPtr<IMediaEventEx> events_;
  dshow::ComPtr<IVideoWindow> window_;
  dshow::ComPtr<IBaseFilter> device_;
  dshow::ComPtr<IAMExtDevice> extDevice_;
  dshow::ComPtr<IAMExtTransport> transport_;
  dshow::ComPtr<IAMTimecodeReader> timecode_;
  dshow::ComPtr<IBaseFilter> audio_;
  dshow::ComPtr<IBaseFilter> crossbarFilter_;
  dshow::ComPtr<IAMCrossbar> crossbar_;
  dshow::ComPtr<IBaseFilter> audioCrossbarFilter_;
  dshow::ComPtr<IAMCrossbar> audioCrossbar_;
  std::vector<CrossbarInput> videoInputs_;
  std::vector<CrossbarInput> audioInputs_;
  int32_t videoDecoderPin_ = -1;
  int32_t audioDecoderPin_ = -1;
  dshow::ComPtr<IBaseFilter> sourceFile_;
  dshow::ComPtr<IAMDroppedFrames> dropped_;
  std::vector<Device> devices_;
  int32_t deviceType_ = 1;
  int32_t timeOut_ = 2000;
  int32_t mode_ = kPreview;
  bool aborted_ = false;
  bool chosen_ = false;
  GUID chosenSubtype_{};
  int32_t chosenWidth_ = 0, chosenHeight_ = 0;
  std::function<void()> pump_;
};
