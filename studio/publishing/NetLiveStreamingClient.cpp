/*
 * Sends the sample writer's sound and frames to one UDP receiver. Prepare connects a socket,
 * settles the formats and starts the sender thread; after that the writer requests a buffer
 * through the push sink and delivers it back. Audio is sent at once on the calling thread, while a
 * frame passes from pending_ into the queue and is cut into datagrams by the sender. Locks nest in
 * the order control, state, send, and the queue lock is taken with neither the state nor the send
 * lock held. CloseOutput undoes Prepare and has to finish before the socket or the formats change.
 */
#include "studio/publishing/NetLiveStreamingClient.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/Sockets.h"
#include "platform/win32/Threads.h"
#include "platform/win32/WideChar.h"
#include "studio/control/LiveStreaming.h"
#include "studio/control/MadeObjectFactory.h"
#include "studio/core/ClassRegistry.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/PropertySet.h"
#include "studio/publishing/NetLiveDatagrams.h"

namespace netlive {
namespace {

std::atomic<uint64_t> g_dropped{0}, g_video{0}, g_audio{0}, g_bytes{0};
constexpr size_t kQueueFrames = 8;
constexpr size_t kServerBytes = 2048;

struct Frame {
  QBSampleRecord record{};
  std::unique_ptr<uint8_t[]> pixels;
};

class CQBNetLiveStreamingClient final : public IQBLiveStreaming {
 public:
  CQBNetLiveStreamingClient() : push_(this) {}
  ~CQBNetLiveStreamingClient() {
    // Comes first because the sender thread uses this object's queue, formats and socket, and
    // destroying a std::thread that is still joinable ends the process.
    Disconnect();
    if (writer_) {
      writer_->SetSink(nullptr);
      writer_->Release();
    }
    if (settings_) settings_->Release();
  }

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid == IID_IQBPushSample) {
      *object = static_cast<IQBPushSample*>(&push_);
      AddRef();
      return S_OK;
    }
    return QueryOneInterface<IQBLiveStreaming>(this, IID_IQBLiveStreaming, iid, object);
  }
  ULONG AddRef() override { return ULONG(++count_); }
  ULONG Release() override {
    const long left = --count_;
    if (left == 0) delete this;
    return ULONG(left);
  }

  HRESULT Initialize(IQBSampleWriter* writer, IQBPropertySet* settings, IReferenceClock*) override {
    std::lock_guard<std::mutex> control(controlMutex_);
    // The new object gets its reference before the old one is released, so passing the same
    // settings or writer again cannot free it in between. A null writer is stored too, and the
    // call then returns E_POINTER.
    if (settings) settings->AddRef();
    if (settings_) settings_->Release();
    settings_ = settings;
    if (writer) writer->AddRef();
    if (writer_) {
      writer_->SetSink(nullptr);
      writer_->Release();
    }
    writer_ = writer;
    // The writer's reference to the sink does not keep the client alive:
    // the client detaches itself before it goes.
    return writer_ ? writer_->SetSink(&push_) : E_POINTER;
  }
  HRESULT SetSink(IQBPropertySet*) override { return E_NOTIMPL; }

  // The controller's calls serialise on the control lock. None of them holds
  // the state lock while it calls the sample writer, whose own lock is held
  // while it pushes into the client (that order would deadlock).
  HRESULT Prepare() override {
    std::lock_guard<std::mutex> control(controlMutex_);
    // A repeated Prepare needs the old thread joined: assigning to a joinable std::thread further
    // down would terminate the process.
    CloseOutput();
    if (!settings_ || !writer_) return E_FAIL;
    std::string host;
    uint16_t port = 0;
    if (!SplitServer(ServerText(), &host, &port)) return E_FAIL;
    const uint32_t address = ResolveIPv4(host.c_str());
    if (!address) return E_FAIL;
    const SOCKET s = OpenSocket(false);
    if (s == INVALID_SOCKET) return E_FAIL;
    QBAudioFormat audio{};
    QBVideoDescriptor video{};
    HRESULT hr = ConnectSocket(s, address, port, 5000) == 0 ? S_OK : E_FAIL;
    if (SUCCEEDED(hr)) hr = writer_->GetAudioFormat(0, &audio);
    if (SUCCEEDED(hr)) hr = writer_->GetVideoFormat(0, &video);
    // The formats just read are set back on the writer, so audio_ and video_ agree with what it
    // was told to deliver.
    if (SUCCEEDED(hr)) hr = writer_->SetAudioFormat(&audio);
    if (SUCCEEDED(hr)) hr = writer_->SetVideoFormat(&video);
    // A frame whose first datagram does not fit one UDP datagram cannot be sent.
    if (SUCCEEDED(hr) && (video.height == 0 || video.stride == 0 || LargestVideoDatagram(video) > kMaxDatagram))
      hr = E_FAIL;
    // For frames of three rows or more the largest stride accepted is 21785, since 152 + 3 * 21785
    // = 65507. The socket is still a local variable here, so a failure closes it and leaves the
    // client disconnected.
    if (FAILED(hr)) {
      closesocket(s);
      return hr;
    }
    {
      // socket_ is read under the state lock by Connected and under the send lock by the code that
      // sends, so changing it takes both.
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      std::lock_guard<std::mutex> send(sendMutex_);
      audio_ = audio;
      video_ = video;
      socket_ = s;
    }
    {
      std::lock_guard<std::mutex> queue(queueMutex_);
      // Cleared before the thread starts; otherwise SendFrames would see the stop flag and return
      // at once.
      stopSender_ = false;
    }
    sender_ = std::thread([this] { SendFrames(); });
    return S_OK;
  }

