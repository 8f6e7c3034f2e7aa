// sysconfig gather | report | diagnostics: the machine check of the
// system-configuration object, with fact files standing in for the probes.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/sysinfo/DxDiag.h"
#include "platform/win32/WideChar.h"
#include "studio/properties/PropertySetFile.h"
#include "studio/properties/ValueType.h"
#include "studio/shell/sysconfig/MachineProbes.h"
#include "studio/shell/sysconfig/SysConfig.h"
#include "studio/shell/sysconfig/SystemInfoDiagnostics.h"
#include "tools/plvtool/Command.h"
#include "tools/plvtool/ProgramFolder.h"
#include "tools/plvtool/PropsText.h"
#include "tools/plvtool/SysConfigFacts.h"

namespace plvtool {

// Takes each option's value verbatim from the next argument, so "--script --out" sets the script
// to "--out", and a repeated option keeps its last value. Anything else lands in rest, in order,
// for the caller to judge. A false return can leave the options partly filled.
bool ParseSysConfigOptions(const std::vector<std::string>& args, SysConfigOptions* options, std::string* error) {
  for (size_t i = 0; i < args.size(); ++i) {
    std::string* target = nullptr;
    if (args[i] == "--script") target = &options->script;
    else if (args[i] == "--facts") target = &options->facts;
    else if (args[i] == "--out") target = &options->out;
    if (!target) {
      options->rest.push_back(args[i]);
      continue;
    }
    // An option in last place has nothing after it to take; this check also keeps the ++i below
    // within the vector.
    if (i + 1 >= args.size()) {
      *error = args[i] + " needs a value";
      return false;
    }
    *target = args[++i];
  }
  return true;
}

namespace {

// Turns one VALUE text into the variant form that its type word names. Numbers share a single
// 64-bit field and differ only in the VT tag. False means an unknown type word or text that isn't
// wholly a number.
bool ParseValue(const std::string& type, const std::string& text, plv::sysinfo::DxDiagValue* value) {
  using plv::sysinfo::DxDiagValue;
  if (type == "bstr") {
    *value = DxDiagValue::Text(Utf8ToUtf16(text));
    return true;
  }
  char* end = nullptr;
  // The conversions set errno on overflow but don't clear it on success, so a stale value would
  // fail a good number.
  errno = 0;
  const bool negative = !text.empty() && text[0] == '-';
  // Two conversions cover both ranges: 18446744073709551615 overflows strtoll but fits strtoull,
  // and is kept as the same 64 bits, -1. Base 0 takes the prefix into account, so "0x10" is 16 and
  // "010" is 8.
  const int64_t number = negative ? std::strtoll(text.c_str(), &end, 0)
                                  : static_cast<int64_t>(std::strtoull(text.c_str(), &end, 0));
  // Empty text needs its own test, since the conversion stops at once on the terminator and looks
  // complete.
  if (text.empty() || *end || errno) return false;
  if (type == "bool") value->type = VT_BOOL;
  else if (type == "i4") value->type = VT_I4;
  else if (type == "ui4") value->type = VT_UI4;
  else if (type == "i8") value->type = VT_I8;
  else if (type == "ui8") value->type = VT_UI8;
  else return false;
  value->number = type == "bool" ? (number != 0) : number;
  return true;
}

}  // namespace

// Puts the probe answers back to their defaults first, then builds the new ones in locals and
// installs them only after the last line has parsed. A bad line therefore leaves the defaults in
// force, not half a file or the answers of an earlier call.
bool InstallFacts(const std::string& path, std::string* error) {
  sysconfig::ProbeAnswers answers;
  plv::sysinfo::SetDxDiagSource(nullptr, false);
  sysconfig::SetProbeAnswers(answers);
  if (path.empty()) return true;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  auto tree = std::make_shared<plv::sysinfo::DxDiagNode>();
  bool anyDxDiag = false, fail = false;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Blank and comment lines count too, so the number in an error matches the one a text editor
    // shows.
    ++number;
    // Binary mode keeps the carriage return of a CRLF file, which would otherwise end up in the
    // last field, such as a drive model or a bstr value.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string word;
    if (!(words >> word) || word[0] == '#') continue;
    // Fills in the error and yields false, so that a branch can report and leave in one statement.
    const auto bad = [&](const std::string& why) {
      *error = path + ":" + std::to_string(number) + ": " + why;
      return false;
    };
    if (word == "mem" || word == "mhz") {
      std::string value;
      uint64_t n = 0;
      if (!(words >> value) || !ParseUnsigned(value, &n)) return bad(word + " needs a number");
      if (word == "mem") answers.memoryBytes = n;
      else answers.processorMHz = static_cast<uint32_t>(n);
    } else if (word == "nodxdiag") {
      fail = true;
    } else if (word == "nodrives") {
      // An engaged but empty list says there are no drives, unlike an unset one. It also discards
      // drive lines read so far, while later ones are added to it.
      answers.drives.emplace();
    } else if (word == "drive") {
      plv::sysinfo::DriveFacts drive;
      std::string free, total;
      if (!(words >> drive.point >> drive.fileSystem >> free >> total) || !ParseUnsigned(free, &drive.freeBytes) ||
          !ParseUnsigned(total, &drive.totalBytes))
        return bad("drive POINT FILESYSTEM FREE TOTAL [MODEL]");
      // The model is the rest of the line, so it may hold spaces: "drive C: NTFS 1000 5000 Big
      // Disk" gives "Big Disk". It stays empty when left out.
      std::getline(words, drive.model);
      if (!drive.model.empty() && drive.model[0] == ' ') drive.model.erase(0, 1);
      if (!answers.drives) answers.drives.emplace();
      answers.drives->push_back(drive);
    } else if (word == "dxdiag") {
      std::string container, name, type;
      if (!(words >> container >> name >> type)) return bad("dxdiag CONTAINER.PATH NAME TYPE VALUE");
      std::string value;
      std::getline(words, value);
      // Only the one separating space goes; further spaces belong to the value, which matters for
      // a bstr. A bstr may also be empty.
      if (!value.empty() && value[0] == ' ') value.erase(0, 1);
      plv::sysinfo::DxDiagValue v;
      if (!ParseValue(type, value, &v)) return bad("bad " + type + " value");
      tree->Path(Utf8ToUtf16(container)).Set(Utf8ToUtf16(name), v);
      anyDxDiag = true;
    } else if (word == "d3d") {
      std::string adapter, has32, flag, ps, version;
      uint64_t a = 0, h = 0, p = 0;
      // The words "has32" and "ps" must stand literally in their places. A nonzero flag counts as
      // true, and a second line for the same adapter replaces the first.
      if (!(words >> adapter >> has32 >> flag >> ps >> version) || has32 != "has32" || ps != "ps" ||
          !ParseUnsigned(adapter, &a) || !ParseUnsigned(flag, &h) || !ParseUnsigned(version, &p))
        return bad("d3d ADAPTER has32 0|1 ps 0xHHHH");
      answers.adapters[static_cast<uint32_t>(a)] = {h != 0, static_cast<uint32_t>(p)};
    } else {
      return bad("unknown fact " + word);
    }
  }
  sysconfig::SetProbeAnswers(answers);
  // Without a dxdiag line the source is null, not an empty tree. The nodxdiag flag is passed
  // separately, so its position in the file doesn't matter.
  plv::sysinfo::SetDxDiagSource(anyDxDiag ? tree : nullptr, fail);
  return true;
}

