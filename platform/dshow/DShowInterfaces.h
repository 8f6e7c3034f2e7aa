// The media-graph interfaces: filters, pins, samples and allocators, the
// graph and its control, seeking and event parts, reference clocks, and the
// configuration interfaces of the system filters. Operations are declared in
// their defined order; interface ids are this system's own.
#pragma once

#include "platform/com/Stream.h"
#include "platform/dshow/DShowTypes.h"
#include "platform/win32/Window.h"

// Interface ids of this stand-in: {D5A10000+n-7C1E-4B2A-9D10-504C56445348}.
constexpr IID DShowIid(DWORD n) {
  // Only the first field varies, so two interfaces differ as long as their numbers do:
  // DShowIid(10) starts with 0xD5A1000A.
  return IID{0xD5A10000u + n, 0x7C1E, 0x4B2A, {0x9D, 0x10, 0x50, 0x4C, 0x56, 0x44, 0x53, 0x48}};
}

// Named ahead of their definitions because the interfaces refer to one another:
// IBaseFilter::FindPin hands out an IPin, and IPin::EnumMediaTypes an IEnumMediaTypes, both
// defined further down.
struct IPin;
struct IEnumPins;
struct IEnumMediaTypes;
struct IEnumFilters;
struct IReferenceClock;
struct IMediaSample;
struct IMemAllocator;
struct IGraphBuilder;
struct IFileSinkFilter;

struct IPersist : IUnknown {
  virtual HRESULT GetClassID(CLSID* clsid) = 0;

 protected:
  // Protected, so deleting through an IPersist pointer does not compile; an object's life ends
  // through Release. The interfaces below repeat this pattern.
  ~IPersist() = default;
};

// The state part of a filter. IBaseFilter derives from it, so a method added or moved here shifts
// the virtual table of IBaseFilter too.
struct IMediaFilter : IPersist {
  virtual HRESULT Stop() = 0;
  virtual HRESULT Pause() = 0;
  // start is the reference-clock time at which stream time is zero, in 100 ns units. With start
  // 50,000,000, a sample stamped 10,000,000 is due when the clock reads 60,000,000.
  virtual HRESULT Run(REFERENCE_TIME start) = 0;
  // Pause and Run may return before the change is complete; this waits up to msTimeout
  // milliseconds for it to finish.
  virtual HRESULT GetState(DWORD msTimeout, FILTER_STATE* state) = 0;
  // A null clock means the filter runs without one, so samples are not held back for their times.
  virtual HRESULT SetSyncSource(IReferenceClock* clock) = 0;
  // The clock comes back with a reference that the caller releases.
  virtual HRESULT GetSyncSource(IReferenceClock** clock) = 0;

 protected:
  ~IMediaFilter() = default;
};

struct IBaseFilter : IMediaFilter {
  virtual HRESULT EnumPins(IEnumPins** pins) = 0;
  // id is the string the pin reports from IPin::QueryId, which makes it usable for finding the
  // same pin again later.
  virtual HRESULT FindPin(LPCWSTR id, IPin** pin) = 0;
  // The info carries a referenced graph pointer when the filter is in a graph; the caller has to
  // release it.
  virtual HRESULT QueryFilterInfo(FILTER_INFO* info) = 0;
  // A null graph tells the filter it has left. The filter keeps the graph pointer without a
  // reference, because the graph already holds one on the filter and a cycle would keep both
  // alive.
  virtual HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) = 0;
  virtual HRESULT QueryVendorInfo(LPWSTR* info) = 0;

 protected:
  ~IBaseFilter() = default;
};

struct IPin : IUnknown {
  // Called on the output pin, which settles on a type and then calls ReceiveConnection on the
  // other pin. A null mt leaves the choice of type to the pins.
  virtual HRESULT Connect(IPin* receive, const AM_MEDIA_TYPE* mt) = 0;
  // The input pin's half of Connect: it can still refuse the type or the connector, and the
  // connecting pin then has to undo its side.
  virtual HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) = 0;
  // Acts on this pin alone, so breaking a connection takes a call on both ends.
  virtual HRESULT Disconnect() = 0;
  virtual HRESULT ConnectedTo(IPin** pin) = 0;
  // Fills the caller's structure with a copy, whose format block the caller frees afterwards.
  virtual HRESULT ConnectionMediaType(AM_MEDIA_TYPE* mt) = 0;
  // The info includes a referenced pointer to the owning filter; forgetting to release it keeps
  // that filter alive.
  virtual HRESULT QueryPinInfo(PIN_INFO* info) = 0;
  virtual HRESULT QueryDirection(PIN_DIRECTION* dir) = 0;
  // The string is allocated with CoTaskMemAlloc and freed by the caller.
  virtual HRESULT QueryId(LPWSTR* id) = 0;
  // A refusal may come back as S_FALSE, which SUCCEEDED accepts, so compare the result with S_OK.
  virtual HRESULT QueryAccept(const AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT EnumMediaTypes(IEnumMediaTypes** types) = 0;
  // count goes in as the room in pins and comes back as the number of pins.
  virtual HRESULT QueryInternalConnections(IPin** pins, ULONG* count) = 0;
  // Travels downstream in order with the samples, after the last of them, so a filter passes it on
  // once its own pending output is delivered.
  virtual HRESULT EndOfStream() = 0;
  // Opens a flush: from here until EndFlush samples are rejected and queued data is dropped. It
  // has to get past a blocked Receive, so it is not serialized with streaming.
  virtual HRESULT BeginFlush() = 0;
  virtual HRESULT EndFlush() = 0;
  // Describes the samples that follow it, so it is sent before them; their time stamps count from
  // start.
  virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) = 0;

 protected:
  ~IPin() = default;
};

