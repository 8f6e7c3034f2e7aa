// The source registry's choice of a kind: ratings, order, replacement of
// equal ratings, the result codes, the input overloads and the supported
// formats; and the preview buffer's row size.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "flvlib/core/api/FLVCore.h"
#include "platform/gdi/Gdi.h"

namespace {

using FLVCore::Source;

// Fake kinds: each rates with a fixed priority and result, and its factory
// builds a source or fails with a code.
struct Kind {
  // A lower number is a better match and 0 means that the kind cannot open the input. The fixture
  // uses 255 to register a kind without a canOpen function.
  uint8_t priority;
  uint32_t canOpenResult;
  uint32_t factoryResult;  // 0 builds a source
  int factoryCalls = 0;
  int canOpenCalls = 0;
};
// The registry stores plain function pointers, which carry no state, so the fakes find their
// settings and counters through this pointer. It is valid between SetUp and TearDown.
std::vector<Kind>* g_kinds = nullptr;
// Collects the kind of each input that reaches a fake factory, in call order.
std::vector<uint32_t> g_inputKinds;

class NamedSource : public Source {
 public:
  explicit NamedSource(int kind) : kind(kind) {}
  int kind;
};

// Each N makes a separate function with its own address, which lets one template stand for several
// registered kinds.
template <int N>
uint32_t FakeFactory(Source** out, const Source::Input* in) {
  Kind& k = (*g_kinds)[N];
  ++k.factoryCalls;
  g_inputKinds.push_back(in->kind);
  *out = k.factoryResult == 0 ? new NamedSource(N) : nullptr;
  return k.factoryResult;
}

template <int N>
uint32_t FakeCanOpen(const Source::Input*, uint8_t* priority) {
  Kind& k = (*g_kinds)[N];
  ++k.canOpenCalls;
  *priority = k.priority;
  return k.canOpenResult;
}

// Each kind writes the shared key \".same\" and one key of its own. Assignment through operator[]
// means that the kind asked last decides the shared entry.
template <int N>
void FakeFormats(std::map<std::string, std::string>& formats) {
  formats[".same"] = "kind " + std::to_string(N);
  formats[".k" + std::to_string(N)] = "own";
}

class SourceRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The registry is static and shared by the whole process, so its content is put aside here and
    // restored in TearDown for tests that need the real kinds.
    saved_ = Source::s_SubclassRegistry;
    Source::s_SubclassRegistry.clear();
    g_kinds = &kinds_;
    g_inputKinds.clear();
  }
  void TearDown() override {
    Source::s_SubclassRegistry = saved_;
    g_kinds = nullptr;
  }
  // Registers fake kinds 0..n-1 (null canOpen where the priority is 255).
  void Register(std::vector<Kind> kinds, uint32_t mask = 545) {
    // Must come before the registration, because the fakes index this vector. Assigning to the
    // member keeps the address held in g_kinds valid.
    kinds_ = std::move(kinds);
    using F = uint32_t (*)(Source**, const Source::Input*);
    using C = uint32_t (*)(const Source::Input*, uint8_t*);
    // There are three instances of each fake, so a test can register three kinds at most. More
    // would index past these arrays.
    const F factories[] = {FakeFactory<0>, FakeFactory<1>, FakeFactory<2>};
    const C canOpens[] = {FakeCanOpen<0>, FakeCanOpen<1>, FakeCanOpen<2>};
    const Source::AddFormatsFn formats[] = {FakeFormats<0>, FakeFormats<1>, FakeFormats<2>};
    for (size_t i = 0; i < kinds_.size(); ++i)
      ASSERT_TRUE(Source::RegisterSubclass(factories[i], kinds_[i].priority == 255 ? nullptr : canOpens[i], mask,
                                           formats[i]));
  }
  // Factory on a narrow path; *built gets the kind that built the source (-1).
  uint32_t Build(int* built, std::string* err = nullptr) {
    // Builds from a narrow path while stderr is captured. The cast to NamedSource below holds
    // because the fake factories build nothing else, and the source is deleted here, so callers
    // get just its number.
    Source* source = nullptr;
    testing::internal::CaptureStderr();
    const uint32_t r = Source::Factory(&source, "clip.avi");
    const std::string text = testing::internal::GetCapturedStderr();
    if (err) *err = text;
    *built = source ? static_cast<NamedSource*>(source)->kind : -1;
    delete source;
    return r;
  }

  std::vector<Source::SubclassRegistryEntry> saved_;
  std::vector<Kind> kinds_;
};

