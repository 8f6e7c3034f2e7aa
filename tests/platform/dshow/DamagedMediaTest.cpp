/*
 * Feeds cut, overwritten and plainly wrong files to the filter graph and checks that each is
 * refused or ends its streams. The suite makes the standard clips once in a shared folder, and the
 * tests write their damaged copies beside them under other names. PlayToEnd opens each copy in a
 * graph of its own and reports both the open result and the completion code. The second test
 * checks the error code for each kind of source that cannot be opened.
 */
#include <gtest/gtest.h>

#include <random>

#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/FilterGraph.h"
#include "platform/dshow/MediaFile.h"
#include "platform/dshow/SystemFilters.h"
#include "tests/common/GraphFixture.h"
#include "tests/platform/dshow/MediaClips.h"

using dshow::ComPtr;
namespace fs = std::filesystem;

namespace {

class DamagedMediaTest : public plvtest::GraphFixture<> {
 protected:
  static void SetUpTestSuite() { MakeClipFolder("plv-damaged", AllClips); }
  static std::string Bytes(const fs::path& p) { return clips::ReadText(p.string()); }
  static void Write(const fs::path& p, const std::string& bytes) {
    // Binary mode keeps the bytes as they are, without line end translation.
    std::ofstream out(p, std::ios::binary);
    out << bytes;
  }

  // Renders the file with the system renderers and runs it without a clock.
  // Returns the completion code (0 when the file was refused up front).
  static LONG PlayToEnd(const fs::path& file, HRESULT* openResult) {
    ComPtr<IGraphBuilder> graph;
    DShowCreateInstance(CLSID_FilterGraph, nullptr, IID_IGraphBuilder, graph.OutVoid());
    *openResult = graph->RenderFile(clips::Wide(file).c_str(), nullptr);
    if (FAILED(*openResult)) return 0;
    LONG code = 0;
    // A stream that never ends shows up here, as the run then does not return S_OK.
    EXPECT_EQ(RunGraphToCompletion(graph.Get(), true, 20000, &code), S_OK) << file;
    return code;
  }
};

TEST_F(DamagedMediaTest, TruncatedAndCorruptedFilesEndTheirStreams) {
  // A fixed seed gives the same damage on every run. The generator is shared by all clips, so the
  // bytes a clip gets also depend on the clips before it.
  std::mt19937 random(1234);
  for (const clips::Clip& clip : clips::StandardClips()) {
    const std::string whole = Bytes(Folder() / clip.name);
    for (double keep : {0.6, 0.25, 0.02}) {
      const fs::path cut = Folder() / ("cut-" + clip.name);
      // The kept size is rounded down: of 100001 bytes, 0.25 keeps 25000.
      Write(cut, whole.substr(0, static_cast<size_t>(whole.size() * keep)));
      HRESULT open = S_OK;
      const LONG code = PlayToEnd(cut, &open);
      // Refusing the file at once is also a valid outcome, so the completion code counts only when
      // the file was opened.
      if (SUCCEEDED(open)) {
        EXPECT_TRUE(code == EC_COMPLETE || code == EC_ERRORABORT) << clip.name << " " << keep;
      }
    }
    std::string damaged = whole;
    for (int burst = 0; burst < 8; ++burst) {
      // Bursts start in the middle half of the file: with 100000 bytes, from 25000 to 74999. The
      // first quarter, and any header within it, stays whole, so more files get past opening.
      const size_t at = damaged.size() / 4 + random() % (damaged.size() / 2);
      for (size_t i = 0; i < 512 && at + i < damaged.size(); ++i) damaged[at + i] = static_cast<char>(random());
    }
    const fs::path bad = Folder() / ("bad-" + clip.name);
    Write(bad, damaged);
    HRESULT open = S_OK;
    const LONG code = PlayToEnd(bad, &open);
    if (SUCCEEDED(open)) {
      EXPECT_TRUE(code == EC_COMPLETE || code == EC_ERRORABORT) << clip.name;
    }
  }
}

TEST_F(DamagedMediaTest, FilesThatAreNoMediaAreRefused) {
  ComPtr<IGraphBuilder> graph;
  DShowCreateInstance(CLSID_FilterGraph, nullptr, IID_IGraphBuilder, graph.OutVoid());
  Write(Folder() / "empty.avi", "");
  Write(Folder() / "text.avi", std::string(4096, 'x'));
  struct Case {
    std::u16string path;
    HRESULT expected;
  };
  const Case cases[] = {
      {clips::Wide(Folder() / "missing.avi"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
      {clips::Wide(Folder() / "empty.avi"), VFW_E_UNKNOWN_FILE_TYPE},
      {clips::Wide(Folder() / "text.avi"), VFW_E_UNKNOWN_FILE_TYPE},
      {clips::Wide(Folder()), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
      {u"http://example.invalid/clip.avi", VFW_E_CANNOT_LOAD_SOURCE_FILTER},
      {u"rtmp://example.invalid/live", VFW_E_CANNOT_LOAD_SOURCE_FILTER},
  };
  for (const Case& c : cases) {
    ComPtr<IBaseFilter> source;
    EXPECT_EQ(graph->AddSourceFilter(c.path.c_str(), u"source", source.Out()), c.expected);
    // A failed call must also leave the output pointer null, so that no caller takes a filter from
    // it.
    EXPECT_EQ(source.Get(), nullptr);
  }
  // Windows-style separators name the same file.
  std::u16string backslashed = clips::Wide(Folder() / "mjpeg.avi");
  for (char16_t& ch : backslashed)
    if (ch == u'/') ch = u'\\';
  ComPtr<IBaseFilter> source;
  // The same graph has refused every case above and must still accept a good file.
  EXPECT_EQ(graph->AddSourceFilter(backslashed.c_str(), u"source", source.Out()), S_OK);
}

}  // namespace