struct IEnumPins : IUnknown {
  // Fewer pins than asked for gives S_FALSE, with the number in fetched. Pins handed out carry
  // references that the caller releases.
  virtual HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  // The copy starts at this enumerator's current position and moves independently from then on.
  virtual HRESULT Clone(IEnumPins** copy) = 0;

 protected:
  ~IEnumPins() = default;
};

// Each fetched type is allocated with CoTaskMemAlloc (DeleteMediaType).
struct IEnumMediaTypes : IUnknown {
  // The array receives pointers, so the caller frees the fetched structures one by one, format
  // blocks included.
  virtual HRESULT Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumMediaTypes** copy) = 0;

 protected:
  ~IEnumMediaTypes() = default;
};

struct IEnumFilters : IUnknown {
  // Follows the same pattern as IEnumPins::Next: S_FALSE for a short fetch, and references on the
  // filters returned.
  virtual HRESULT Next(ULONG count, IBaseFilter** filters, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumFilters** copy) = 0;

 protected:
  ~IEnumFilters() = default;
};

struct IFilterGraph : IUnknown {
  // The graph takes its own reference and calls JoinFilterGraph on the filter, so the caller may
  // release its pointer afterwards.
  virtual HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) = 0;
  virtual HRESULT RemoveFilter(IBaseFilter* filter) = 0;
  virtual HRESULT EnumFilters(IEnumFilters** filters) = 0;
  virtual HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) = 0;
  // Joins just these two pins and adds no filter between them; IGraphBuilder::Connect is the call
  // that may insert some.
  virtual HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT Reconnect(IPin* pin) = 0;
  // Works on the given pin only; the pin at the other end needs its own call.
  virtual HRESULT Disconnect(IPin* pin) = 0;
  virtual HRESULT SetDefaultSyncSource() = 0;

 protected:
  ~IFilterGraph() = default;
};

struct IGraphBuilder : IFilterGraph {
  // Tries a direct connection and otherwise looks for intermediate filters, so the graph may hold
  // more filters after the call.
  virtual HRESULT Connect(IPin* out, IPin* in) = 0;
  // Builds downstream from an output pin until renderers are reached, adding filters as needed.
  virtual HRESULT Render(IPin* out) = 0;
  virtual HRESULT RenderFile(LPCWSTR file, LPCWSTR playList) = 0;
  // Adds the source for a file but leaves its output pins unconnected; the filter returned carries
  // a reference.
  virtual HRESULT AddSourceFilter(LPCWSTR file, LPCWSTR name, IBaseFilter** filter) = 0;
  virtual HRESULT SetLogFile(DWORD_PTR file) = 0;
  virtual HRESULT Abort() = 0;
  virtual HRESULT ShouldOperationContinue() = 0;

 protected:
  ~IGraphBuilder() = default;
};

// Builds whole streams on top of an IGraphBuilder. Hand over the graph with SetFiltergraph before
// the building calls, so that the filters land in that graph.
struct ICaptureGraphBuilder2 : IUnknown {
  virtual HRESULT SetFiltergraph(IGraphBuilder* graph) = 0;
  virtual HRESULT GetFiltergraph(IGraphBuilder** graph) = 0;
  // Returns the multiplexer, which is then passed as renderer to RenderStream, and the file
  // writer's sink interface. Both come with references.
  virtual HRESULT SetOutputFileName(const GUID* type, LPCOLESTR file, IBaseFilter** mux, IFileSinkFilter** sink) = 0;
  // Searches outward from the filter, covering its pins and connected filters, so the object
  // returned may belong to something other than the filter itself.
  virtual HRESULT FindInterface(const GUID* category, const GUID* type, IBaseFilter* filter, REFIID riid,
                                void** object) = 0;
  // source may be a filter or a pin, hence IUnknown. A null category or type does not restrict the
  // pin search, and a null compressor leaves that stage out.
  virtual HRESULT RenderStream(const GUID* category, const GUID* type, IUnknown* source, IBaseFilter* compressor,
                               IBaseFilter* renderer) = 0;
  // index counts from zero among the pins that meet the other conditions, so index 1 is the second
  // match and not the filter's second pin.
  virtual HRESULT FindPin(IUnknown* source, PIN_DIRECTION dir, const GUID* category, const GUID* type,
                          BOOL unconnected, INT index, IPin** pin) = 0;

 protected:
  ~ICaptureGraphBuilder2() = default;
};

