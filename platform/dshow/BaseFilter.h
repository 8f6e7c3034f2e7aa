// The base classes of filters and pins: the filter state machine, pin
// connection and media-type agreement, output pins with allocators and
// input pins that receive samples. Which thread calls what is written down
// in docs/decisions.md ("Threads of a media graph"): state changes,
// connection and flushing come from the application thread; samples,
// segments and end-of-stream from the upstream pin's streaming thread.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/dshow/ComPtr.h"
#include "platform/dshow/DShowInterfaces.h"
#include "platform/dshow/MediaType.h"
#include "platform/dshow/Unknown.h"

// A recursive lock.
class CCritSec {
 public:
  void Lock() { m_mutex.lock(); }
  void Unlock() { m_mutex.unlock(); }
  std::recursive_mutex& Mutex() { return m_mutex; }

 private:
  std::recursive_mutex m_mutex;
};

class CAutoLock {
 public:
  explicit CAutoLock(CCritSec* lock) : m_lock(lock) { m_lock->Lock(); }
  ~CAutoLock() { m_lock->Unlock(); }
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;

 private:
  CCritSec* m_lock;
};

// A CoTaskMemAlloc'ed copy of a wide string, for out parameters.
LPWSTR CoTaskStrDup(const std::u16string& text);
// Copies `text` into a fixed buffer of `count` units, truncating.
void CopyName(WCHAR* target, size_t count, const std::u16string& text);

class CBasePin;

class CBaseFilter : public CUnknown, public IBaseFilter {
 public:
  CBaseFilter(const std::u16string& name, CCritSec* lock, REFCLSID clsid);
  ~CBaseFilter() override;
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

  virtual int GetPinCount() = 0;
  virtual CBasePin* GetPin(int index) = 0;

  // IPersist
  HRESULT GetClassID(CLSID* clsid) override;
  // IMediaFilter: application thread (the graph, downstream filters first).
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME start) override;
  HRESULT GetState(DWORD msTimeout, FILTER_STATE* state) override;
  HRESULT SetSyncSource(IReferenceClock* clock) override;
  HRESULT GetSyncSource(IReferenceClock** clock) override;
  // IBaseFilter
  HRESULT EnumPins(IEnumPins** pins) override;
  HRESULT FindPin(LPCWSTR id, IPin** pin) override;
  HRESULT QueryFilterInfo(FILTER_INFO* info) override;
  HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
  HRESULT QueryVendorInfo(LPWSTR* info) override;

  // Posts an event to the graph's event sink (E_NOTIMPL outside a graph).
  // Any thread; never blocks on the application.
  HRESULT NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2);
  // Clock time minus the run start (VFW_E_NO_CLOCK without a clock).
  HRESULT StreamTime(REFERENCE_TIME* time);

  bool IsActive();
  bool IsStopped();
  FILTER_STATE State();
  REFERENCE_TIME RunStart();
  IFilterGraph* Graph() const { return m_graph; }
  IReferenceClock* Clock() const { return m_clock.Get(); }
  CCritSec* FilterLock() const { return m_lock; }
  const std::u16string& Name() const { return m_name; }

 protected:
  CCritSec* m_lock;
  // Read without the lock by streaming threads.
  std::atomic<FILTER_STATE> m_state{State_Stopped};
  REFERENCE_TIME m_tStart = 0;
  dshow::ComPtr<IReferenceClock> m_clock;
  // Not counted: the graph holds the filter.
  IFilterGraph* m_graph = nullptr;
  IMediaEventSink* m_sink = nullptr;
  std::u16string m_name;
  CLSID m_clsid;
};

class CBasePin : public CUnknown, public IPin {
 public:
  CBasePin(CBaseFilter* filter, CCritSec* lock, const std::u16string& name, PIN_DIRECTION dir);
  ~CBasePin() override;
  // Pins live as long as their filter: references go to the filter.
  HRESULT QueryInterface(REFIID riid, void** object) override { return NonDelegatingQueryInterface(riid, object); }
  ULONG AddRef() override { return m_filter->AddRef(); }
  ULONG Release() override { return m_filter->Release(); }
  ULONG NonDelegatingAddRef() override { return m_filter->AddRef(); }
  ULONG NonDelegatingRelease() override { return m_filter->Release(); }
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