  HRESULT Disconnect() override {
    std::lock_guard<std::mutex> control(controlMutex_);
    CloseOutput();
    return S_OK;
  }
  HRESULT ApplyProfile() override { return S_OK; }
  HRESULT SaveProfile(const WCHAR*) override { return E_NOTIMPL; }
  HRESULT LoadProfile(const WCHAR*, bool) override { return E_NOTIMPL; }
  HRESULT GetProfilePath(std::u16string*) override { return E_NOTIMPL; }
  HRESULT GetStatusText(std::u16string*, std::u16string*) override { return E_NOTIMPL; }
  HRESULT GetProfileInfoHtml(IStream**) override { return E_NOTIMPL; }
  HRESULT Start(REFERENCE_TIME time) override {
    std::lock_guard<std::mutex> control(controlMutex_);
    if (!Ready()) return E_FAIL;
    return writer_->Start(time);
  }
  HRESULT Stop() override {
    std::lock_guard<std::mutex> control(controlMutex_);
    if (!Ready()) return E_FAIL;
    return writer_->Stop();
  }
  // No reference is added for the caller, so the pointer is good only while the client keeps these
  // settings.
  IQBPropertySet* GetPropertySet() override { return settings_; }
  HRESULT IsEnabled() override { return E_NOTIMPL; }
  HRESULT IsConfigured() override { return E_NOTIMPL; }
  HRESULT IsConnected() override { return E_NOTIMPL; }
  HRESULT IsStreaming() override { return E_NOTIMPL; }
  HRESULT EditProfile() override { return E_NOTIMPL; }