// Graph-wide control. Unlike IMediaFilter::Run, Run takes no start time here: the graph works it
// out from its clock and passes it to the filters.
struct IMediaControl : IUnknown {
  virtual HRESULT Run() = 0;
  virtual HRESULT Pause() = 0;
  virtual HRESULT Stop() = 0;
  // Even after Run or Pause succeeds the change may be pending; this call is how to wait for it.
  virtual HRESULT GetState(LONG msTimeout, OAFilterState* state) = 0;
  virtual HRESULT RenderFile(LPCWSTR file) = 0;
  // Goes through pause so that renderers cue the data at the current position, then stops. It
  // suits showing the new frame after a seek on a stopped graph.
  virtual HRESULT StopWhenReady() = 0;

 protected:
  ~IMediaControl() = default;
};

struct IMediaEvent : IUnknown {
  virtual HRESULT GetEventHandle(OAEVENT* event) = 0;
  // What the two parameters hold depends on the code, and some are strings or references. Pass a
  // fetched event's three values to FreeEventParams when done, or those leak.
  virtual HRESULT GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG msTimeout) = 0;
  // Blocks until the graph completes or the timeout passes. On a window's thread a long wait also
  // holds up its messages.
  virtual HRESULT WaitForCompletion(LONG msTimeout, LONG* code) = 0;
  virtual HRESULT CancelDefaultHandling(LONG code) = 0;
  virtual HRESULT RestoreDefaultHandling(LONG code) = 0;
  virtual HRESULT FreeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;

 protected:
  ~IMediaEvent() = default;
};

struct IMediaEventEx : IMediaEvent {
  // Posts message to the window when events are queued, with instance as the lParam. One message
  // may stand for several events, so the handler drains GetEvent with a zero timeout.
  virtual HRESULT SetNotifyWindow(OAHWND window, LONG message, LONG_PTR instance) = 0;
  virtual HRESULT SetNotifyFlags(LONG flags) = 0;
  virtual HRESULT GetNotifyFlags(LONG* flags) = 0;

 protected:
  ~IMediaEventEx() = default;
};

// What filters post to their graph.
struct IMediaEventSink : IUnknown {
  // The filters' end of the queue that IMediaEvent reads from. The graph may handle a code itself
  // instead of passing it to the application.
  virtual HRESULT Notify(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;

 protected:
  ~IMediaEventSink() = default;
};

// Positions here are counted in the current time format, which by default is 100 ns units:
// 15,000,000 is 1.5 seconds.
struct IMediaSeeking : IUnknown {
  virtual HRESULT GetCapabilities(DWORD* caps) = 0;
  // caps goes in as the flags wanted and comes back as those present. S_FALSE means that only some
  // are.
  virtual HRESULT CheckCapabilities(DWORD* caps) = 0;
  // Answers with S_OK or S_FALSE, both of which pass SUCCEEDED.
  virtual HRESULT IsFormatSupported(const GUID* format) = 0;
  virtual HRESULT QueryPreferredFormat(GUID* format) = 0;
  virtual HRESULT GetTimeFormat(GUID* format) = 0;
  virtual HRESULT IsUsingTimeFormat(const GUID* format) = 0;
  // Changes the unit of the positions in later calls, so values fetched earlier need converting
  // first.
  virtual HRESULT SetTimeFormat(const GUID* format) = 0;
  virtual HRESULT GetDuration(LONGLONG* duration) = 0;
  virtual HRESULT GetStopPosition(LONGLONG* stop) = 0;
  virtual HRESULT GetCurrentPosition(LONGLONG* current) = 0;
  // A null format pointer stands for the current time format.
  virtual HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                    const GUID* sourceFormat) = 0;
  // The flags say separately for the two positions whether the value is absolute, relative or to
  // be left alone, so one call can move the start and keep the stop.
  virtual HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) = 0;
  virtual HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) = 0;
  virtual HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) = 0;
  virtual HRESULT SetRate(double rate) = 0;
  virtual HRESULT GetRate(double* rate) = 0;
  virtual HRESULT GetPreroll(LONGLONG* preroll) = 0;

 protected:
  ~IMediaSeeking() = default;
};

// Positions in seconds.
struct IMediaPosition : IUnknown {
  // REFTIME is a double in seconds, so 1.5 here equals 15,000,000 in the 100 ns units of
  // IMediaSeeking.
  virtual HRESULT get_Duration(REFTIME* length) = 0;
  virtual HRESULT put_CurrentPosition(REFTIME time) = 0;
  virtual HRESULT get_CurrentPosition(REFTIME* time) = 0;
  virtual HRESULT get_StopTime(REFTIME* time) = 0;
  virtual HRESULT put_StopTime(REFTIME time) = 0;
  virtual HRESULT get_PrerollTime(REFTIME* time) = 0;
  virtual HRESULT put_PrerollTime(REFTIME time) = 0;
  virtual HRESULT put_Rate(double rate) = 0;
  virtual HRESULT get_Rate(double* rate) = 0;
  // The answer is in *can; the HRESULT only tells whether the question could be answered.
  virtual HRESULT CanSeekForward(LONG* can) = 0;
  virtual HRESULT CanSeekBackward(LONG* can) = 0;

 protected:
  ~IMediaPosition() = default;
};

