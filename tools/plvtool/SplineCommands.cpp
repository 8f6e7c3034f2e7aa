// plvtool spline eval SPLINE [--at T]... [--into OUT]
//   Loads a spline set (binary or XML property-set file), evaluates it with
//   EvaluateInto at each T (0 when none is given) and prints one line per
//   written track: "at <T> <NAME> <TYPE> <value>", NAME dotted for child
//   sets; floats %.9g (vectors and matrices space-separated), integers
//   decimal, TRUE/FALSE, colours #AARRGGBB (#RRGGBB for RGB24). --into
//   writes the set of the last evaluation to OUT (".xml" for the XML form).
//   The compiler's lines while the spline builds are not shown.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/WideChar.h"
#include "studio/properties/IQBSpline.h"
#include "studio/control/SplineFactory.h"
#include "studio/core/ClassRegistry.h"
#include "studio/properties/PropertySetFile.h"
#include "studio/properties/ValueType.h"
#include "tools/plvtool/Command.h"
#include "tools/plvtool/QuietStdout.h"

namespace plvtool {
namespace {


// Nine significant digits are enough to tell any two 32-bit floats apart: 0.1f prints as
// 0.100000001. Doubles come through here too and are cut to the same nine digits.
std::string Float(double v) {
  char text[48];
  std::snprintf(text, sizeof(text), "%.9g", v);
  return text;
}

// Copies the bytes instead of casting the pointer, since p + i in a value buffer carries no
// promise of alignment or type. The caller checks that sizeof(T) bytes are there.
template <typename T>
T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

// Each case formats only when the byte count fits its type; a mismatch breaks out of the switch to
// the descriptor's formatter below, so a short buffer is not read past its end.
std::string ValueText(int32_t type, const std::vector<uint8_t>& v) {
  const uint8_t* p = v.data();
  size_t n = v.size();
  switch (type) {
    case QBATOM_INT8: if (n == 1) return std::to_string(Load<int8_t>(p)); break;
    case QBATOM_UINT8: if (n == 1) return std::to_string(Load<uint8_t>(p)); break;
    case QBATOM_INT16: if (n == 2) return std::to_string(Load<int16_t>(p)); break;
    case QBATOM_UINT16: if (n == 2) return std::to_string(Load<uint16_t>(p)); break;
    case QBATOM_INTEGER:
    case QBATOM_INT32: if (n == 4) return std::to_string(Load<int32_t>(p)); break;
    case QBATOM_UINT32: if (n == 4) return std::to_string(Load<uint32_t>(p)); break;
    case QBATOM_INT64: if (n == 8) return std::to_string(Load<int64_t>(p)); break;
    case QBATOM_FLOAT64: if (n == 8) return Float(Load<double>(p)); break;
    // Anything but QBATOM_FALSE counts as TRUE, not just one fixed value.
    case QBATOM_BOOLEAN: if (n == 4) return Load<int32_t>(p) == QBATOM_FALSE ? "FALSE" : "TRUE"; break;
    case QBATOM_ARGB32: {
      if (n != 4) break;
      char text[16];
      std::snprintf(text, sizeof(text), "#%08X", Load<uint32_t>(p));
      return text;
    }
    // The bytes lie blue first, so they are printed in reverse: 10 20 30 (hex) becomes #302010.
    case QBATOM_RGB24: {
      if (n != 3) break;
      char text[16];
      std::snprintf(text, sizeof(text), "#%02X%02X%02X", p[2], p[1], p[0]);
      return text;
    }
    case QBATOM_FLOAT:
    case QBATOM_FLOAT32:
    case QBATOM_VECTOR2:
    case QBATOM_VECTOR3:
    case QBATOM_VECTOR4:
    case QBATOM_QUATERNION:
    case QBATOM_MATRIX33:
    case QBATOM_MATRIX44: {
      // The number of floats comes from the length, not from the type: 12 bytes print three
      // numbers, 64 print sixteen.
      if (n == 0 || n % 4) break;
      std::string out;
      for (size_t i = 0; i < n; i += 4) {
        if (i) out.push_back(' ');
        out.append(Float(Load<float>(p + i)));
      }
      return out;
    }
    // The address is left out, as it would differ from run to run.
    case QBATOM_POINTER: return "pointer";
    default: break;
  }
  // Types without a case, and values of unexpected size, use their registered descriptor, then the
  // one for raw data, and "?" if neither exists.
  QBType* descriptor = QBType::Find(type);
  if (!descriptor) descriptor = QBType::Find(QBATOM_DATA);
  if (!descriptor) return "?";
  int32_t length = 0;
  // Called twice: with no buffer to learn the length, then with one that has a spare character
  // beyond it. The resize afterwards drops the spare.
  descriptor->Format(nullptr, &length, p, static_cast<int32_t>(n));
  std::u16string text(static_cast<size_t>(length) + 1, u'\0');
  descriptor->Format(text.data(), &length, p, static_cast<int32_t>(n));
  text.resize(static_cast<size_t>(length));
  return Utf16ToUtf8(text);
}

// Walks one set by position and calls itself for child sets, extending the prefix: track X in
// child Pos prints as "Pos.X". The depth limit ends the descent if sets nest very deeply or
// contain each other.
void PrintTracks(IQBPropertySet* set, const std::string& prefix, const std::string& at, int depth) {
  if (depth > 20 || set->BeginEnum() != 0) return;
  QBPropertySetInfo info = {};
  set->GetInfo(&info);
  for (uint32_t position = 0; position < info.propertyCount; ++position) {
    uint32_t slots = 0;
    QBAtom atom = 0;
    // A property with no slots holds no value, so it gets no line.
    if (set->GetPropInfoAt(position, &slots, &atom) != 0 || slots == 0) continue;
    char name[QBATOM_NAME_BUFFER];
    if (NameFromAtom(atom, name) <= 0) continue;
    int32_t type = 0;
    uint32_t length = 0;
    // The first call passes no buffer and only asks for type and length; the second fetches into a
    // buffer of that size.
    if (set->GetPropAt(position, &type, 0, nullptr, nullptr, &length) != 0) continue;
    std::vector<uint8_t> value(length);
    if (set->GetPropAt(position, &type, 0, nullptr, value.data(), &length) != 0) continue;
    value.resize(length);
    if (type == QBATOM_PROPERTYSET) {
      IQBPropertySet* child = nullptr;
      // The value of a child set is a pointer, copied out only if the length is exactly a
      // pointer's. The reference that came with it is released after the recursion.
      if (length == sizeof(child)) std::memcpy(&child, value.data(), sizeof(child));
      if (child) {
        PrintTracks(child, prefix + name + ".", at, depth + 1);
        child->Release();
      }
      continue;
    }
    char typeName[QBATOM_NAME_BUFFER] = "UNKNOWN";
    // The name stays "UNKNOWN" for a type of zero or below, which is not looked up as an atom.
    if (type > 0) NameFromAtom(type, typeName);
    std::printf("at %s %s%s %s %s\n", at.c_str(), prefix.c_str(), name, typeName, ValueText(type, value).c_str());
  }
  set->EndEnum();
}

// Loads the set, hands it to a spline, then evaluates and prints each time in the order given.
// Times are checked before anything is loaded, so a bad argument leaves nothing to release.
int SplineEval(const Args& args) {
  if (args.empty()) return Fail("usage: plvtool spline eval SPLINE [--at T]... [--into OUT]");
  std::vector<std::string> times;
  std::string into;
  for (size_t i = 1; i < args.size(); ++i) {
    // A flag in last place has no value to take and ends up as an unexpected argument.
    if ((args[i] == "--at" || args[i] == "--into") && i + 1 < args.size()) {
      if (args[i] == "--at") {
        char* end = nullptr;
        std::strtod(args[i + 1].c_str(), &end);
        // Refuses text where no number was read or something follows it, such as "1.5x".
        if (end == args[i + 1].c_str() || *end) return Fail("not a time: " + args[i + 1]);
        // The text is kept, not the number, so the output repeats the user's spelling: "--at 0.50"
        // prints "at 0.50".
        times.push_back(args[i + 1]);
      } else {
        into = args[i + 1];
      }
      ++i;
    } else {
      return Fail("unexpected argument: " + args[i]);
    }
  }
  if (times.empty()) times.push_back("0");
  IQBPropertySet* set = nullptr;
  if (CreatePropertySet(&set) != 0) return Fail("out of memory");
  HRESULT hr = LoadPropertySetFileA(args[0].c_str(), set, QBPS_LOAD_CLEAR | QBPS_LOAD_CHILDREN);
  if (hr) {
    set->Release();
    return Fail("cannot read " + args[0] + ": " + Hex(hr));
  }
  // Must come before QBCreateInstance, which finds the spline class through its registration.
  RegisterSplineFactory();
  IQBSpline* spline = nullptr;
  {
    QuietStdout quiet;  // the first spline defines the interpolation types
    hr = QBCreateInstance(CLSID_CQBSpline, IID_IQBSpline, reinterpret_cast<void**>(&spline));
    if (spline) spline->SetPropertySet(set);
  }
  if (hr || !spline) {
    set->Release();
    return Fail("cannot create a spline: " + Hex(hr));
  }
  // Owns the newest result. Each new target replaces it and the older one is released, so with
  // times 0 and 1 the --into file holds the set for 1.
  IQBPropertySet* last = nullptr;
  for (const std::string& t : times) {
    IQBPropertySet* target = nullptr;
    {
      QuietStdout quiet;
      hr = spline->EvaluateInto(std::strtod(t.c_str(), nullptr), &target);
    }
    if (target) {
      PrintTracks(target, "", t, 0);
      if (last) last->Release();
      last = target;
    }
  }
  int rc = 0;
  if (!into.empty()) {
    // If no evaluation produced a set, an empty one is written, so --into still makes a file.
    if (!last) CreatePropertySet(&last);
    if (!last || SavePropertySetFileA(into.c_str(), last) != 0) rc = Fail("cannot write " + into);
  }
  if (last) last->Release();
  spline->Release();
  set->Release();
  return rc;
}

}  // namespace

PLV_COMMAND("spline eval", "SPLINE [--at T]... [--into OUT]", SplineEval);

}  // namespace plvtool