TEST_F(SourceRegistryTest, LowestRatingBuildsAndEqualRatingsKeepTheLaterKind) {
  struct Case {
    std::vector<Kind> kinds;
    int built;
    uint32_t result;
    std::vector<int> factoryCalls;
  };
  // Kinds are tried from the lowest rating up, and a failing factory passes the turn to the next
  // rating. In the third case 254 fails first and 255 then builds, so both counters are 1 and the
  // result is 0.
  const Case cases[] = {
      // The lower number is the better match.
      {{{10, 0, 0}, {1, 0, 0}}, 1, 0, {0, 1}},
      // Two kinds rating 2: only the later one is asked, and its failure is the result.
      {{{2, 0, 0}, {2, 0, 0xDEAD0014}}, -1, 0xDEAD0014, {0, 1}},
      // A kind without canOpen (255) comes after every rated kind.
      {{{255, 0, 0}, {254, 0, 0xDEAD0008}}, 0, 0, {1, 1}},
      // Priority 0 skips the kind; no source and no code: 0xDEAD0007.
      {{{0, 0xDEAD0007, 0}, {3, 0, 0}}, 1, 0, {0, 1}},
      {{{0, 0xDEAD0014, 0}}, -1, 0xDEAD0014, {0}},
      {{{4, 0, 0}}, 0, 0, {1}},
  };
  for (const Case& c : cases) {
    // Each case registers its own kinds, so those of the previous case must go first or they would
    // take part too.
    Source::s_SubclassRegistry.clear();
    Register(c.kinds);
    // Neither a kind's number nor the -1 for no source, so a value that Build did not set would be
    // noticed.
    int built = -2;
    std::string err;
    EXPECT_EQ(Build(&built, &err), c.result);
    EXPECT_EQ(built, c.built);
    for (size_t i = 0; i < c.factoryCalls.size(); ++i) EXPECT_EQ(kinds_[i].factoryCalls, c.factoryCalls[i]) << i;
    EXPECT_NE(err.find("Source::Factory scanning sources. # sources: " + std::to_string(c.kinds.size())),
              std::string::npos);
  }
}

TEST_F(SourceRegistryTest, FactoryFailsWithoutCodeWhenNoKindAnswers) {
  // A path is input kind 0 and needs bit 0 of the mask. This mask has only bit 3 set, so the kind
  // is passed over before its canOpen is called.
  Register({{2, 0, 0}}, 1u << 3);  // data references only
  int built = 0;
  std::string err;
  EXPECT_EQ(Build(&built, &err), 0xDEAD0007u);
  EXPECT_EQ(built, -1);
  EXPECT_EQ(err.find("got source priority"), std::string::npos) << "a kind of another mask is not rated";
  EXPECT_EQ(kinds_[0].canOpenCalls, 0);
  // Every factory failing without a code: 0xDEAD0007 too.
  Source::s_SubclassRegistry.clear();
  Register({{2, 0, 0}});
  kinds_[0].factoryResult = 0;
  // FakeFactory builds a source whenever its code is 0, so it cannot fail without a code. This
  // replacement returns 0 and no source.
  Source::s_SubclassRegistry[0].factory = [](Source** out, const Source::Input*) -> uint32_t {
    *out = nullptr;
    return 0;
  };
  EXPECT_EQ(Build(&built), 0xDEAD0007u);
}

TEST_F(SourceRegistryTest, CanOpenStopsAtTheFirstKindThatCanOpen) {
  struct Case {
    std::vector<Kind> kinds;
    uint32_t result;
    uint8_t priority;
  };
  // Unlike Factory, CanOpen does not look for the best rating: with 3 before 1 it reports 3. If
  // kinds were asked and none can open, the result is 1 and not one of their codes.
  const Case cases[] = {
      {{{3, 0, 0}, {1, 0, 0}}, 0, 3},
      {{{0, 0xDEAD0007, 0}, {5, 0, 0}}, 0, 5},
      {{{0, 0xDEAD0007, 0}, {0, 0xDEAD0014, 0}}, 1, 0},
      {{{255, 0, 0}}, 0xDEAD0007, 9},  // no canOpen: nothing asked
  };
  for (const Case& c : cases) {
    Source::s_SubclassRegistry.clear();
    Register(c.kinds);
    // 9 is a marker that must survive when no kind has a canOpen function to ask.
    uint8_t priority = 9;
    EXPECT_EQ(Source::CanOpen("clip.avi", &priority), c.result);
    EXPECT_EQ(priority, c.priority);
  }
  testing::internal::CaptureStderr();
  uint8_t priority = 0;
  Source::CanOpen(u"clip.avi", &priority);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "Source::CanOpen called with UNICODE path.  wchar_t size: 2"),
            std::string::npos);
}

