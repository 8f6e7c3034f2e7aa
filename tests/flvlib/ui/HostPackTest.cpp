// Every template, control, combo entry, bitmap, icon and string the FLV
// library's windows ask their host module for is in plvtool's host pack
// (FlvHost.pack), the windows' module; the language pack's check does not
// see them.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "flvlib/core/ResourceScope.h"
#include "flvlib/core/api/FLVCore.h"
#include "flvlib/ui/CropAdjustPane.h"
#include "flvlib/ui/CuePointsPane.h"
#include "flvlib/ui/EncodingOptionsPane.h"
#include "flvlib/ui/FullParametersPane.h"
#include "flvlib/ui/ProgressDialog.h"
#include "platform/resources/PackReader.h"
#include "platform/resources/Resources.h"
#include "platform/ui/ResourceScript.h"

namespace {

using namespace FLVCore;

// Sorts the pack's entries by type in one pass into control ids per template, entry counts per
// combo, and sets of bitmap and icon ids, then compares these with the id lists written out below.
// Strings take a second route: the pack is loaded as a module and HostString resolves them while
// s_ResourceInstance points at it. The template, bitmap and icon checks run from the lists to the
// pack, so extra ones there pass, and an id newly used by a window is covered once it is added to
// a list.
TEST(FlvHostPackTest, HoldsWhatTheWindowsAskFor) {
  const std::string path = (std::filesystem::path(PLV_BINARY_DIR) / "bin/FlvHost.pack").string();
  DWORD error = 0;
  std::string message;
  auto pack = plv::resources::ResourcePack::FromFile(path, &error, &message);
  ASSERT_TRUE(pack) << message;
  std::map<int, std::set<int>> dialogs;  // template id -> control ids
  std::set<int> bitmaps, icons;
  std::map<int, std::map<int, int>> combos;  // template id -> combo id -> entries
  for (const auto& e : pack->Entries()) {
    const WORD type = e.typePart.id, name = e.namePart.id;
    const std::string_view text(reinterpret_cast<const char*>(e.data.data()), e.data.size());
    if (type == 5) {
      plvui::ResourceScript script;
      std::string parseError;
      ASSERT_TRUE(plvui::ParseResourceScript(text, &script, &parseError)) << parseError;
      for (const auto& d : script.dialogs)
        for (const auto& c : d.controls) dialogs[d.id].insert(c.id);
    } else if (type == 2) {
      bitmaps.insert(name);
    } else if (type == 14) {
      icons.insert(name);
    } else if (type == 240) {
      size_t start = 0;
      while (start < text.size()) {
        // find returns npos, the largest size_t, when the last line has no newline. The minimum
        // turns that into the end of the text, and start then moves past the size and ends the
        // loop.
        const size_t end = std::min(text.find('\n', start), text.size());
        const std::string line(text.substr(start, end - start));
        start = end + 1;
        // stoi reads the leading id and stops at the first character that is no digit, so two
        // lines starting with 11022 count as two entries of that combo. A line starting with a
        // word would throw and fail the test.
        if (!line.empty() && line[0] != '#') ++combos[name][std::stoi(line)];
      }
    }
  }
  const std::map<int, std::set<int>> asked = {
      {CProgressDialog::IDD, {11090, 11091, 11092, 11093, 11094, 11095, 11096, 11097, 11098, 11099, 11100, 2, 3}},
      {CFullParametersPane::IDD, {11010, 11011, 11012, 11013, 11014, 11015, 11219, 11225, 11226}},
      {CFullParametersDialog::IDD, {11110, 1, 2}},
      {CEncodingOptionsPane::IDD, {11041, 11032, 11033, 11034, 11024, 11029, 11030, 11023, 11021, 11022, 11026, 11039,
                                   11038, 11025, 11037, 11043, 11202, 11208, 11215, 11209, 11210, 11211, 11203, 11204,
                                   11205, 11206, 11207, 11212, 11213, 11214}},
      {CCuePointsPane::IDD, {11050, 11051, 11052, 11058, 11060, 11061, 11062, 11063}},
      {CCropAdjustPane::IDD, {11216, 11217, 11076, 11077, 11078, 11079, 11218, 11219, 11220, 11221, 11222, 11223,
                              11224, 11225, 11226}},
  };
  for (const auto& [id, controls] : asked) {
    // Stops at a missing template; dialogs[id] below would otherwise insert an empty set and
    // report its controls one by one.
    ASSERT_TRUE(dialogs.count(id)) << "template " << id;
    for (int c : controls) EXPECT_TRUE(dialogs[id].count(c)) << "control " << c << " of template " << id;
  }
  // The entry counts the option page's tables index (with the authoring-rate entry first).
  const std::map<int, int> entries = {{11022, 3}, {11024, 8}, {11029, 2}, {11025, 4}, {11038, 2}, {11033, 1},
                                      {11034, 10}};
  // A combo without entries reads as 0 through operator[]. The match is exact, so a surplus entry
  // fails as well.
  for (const auto& [combo, n] : entries) EXPECT_EQ(combos[CEncodingOptionsPane::IDD][combo], n) << "combo " << combo;
  for (int b : {10058, 10059, 10060, 10061, 10064, 10065, 10066, 10067, 10071}) EXPECT_TRUE(bitmaps.count(b)) << b;
  for (int i : {10072, 105}) EXPECT_TRUE(icons.count(i)) << i;

  HMODULE module = LoadResourcePackFile(path.c_str());
  ASSERT_NE(module, nullptr);
  // s_ResourceInstance is shared by the whole process. The string checks use EXPECT, which does
  // not return, so the restore below is reached even when a string is empty.
  HINSTANCE before = s_ResourceInstance;
  s_ResourceInstance = module;
  for (uint32_t id : {10050u, 10051u, 10052u, 10053u, 10054u, 10055u, 10056u, 10057u, 10058u, 10059u, 10064u, 10065u,
                      10066u, 10085u, 10086u, 10088u, 10089u, 10067u, 10068u, 10069u, 10070u, 10071u, 10072u, 10073u, 10074u, 10075u, 10076u,
                      10077u, 10078u, 10079u, 10080u, 10081u, 10082u, 10083u, 10084u, 10087u, 13023u})
    EXPECT_FALSE(HostString(id).empty()) << "string " << id;
  s_ResourceInstance = before;
}

}  // namespace
