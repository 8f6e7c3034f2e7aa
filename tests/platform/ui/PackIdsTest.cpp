// Every id the program's code asks the language pack for is in the pack: the
// dialogs, menus, accelerator tables, strings and dialog controls named in
// the sources (by number or by a name of resources/ResourceIds.h), and every
// id the generated header names.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "platform/resources/PackReader.h"
#include "platform/resources/Resources.h"
#include "platform/ui/ResourceScript.h"
#include "resources/ResourceIds.h"

namespace fs = std::filesystem;

namespace {

// Compares a language pack with the ids that the program refers to. ReadPack parses the pack's
// script entries into sets of ids, and the fixture loads the same file as a module so that strings
// can be looked up through LoadStringW. One test walks the tables of the generated header. The
// other scans source files line by line with regular expressions, turns the captured tokens into
// numbers and looks them up by the kind of call that used them. SetUp has to fill the sets and the
// module handle before either test can look anything up.
struct Pack {
  std::set<int> dialogs, menus, accelerators, controls, commands;
};

// A popup adds its children but not an id of its own, and a separator adds nothing, since neither
// is a command. A popup with item 8, a separator and a nested popup with item 9 adds 8 and 9. The
// set is added to, not cleared, so several menus can share it.
void CollectCommands(const std::vector<plvui::MenuItemTemplate>& items, std::set<int>* out) {
  for (const auto& i : items) {
    if (i.flags & MF_POPUP) CollectCommands(i.children, out);
    else if (!(i.flags & MF_SEPARATOR)) out->insert(i.id);
  }
}

// Problems are reported with EXPECT, so reading goes on after a bad entry. A pack that cannot be
// opened gives empty sets.
Pack ReadPack(const std::string& path) {
  Pack p;
  DWORD error = 0;
  std::string message;
  auto pack = plv::resources::ResourcePack::FromFile(path, &error, &message);
  EXPECT_TRUE(pack) << message;
  if (!pack) return p;
  for (const auto& e : pack->Entries()) {
    const WORD type = e.typePart.id;
    // Entries of other types are not script text and would fail to parse. Strings are checked
    // through LoadStringW instead.
    if (type != 4 && type != 5 && type != 9) continue;
    plvui::ResourceScript script;
    std::string parseError;
    EXPECT_TRUE(plvui::ParseResourceScript(
        std::string_view(reinterpret_cast<const char*>(e.data.data()), e.data.size()), &script, &parseError))
        << e.type << "/" << e.name << ": " << parseError;
    for (const auto& d : script.dialogs) {
      p.dialogs.insert(d.id);
      EXPECT_EQ(d.id, e.namePart.id) << "the entry name is the dialog's id";
      // The controls of the pack's dialogs share one set, so a lookup asks whether some dialog has
      // the id.
      for (const auto& c : d.controls) p.controls.insert(c.id);
    }
    for (const auto& m : script.menus) {
      p.menus.insert(m.id);
      CollectCommands(m.items, &p.commands);
    }
    for (const auto& a : script.accelerators) {
      p.accelerators.insert(a.id);
      // Accelerator commands join the menu commands, so a name of kind "command" may be backed by
      // either.
      for (const ACCEL& x : a.entries) p.commands.insert(x.cmd);
    }
  }
  return p;
}

// Merges both header tables into one map for the source scan. Entries with an empty name are
// skipped, and a name found in both tables keeps the number from the second.
std::map<std::string, int> HeaderNames() {
  std::map<std::string, int> names;
  for (const auto& s : kResourceStringIds)
    if (s.name[0]) names[s.name] = static_cast<int>(s.id);
  for (const auto& s : kResourceScriptIds)
    if (s.name[0]) names[s.name] = s.id;
  return names;
}

class PackIdsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    packPath = PLV_BINARY_DIR "/bin/Plovora30en_US.pack";
    pack = ReadPack(packPath);
    module = LoadResourcePackFile(packPath.c_str());
    // A fatal failure here keeps the test body from running without a module.
    ASSERT_TRUE(module);
  }
  void TearDown() override { FreeLibrary(module); }
  bool HasString(int id) {
    const WCHAR* text = nullptr;
    // With a buffer size of 0, LoadStringW stores a pointer to the resource text instead of
    // copying it, which is why the address of the pointer is passed as the buffer. The result is
    // the text's length, so an empty string counts as missing.
    return LoadStringW(module, static_cast<UINT>(id), reinterpret_cast<LPWSTR>(&text), 0) > 0;
  }
  std::string packPath;
  Pack pack;
  HMODULE module = nullptr;
};

TEST_F(PackIdsTest, EveryNameOfTheGeneratedHeaderIsInThePack) {
  for (const auto& s : kResourceStringIds) {
    if (s.name[0]) {
      EXPECT_TRUE(HasString(static_cast<int>(s.id))) << s.name;
    }
  }
  for (const auto& s : kResourceScriptIds) {
    const std::string kind = s.kind;
    const std::set<int>* where = kind == "dialog"         ? &pack.dialogs
                                 : kind == "menu"         ? &pack.menus
                                 : kind == "accelerators" ? &pack.accelerators
                                 : kind == "control"      ? &pack.controls
                                 : kind == "command"      ? &pack.commands
                                                          : nullptr;
    // A kind outside the five above leaves the pointer null, and its name is not looked up.
    if (where) {
      EXPECT_TRUE(where->count(s.id)) << s.name;
    }
  }
}