struct IReferenceClock : IUnknown {
  // Readings are in 100 ns units with no fixed origin, so use differences between them and not the
  // value as a time of day.
  virtual HRESULT GetTime(REFERENCE_TIME* time) = 0;
  // Sets the event (a kernel event handle) once the clock reaches base + offset.
  virtual HRESULT AdviseTime(REFERENCE_TIME base, REFERENCE_TIME offset, HEVENT event, DWORD_PTR* cookie) = 0;
  // Releases the semaphore once at start and at every period after it.
  virtual HRESULT AdvisePeriodic(REFERENCE_TIME start, REFERENCE_TIME period, HSEMAPHORE semaphore,
                                 DWORD_PTR* cookie) = 0;
  // Takes the cookie from AdviseTime or AdvisePeriodic. A periodic request goes on releasing its
  // semaphore until it is cancelled here.
  virtual HRESULT Unadvise(DWORD_PTR cookie) = 0;

 protected:
  ~IReferenceClock() = default;
};

struct IMediaSample : IUnknown {
  // The buffer belongs to the sample, so the pointer is good only while a reference to the sample
  // is held.
  virtual HRESULT GetPointer(BYTE** buffer) = 0;
  // The buffer's capacity; GetActualDataLength gives the bytes that hold data. Both return the
  // number itself and not an HRESULT.
  virtual LONG GetSize() = 0;
  // Stream times, relative to the start given to IMediaFilter::Run. A sample may have no times, so
  // check the result before using them.
  virtual HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) = 0;
  // Takes pointers so that null can clear the times.
  virtual HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) = 0;
  // Yes is S_OK and no is S_FALSE, as with IsPreroll and IsDiscontinuity; SUCCEEDED would take
  // both for yes.
  virtual HRESULT IsSyncPoint() = 0;
  virtual HRESULT SetSyncPoint(BOOL sync) = 0;
  virtual HRESULT IsPreroll() = 0;
  virtual HRESULT SetPreroll(BOOL preroll) = 0;
  virtual LONG GetActualDataLength() = 0;
  virtual HRESULT SetActualDataLength(LONG length) = 0;
  // Usually yields S_FALSE and null, meaning the type is unchanged since the last sample. A type
  // that does come back is a copy for the caller to delete.
  virtual HRESULT GetMediaType(AM_MEDIA_TYPE** mt) = 0;
  virtual HRESULT SetMediaType(AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT IsDiscontinuity() = 0;
  virtual HRESULT SetDiscontinuity(BOOL discontinuity) = 0;
  // Positions in the source's own count, such as frame numbers, kept apart from the presentation
  // times of GetTime.
  virtual HRESULT GetMediaTime(LONGLONG* start, LONGLONG* stop) = 0;
  virtual HRESULT SetMediaTime(LONGLONG* start, LONGLONG* stop) = 0;

 protected:
  ~IMediaSample() = default;
};

struct IMediaSample2 : IMediaSample {
  // Moves many sample fields in one call; size limits how much of the structure is copied.
  virtual HRESULT GetProperties(DWORD size, BYTE* properties) = 0;
  virtual HRESULT SetProperties(DWORD size, const BYTE* properties) = 0;

 protected:
  ~IMediaSample2() = default;
};

// Order of use: SetProperties while decommitted, Commit to allocate, GetBuffer while streaming,
// Decommit to stop.
struct IMemAllocator : IUnknown {
  // actual may differ from the request, so size buffers by what comes back there.
  virtual HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) = 0;
  virtual HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) = 0;
  virtual HRESULT Commit() = 0;
  // Makes a waiting GetBuffer fail, which frees a blocked streaming thread. Memory still in use by
  // samples stays until they are released.
  virtual HRESULT Decommit() = 0;
  // Waits for a free sample unless the flags say otherwise, so holding on to samples can stall the
  // sender.
  virtual HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, DWORD flags) = 0;
  // For the sample's own last Release to call; clients release the sample instead.
  virtual HRESULT ReleaseBuffer(IMediaSample* sample) = 0;

 protected:
  ~IMemAllocator() = default;
};

// Transport between connected pins: the output pin asks for an allocator or brings its own,
// announces the choice through NotifyAllocator, then delivers samples.
struct IMemInputPin : IUnknown {
  virtual HRESULT GetAllocator(IMemAllocator** allocator) = 0;
  virtual HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) = 0;
  virtual HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) = 0;
  // The caller keeps its reference, so a pin that holds the sample after returning needs an
  // AddRef. S_FALSE asks the sender to stop, so it is not the same as S_OK.
  virtual HRESULT Receive(IMediaSample* sample) = 0;
  // processed tells how many samples were taken when the call ends early.
  virtual HRESULT ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) = 0;
  virtual HRESULT ReceiveCanBlock() = 0;

 protected:
  ~IMemInputPin() = default;
};

// Random-access reads of a byte stream (the output of a file source).
struct IAsyncReader : IUnknown {
  // A read that runs past the end of the stream can succeed with S_FALSE and fewer bytes than
  // asked for.
  virtual HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer) = 0;
  // available may be below total while the data is still arriving.
  virtual HRESULT Length(LONGLONG* total, LONGLONG* available) = 0;
  virtual HRESULT BeginFlush() = 0;
  virtual HRESULT EndFlush() = 0;

 protected:
  ~IAsyncReader() = default;
};