  // The sample writer's side (the draw thread).
  HRESULT GetAudioBuffer(QBSampleRecord* record) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!record) return E_POINTER;
    if (!Connected()) return E_FAIL;
    // The buffer of two requests ago is no longer sent from.
    std::vector<uint8_t>& buffer = audioBuffers_[nextAudio_];
    nextAudio_ ^= 1;
    try {
      // assign may move the vector's storage, so record->data can be set only after it.
      buffer.assign(kAudioHeaderBytes + record->length, 0);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    PutAudioHeader(buffer.data(), *record, audio_);
    record->data = buffer.data() + kAudioHeaderBytes;
    return S_OK;
  }
  HRESULT PushAudio(QBSampleRecord* record) {
    if (!record || !record->data) return E_POINTER;
    // Steps back from the samples to the header. The result is only compared with the two buffers
    // until one matches, so a pointer that did not come from GetAudioBuffer is refused before
    // anything is written through it.
    uint8_t* header = static_cast<uint8_t*>(record->data) - kAudioHeaderBytes;
    size_t size = 0;
    {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      bool ours = false;
      for (const std::vector<uint8_t>& b : audioBuffers_)
        if (!b.empty() && b.data() == header) {
          ours = true;
          size = b.size();
        }
      // A request for 4096 bytes made a buffer of 4152. Delivering 2048 of them passes and sends
      // 2104; delivering 5000 is refused.
      if (!ours || record->length + kAudioHeaderBytes > size) return E_INVALIDARG;
      // The record as pushed: the length delivered may be less than asked.
      PutAudioHeader(header, *record, audio_);
      size = kAudioHeaderBytes + record->length;
    }
    // The state lock has been released by now, so a slow send does not keep other calls from the
    // formats and buffers.
    std::lock_guard<std::mutex> send(sendMutex_);
    // Audio is not split as frames are: a block that exceeds 65507 bytes with its header is
    // refused.
    if (socket_ == INVALID_SOCKET || size > kMaxDatagram) return E_FAIL;
    if (SocketSend(socket_, header, int(size)) != int(size)) return E_FAIL;
    ++g_audio;
    g_bytes += size;
    return S_OK;
  }
  // One frame at a time is out with the writer. A second request before delivery frees the first
  // block, and PushVideo then no longer accepts that pointer.
  HRESULT GetVideoBuffer(QBSampleRecord* record) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!record) return E_POINTER;
    if (!Connected()) return E_FAIL;
    const uint64_t frameBytes = FrameBytes();
    // The sender reads |stride| x height bytes from the block whatever length the record gives, so
    // a smaller block must not get through.
    if (record->length < frameBytes) return E_INVALIDARG;
    uint8_t* pixels = new (std::nothrow) uint8_t[record->length];
    if (!pixels) return E_OUTOFMEMORY;
    pending_.reset(pixels);
    record->data = pixels;
    return S_OK;
  }
  HRESULT PushVideo(QBSampleRecord* record) {
    if (!record) return E_POINTER;
    Frame frame;
    {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      if (!pending_ || record->data != pending_.get()) return E_INVALIDARG;
      frame.record = *record;
      // Moving the block out leaves pending_ null, so delivering the same record twice fails the
      // check above.
      frame.pixels = std::move(pending_);
    }
    std::lock_guard<std::mutex> queue(queueMutex_);
    // Without this test a frame arriving during CloseOutput would stay in the queue for the next
    // session.
    if (stopSender_) return E_FAIL;
    // With eight frames waiting, a ninth pushes out the oldest. The delay stays bounded and the
    // writer does not have to wait for the sender.
    if (queue_.size() >= kQueueFrames) {
      queue_.pop_front();
      ++g_dropped;
    }
    queue_.push_back(std::move(frame));
    queueReady_.notify_one();
    return S_OK;
  }

 private:
  // The sink the writer sees. It forwards each request and delivery to the client it is embedded
  // in.
  class PushSample final : public IQBPushSample {
   public:
    explicit PushSample(CQBNetLiveStreamingClient* owner) : owner_(owner) {}
    HRESULT QueryInterface(REFIID iid, void** object) override {
      if (!object) return E_POINTER;
      *object = nullptr;
      if (iid != IID_IUnknown && iid != IID_IQBPushSample) return E_NOINTERFACE;
      *object = static_cast<IQBPushSample*>(this);
      return S_OK;
    }
    // Constant counts: the object is a member of the client and is destroyed with it, so releasing
    // it frees nothing.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT GetAudioBuffer(QBSampleRecord* r) override { return owner_->GetAudioBuffer(r); }
    HRESULT DeliverAudio(QBSampleRecord* r) override { return owner_->PushAudio(r); }
    HRESULT GetVideoBuffer(QBSampleRecord* r) override { return owner_->GetVideoBuffer(r); }
    HRESULT DeliverVideo(QBSampleRecord* r) override { return owner_->PushVideo(r); }
    HRESULT Marker(QBSampleRecord*) override { return E_NOTIMPL; }
    HRESULT EndOfStream() override { return E_NOTIMPL; }

   private:
    CQBNetLiveStreamingClient* owner_;
  };

  // The caller holds the state lock.
  bool Connected() const { return socket_ != INVALID_SOCKET; }
  bool Ready() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return Connected() && writer_;
  }
  // Joins the sender (dropping queued frames), waits for a send in
  // progress and closes the socket. Under the control lock.
  void CloseOutput() {
    {
      std::lock_guard<std::mutex> queue(queueMutex_);
      stopSender_ = true;
      queue_.clear();
    }
    queueReady_.notify_all();
    // Joined before the state and send locks are taken. The sender needs the send lock for each
    // datagram of the frame it is working on, so holding that lock here would leave both threads
    // waiting for each other.
    if (sender_.joinable()) sender_.join();
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::lock_guard<std::mutex> send(sendMutex_);
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
    socket_ = INVALID_SOCKET;
  }
  // A negative stride counts by its absolute value, and the product is formed in 64 bits.
  uint64_t FrameBytes() const {
    return uint64_t(video_.stride < 0 ? -int64_t(video_.stride) : video_.stride) * video_.height;
  }

  std::string ServerText() {
    // Stored as data (a UTF-16 text) or as a wide string.
    char16_t text[kServerBytes / 2 + 1] = {};
    int32_t type = 0;
    uint32_t length = kServerBytes;
    std::u16string server;
    // The length comes back in bytes, so 20 bytes are 10 characters. The text ends at the first
    // zero character, or at that count when the data has no terminator.
    if (SUCCEEDED(settings_->GetProp(&type, 0, AtomFromName("ServerName"), text, &length)) && type == QBATOM_DATA) {
      server.assign(text, std::min<size_t>(length / 2, kServerBytes / 2 - 1));
      const size_t nul = server.find(u'\0');
      if (nul != std::u16string::npos) server.resize(nul);
    } else {
      // If this yields nothing either, the text stays empty, SplitServer refuses it and Prepare
      // fails.
      pgetf(settings_, "ServerName%S", &server);
    }
    std::string ansi = Utf16ToUtf8(server);
    if (ansi.size() > 1023) ansi.resize(1023);
    return ansi;
  }

  // "UDP frame sender": one frame's datagrams at a time, oldest first.
  void SendFrames() {
    SetCurrentThreadName("UDP frame sender");
    std::vector<uint8_t> scratch;
    for (;;) {
      Frame frame;
      {
        std::unique_lock<std::mutex> queue(queueMutex_);
        queueReady_.wait(queue, [this] { return stopSender_ || !queue_.empty(); });
        // Stopping takes precedence over frames that are still waiting.
        if (stopSender_) return;
        // The frame is taken out under the lock but sent without it, so PushVideo can go on
        // queueing during the sends.
        frame = std::move(queue_.front());
        queue_.pop_front();
      }
      QBSampleRecord record = frame.record;
      // The block may be larger than the picture, so the record sent carries the picture's own
      // size. video_ is read here without the state lock; that works because Prepare writes it
      // only after CloseOutput has joined this thread.
      record.length = uint32_t(FrameBytes());
      const bool whole =
          ForEachVideoDatagram(record, video_, frame.pixels.get(), scratch, [this](const uint8_t* bytes, size_t size) {
            // Locked for each datagram rather than for the whole frame, so audio can go out
            // between the rows of a large frame.
            std::lock_guard<std::mutex> send(sendMutex_);
            if (socket_ == INVALID_SOCKET || SocketSend(socket_, bytes, int(size)) != int(size)) return false;
            g_bytes += size;
            return true;
          });
      // A failed send abandons the rest of the frame. It is then not counted as video, though its
      // datagrams already sent remain in g_bytes.
      if (whole) ++g_video;
    }
  }

  // Starts at one: the reference that NewNetLiveStreamingClient hands to its caller.
  std::atomic<long> count_{1};
  PushSample push_;
  std::mutex controlMutex_;     // Prepare, Disconnect, Start, Stop
  std::recursive_mutex mutex_;  // formats, buffers, the socket's state
  std::mutex sendMutex_;        // the socket while a datagram is sent or it closes
  SOCKET socket_ = INVALID_SOCKET;
  IQBPropertySet* settings_ = nullptr;
  IQBSampleWriter* writer_ = nullptr;
  QBAudioFormat audio_{};
  QBVideoDescriptor video_{};
  std::vector<uint8_t> audioBuffers_[2];
  int nextAudio_ = 0;
  // The frame block the writer is filling, from GetVideoBuffer until PushVideo moves it into the
  // queue.
  std::unique_ptr<uint8_t[]> pending_;
  std::mutex queueMutex_;
  std::condition_variable queueReady_;
  std::deque<Frame> queue_;
  // Guarded by the queue lock. True whenever no session is open, which makes PushVideo refuse
  // frames.
  bool stopSender_ = true;
  std::thread sender_;
};