// Calls that take an id of the pack, and what they ask for.
struct Request {
  // Every capture group is taken as an id, so groups that serve only to join alternatives must be
  // non-capturing.
  std::regex pattern;
  const char* kind;
};

TEST_F(PackIdsTest, EveryIdTheCodeAsksForIsInThePack) {
  // Captures a C++ name or a decimal number. CreateDialogParamW and the like are matched up to
  // this point, so GetDlgItem(hwnd, 1001) yields "1001", which is then sought among the controls.
  const std::string id = R"(([A-Za-z_][A-Za-z_0-9]*|[0-9]+))";
  // The [^;]*? parts keep a match inside one statement. CheckRadioButton takes three ids, so its
  // pattern has three groups.
  const std::vector<Request> requests = {
      {std::regex(R"((?:CreateDialogParamW|DialogBoxParamW)\s*\([^;]*?MAKEINTRESOURCEW\(\s*)" + id), "dialog"},
      {std::regex(R"(enum\s*\{\s*IDD\s*=\s*)" + id), "dialog"},
      {std::regex(R"(LoadMenuW\s*\([^;]*?MAKEINTRESOURCEW\(\s*)" + id), "menu"},
      {std::regex(R"(LoadAcceleratorsW\s*\([^;]*?MAKEINTRESOURCEW\(\s*)" + id), "accelerators"},
      {std::regex(R"(LoadStringW\s*\(\s*[^,()]+,\s*)" + id + R"(\s*,)"), "string"},
      {std::regex(R"((?:GetDlgItem|SetDlgItemTextW|GetDlgItemTextW|SendDlgItemMessageW|CheckDlgButton|IsDlgButtonChecked|SetDlgItemInt|GetDlgItemInt)\s*\(\s*[^,()]+,\s*)" +
                  id + R"(\s*[,)])"),
       "control"},
      {std::regex(R"(CheckRadioButton\s*\(\s*[^,()]+,\s*)" + id + R"(\s*,\s*)" + id + R"(\s*,\s*)" + id), "control"},
  };
  // These names are skipped before the lookup, so the pack need not define them.
  const std::set<std::string> standard = {"IDOK", "IDCANCEL", "IDABORT", "IDRETRY", "IDIGNORE", "IDYES",
                                          "IDNO", "IDCLOSE", "IDHELP", "IDC_STATIC"};
  const std::map<std::string, int> names = HeaderNames();
  // Misses are gathered and reported together, so that one run shows the whole list.
  std::vector<std::string> missing;
  size_t asked = 0;
  for (const char* top : {"studio", "platform", "titleengine", "flvlib", "tools"}) {
    const fs::path root = fs::path(PLV_SOURCE_DIR) / top;
    if (!fs::exists(root)) continue;
    for (const auto& file : fs::recursive_directory_iterator(root)) {
      const std::string ext = file.path().extension().string();
      if (ext != ".cpp" && ext != ".h") continue;
      std::ifstream in(file.path());
      std::string line;
      int number = 0;
      while (std::getline(in, line)) {
        ++number;
        // The comment part is cut off so that a call merely mentioned there does not count as a
        // request.
        const size_t comment = line.find("//");
        const std::string code = comment == std::string::npos ? line : line.substr(0, comment);
        for (const Request& r : requests) {
          for (std::sregex_iterator it(code.begin(), code.end(), r.pattern), end; it != end; ++it) {
            // Group 0 is the whole match, so the ids begin at 1.
            for (size_t g = 1; g < it->size(); ++g) {
              const std::string token = (*it)[g].str();
              if (token.empty() || standard.count(token)) continue;
              int value;
              if (std::isdigit(static_cast<unsigned char>(token[0]))) {
                value = std::stoi(token);
              } else {
                auto n = names.find(token);
                if (n == names.end()) continue;  // a variable, not an id
                value = n->second;
              }
              // Counts just the tokens that became a number. The check after the loops uses it to
              // fail a scan that matched nothing, which would otherwise pass with an empty list.
              ++asked;
              const std::string kind = r.kind;
              const bool found = kind == "dialog"         ? pack.dialogs.count(value) > 0
                                 : kind == "menu"         ? pack.menus.count(value) > 0
                                 : kind == "accelerators" ? pack.accelerators.count(value) > 0
                                 : kind == "string"       ? HasString(value)
                                                          : pack.controls.count(value) > 0;
              if (!found)
                missing.push_back(fs::relative(file.path(), PLV_SOURCE_DIR).string() + ":" + std::to_string(number) +
                                  ": " + kind + " " + token);
            }
          }
        }
      }
    }
  }
  EXPECT_GT(asked, 0u) << "the scan found the code's requests";
  std::ostringstream list;
  for (const std::string& m : missing) list << "\n  " << m;
  EXPECT_TRUE(missing.empty()) << "ids the code asks for that the pack lacks:" << list.str();
}

}  // namespace