struct IAMFilterMiscFlags : IUnknown {
  // Returns the flag bits themselves, so do not run the value through FAILED.
  virtual ULONG GetMiscFlags() = 0;

 protected:
  ~IAMFilterMiscFlags() = default;
};

struct IFileSourceFilter : IUnknown {
  virtual HRESULT Load(LPCOLESTR file, const AM_MEDIA_TYPE* mt) = 0;
  // *file is allocated with CoTaskMemAlloc.
  virtual HRESULT GetCurFile(LPOLESTR* file, AM_MEDIA_TYPE* mt) = 0;

 protected:
  ~IFileSourceFilter() = default;
};

struct IFileSinkFilter : IUnknown {
  virtual HRESULT SetFileName(LPCOLESTR file, const AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT GetCurFile(LPOLESTR* file, AM_MEDIA_TYPE* mt) = 0;

 protected:
  ~IFileSinkFilter() = default;
};

struct IFileSinkFilter2 : IFileSinkFilter {
  // Decides whether an existing file is overwritten from the start, so set it before the graph
  // runs.
  virtual HRESULT SetMode(DWORD flags) = 0;
  virtual HRESULT GetMode(DWORD* flags) = 0;

 protected:
  ~IFileSinkFilter2() = default;
};

struct IConfigAviMux : IUnknown {
  virtual HRESULT SetMasterStream(LONG stream) = 0;
  virtual HRESULT GetMasterStream(LONG* stream) = 0;
  virtual HRESULT SetOutputCompatibilityIndex(BOOL oldIndex) = 0;
  virtual HRESULT GetOutputCompatibilityIndex(BOOL* oldIndex) = 0;

 protected:
  ~IConfigAviMux() = default;
};

struct IConfigInterleaving : IUnknown {
  virtual HRESULT put_Mode(InterleavingMode mode) = 0;
  virtual HRESULT get_Mode(InterleavingMode* mode) = 0;
  // Both are in 100 ns units, so an interleave of one second is 10,000,000.
  virtual HRESULT put_Interleaving(const REFERENCE_TIME* leaving, const REFERENCE_TIME* preroll) = 0;
  virtual HRESULT get_Interleaving(REFERENCE_TIME* leaving, REFERENCE_TIME* preroll) = 0;

 protected:
  ~IConfigInterleaving() = default;
};

struct IIPDVDec : IUnknown {
  virtual HRESULT get_IPDisplay(INT* resolution) = 0;
  virtual HRESULT put_IPDisplay(INT resolution) = 0;

 protected:
  ~IIPDVDec() = default;
};

struct IDVSplitter : IUnknown {
  virtual HRESULT DiscardAlternateVideoFrames(INT discard) = 0;

 protected:
  ~IDVSplitter() = default;
};

struct IAMStreamConfig : IUnknown {
  virtual HRESULT SetFormat(AM_MEDIA_TYPE* mt) = 0;
  // The type is allocated for the caller, who frees it with its format block; changing it has no
  // effect until SetFormat.
  virtual HRESULT GetFormat(AM_MEDIA_TYPE** mt) = 0;
  // Call this before GetStreamCaps: count bounds the index, which runs from 0 to count - 1, and
  // size is the number of bytes the caps buffer needs.
  virtual HRESULT GetNumberOfCapabilities(INT* count, INT* size) = 0;
  virtual HRESULT GetStreamCaps(INT index, AM_MEDIA_TYPE** mt, BYTE* caps) = 0;

 protected:
  ~IAMStreamConfig() = default;
};

struct IAMBufferNegotiation : IUnknown {
  // A suggestion to make before the pin is connected, since allocators are settled during
  // connection.
  virtual HRESULT SuggestAllocatorProperties(const ALLOCATOR_PROPERTIES* props) = 0;
  virtual HRESULT GetAllocatorProperties(ALLOCATOR_PROPERTIES* props) = 0;

 protected:
  ~IAMBufferNegotiation() = default;
};

struct IAMCrossbar : IUnknown {
  virtual HRESULT get_PinCounts(LONG* outputs, LONG* inputs) = 0;
  virtual HRESULT CanRoute(LONG output, LONG input) = 0;
  virtual HRESULT Route(LONG output, LONG input) = 0;
  // Routing is asked per output, because one input may feed several outputs while an output takes
  // a single input.
  virtual HRESULT get_IsRoutedTo(LONG output, LONG* input) = 0;
  // isInput selects which side index counts on, so the same index names two different pins.
  virtual HRESULT get_CrossbarPinInfo(BOOL isInput, LONG index, LONG* related, LONG* physicalType) = 0;

 protected:
  ~IAMCrossbar() = default;
};

struct IKsPropertySet : IUnknown {
  // A property is named by set and id together; instance narrows it further for properties that
  // need it, and data carries the value.
  virtual HRESULT Set(REFGUID set, DWORD id, void* instance, DWORD instanceLength, void* data, DWORD dataLength) = 0;
  virtual HRESULT Get(REFGUID set, DWORD id, void* instance, DWORD instanceLength, void* data, DWORD dataLength,
                      DWORD* returned) = 0;
  virtual HRESULT QuerySupported(REFGUID set, DWORD id, DWORD* support) = 0;

