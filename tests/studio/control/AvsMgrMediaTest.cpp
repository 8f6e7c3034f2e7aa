// The engine manager's per-frame media service: graph events of the playing
// contents, registered contents whose media ended, the frame-source mark,
// the audio-clip light, and engine audio going to a live streamer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <memory>
#include <vector>

#include "studio/control/AvsMgr.h"
#include "studio/control/LiveStreaming.h"
#include "studio/control/StreamingBuffer.h"
#include "studio/core/ClassRegistry.h"
#include "studio/engine/AudioSource.h"
#include "studio/engine/EngineFactory.h"
#include "studio/engine/EngineIds.h"
#include "studio/engine/MediaServerInterfaces.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/PropertySet.h"
#include "platform/win32/WideChar.h"
#include "studio/show/AudioContent.h"
#include "studio/show/ShowHost.h"
#include "studio/show/StoredContent.h"
#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"
#include "tests/studio/control/FakeAvsHost.h"
#include "tests/studio/control/NullMediaServer.h"

namespace {

// A host whose answers are plain fields that a test sets between frames. Only input 1 has a
// microphone, and live streaming counts as enabled exactly when a streamer is set, so clearing
// that one pointer turns both answers off.
class MediaHost : public plvtest::FakeAvsHost {
 public:
  MediaHost() { clipLight = true; }
  int32_t DirectorMode() override { return mode; }
  CQBContent* GetActiveMic(int32_t input) override { return input == 1 ? mic : nullptr; }
  bool HasPendingContent() override { return pending; }
  IQBLiveStreaming* LiveStreamer() override { return streamer; }
  bool EnableLiveStreaming() override { return streamer != nullptr; }
  int32_t LiveStreamingOn() override { return streamingOn; }
  void UnmuteInputOutputs() override { ++unmutes; }
  // The director's part of each frame (under the frame lock).
  void DirectorStep(int64_t, bool) override {
    // Calling an empty std::function throws, so tests that set no step need this check.
    if (step) step();
  }
  std::function<void()> step;
  int32_t mode = kDirectorIdle;
  CQBContent* mic = nullptr;
  bool pending = false;
  IQBLiveStreaming* streamer = nullptr;
  int32_t streamingOn = 0;
  int unmutes = 0;
};

// A media server that only answers its property set ("mediaInfo") and counts Update.
class FakeServer final : public plvtest::NullMediaServer {
 public:
  // With withInfo false the property set exists but holds no "mediaInfo", which gives the case of
  // a server whose state cannot be read.
  explicit FakeServer(bool withInfo = true) {
    CreatePropertySet(&set_);
    if (withInfo) SetPlayState(1, 0);
  }
  ~FakeServer() { set_->Release(); }
  void SetPlayState(uint8_t started, uint8_t paused) {
    QBMediaInfo info{};
    info.started = started;
    info.paused = paused;
    set_->SetProp(QBATOM_DATA, 0, AtomFromName("mediaInfo"), &info, sizeof(info));
  }
  // The count is kept but never deletes the object, because the tests hold servers as local
  // variables. It starts at 1, so a test that finds 1 again after a frame knows that each
  // reference taken was given back.
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT GetPropertySet(IQBPropertySet** set) override {
    // The caller gets a reference of its own and has to release it; the fake keeps the one it made
    // in its constructor.
    set_->AddRef();
    *set = set_;
    return 0;
  }
  HRESULT Update() override {
    ++updates;
    return 0;
  }
  ULONG refs = 1;
  int updates = 0;