  // IPin: application thread, except NewSegment (upstream streaming thread).
  HRESULT Connect(IPin* receive, const AM_MEDIA_TYPE* mt) override;
  HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) override;
  HRESULT Disconnect() override;
  HRESULT ConnectedTo(IPin** pin) override;
  HRESULT ConnectionMediaType(AM_MEDIA_TYPE* mt) override;
  HRESULT QueryPinInfo(PIN_INFO* info) override;
  HRESULT QueryDirection(PIN_DIRECTION* dir) override;
  HRESULT QueryId(LPWSTR* id) override;
  HRESULT QueryAccept(const AM_MEDIA_TYPE* mt) override;
  HRESULT EnumMediaTypes(IEnumMediaTypes** types) override;
  HRESULT QueryInternalConnections(IPin** pins, ULONG* count) override;
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  // What derived pins decide, on the application thread while connecting;
  // Active and Inactive as the filter leaves and enters the stopped state,
  // Run as it runs.
  virtual HRESULT CheckMediaType(const CMediaType* mt) = 0;
  // The preferred type at `position` (VFW_S_NO_MORE_ITEMS past the end,
  // E_INVALIDARG below 0).
  virtual HRESULT GetMediaType(int position, CMediaType* mt);
  virtual HRESULT SetMediaType(const CMediaType* mt);
  virtual HRESULT CheckConnect(IPin* pin);
  virtual HRESULT BreakConnect();
  virtual HRESULT CompleteConnect(IPin* receive);
  virtual HRESULT Active() { return S_OK; }
  virtual HRESULT Inactive() { return S_OK; }
  virtual HRESULT Run(REFERENCE_TIME start) { return S_OK; }

  bool IsConnected() const { return m_connected.Get() != nullptr; }
  IPin* GetConnected() const { return m_connected.Get(); }
  const CMediaType& CurrentMediaType() const { return m_mt; }
  const std::u16string& Name() const { return m_name; }
  PIN_DIRECTION Direction() const { return m_dir; }
  CBaseFilter* Filter() const { return m_filter; }
  REFERENCE_TIME SegmentStart() const { return m_tStart; }
  REFERENCE_TIME SegmentStop() const { return m_tStop; }
  double SegmentRate() const { return m_rate; }

 protected:
  // Tries the fully given type, else the receiver's types, else ours.
  HRESULT AgreeMediaType(IPin* receive, const CMediaType* mt);
  HRESULT TryMediaTypes(IPin* receive, const CMediaType* partial, IEnumMediaTypes* types);
  HRESULT AttemptConnection(IPin* receive, const CMediaType* mt);

  CBaseFilter* m_filter;
  CCritSec* m_lock;
  std::u16string m_name;
  PIN_DIRECTION m_dir;
  dshow::ComPtr<IPin> m_connected;
  CMediaType m_mt;
  REFERENCE_TIME m_tStart = 0;
  REFERENCE_TIME m_tStop = kMaxReferenceTime;
  double m_rate = 1.0;
  // Try our own types before the receiver's.
  bool m_tryMyTypesFirst = false;
};

class CBaseOutputPin : public CBasePin {
 public:
  CBaseOutputPin(CBaseFilter* filter, CCritSec* lock, const std::u16string& name);

  HRESULT CheckConnect(IPin* pin) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* receive) override;
  HRESULT Active() override;
  HRESULT Inactive() override;
  HRESULT EndOfStream() override { return E_UNEXPECTED; }
  HRESULT BeginFlush() override { return E_UNEXPECTED; }
  HRESULT EndFlush() override { return E_UNEXPECTED; }

  // Application thread, while connecting.
  virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
  virtual HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator);
  virtual HRESULT InitAllocator(IMemAllocator** allocator);

  // The pin's streaming thread (the begin/end flush pair: the application
  // thread). GetDeliveryBuffer blocks until a buffer is free or the
  // allocator is decommitted; Deliver blocks while downstream waits.
  HRESULT GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, DWORD flags);
  HRESULT Deliver(IMediaSample* sample);
  HRESULT DeliverEndOfStream();
  HRESULT DeliverBeginFlush();
  HRESULT DeliverEndFlush();
  HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
  IMemAllocator* Allocator() const { return m_allocator.Get(); }
  IMemInputPin* InputPin() const { return m_inputPin.Get(); }

 protected:
  dshow::ComPtr<IMemAllocator> m_allocator;
  dshow::ComPtr<IMemInputPin> m_inputPin;
};

class CBaseInputPin : public CBasePin, public IMemInputPin {
 public:
  CBaseInputPin(CBaseFilter* filter, CCritSec* lock, const std::u16string& name);
  HRESULT QueryInterface(REFIID riid, void** object) override { return NonDelegatingQueryInterface(riid, object); }
  ULONG AddRef() override { return m_filter->AddRef(); }
  ULONG Release() override { return m_filter->Release(); }
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

  // IPin. EndOfStream: upstream streaming thread. BeginFlush and EndFlush:
  // the thread that seeks (the application thread); BeginFlush must free a
  // Receive blocked in this filter.
  HRESULT CheckConnect(IPin* pin) override;
  HRESULT BreakConnect() override;
  HRESULT Inactive() override;
  HRESULT EndOfStream() override { return S_OK; }
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  // IMemInputPin
  HRESULT GetAllocator(IMemAllocator** allocator) override;
  HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
  HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override { return E_NOTIMPL; }
  // Upstream streaming thread. The checks every receive makes: state,
  // flushing, type change. Fills m_sampleProps.
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) override;
  HRESULT ReceiveCanBlock() override { return S_OK; }

  // S_OK when samples may flow; VFW_E_WRONG_STATE while stopped, S_FALSE
  // while flushing, VFW_E_RUNTIME_ERROR after a run-time error.
  HRESULT CheckStreaming();
  bool IsFlushing() const { return m_flushing.load(); }
  bool IsReadOnly() const { return m_readOnly; }

 protected:
  dshow::ComPtr<IMemAllocator> m_allocatorIn;
  bool m_readOnly = false;
  std::atomic<bool> m_flushing{false};
  std::atomic<bool> m_runTimeError{false};
  AM_SAMPLE2_PROPERTIES m_sampleProps{};
};