TEST_F(SourceRegistryTest, OverloadsBuildTheirInputKindsAndRefuseLongPaths) {
  // With all mask bits set the single kind accepts each overload's input, so the recorded kinds
  // depend on the overloads alone.
  Register({{2, 0, 0}}, 0xFFFFFFFFu);
  Source* s = nullptr;
  testing::internal::CaptureStderr();
  char** ref = nullptr;
  Source::QTExporterCallbacks callbacks{};
  Source::Factory(&s, "a.avi");
  delete s;
  Source::Factory(&s, u"a.avi");
  delete s;
  Source::Factory(&s, ref, 0x616C6973);
  delete s;
  Source::Factory(&s, static_cast<MovieRecord*>(nullptr));
  delete s;
  Source::Factory(&s, static_cast<IGraphBuilder*>(nullptr), nullptr, nullptr);
  delete s;
  Source::Factory(&s, &callbacks);
  delete s;
  const std::string err = testing::internal::GetCapturedStderr();
  // In call order: narrow path 0, wide path 9, data reference 3, movie 4, filter graph 5 and
  // exporter procedures 8.
  EXPECT_EQ(g_inputKinds, (std::vector<uint32_t>{0, 9, 3, 4, 5, 8}));
  EXPECT_NE(err.find("Source::Factory with UNICODE path wchar_t size: 2"), std::string::npos);

  // 2048 bytes with the NUL fit; one more does not.
  g_inputKinds.clear();
  EXPECT_EQ(Source::Factory(&s, std::string(2047, 'a').c_str()), 0u);
  delete s;
  // A path that is too long is refused before a factory is called, and the output pointer is
  // cleared. The caller is not left with the source deleted above.
  EXPECT_EQ(Source::Factory(&s, std::string(2048, 'a').c_str()), 0xDEAD0007u);
  EXPECT_EQ(s, nullptr);
  testing::internal::CaptureStderr();
  // The limit counts bytes, not characters: 1024 * 2 plus a two-byte NUL is 2050, more than 2048.
  EXPECT_EQ(Source::Factory(&s, std::u16string(1024, u'a').c_str()), 0xDEAD0007u);
  testing::internal::GetCapturedStderr();
  // Only the path that fitted reached the factory. Neither of the two long ones left an entry.
  EXPECT_EQ(g_inputKinds, (std::vector<uint32_t>{0}));
}

TEST_F(SourceRegistryTest, SupportedFormatsTakeTheLaterKindsDescription) {
  Register({{2, 0, 0}, {3, 0, 0}});
  // The old entry checks that the map is emptied first and not merely added to.
  std::map<std::string, std::string> formats{{".old", "gone"}};
  Source::GetSupportedFormats(formats);
  EXPECT_EQ(formats, (std::map<std::string, std::string>{{".k0", "own"}, {".k1", "own"}, {".same", "kind 1"}}));
  // A null factory or an empty mask is refused, and the size check below shows that neither
  // attempt left an entry behind.
  EXPECT_FALSE(Source::RegisterSubclass(nullptr, nullptr, 1, nullptr));
  EXPECT_FALSE(Source::RegisterSubclass(FakeFactory<0>, nullptr, 0, nullptr));
  EXPECT_EQ(Source::s_SubclassRegistry.size(), 2u);
}

// Gives the test access to the inherited buffer creation and bitmap, and sets the size that they
// work from.
class PreviewSource : public Source {
 public:
  PreviewSource(uint32_t w, uint32_t h) {
    width = w;
    height = h;
  }
  void Make(void** bits, uint32_t* rowBytes, uint32_t depth) { CreatePreviewBuffer(bits, rowBytes, depth); }
  HBITMAP Bitmap() const { return previewBitmap; }
};

TEST_F(SourceRegistryTest, PreviewBufferRowsAreWholeWordsAndTopDown) {
  // Rows are rounded up to a multiple of 4 bytes. At 24 bits, 321 pixels need 963 bytes and get
  // 964, 320 need exactly 960, and a single pixel needs 3 and gets 4.
  for (const auto& [w, depth, row] : std::vector<std::tuple<uint32_t, uint32_t, uint32_t>>{
           {321, 24, 964}, {320, 24, 960}, {321, 32, 1284}, {1, 24, 4}}) {
    PreviewSource source(w, 7);
    void* bits = nullptr;
    uint32_t rowBytes = 0;
    source.Make(&bits, &rowBytes, depth);
    EXPECT_EQ(rowBytes, row);
    ASSERT_NE(bits, nullptr);
    DIBSECTION ds{};
    // A returned size of a full DIBSECTION shows that the bitmap is a DIB section. A plain bitmap
    // would fill only the smaller BITMAP part.
    ASSERT_EQ(GetObjectW(source.Bitmap(), sizeof ds, &ds), int(sizeof ds));
    // A negative height marks a top-down bitmap, whose first row in memory is the top line of the
    // picture.
    EXPECT_EQ(ds.dsBmih.biHeight, -7);
    EXPECT_EQ(ds.dsBm.bmWidthBytes, LONG(row));
    HBITMAP bitmap = nullptr;
    source.BeginPreview(nullptr, &bitmap);
    EXPECT_EQ(bitmap, source.Bitmap());
    source.EndPreview();
    // The test deletes the bitmap itself, and does so only after the preview has ended.
    DeleteObject(bitmap);
  }
}

}  // namespace
