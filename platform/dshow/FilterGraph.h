// The filter graph: filters and their connections, intelligent connect and
// render, the state machine over all filters, seeking through the
// renderers, and the event queue.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/ComPtr.h"
#include "platform/dshow/DShowInterfaces.h"
#include "platform/dshow/MediaTimeSeeking.h"
#include "platform/dshow/Unknown.h"

class CFilterGraph final : public CUnknown,
                           public IGraphBuilder,
                           public IMediaControl,
                           public CMediaTimeSeeking,
                           public CSeekingPosition,
                           public IMediaEventEx,
                           public IMediaEventSink,
                           public IMediaFilter,
                           public IVideoWindow {
 public:
  CFilterGraph();
  ~CFilterGraph() override;
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

  // IFilterGraph
  HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) override;
  HRESULT RemoveFilter(IBaseFilter* filter) override;
  HRESULT EnumFilters(IEnumFilters** filters) override;
  HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) override;
  HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt) override;
  HRESULT Reconnect(IPin* pin) override;
  HRESULT Disconnect(IPin* pin) override;
  HRESULT SetDefaultSyncSource() override;
  // IGraphBuilder
  HRESULT Connect(IPin* out, IPin* in) override;
  HRESULT Render(IPin* out) override;
  HRESULT RenderFile(LPCWSTR file, LPCWSTR playList) override;
  HRESULT AddSourceFilter(LPCWSTR file, LPCWSTR name, IBaseFilter** filter) override;
  HRESULT SetLogFile(DWORD_PTR) override { return S_OK; }
  HRESULT Abort() override { return S_OK; }
  HRESULT ShouldOperationContinue() override { return S_OK; }
  // IMediaControl and IMediaFilter
  HRESULT Run() override;
  HRESULT Pause() override;
  HRESULT Stop() override;
  HRESULT GetState(LONG msTimeout, OAFilterState* state) override;
  HRESULT RenderFile(LPCWSTR file) override { return RenderFile(file, nullptr); }
  HRESULT StopWhenReady() override;
  HRESULT GetClassID(CLSID* clsid) override;
  HRESULT Run(REFERENCE_TIME start) override;
  HRESULT GetState(DWORD msTimeout, FILTER_STATE* state) override;
  HRESULT SetSyncSource(IReferenceClock* clock) override;
  HRESULT GetSyncSource(IReferenceClock** clock) override;
  // IVideoWindow: forwarded to the first filter of the graph that has a
  // video window; E_NOINTERFACE while there is none.
  HRESULT put_AutoShow(LONG autoShow) override;
  HRESULT get_AutoShow(LONG* autoShow) override;
  HRESULT put_Visible(LONG visible) override;
  HRESULT get_Visible(LONG* visible) override;
  HRESULT put_Owner(OAHWND owner) override;
  HRESULT get_Owner(OAHWND* owner) override;
  HRESULT put_MessageDrain(OAHWND drain) override;
  HRESULT SetWindowPosition(LONG left, LONG top, LONG width, LONG height) override;
  // IMediaSeeking (the media-time half is CMediaTimeSeeking's)
  HRESULT GetCapabilities(DWORD* caps) override;
  HRESULT GetDuration(LONGLONG* duration) override;
  HRESULT GetStopPosition(LONGLONG* stop) override;
  HRESULT GetCurrentPosition(LONGLONG* current) override;
  HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override;
  HRESULT SetRate(double rate) override;
  HRESULT GetRate(double* rate) override;
  // IMediaPosition
  IMediaSeeking* PositionSeeking() override { return this; }
  // IMediaEvent(Ex)
  HRESULT GetEventHandle(OAEVENT* event) override;
  HRESULT GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG msTimeout) override;
  HRESULT WaitForCompletion(LONG msTimeout, LONG* code) override;
  HRESULT CancelDefaultHandling(LONG code) override;
  HRESULT RestoreDefaultHandling(LONG code) override;
  HRESULT FreeEventParams(LONG, LONG_PTR, LONG_PTR) override { return S_OK; }
  HRESULT SetNotifyWindow(OAHWND window, LONG message, LONG_PTR instance) override;
  HRESULT SetNotifyFlags(LONG flags) override;
  HRESULT GetNotifyFlags(LONG* flags) override;
  // IMediaEventSink
  HRESULT Notify(LONG code, LONG_PTR param1, LONG_PTR param2) override;

 private:
  dshow::ComPtr<IVideoWindow> FindVideoWindow();
  struct Entry {
    dshow::ComPtr<IBaseFilter> filter;
    std::u16string name;
  };
  struct Event {
    LONG code;
    LONG_PTR param1;
    LONG_PTR param2;
  };

  bool Contains(IBaseFilter* filter);
  std::u16string UniqueName(const std::u16string& wanted, bool* renamed);
  // Filters with the renderers first, each filter after everything downstream.
  std::vector<dshow::ComPtr<IBaseFilter>> DownstreamFirst();
  std::vector<dshow::ComPtr<IMediaSeeking>> SeekingFilters();
  // The largest value the seeking filters report (E_NOTIMPL when none does).
  HRESULT LargestOfFilters(HRESULT (IMediaSeeking::*get)(LONGLONG*), LONGLONG* value);
  // The renderers with a connected input: each one's EC_COMPLETE is awaited.
  std::vector<IBaseFilter*> ConnectedRenderers();
  // Counts an EC_COMPLETE from `from` (null: unnamed); false when it is not awaited.
  bool CountCompletion(IBaseFilter* from);
  void DisconnectAll(IBaseFilter* filter);
  // Leaving stopped: the clock, the renderers awaited for completion.
  void PrepareFromStopped();
  HRESULT PauseLocked();
  HRESULT RunLocked(REFERENCE_TIME start);
  HRESULT StopLocked();
  REFERENCE_TIME ClockNow();
  REFERENCE_TIME StreamPosition();
  void QueueEvent(LONG code, LONG_PTR param1, LONG_PTR param2);
  HRESULT ConnectVia(IPin* out, IPin* in, int depth);
  HRESULT RenderPin(IPin* out, int depth);
  HRESULT RenderOutputs(IBaseFilter* filter, int depth);
  // Connects `out` to an unconnected input of `filter`; then `next` decides
  // whether the path is complete. Undoes the connection on failure.
  template <typename Next>
  HRESULT TryThrough(IPin* out, IBaseFilter* filter, Next next);
  // Adds registered filters that accept a type of `out`, highest merit first
  // (only those with outputs when `needOutputs`), until `through` succeeds
  // with one; the others are removed again.
  template <typename Through>
  HRESULT TryRegisteredFilters(IPin* out, bool needOutputs, Through through);

  std::recursive_mutex m_lock;
  std::vector<Entry> m_filters;
  FILTER_STATE m_state = State_Stopped;
  dshow::ComPtr<IReferenceClock> m_clock;
  bool m_clockChosen = false;
  REFERENCE_TIME m_tStart = 0;
  REFERENCE_TIME m_pausedStreamTime = 0;
  // Position at stream time 0 and the rate of the last seek.
  REFERENCE_TIME m_segmentStart = 0;
  double m_rate = 1.0;

  std::mutex m_eventLock;
  std::deque<Event> m_events;
  HANDLE m_eventHandle = nullptr;       // manual: events are queued
  HANDLE m_completionHandle = nullptr;  // manual: completion or abort reached
  HANDLE m_stoppedHandle = nullptr;     // manual: the graph is stopped
  LONG m_completionCode = 0;
  bool m_defaultComplete = true;
  std::atomic<int> m_renderersLeft{0};
  std::vector<IBaseFilter*> m_pendingRenderers;  // identities only, under m_eventLock
  LONG m_notifyFlags = 0;
  // SetNotifyWindow's window, message and instance (under m_eventLock).
  HWND m_notifyWindow = nullptr;
  UINT m_notifyMessage = 0;
  LONG_PTR m_notifyInstance = 0;
};

HRESULT CreateFilterGraph(IGraphBuilder** graph);

// Runs the graph until it completes, aborts or `msTimeout` passes (negative:
// no limit), then stops it. Without a clock the samples flow as fast as the
// filters take them. *code gets the completion event code.
HRESULT RunGraphToCompletion(IGraphBuilder* graph, bool clockless, LONG msTimeout, LONG* code);