 protected:
  ~IKsPropertySet() = default;
};

struct IAMExtDevice : IUnknown {
  virtual HRESULT GetCapability(LONG capability, LONG* value, double* doubleValue) = 0;
  // *id is allocated with CoTaskMemAlloc; for a camcorder its first three
  // bytes hold the vendor's company id.
  virtual HRESULT get_ExternalDeviceID(LPOLESTR* id) = 0;
  virtual HRESULT get_ExternalDeviceVersion(LPOLESTR* version) = 0;
  virtual HRESULT put_DevicePower(LONG mode) = 0;
  virtual HRESULT get_DevicePower(LONG* mode) = 0;

 protected:
  ~IAMExtDevice() = default;
};

struct IAMExtTransport : IUnknown {
  virtual HRESULT GetCapability(LONG capability, LONG* value, double* doubleValue) = 0;
  virtual HRESULT GetStatus(LONG item, LONG* value) = 0;
  virtual HRESULT put_Mode(LONG mode) = 0;
  virtual HRESULT get_Mode(LONG* mode) = 0;

 protected:
  ~IAMExtTransport() = default;
};

struct IAMTimecodeReader : IUnknown {
  virtual HRESULT GetTimecode(TIMECODE_SAMPLE* sample) = 0;

 protected:
  ~IAMTimecodeReader() = default;
};

struct IAMDroppedFrames : IUnknown {
  virtual HRESULT GetNumDropped(LONG* dropped) = 0;
  virtual HRESULT GetNumNotDropped(LONG* notDropped) = 0;
  // size is the room in array, counted in entries; copied tells how many were filled.
  virtual HRESULT GetDroppedInfo(LONG size, LONG* array, LONG* copied) = 0;
  virtual HRESULT GetAverageFrameSize(LONG* size) = 0;

 protected:
  ~IAMDroppedFrames() = default;
};

struct ISpecifyPropertyPages : IUnknown {
  // pElems is allocated with CoTaskMemAlloc.
  virtual HRESULT GetPages(CAUUID* pages) = 0;

 protected:
  ~ISpecifyPropertyPages() = default;
};

// A video compressor's settings on its output pin.
struct IAMVideoCompression : IUnknown {
  // Set on the output pin. In VideoCompressorOptions the matching field is in frames, with 0 for
  // the codec's default.
  virtual HRESULT put_KeyFrameRate(LONG rate) = 0;
  virtual HRESULT get_KeyFrameRate(LONG* rate) = 0;
  // VideoCompressorOptions keeps quality as 0 to 1, with a negative value for not set.
  virtual HRESULT put_Quality(double quality) = 0;
  virtual HRESULT get_Quality(double* quality) = 0;
  // Sizes in bytes; *capabilities takes CompressionCaps_* flags.
  virtual HRESULT GetInfo(WCHAR* version, INT* versionBytes, WCHAR* description, INT* descriptionBytes,
                          LONG* defaultKeyFrameRate, LONG* defaultPFramesPerKey, double* defaultQuality,
                          LONG* capabilities) = 0;

 protected:
  ~IAMVideoCompression() = default;
};

// Single bits to be combined: a codec with quality and key-frame control reports 0x01 | 0x04 =
// 0x05.
enum CompressionCaps : LONG {
  CompressionCaps_CanQuality = 0x01,
  CompressionCaps_CanCrunch = 0x02,
  CompressionCaps_CanKeyFrame = 0x04,
  CompressionCaps_CanBFrame = 0x08,
  CompressionCaps_CanWindow = 0x10
};

// A compressor's configuration state as one opaque block.
struct IAMVfwCompressDialogs : IUnknown {
  // VfwCompressDialog_QueryConfig (4) asks whether a configuration exists.
  virtual HRESULT ShowDialog(INT dialog, HWND parent) = 0;
  // A null state asks for the byte count in *size; a second call then fetches the block. For the
  // video compressors that is kVideoCompressorStateBytes, 24.
  virtual HRESULT GetState(void* state, INT* size) = 0;
  // Expects a block obtained from GetState. ReadVideoCompressorState is declared to refuse another
  // size, magic or version and leave the options untouched.
  virtual HRESULT SetState(const void* state, INT size) = 0;

 protected:
  ~IAMVfwCompressDialogs() = default;
};
inline constexpr INT VfwCompressDialog_Config = 1;
inline constexpr INT VfwCompressDialog_QueryConfig = 4;

// The DV encoder's system, format and resolution.
struct IDVEnc : IUnknown {
  virtual HRESULT get_IFormatResolution(INT* videoFormat, INT* dvFormat, INT* resolution, BYTE withInfo,
                                        DVINFO* info) = 0;
  virtual HRESULT put_IFormatResolution(INT videoFormat, INT dvFormat, INT resolution, BYTE withInfo,
                                        DVINFO* info) = 0;

