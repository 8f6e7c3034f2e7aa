// The graph-building helpers: FindPin counts only pins of the asked
// direction and connection state; a filter without property pages opens
// nothing.
#include <gtest/gtest.h>

#include "platform/dshow/ComPtr.h"
#include "platform/dshow/SystemFilters.h"
#include "studio/publishing/Guts.h"
#include "tests/common/TempFolder.h"

using dshow::ComPtr;

namespace {

std::u16string PinName(IPin* pin) {
  PIN_INFO info{};
  pin->QueryPinInfo(&info);
  // QueryPinInfo hands out the filter with a reference added, which by COM's rules is the caller's
  // to release.
  if (info.pFilter) info.pFilter->Release();
  return info.achName;
}

// An AVI multiplexer is joined to a file writer in a real graph, and a search for its free output
// pin is made before and after the connection. The fourth argument of FindPin chooses between free
// pins, 0, and connected ones, 1.
TEST(GutsTest, FindPinCountsOnlyPinsOfTheAskedKind) {
  plvtest::TempFolder folder("plv-guts");
  ComPtr<IGraphBuilder> graph;
  ComPtr<IBaseFilter> mux, writer;
  ASSERT_EQ(S_OK, Guts::CreateFilterGraph(graph.Out()));
  ASSERT_EQ(S_OK, Guts::CreateFilter(CLSID_AviDest, mux.Out()));
  ASSERT_EQ(S_OK, Guts::CreateFilter(CLSID_FileWriter, writer.Out()));
  ComPtr<IBaseFilter> none;
  // A class id with no filter behind it gives COM's registration error and no object.
  EXPECT_EQ(REGDB_E_CLASSNOTREG, Guts::CreateFilter(DShowIid(0x7FF), none.Out()));
  EXPECT_FALSE(none);
  ComPtr<IFileSinkFilter> sink;
  ASSERT_EQ(S_OK, QueryAs(writer.Get(), sink.Out()));
  const std::u16string file = Utf8ToUtf16((folder.path() / "x.avi").string());
  ASSERT_EQ(S_OK, sink->SetFileName(file.c_str(), nullptr));
  graph->AddFilter(mux.Get(), u"pAviMux");
  graph->AddFilter(writer.Get(), u"pFileWriter");

  ComPtr<IPin> out, in;
  ASSERT_EQ(S_OK, Guts::FindPin(mux.Get(), PINDIR_OUTPUT, 0, 0, out.Out()));
  ASSERT_EQ(S_OK, Guts::FindPin(writer.Get(), PINDIR_INPUT, 0, 0, in.Out()));
  ASSERT_EQ(S_OK, graph->Connect(out.Get(), in.Get()));
  // The only output pin is connected now.
  ComPtr<IPin> found;
  // S_FALSE counts as success for SUCCEEDED, so the result is compared exactly; a search that
  // finds no pin leaves the pointer empty.
  EXPECT_EQ(S_FALSE, Guts::FindPin(mux.Get(), PINDIR_OUTPUT, 0, 0, found.Out()));
  EXPECT_FALSE(found);
  ASSERT_EQ(S_OK, Guts::FindPin(mux.Get(), PINDIR_OUTPUT, 0, 1, found.Out()));
  EXPECT_EQ(out.Get(), found.Get());
  // The mux's one free input pin is index 0; index 1 passes every pin.
  found.Reset();
  ASSERT_EQ(S_OK, Guts::FindPin(mux.Get(), PINDIR_INPUT, 0, 0, found.Out()));
  EXPECT_EQ(u"Input 00", PinName(found.Get()));
  // Emptied first, so that the check below cannot see the pin of the search before.
  found.Reset();
  EXPECT_EQ(S_FALSE, Guts::FindPin(mux.Get(), PINDIR_INPUT, 1, 0, found.Out()));
  EXPECT_FALSE(found);
  EXPECT_EQ(S_FALSE, Guts::FindPin(mux.Get(), PINDIR_INPUT, 0, 1, found.Out()));

  EXPECT_EQ(E_NOINTERFACE, Guts::ShowFilterPropertyPages(nullptr, mux.Get()));
}

}  // namespace