 private:
  IQBPropertySet* set_ = nullptr;
};

// A stored content whose server and audio source are handed in by the test. GetMediaServer lends
// the pointer, while GetMediaServerRef adds a reference the caller must release, and fails with a
// null result when there is no server. Reset and RefreshPosition only count their calls, so the
// server stays attached after a Reset and can still be inspected.
class ServedContent : public CQBContentStored {
 public:
  ServedContent(IQBShowHost* host, FakeServer* server) : CQBContentStored(host, nullptr, 8), server_(server) {}
  IQBAVS1_MediaServer* GetMediaServer() override { return server_; }
  HRESULT GetMediaServerRef(IQBAVS1_MediaServer** out) override {
    *out = server_;
    if (!server_) return E_FAIL;
    server_->AddRef();
    return 0;
  }
  IQBAVS1_AudioSource* GetAudioSource() override { return audio; }
  HRESULT Reset() override {
    ++resets;
    return 0;
  }
  HRESULT RefreshPosition() override {
    ++refreshes;
    return 0;
  }
  IQBAVS1_AudioSource* audio = nullptr;
  int resets = 0;
  int refreshes = 0;

 private:
  // Not owned. The tests declare the servers before the contents, so the contents are destroyed
  // first.
  FakeServer* server_;
};

class AvsMgrMedia : public ::testing::Test {
 protected:
  void SetUp() override {
    manager = std::make_unique<CQBAvsMgr>(&host);
    ASSERT_EQ(manager->Initialize(nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_TRUE(manager->EngineRunning());
  }
  void TearDown() override {
    // The draw thread is stopped before the manager it works on is destroyed.
    manager->StopDrawThread();
    manager.reset();
  }
  MediaHost host;
  HeadlessShowHost showHost;
  std::unique_ptr<CQBAvsMgr> manager;
};

// Either flag alone keeps the media alive: paused without started still counts as not stopped. A
// server without "mediaInfo" and a null server both count as stopped, so a content with nothing
// readable behind it is treated as ended.
TEST(AvsMgrMediaState, MediaHasStoppedOnlyWhenNeitherStartedNorPausedOrUnreadable) {
  const struct {
    uint8_t started, paused;
    bool stopped;
  } cases[] = {{0, 0, true}, {1, 0, false}, {1, 1, false}, {0, 1, false}};
  for (const auto& c : cases) {
    FakeServer server;
    server.SetPlayState(c.started, c.paused);
    EXPECT_EQ(CQBAvsMgr::MediaHasStopped(&server), c.stopped) << int(c.started) << int(c.paused);
  }
  FakeServer noInfo(false);
  EXPECT_TRUE(CQBAvsMgr::MediaHasStopped(&noInfo)) << "no mediaInfo";
  EXPECT_TRUE(CQBAvsMgr::MediaHasStopped(nullptr)) << "no server";
}

TEST_F(AvsMgrMedia, EachFrameServicesEveryServerAndDropsEndedRegisteredContents) {
  FakeServer cellServer, micServer, playing, ended, paused, last;
  ServedContent inCell(&showHost, &cellServer), mic(&showHost, &micServer), a(&showHost, &playing),
      b(&showHost, &ended), c(&showHost, &paused), d(&showHost, &last);
  host.mic = &mic;
  paused.SetPlayState(1, 1);
  ASSERT_EQ(manager->AssignObject(1, 3, &inCell), 0);
  // Registered in order, a, b, c and d take slots 1 to 4. The content has to be told its number,
  // since Registration() is what the later checks read.
  for (ServedContent* content : {&a, &b, &c, &d}) content->SetRegistration(manager->RegisterContent(content));
  ASSERT_EQ(manager->RegisteredCount(), 4);
  // b and d end only after they are registered, so the next frame meets one ended content in the
  // middle of the table and one at its end.
  ended.SetPlayState(0, 0);
  last.SetPlayState(0, 0);

  ASSERT_EQ(manager->RenderFrameNow(0), 0);
  // Exactly one update each, although the table shrinks during the frame. When b leaves slot 2, c
  // moves down from 3 to 2, and it must be neither skipped nor served twice.
  for (FakeServer* s : {&cellServer, &micServer, &playing, &ended, &paused, &last}) EXPECT_EQ(s->updates, 1);
  EXPECT_EQ(manager->RegisteredCount(), 2) << "the two ended contents left";
  EXPECT_EQ(manager->GetSlotContent(1), &a);
  EXPECT_EQ(manager->GetSlotContent(2), &c) << "moved down into the freed slot";
  EXPECT_EQ(c.Registration(), 2);
  EXPECT_EQ(manager->GetSlotContent(3), nullptr);
  for (ServedContent* gone : {&b, &d}) {
    EXPECT_EQ(gone->resets, 1);
    EXPECT_EQ(gone->Registration(), -1);
  }
  EXPECT_EQ(a.resets + c.resets + inCell.resets, 0);
  EXPECT_EQ(manager->ReleaseQueueCount(), 2) << "queued for one more refresh";
  // Back at the starting count: the frame released every server reference it took, also for the
  // contents it dropped.
  for (FakeServer* s : {&cellServer, &micServer, &playing, &ended, &paused, &last}) EXPECT_EQ(s->refs, 1u);

  ASSERT_EQ(manager->RefreshAllObjects(), 0);
  EXPECT_EQ(manager->ReleaseQueueCount(), 0);
  // b and d are no longer in the table and get this refresh from the release queue. The cell
  // content and the two registered ones are refreshed by the same call.
  for (ServedContent* refreshed : {&inCell, &a, &c, &b, &d}) EXPECT_EQ(refreshed->refreshes, 1);
  ASSERT_EQ(manager->RefreshAllObjects(), 0);
  EXPECT_EQ(b.refreshes, 1) << "the queue was emptied";

  // While a content waits to be shown, or the director performs, nothing is queued.
  for (auto [pending, mode] : {std::pair{true, int32_t{kDirectorIdle}}, std::pair{false, int32_t{kDirectorRehearse}}}) {
    host.pending = pending;
    host.mode = mode;
    FakeServer stops;
    ServedContent e(&showHost, &stops);
    e.SetRegistration(manager->RegisterContent(&e));
    stops.SetPlayState(0, 0);
    ASSERT_EQ(manager->RenderFrameNow(0), 0);
    // a and c still hold slots 1 and 2, so e was given 3. Once it has left, its registration is -1
    // and slot 3 is looked at instead; had it stayed, its own slot would hold it and the check
    // would fail.
    EXPECT_EQ(manager->GetSlotContent(e.Registration() < 0 ? 3 : e.Registration()), nullptr);
    EXPECT_EQ(e.resets, 1);
    EXPECT_EQ(manager->ReleaseQueueCount(), 0);
  }
  // The contents are local variables, so the manager has to let go of the one in the grid and of
  // the registered ones before they are destroyed.
  manager->ForgetContent(&inCell);
  manager->ReleaseAllRegisteredContents();
}

// Contents whose engine is the manager's.
class EngineHost : public HeadlessShowHost {
 public:
  // Hands a content the engine and the layer grid of the given manager, so that executing the
  // content registers it there. The manager is borrowed and must outlive this host.
  explicit EngineHost(CQBAvsMgr* m) : manager(m) {}
  IQBShowEngine* Engine() override { return manager->ShowEngine(); }
  QBLayerGrid* LayerGrid() override { return manager->ContentGrid(); }
  CQBAvsMgr* manager;
};

// A sound content playing a 1 kHz tone of `duration` seconds that ffmpeg
// writes into `folder`; false when the tone could not be made.
bool TakeTone(const plvtest::TempFolder& folder, const char* duration, CQBContentAud* sound) {
  const std::string tone = (folder.path() / "tone.wav").string();
  const std::string source = std::string("sine=frequency=1000:sample_rate=48000:duration=") + duration;
  if (plvtest::RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", source, "-c:a", "pcm_s16le", tone}) != 0)
    return false;
  const std::u16string path = Utf8ToUtf16(tone);
  // The sound plays from this file, so the caller keeps the temporary folder alive for as long as
  // the sound is in use.
  sound->SetPath(&path, false);
  return true;
}

TEST_F(AvsMgrMedia, APlayingSoundIsRegisteredUntilItsFileEnds) {
  if (plvtest::RunProgram({"sh", "-c", "command -v ffmpeg >/dev/null"}) != 0) GTEST_SKIP() << "no ffmpeg";
  plvtest::TempFolder folder;
  EngineHost engineHost(manager.get());
  CQBContentAud sound(&engineHost, 8);
  ASSERT_TRUE(TakeTone(folder, "0.3", &sound));
  ASSERT_EQ(sound.Execute(1, 1, 1), 0);
  ASSERT_EQ(manager->RegisteredCount(), 1) << "registered in the manager's table";
  EXPECT_EQ(manager->GetSlotContent(sound.Registration()), &sound);
  // The content is already in the table at this point, and executing it again must not add a
  // second entry for the same sound.
  ASSERT_EQ(sound.Execute(1, 1, 1), 0);
  EXPECT_EQ(manager->RegisteredCount(), 1) << "a second Execute keeps the entry";
  // Frames until the file has played out (bounded).
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The end of the file is noticed while a frame is rendered, so the loop has to keep rendering
  // and not just sleep. The tone lasts 0.3 s; the 20 s limit only keeps a broken run from hanging.
  while (manager->RegisteredCount() > 0 && std::chrono::steady_clock::now() < limit) {
    ASSERT_EQ(manager->RenderFrameNow(0), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(manager->RegisteredCount(), 0) << "its media ended: it left the table";
  EXPECT_EQ(sound.Registration(), -1);
  EXPECT_EQ(sound.GetMediaServer(), nullptr) << "released by its Reset";
  EXPECT_EQ(manager->ReleaseQueueCount(), 1);
  // Empties the release queue, which still holds the sound, before the local content goes out of
  // scope.
  manager->RefreshAllObjects();
  manager->ForgetContent(&sound);
}

TEST_F(AvsMgrMedia, AContentExecutedOnTwoThreadsTakesTheFrameLockBeforeItsOwn) {
  if (plvtest::RunProgram({"sh", "-c", "command -v ffmpeg >/dev/null"}) != 0) GTEST_SKIP() << "no ffmpeg";
  plvtest::TempFolder folder;
  EngineHost engineHost(manager.get());
  CQBContentAud sound(&engineHost, 8);
  ASSERT_TRUE(TakeTone(folder, "0.2", &sound));
  // Each frame executes the sound as the director does, then lets go of the
  // registered contents (their Reset): frame lock, then the content's lock.
  // The other thread executes it as a preview does: it opens the sound again
  // and registers it.
  host.step = [&] {
    sound.Execute(1, 1, 0);
    manager->ReleaseAllRegisteredContents();
  };
  // One pass would seldom make the two threads meet at their locks; many short rounds make a wrong
  // lock order likely to show.
  constexpr int kRounds = 150;
  std::atomic<int> finished{0};
  std::thread frames([&] {
    for (int i = 0; i < kRounds; ++i) manager->RenderFrameNow(0);
    ++finished;
  });
  std::thread preview([&] {
    for (int i = 0; i < kRounds; ++i) sound.Execute(1, 1, 0);
    ++finished;
  });
  // The threads are watched through a counter instead of being joined at once, because a join on
  // deadlocked threads would never return.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (finished < 2 && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (finished < 2) {
    // The two threads wait for each other's lock: nothing can end them.
    std::fprintf(stderr, "the frame and the preview deadlocked\n");
    // Neither leaving the test nor a normal exit would do: destroying a std::thread that can still
    // be joined calls terminate, and joining it would block. _Exit ends the process at once,
    // without running destructors.
    std::_Exit(1);
  }
  frames.join();
  preview.join();
  // The step refers to the local sound, so it must be gone before the sound is. The release that
  // follows is needed too, as the preview thread may have registered the sound after the last
  // frame's own release.
  host.step = nullptr;
  manager->ReleaseAllRegisteredContents();
  EXPECT_EQ(manager->RegisteredCount(), 0);
  manager->ForgetContent(&sound);
}

TEST_F(AvsMgrMedia, AContentsStartMarksItsCellAsTheFrameSource) {
  EngineHost engineHost(manager.get());
  EXPECT_EQ(manager->GetFrameSource(), nullptr);
  CQBContentStored picture(&engineHost, nullptr, 5);
  // Starting the content in layer 2, slot 1 is enough to mark that cell; nothing here calls
  // SetObjectFrame first.
  picture.Start(2, 1, 1);
  int32_t layer = -1, slot = -1;
  ASSERT_TRUE(manager->GetFrameSourceCell(&layer, &slot));
  EXPECT_EQ(layer, 2);
  EXPECT_EQ(slot, 1);
  const struct {
    int32_t layer, slot;
    bool on;
    HRESULT result;
    // The mark begins at 2 x 8 + 1 = 17. Unmarking (2,0) leaves it there, since only the marked
    // cell can clear the mark. Marking (4,7) moves it to 4 x 8 + 7 = 39, unmarking the old cell
    // (2,1) changes nothing, and unmarking (4,7) leaves none. Layer 5, slot 8 and layer -1 lie
    // outside the grid and are refused without setting a mark.
    int32_t cell;  // layer x 8 + slot afterwards, -1 none
  } steps[] = {{2, 0, false, 0, 17}, {4, 7, true, 0, 39}, {2, 1, false, 0, 39}, {4, 7, false, 0, -1},
               {5, 0, true, E_INVALIDARG, -1}, {0, 8, true, E_INVALIDARG, -1}, {-1, 0, true, E_INVALIDARG, -1}};
  for (const auto& s : steps) {
    EXPECT_EQ(manager->SetObjectFrame(s.layer, s.slot, s.on), s.result) << s.layer << "," << s.slot;
    int32_t l = -1, k = -1;
    const bool marked = manager->GetFrameSourceCell(&l, &k);
    EXPECT_EQ(marked ? l * 8 + k : -1, s.cell) << s.layer << "," << s.slot << " " << s.on;
  }
  manager->ForgetContent(&picture);
}

TEST_F(AvsMgrMedia, TheAudioClipLightFollowsTheActiveMicrophonesCounters) {
  IQBAVS1_AudioSource* source = nullptr;
  ASSERT_EQ(manager->CreateAudioSource(&source), 0);
  ASSERT_NE(source, nullptr);
  IQBPropertySet* set = nullptr;
  ASSERT_EQ(source->GetPropertySet(&set), 0);
  // The microphone needs a server as well, because each frame also services the active
  // microphone's media.
  FakeServer server;
  ServedContent mic(&showHost, &server);
  mic.audio = source;
  host.mic = &mic;
  const struct {
    // Two 16-bit counters in one value, and either one above 10 shows the light: 11 in the low or
    // the high half does, 10 in both does not. They are compared with their sign, so 0xFFFF and
    // 0xFFF0 count as -1 and -16 and stay dark. Even then the light shows only while rehearsing or
    // recording, and only with the host's clipLight on.
    uint32_t clipping;
    int32_t mode;
    bool light;
    bool shown;
  } cases[] = {
      {11, kDirectorRehearse, true, true},       {10 | (10u << 16), kDirectorRecord, true, false},
      {11u << 16, kDirectorRecord, true, true},  {0xFFFFu | (0xFFF0u << 16), kDirectorRehearse, true, false},
      {11, kDirectorIdle, true, false},          {11, kDirectorReview, true, false},
      {11, kDirectorRehearse, false, false},
  };
  for (const auto& c : cases) {
    // Hidden before each case, so a light that is shown comes from this frame and not from the
    // case before.
    manager->HideOverlay(2);
    host.mode = c.mode;
    host.clipLight = c.light;
    set->SetProp(QBATOM_INT32, 0, AtomFromName("audioClipping"), &c.clipping, sizeof(c.clipping));
    ASSERT_EQ(manager->RenderFrameNow(0), 0);
    EXPECT_EQ(manager->IsOverlayShown(2), c.shown) << std::hex << c.clipping << " mode " << c.mode;
  }
  // The host would otherwise keep pointing at the local microphone content after the test body
  // ends.
  host.mic = nullptr;
  set->Release();
  source->Release();
}

// A ring that stands in for the audio device's own.
class RingDevice final : public IQBAudioDevice {
 public:
  explicit RingDevice(uint32_t bytes) {
    // Registers the engine's classes before the buffer is created through the class factory on the
    // next line.
    RegisterEngineStatics();
    QBCreateInstance(CLSID_QBAVS1Factory, IID_IQBAudioBuffer, reinterpret_cast<void**>(&ring));
    const QBAudioFormat format{0, 48000, 2, 16};
    ring->Allocate(&format, bytes);
  }
  ~RingDevice() { ring->Release(); }
  // The ring is the only interface given out, with a reference added for the caller. AddRef and
  // Release on the device itself return a constant because the test owns it as a local variable.
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (iid != IID_IQBAudioBuffer) return E_NOINTERFACE;
    ring->AddRef();
    *out = ring;
    return 0;
  }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT Initialize(IQBSystemClock*) override { return 0; }
  HRESULT Open(uint32_t) override { return 0; }
  HRESULT Run(uint32_t, uint32_t) override { return 0; }
  HRESULT Stop() override { return 0; }
  HRESULT SetOption(uint32_t) override { return 0; }
  HRESULT SetListener(IQBAVS_AudioNotification*, uint32_t) override { return 0; }
  IQBAudioBuffer* ring = nullptr;
};

TEST(StreamingBuffer, BlocksAreCopiedInOrderAcrossTheRingsEnd) {
  // A ring of only 16 bytes, so that short strings are enough to reach its end and wrap.
  RingDevice device(16);
  ASSERT_NE(device.ring, nullptr);
  CStreamingBuffer buffer;
  EXPECT_EQ(buffer.OnAudioData("x", 1), E_FAIL) << "nothing before Initialize";
  ASSERT_EQ(buffer.Initialize(&device), 0);
  IQBAudioBuffer* ring = buffer.GetBuffer();
  ASSERT_NE(ring, nullptr);
  QBAudioFormat format{};
  uint32_t bytes = 0;
  ring->GetFormat(&format, &bytes);
  EXPECT_EQ(bytes, 16u) << "the device's size";
  EXPECT_EQ(format.samplesPerSec, 48000u);
  auto contents = [&] {
    QBAudioRegion region{};
    // Locking the whole ring from offset 0 never crosses its end, so the first region alone holds
    // all 16 bytes.
    ring->Lock(0, 16, &region);
    std::string s(reinterpret_cast<char*>(region.first), region.firstBytes);
    ring->Unlock(&region);
    return s;
  };
  const struct {
    const char* block;
    const char* ring;
    uint32_t position;
  } steps[] = {{"abcdefghij", "abcdefghij\0\0\0\0\0\0", 10},
               {"KLMNOPQR", "QRcdefghijKLMNOP", 18},
               {"0123456789ABCDEFGHIJ", "EFGHIJ456789ABCD", 38}};  // longer than the ring: its last 16 in place
  for (const auto& s : steps) {
    ASSERT_EQ(buffer.OnAudioData(s.block, static_cast<uint32_t>(std::strlen(s.block))), 0);
    // The length is given explicitly because the first expected ring contains zero bytes, where a
    // plain C string would stop.
    EXPECT_EQ(contents(), std::string(s.ring, 16)) << s.block;
    EXPECT_EQ(buffer.WritePosition(), s.position);
  }
  ring->Release();
}

// A streamer that only answers its state and settings, and counts starts.
class FakeStreamer final : public IQBLiveStreaming {
 public:
  FakeStreamer() { CreatePropertySet(&set); }
  ~FakeStreamer() { set->Release(); }
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT Initialize(IQBSampleWriter*, IQBPropertySet*, IReferenceClock*) override { return 0; }
  HRESULT SetSink(IQBPropertySet*) override { return 0; }
  HRESULT Prepare() override { return 0; }
  HRESULT Disconnect() override { return 0; }
  HRESULT ApplyProfile() override { return 0; }
  HRESULT SaveProfile(const WCHAR*) override { return 0; }
  HRESULT LoadProfile(const WCHAR*, bool) override { return 0; }
  HRESULT GetProfilePath(std::u16string*) override { return 0; }
  HRESULT GetStatusText(std::u16string*, std::u16string*) override { return 0; }
  HRESULT GetProfileInfoHtml(IStream**) override { return 0; }
  HRESULT Start(REFERENCE_TIME) override {
    ++starts;
    return 0;
  }
  HRESULT Stop() override { return 0; }
  IQBPropertySet* GetPropertySet() override { return set; }
  HRESULT IsEnabled() override { return 0; }
  HRESULT IsConfigured() override { return 0; }
  // These queries answer 0 for yes and 1 for no. Both are success codes, so a caller has to
  // compare with 0 and cannot rely on SUCCEEDED.
  HRESULT IsConnected() override { return connectedIdle ? 0 : 1; }
  HRESULT IsStreaming() override { return 1; }
  HRESULT EditProfile() override { return 0; }
  IQBPropertySet* set = nullptr;
  bool connectedIdle = true;
  int starts = 0;
};

TEST_F(AvsMgrMedia, EngineAudioGoesLiveOnlyForAConnectedStreamerThatIsWanted) {
  FakeStreamer streamer;
  host.streamer = &streamer;
  psetf(streamer.set, "VideoWidth%i", int32_t{480});
  psetf(streamer.set, "VideoHeight%i", int32_t{360});
  // No "VideoFrameRate": the rate in use stays (never 0).
  host.streamingOn = 0;
  // With -1 for both arguments the format comes from the streamer's settings, here 480 by 360. The
  // three phases of this test change only what the streamer and host answer and then make this
  // same call again.
  ASSERT_EQ(manager->SetVideoFormat(-1, -1), 0);
  EXPECT_EQ(manager->FrameRate(), 30.0);
  QBAVS1_RenderSurface surface{};
  ASSERT_EQ(manager->GetRenderSurface(&surface), 0);
  EXPECT_EQ(surface.width, 480u);
  EXPECT_EQ(surface.height, 360u);
  EXPECT_FALSE(manager->LiveEngineAudio()) << "idle and LiveStreamingOn 0";
  EXPECT_EQ(host.unmutes, 1) << "a connected streamer waits: the inputs are heard";
  EXPECT_EQ(streamer.starts, 0);

  psetf(streamer.set, "VideoFrameRate%i", int32_t{25});
  streamer.connectedIdle = false;
  host.streamingOn = 2;
  // The new rate of 25 is taken even though the streamer is not connected, but neither the live
  // audio nor the inputs are touched.
  ASSERT_EQ(manager->SetVideoFormat(-1, -1), 0);
  EXPECT_EQ(manager->FrameRate(), 25.0);
  EXPECT_FALSE(manager->LiveEngineAudio()) << "not connected";
  EXPECT_EQ(host.unmutes, 1);

  // Now both conditions hold: the streamer is connected and the host wants streaming. Only this
  // call starts the streamer, and it unmutes the inputs a second time.
  streamer.connectedIdle = true;
  ASSERT_EQ(manager->SetVideoFormat(-1, -1), 0);
  EXPECT_TRUE(manager->LiveEngineAudio());
  EXPECT_EQ(streamer.starts, 1);
  EXPECT_EQ(host.unmutes, 2);
  ASSERT_NE(manager->StreamingBuffer(), nullptr);
  manager->OnSinkStart();
  EXPECT_FALSE(manager->SteppedRequested()) << "live sound, not a publication";
  manager->OnSinkStop();
  EXPECT_FALSE(manager->LiveEngineAudio()) << "the sink stopped";
  // The streamer is a local variable, while the manager goes on using the host until TearDown.
  host.streamer = nullptr;
}

}  // namespace