 protected:
  ~IDVEnc() = default;
};
inline constexpr INT DVENCODERVIDEOFORMAT_NTSC = 2000;
inline constexpr INT DVENCODERVIDEOFORMAT_PAL = 2001;
inline constexpr INT DVENCODERFORMAT_DVSD = 2007;
// The name gives the NTSC frame size; for PAL the same code stands for the full-size frame of that
// system.
inline constexpr INT DVENCODERRESOLUTION_720x480 = 2012;
inline constexpr INT DVENCODERRESOLUTION_360x240 = 2013;
inline constexpr INT DVENCODERRESOLUTION_180x120 = 2014;
inline constexpr INT DVENCODERRESOLUTION_88x60 = 2015;

// The window of a video renderer: our renderer draws into the owner window
// (see platform/dshow/VideoPresenter.h); its settings are reported back.
struct IVideoWindow : IUnknown {
  virtual HRESULT put_AutoShow(LONG autoShow) = 0;
  virtual HRESULT get_AutoShow(LONG* autoShow) = 0;
  virtual HRESULT put_Visible(LONG visible) = 0;
  virtual HRESULT get_Visible(LONG* visible) = 0;
  // OAHWND is an integer type, so a window handle has to be cast on the way in and out.
  virtual HRESULT put_Owner(OAHWND owner) = 0;
  virtual HRESULT get_Owner(OAHWND* owner) = 0;
  virtual HRESULT put_MessageDrain(OAHWND drain) = 0;
  // With an owner set, left and top count from the owner's client area instead of the screen.
  virtual HRESULT SetWindowPosition(LONG left, LONG top, LONG width, LONG height) = 0;