// Enumerates the pins of a filter.
class CEnumPins final : public CUnknown, public IEnumPins {
 public:
  explicit CEnumPins(CBaseFilter* filter, int position = 0);
  ~CEnumPins() override;
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;
  HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) override;
  HRESULT Skip(ULONG count) override;
  HRESULT Reset() override;
  HRESULT Clone(IEnumPins** copy) override;

 private:
  CBaseFilter* m_filter;
  int m_position;
};

// Enumerates a pin's preferred types (GetMediaType).
class CEnumMediaTypes final : public CUnknown, public IEnumMediaTypes {
 public:
  explicit CEnumMediaTypes(CBasePin* pin, int position = 0);
  ~CEnumMediaTypes() override;
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;
  HRESULT Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override;
  HRESULT Skip(ULONG count) override;
  HRESULT Reset() override;
  HRESULT Clone(IEnumMediaTypes** copy) override;

 private:
  CBasePin* m_pin;
  int m_position;
};

// IMediaPosition (seconds) over an object's IMediaSeeking (100-ns units).
class CSeekingPosition : public IMediaPosition {
 public:
  virtual IMediaSeeking* PositionSeeking() = 0;

  HRESULT get_Duration(REFTIME* length) override;
  HRESULT put_CurrentPosition(REFTIME time) override;
  HRESULT get_CurrentPosition(REFTIME* time) override;
  HRESULT get_StopTime(REFTIME* time) override;
  HRESULT put_StopTime(REFTIME time) override;
  HRESULT get_PrerollTime(REFTIME* time) override;
  HRESULT put_PrerollTime(REFTIME time) override;
  HRESULT put_Rate(double rate) override;
  HRESULT get_Rate(double* rate) override;
  HRESULT CanSeekForward(LONG* can) override;
  HRESULT CanSeekBackward(LONG* can) override;

 protected:
  ~CSeekingPosition() = default;
};

// Answers IMediaSeeking and IMediaPosition for a pin or filter by asking the
// output pin connected to one of its input pins.
class CPosPassThru : public IMediaSeeking, public CSeekingPosition {
 public:
  // The input pins to ask, in order of preference.
  virtual int PassThruPinCount() = 0;
  virtual IPin* PassThruPin(int index) = 0;
  IMediaSeeking* PositionSeeking() override { return this; }

  HRESULT GetCapabilities(DWORD* caps) override;
  HRESULT CheckCapabilities(DWORD* caps) override;
  HRESULT IsFormatSupported(const GUID* format) override;
  HRESULT QueryPreferredFormat(GUID* format) override;
  HRESULT GetTimeFormat(GUID* format) override;
  HRESULT IsUsingTimeFormat(const GUID* format) override;
  HRESULT SetTimeFormat(const GUID* format) override;
  HRESULT GetDuration(LONGLONG* duration) override;
  HRESULT GetStopPosition(LONGLONG* stop) override;
  HRESULT GetCurrentPosition(LONGLONG* current) override;
  HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                            const GUID* sourceFormat) override;
  HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override;
  HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override;
  HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
  HRESULT SetRate(double rate) override;
  HRESULT GetRate(double* rate) override;
  HRESULT GetPreroll(LONGLONG* preroll) override;

 protected:
  ~CPosPassThru() = default;
  // The upstream seeking interface (E_NOINTERFACE when none is connected).
  HRESULT UpstreamSeeking(dshow::ComPtr<IMediaSeeking>* seeking);
};

// A new filter handed out as an IUnknown with one reference.
template <typename T, typename... Args>
HRESULT NewFilter(IUnknown** object, Args&&... args) {
  if (!object) return E_POINTER;
  try {
    return GetInterface(static_cast<IBaseFilter*>(new T(std::forward<Args>(args)...)), reinterpret_cast<void**>(object));
  } catch (const std::bad_alloc&) {
    *object = nullptr;
    return E_OUTOFMEMORY;
  }
}

// The pins of `filter` in `dir`, in the filter's order.
std::vector<dshow::ComPtr<IPin>> FilterPins(IBaseFilter* filter, PIN_DIRECTION dir);

// The first pin of `filter` in `dir`, connected or not as asked (null when
// none). `index` counts the matching pins.
dshow::ComPtr<IPin> FindFilterPin(IBaseFilter* filter, PIN_DIRECTION dir, int index = 0, int connected = -1);
// The filter that owns `pin`.
dshow::ComPtr<IBaseFilter> PinFilter(IPin* pin);

// IUnknown of a pin class that adds interfaces of its own: references go to
// the filter.
#define DECLARE_PIN_IUNKNOWN                                                                    \
  HRESULT QueryInterface(REFIID riid, void** object) override {                                 \
    return NonDelegatingQueryInterface(riid, object);                                           \
  }                                                                                             \
  ULONG AddRef() override { return m_filter->AddRef(); }                                        \
  ULONG Release() override { return m_filter->Release(); }