class StreamerFactory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override { return QBFactoryQueryInterface(this, iid, object); }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    // Only the streaming interface is accepted, not even IUnknown, so the new client's first
    // reference can be returned without a further query.
    if (iid != IID_IQBLiveStreaming) return E_NOINTERFACE;
    *object = NewNetLiveStreamingClient();
    return *object ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT LockServer(BOOL lock) override { return QBFactoryLockServer(lock); }
};

}  // namespace

uint64_t DroppedFrames() { return g_dropped.load(); }

// The counters are loaded one after another, so totals taken during streaming may belong to
// slightly different moments.
Sent SentTotals() {
  Sent sent;
  sent.video = g_video.load();
  sent.audio = g_audio.load();
  sent.bytes = g_bytes.load();
  return sent;
}

}  // namespace netlive

IQBLiveStreaming* NewNetLiveStreamingClient() {
  return static_cast<IQBLiveStreaming*>(new (std::nothrow) netlive::CQBNetLiveStreamingClient());
}

HRESULT RegisterNetLiveStreamingClient() {
  // A static object, so the pointer held by the class registry stays valid after this function
  // returns. Registering again while it is in place succeeds without doing anything.
  static netlive::StreamerFactory factory;
  if (GetClassRegistry().Find(CLSID_QBNetworkStreamer) == &factory) return S_OK;
  return QBRegisterClassFactory(CLSID_QBNetworkStreamer, &factory);
}