IQBPropertySet* GatherWithOptions(const SysConfigOptions& options, std::string* error) {
  // The facts must be in place before Gather runs, because that is when the probes are asked.
  if (!InstallFacts(options.facts, error)) return nullptr;
  const std::u16string script =
      options.script.empty() ? ProgramFolder() + u"/config.txt" : Utf8ToUtf16(options.script);
  auto* config = new sysconfig::CSysConfig();
  IQBPropertySet* set = nullptr;
  const HRESULT hr = config->Gather(script.c_str(), &set, nullptr);
  config->Release();
  // A success code without a set counts as a failure too, so callers need only test for null. A
  // set that is returned is theirs to release.
  if (FAILED(hr) || !set) {
    *error = "Gather failed: " + Hex(hr);
    return nullptr;
  }
  return set;
}

namespace {

// Quotes the text and escapes line breaks, so that each printed property stays on one line.
std::string Escaped(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

// An atom without a name is shown by number, as in "#123".
std::string AtomName(QBAtom atom) {
  char name[QBATOM_NAME_BUFFER] = {};
  if (!NameFromAtom(atom, name)) return "#" + std::to_string(atom);
  return name;
}

// Copies at most the size of T into a zeroed value: short data leaves the remaining bytes zero,
// and longer data is cut off. No alignment of the byte vector is assumed.
template <typename T>
T Read(const std::vector<uint8_t>& bytes) {
  T v{};
  std::memcpy(&v, bytes.data(), std::min(sizeof v, bytes.size()));
  return v;
}

std::string Value(const EntryView& e) {
  switch (e.type) {
    case QBATOM_INT8: return std::to_string(Read<int8_t>(e.value));
    case QBATOM_UINT8: return std::to_string(Read<uint8_t>(e.value));
    case QBATOM_INT16: return std::to_string(Read<int16_t>(e.value));
    case QBATOM_UINT16: return std::to_string(Read<uint16_t>(e.value));
    case QBATOM_INTEGER:
    case QBATOM_INT32: return std::to_string(Read<int32_t>(e.value));
    case QBATOM_UNSIGNED:
    case QBATOM_UINT32: return std::to_string(Read<uint32_t>(e.value));
    case QBATOM_INT64: return std::to_string(Read<int64_t>(e.value));
    case QBATOM_UINT64: return std::to_string(Read<uint64_t>(e.value));
    case QBATOM_BOOLEAN: return std::to_string(Read<uint8_t>(e.value) ? 1 : 0);
    case QBATOM_WCSTRING: {
      // An odd last byte is dropped by the division: 7 bytes give 3 characters. Trailing nulls are
      // then stripped so the terminator isn't printed.
      std::u16string text(e.value.size() / 2, u'\0');
      std::memcpy(text.data(), e.value.data(), text.size() * 2);
      while (!text.empty() && text.back() == 0) text.pop_back();
      return Escaped(Utf16ToUtf8(text));
    }
    case QBATOM_STRING: {
      std::string text(e.value.begin(), e.value.end());
      while (!text.empty() && text.back() == 0) text.pop_back();
      return Escaped(text);
    }
    default: return ValueText(e.type, e.value);
  }
}

// Walks the set depth first and builds dotted paths, such as "A.B[1] = 5". A nested set prints no
// line of its own, only its entries, and the index appears only when a property has several slots.
void PrintSet(IQBPropertySet* set, const std::string& prefix) {
  ForEachEntry(set, [&](const EntryView& e) {
    if (e.slots == 0) return;
    std::string path = prefix + AtomName(e.atom);
    if (e.slots > 1) path += "[" + std::to_string(e.index) + "]";
    if (e.type == QBATOM_PROPERTYSET) {
      if (e.child) PrintSet(e.child, path + ".");
      return;
    }
    std::printf("%s = %s\n", path.c_str(), Value(e).c_str());
  });
}

int Gather(const Args& args) {
  SysConfigOptions options;
  std::string error;
  if (!ParseSysConfigOptions(args, &options, &error)) return Fail(error);
  if (!options.rest.empty()) return Fail("unexpected argument " + options.rest[0]);
  IQBPropertySet* set = GatherWithOptions(options, &error);
  if (!set) return Fail(error);
  PrintSet(set, "");
  // A failed save changes the exit code only; the set has been printed by then and must still be
  // released.
  int code = 0;
  if (!options.out.empty()) {
    const HRESULT hr = SavePropertySetXml(Utf8ToUtf16(options.out).c_str(), set);
    if (FAILED(hr)) code = Fail("cannot write " + options.out + ": " + Hex(hr));
  }
  set->Release();
  return code;
}

int Report(const Args& args, bool diagnostics) {
  SysConfigOptions options;
  std::string error;
  if (!ParseSysConfigOptions(args, &options, &error)) return Fail(error);
  if (!options.rest.empty()) return Fail("unexpected argument " + options.rest[0]);
  IQBPropertySet* set = GatherWithOptions(options, &error);
  if (!set) return Fail(error);
  std::u16string text;
  {
    // The block ends the view's life before the set it was built on is released.
    sysconfig::SystemInfoDiagnostics view(set);
    if (diagnostics) view.GetDiagnosticsText(text);
    else view.GetReport(text);
  }
  set->Release();
  const std::string out = Utf16ToUtf8(text);
  // Writes by length, so percent signs and embedded nulls in the text pass through unchanged.
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

int ReportCommand(const Args& args) { return Report(args, false); }
int DiagnosticsCommand(const Args& args) { return Report(args, true); }

}  // namespace

PLV_COMMAND("sysconfig gather", "[--script FILE] [--facts FILE] [--out SET.xml]", Gather);
PLV_COMMAND("sysconfig report", "[--script FILE] [--facts FILE]", ReportCommand);
PLV_COMMAND("sysconfig diagnostics", "[--script FILE] [--facts FILE]", DiagnosticsCommand);

}  // namespace plvtool