 protected:
  ~IVideoWindow() = default;
};

// The media detector: stream kinds, types and lengths of a media file.
struct IMediaDet : IUnknown {
  virtual HRESULT get_OutputStreams(LONG* count) = 0;
  virtual HRESULT get_CurrentStream(LONG* index) = 0;
  // Selects the stream that the type, length, frame-rate and media-type getters describe, so call
  // it after put_Filename and before those.
  virtual HRESULT put_CurrentStream(LONG index) = 0;
  virtual HRESULT get_StreamType(GUID* type) = 0;
  // Seconds.
  virtual HRESULT get_StreamLength(double* length) = 0;
  virtual HRESULT put_Filename(LPCWSTR file) = 0;
  // The current video stream's frame at `seconds` as a packed DIB
  // (BITMAPINFOHEADER, then bottom-up 24-bit rows padded to 4 bytes) of
  // width x height. A null buffer asks for the size in *bufferSize; a buffer
  // shorter than the DIB is refused (E_OUTOFMEMORY).
  virtual HRESULT GetBitmapBits(double seconds, LONG* bufferSize, char* buffer, LONG width, LONG height) = 0;
  // Fills a structure of the caller, who frees its format block.
  virtual HRESULT get_StreamMediaType(AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT get_FrameRate(double* rate) = 0;

 protected:
  ~IMediaDet() = default;
};

// The numbers are the interfaces' identity: give a new interface the next free one, 45 after this
// list, because reusing a number would make QueryInterface confuse two types.
inline constexpr IID IID_IPersist = DShowIid(1);
inline constexpr IID IID_IMediaFilter = DShowIid(2);
inline constexpr IID IID_IBaseFilter = DShowIid(3);
inline constexpr IID IID_IPin = DShowIid(4);
inline constexpr IID IID_IEnumPins = DShowIid(5);
inline constexpr IID IID_IEnumMediaTypes = DShowIid(6);
inline constexpr IID IID_IEnumFilters = DShowIid(7);
inline constexpr IID IID_IFilterGraph = DShowIid(8);
inline constexpr IID IID_IGraphBuilder = DShowIid(9);
inline constexpr IID IID_ICaptureGraphBuilder2 = DShowIid(10);
inline constexpr IID IID_IMediaControl = DShowIid(11);
inline constexpr IID IID_IMediaEvent = DShowIid(12);
inline constexpr IID IID_IMediaEventEx = DShowIid(13);
inline constexpr IID IID_IMediaEventSink = DShowIid(14);
inline constexpr IID IID_IMediaSeeking = DShowIid(15);
inline constexpr IID IID_IMediaPosition = DShowIid(16);
inline constexpr IID IID_IReferenceClock = DShowIid(17);
inline constexpr IID IID_IMediaSample = DShowIid(18);
inline constexpr IID IID_IMediaSample2 = DShowIid(19);
inline constexpr IID IID_IMemAllocator = DShowIid(20);
inline constexpr IID IID_IMemInputPin = DShowIid(21);
inline constexpr IID IID_IAsyncReader = DShowIid(22);
inline constexpr IID IID_IAMFilterMiscFlags = DShowIid(23);
inline constexpr IID IID_IFileSourceFilter = DShowIid(24);
inline constexpr IID IID_IFileSinkFilter = DShowIid(25);
inline constexpr IID IID_IFileSinkFilter2 = DShowIid(26);
inline constexpr IID IID_IConfigAviMux = DShowIid(27);
inline constexpr IID IID_IConfigInterleaving = DShowIid(28);
inline constexpr IID IID_IIPDVDec = DShowIid(29);
inline constexpr IID IID_IDVSplitter = DShowIid(30);
inline constexpr IID IID_IAMStreamConfig = DShowIid(31);
inline constexpr IID IID_IAMBufferNegotiation = DShowIid(32);
inline constexpr IID IID_IAMCrossbar = DShowIid(33);
inline constexpr IID IID_IKsPropertySet = DShowIid(34);
inline constexpr IID IID_IAMExtDevice = DShowIid(35);
inline constexpr IID IID_IAMExtTransport = DShowIid(36);
inline constexpr IID IID_IAMTimecodeReader = DShowIid(37);
inline constexpr IID IID_IAMDroppedFrames = DShowIid(38);
inline constexpr IID IID_ISpecifyPropertyPages = DShowIid(39);
inline constexpr IID IID_IVideoWindow = DShowIid(40);
inline constexpr IID IID_IMediaDet = DShowIid(41);
inline constexpr IID IID_IAMVideoCompression = DShowIid(42);
inline constexpr IID IID_IAMVfwCompressDialogs = DShowIid(43);
inline constexpr IID IID_IDVEnc = DShowIid(44);

// The interface id of an interface type, for QueryInterface helpers.
template <typename T>
struct DShowIidOf;
// Pastes the type name onto IID_, so IPin maps to IID_IPin. The general template is left
// undefined, which turns QueryAs on an unlisted type into a compile error.
#define PLV_DSHOW_IID_OF(T) \
  template <>               \
  struct DShowIidOf<T> {    \
    static constexpr const IID& value = IID_##T; \
  }
PLV_DSHOW_IID_OF(IPersist);
PLV_DSHOW_IID_OF(IMediaFilter);
PLV_DSHOW_IID_OF(IBaseFilter);
PLV_DSHOW_IID_OF(IPin);
PLV_DSHOW_IID_OF(IEnumPins);
PLV_DSHOW_IID_OF(IEnumMediaTypes);
PLV_DSHOW_IID_OF(IEnumFilters);
PLV_DSHOW_IID_OF(IFilterGraph);
PLV_DSHOW_IID_OF(IGraphBuilder);
PLV_DSHOW_IID_OF(ICaptureGraphBuilder2);
PLV_DSHOW_IID_OF(IMediaControl);
PLV_DSHOW_IID_OF(IMediaEvent);
PLV_DSHOW_IID_OF(IMediaEventEx);
PLV_DSHOW_IID_OF(IMediaEventSink);
PLV_DSHOW_IID_OF(IMediaSeeking);
PLV_DSHOW_IID_OF(IMediaPosition);
PLV_DSHOW_IID_OF(IReferenceClock);
PLV_DSHOW_IID_OF(IMediaSample);
PLV_DSHOW_IID_OF(IMediaSample2);
PLV_DSHOW_IID_OF(IMemAllocator);
PLV_DSHOW_IID_OF(IMemInputPin);
PLV_DSHOW_IID_OF(IAsyncReader);
PLV_DSHOW_IID_OF(IAMFilterMiscFlags);
PLV_DSHOW_IID_OF(IFileSourceFilter);
PLV_DSHOW_IID_OF(IFileSinkFilter);
PLV_DSHOW_IID_OF(IFileSinkFilter2);
PLV_DSHOW_IID_OF(IConfigAviMux);
PLV_DSHOW_IID_OF(IConfigInterleaving);
PLV_DSHOW_IID_OF(IIPDVDec);
PLV_DSHOW_IID_OF(IDVSplitter);
PLV_DSHOW_IID_OF(IAMStreamConfig);
PLV_DSHOW_IID_OF(IAMBufferNegotiation);
PLV_DSHOW_IID_OF(IAMCrossbar);
PLV_DSHOW_IID_OF(IKsPropertySet);
PLV_DSHOW_IID_OF(IAMExtDevice);
PLV_DSHOW_IID_OF(IAMExtTransport);
PLV_DSHOW_IID_OF(IAMTimecodeReader);
PLV_DSHOW_IID_OF(IAMDroppedFrames);
PLV_DSHOW_IID_OF(ISpecifyPropertyPages);
PLV_DSHOW_IID_OF(IVideoWindow);
PLV_DSHOW_IID_OF(IMediaDet);
PLV_DSHOW_IID_OF(IAMVideoCompression);
PLV_DSHOW_IID_OF(IAMVfwCompressDialogs);
PLV_DSHOW_IID_OF(IDVEnc);
// The ids of IStream and IUnknown are not defined in the list above; they come in through the COM
// headers.
PLV_DSHOW_IID_OF(IStream);
PLV_DSHOW_IID_OF(IUnknown);
#undef PLV_DSHOW_IID_OF

// QueryInterface by type: `QueryAs<IPin>(unknown, &pin)`.
template <typename T>
inline HRESULT QueryAs(IUnknown* object, T** out) {
  // Checked first, so that *out can be cleared before anything else fails: a null object still
  // leaves the caller with a null pointer.
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!object) return E_POINTER;
  // The id comes from T, so the pointer type and the id asked for cannot disagree. On success the
  // caller owns a reference.
  return object->QueryInterface(DShowIidOf<T>::value, reinterpret_cast<void**>(out));
}
