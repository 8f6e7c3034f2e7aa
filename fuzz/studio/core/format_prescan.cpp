// Fuzzes the format pre-scan and String::Format with arbitrary formats. The
// harness parses the format itself and passes arguments of exactly the types
// the conversions consume (valid or null strings, any int or double bits), so
// every run is a well-defined call; the output must equal what the printer
// reports for the same call.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/Printf.h"
#include "platform/win32/WideChar.h"
#include "studio/core/String.h"

namespace {

using Quelbrook::String;

constexpr int kMaxField = 4096;  // keeps each run small; sizes are not the point
constexpr size_t kMaxArgs = 4;   // arguments per call (chunks of the format)

enum class Kind : uint8_t { I32, I64, Dbl, WStr, NStr, Ptr };

struct Values {
  uint64_t state;
  uint64_t Next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 11;
  }
};

const WCHAR* const kWide[] = {u"", u"abcdef", u"\u00e9t\u00e9 \U0001F600", nullptr};
const char* const kNarrow[] = {"", "abcdef", "\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80", "\xff\xc3", nullptr};

struct Arg {
  Kind kind;
  int64_t i;
  double d;
  const void* p;
};

int g_sink;

template <class... A>
void Invoke(const std::u16string& fmt, A... a) {
  String s;
  if (!s.Format(fmt.c_str(), a...)) std::abort();
  int want = FormatW(nullptr, 0, fmt.c_str(), a...);
  if (want != s.GetLength()) std::abort();
  std::vector<WCHAR> buf(static_cast<size_t>(want) + 1);
  FormatW(buf.data(), buf.size(), fmt.c_str(), a...);
  if (std::memcmp(buf.data(), s.GetString(), static_cast<size_t>(want) * sizeof(WCHAR)) != 0) std::abort();
  // Truncated output stays inside its buffer and terminated.
  WCHAR small[8];
  if (FormatW(small, sizeof(small) / sizeof(small[0]), fmt.c_str(), a...) != want) std::abort();
  if (small[std::min<size_t>(static_cast<size_t>(want), 7)] != 0) std::abort();
  // The same format into an unshared string with room (the in-place path).
  String again(u"0123456789012345678901234567890123456789");
  again.Format(fmt.c_str(), a...);
  if (again != s) std::abort();
}

void Check(const std::u16string& fmt, const std::vector<Arg>& args, size_t at, auto... a) {
  if (at == args.size()) {
    Invoke(fmt, a...);
    return;
  }
  if constexpr (sizeof...(a) < kMaxArgs) {
    const Arg& x = args[at];
    switch (x.kind) {
      case Kind::I32: Check(fmt, args, at + 1, a..., static_cast<int>(x.i)); break;
      case Kind::I64: Check(fmt, args, at + 1, a..., static_cast<long long>(x.i)); break;
      case Kind::Dbl: Check(fmt, args, at + 1, a..., x.d); break;
      case Kind::WStr: Check(fmt, args, at + 1, a..., static_cast<const WCHAR*>(x.p)); break;
      case Kind::NStr: Check(fmt, args, at + 1, a..., static_cast<const char*>(x.p)); break;
      case Kind::Ptr: Check(fmt, args, at + 1, a..., const_cast<void*>(x.p)); break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 512) return 0;
  std::u16string fmt = Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size));
  Values values{size};
  for (size_t i = 0; i < size; ++i) values.state = values.state * 131 + data[i];

  // Split into chunks of whole conversions with at most kMaxArgs arguments.
  std::u16string chunk;
  std::vector<Arg> args;
  const WCHAR* p = fmt.c_str();
  const WCHAR* stop = p + fmt.size();  // an embedded 0 ends the format
  auto flush = [&]() {
    if (!chunk.empty()) Check(chunk, args, 0);
    chunk.clear();
    args.clear();
  };
  while (p < stop && *p) {
    if (*p != u'%') {
      chunk += *p++;
      continue;
    }
    FormatSpec spec;
    const WCHAR* end = ParseFormatSpec(p + 1, &spec);
    if (spec.width > kMaxField || spec.precision > kMaxField) return 0;
    std::vector<Arg> mine;
    for (bool star : {spec.widthFromArg, spec.precisionFromArg}) {
      if (star) mine.push_back({Kind::I32, static_cast<int64_t>(values.Next() % (2 * kMaxField + 1)) - kMaxField, 0, nullptr});
    }
    uint64_t r = values.Next();
    switch (spec.arg) {
      case FormatArg::None: break;
      case FormatArg::Int32:
      case FormatArg::WideChar:
      case FormatArg::NarrowChar: mine.push_back({Kind::I32, static_cast<int32_t>(r), 0, nullptr}); break;
      case FormatArg::Int64: mine.push_back({Kind::I64, static_cast<int64_t>(r << 11 ^ r), 0, nullptr}); break;
      case FormatArg::Double: {
        double d;
        uint64_t bits = r << 11 ^ values.Next();
        std::memcpy(&d, &bits, sizeof(d));
        if (r & 1) d = static_cast<double>(static_cast<int32_t>(r)) / 64.0;
        mine.push_back({Kind::Dbl, 0, d, nullptr});
        break;
      }
      case FormatArg::WideString: mine.push_back({Kind::WStr, 0, 0, kWide[r % 4]}); break;
      case FormatArg::NarrowString: mine.push_back({Kind::NStr, 0, 0, kNarrow[r % 5]}); break;
      case FormatArg::Pointer:
        mine.push_back({Kind::Ptr, 0, 0, spec.conversion == 'n' ? static_cast<const void*>(&g_sink)
                                                                  : reinterpret_cast<const void*>(r)});
        break;
    }
    if (args.size() + mine.size() > kMaxArgs) flush();
    chunk.append(p, end);
    args.insert(args.end(), mine.begin(), mine.end());
    p = end;
  }
  flush();
  if (g_sink != 0) std::abort();  // %n never writes
  return 0;
}
