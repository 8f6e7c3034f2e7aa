// plvtool flv amf|dest: the AMF0 buffer of the FLV writer core and the FLV
// library's destinations from the shell.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "flvlib/core/api/FLVCore.h"
#include "platform/flv/AmfBuffer.h"
#include "platform/media/DataReference.h"
#include "tools/plvtool/Command.h"

namespace plvtool {
namespace {

using plv::flv::AmfBuffer;

// Turns command-line operations into calls on the AMF buffer and on the FLV destinations, and
// prints the results for comparison. An operation is a word with colon-separated operands;
// SplitOnce cuts off the kind and ParseHexBytes or ParseUnsigned reads the operand. FlvAmf gathers
// its operations in one buffer and prints the bytes at the end through HexBytes. FlvDest opens a
// destination through one of three factories and prints a line as it goes, so its operations take
// effect in the order given.
std::string HexBytes(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// Takes two digits per byte, so "0AFF" gives 0x0A and 0xFF. Odd lengths are refused and an empty
// text succeeds with no bytes. After a false result `out` may hold the bytes read so far.
bool ParseHexBytes(const std::string& text, std::vector<uint8_t>* out) {
  if (text.size() % 2) return false;
  out->clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    char pair[3] = {text[i], text[i + 1], 0};
    char* end = nullptr;
    const unsigned long v = std::strtoul(pair, &end, 16);
    // strtoul stops at the first character that is not a hex digit, so in "0G" `end` points at the
    // G and the pair is refused.
    if (*end) return false;
    out->push_back(uint8_t(v));
  }
  return true;
}

// "NAME:REST" -> NAME and REST (REST may hold colons).
bool SplitOnce(const std::string& s, std::string* a, std::string* b) {
  const size_t colon = s.find(':');
  // Without a colon the outputs stay untouched, and callers then use the whole operation as its
  // kind, as with "end" or "close".
  if (colon == std::string::npos) return false;
  *a = s.substr(0, colon);
  *b = s.substr(colon + 1);
  return true;
}

// Each op appends to one buffer; then the bytes and the capacity.
int FlvAmf(const Args& args) {
  AmfBuffer buffer;
  for (const std::string& op : args) {
    std::string kind, rest, a, b;
    if (!SplitOnce(op, &kind, &rest)) kind = op;
    uint64_t v = 0;
    if (kind == "u8" && ParseUnsigned(rest, &v)) {
      // The cast keeps the low bits only: u8:300 writes 44. The u16 and u32 operations narrow in
      // the same way.
      buffer.WriteU8(uint8_t(v));
    } else if (kind == "u16" && ParseUnsigned(rest, &v)) {
      buffer.WriteU16(uint16_t(v));
    } else if (kind == "u32" && ParseUnsigned(rest, &v)) {
      buffer.WriteU32(uint32_t(v));
    } else if (kind == "u64" && SplitOnce(rest, &a, &b)) {
      uint64_t low = 0, high = 0;
      if (!ParseUnsigned(a, &low) || !ParseUnsigned(b, &high)) return Fail("bad op: " + op);
      // The operands come low word first: u64:1:2 passes 1 as the low half and 2 as the high half.
      buffer.WriteU64(uint32_t(low), uint32_t(high));
    } else if (kind == "string" && SplitOnce(rest, &a, &b) && ParseUnsigned(a, &v)) {
      buffer.WriteString(b, int(v));
    } else if (kind == "number" && SplitOnce(rest, &a, &b)) {
      char* end = nullptr;
      const double d = std::strtod(b.c_str(), &end);
      if (b.empty() || *end) return Fail("bad op: " + op);
      buffer.WriteNumberProperty(a, d);
    } else if (kind == "sprop" && SplitOnce(rest, &a, &b)) {
      buffer.WriteStringProperty(a, b);
    } else if (kind == "begin") {
      // The size test demands text before the suffix. "begin:8:long" leaves "8:long" here, which
      // becomes code 8 in the long form, while "begin:8" uses the short form.
      const bool longForm = rest.size() > 5 && rest.compare(rest.size() - 5, 5, ":long") == 0;
      if (!ParseUnsigned(longForm ? rest.substr(0, rest.size() - 5) : rest, &v)) return Fail("bad op: " + op);
      buffer.BeginBlock(uint16_t(v), longForm);
    } else if (kind == "end" && rest.empty()) {
      buffer.EndBlock();
    } else {
      return Fail("bad op: " + op);
    }
  }
  std::printf("hex %s\n", HexBytes(buffer.data(), size_t(buffer.position())).c_str());
  std::printf("capacity %lld\n", static_cast<long long>(buffer.capacity()));
  // Tested after printing, so the bytes and capacity are shown even when the buffer refused a
  // value.
  if (buffer.failure()) return Fail("a value was refused: " + Hex(int32_t(buffer.failure())));
  return 0;
}

// A destination from one of the factories, then one line per op.
int FlvDest(const Args& args) {
  if (args.empty()) return Fail("usage: plvtool flv dest PATH [--dataref|--stream] OP...");
  size_t i = 1;
  std::string mode;
  // The mode is recognised only directly after the path; anywhere later it would be read as an
  // operation.
  if (i < args.size() && (args[i] == "--dataref" || args[i] == "--stream")) mode = args[i++];
  FLVCore::Destination* d = nullptr;
  char** ref = nullptr;
  FILE* stream = nullptr;
  uint32_t result = 0;
  if (mode == "--dataref") {
    ref = plv::media::NewPathDataRef(args[0]);
    result = FLVCore::Destination::Factory(&d, ref, plv::media::kPathDataRefType);
  } else if (mode == "--stream") {
    stream = std::fopen(args[0].c_str(), "wb");
    if (!stream) return Fail("cannot open " + args[0] + ": " + std::strerror(errno));
    result = FLVCore::Destination::Factory(&d, stream, false);
  } else {
    result = FLVCore::Destination::Factory(&d, args[0].c_str());
  }
  std::printf("factory %s\n", Hex(int32_t(result)).c_str());
  int status = 0;
  // When the factory gives no destination the loop is skipped, and the printed factory code is the
  // only sign of it.
  for (; d && i < args.size(); ++i) {
    const std::string& op = args[i];
    std::string kind, rest;
    if (!SplitOnce(op, &kind, &rest)) kind = op;
    uint64_t v = 0;
    std::vector<uint8_t> bytes;
    uint32_t r = 0;
    if (kind == "w8" && ParseUnsigned(rest, &v)) {
      r = d->Write8(uint8_t(v));
    } else if (kind == "w16" && ParseUnsigned(rest, &v)) {
      r = d->Write16(uint16_t(v));
    } else if (kind == "w24" && ParseUnsigned(rest, &v)) {
      r = d->Write24(uint32_t(v));
    } else if (kind == "w32" && ParseUnsigned(rest, &v)) {
      r = d->Write32(uint32_t(v));
    } else if (kind == "str") {
      r = d->WriteString(rest.c_str());
    } else if (kind == "bytes" && ParseHexBytes(rest, &bytes)) {
      r = d->WriteBytes(uint32_t(bytes.size()), bytes.data());
    } else if (kind == "seek" && ParseUnsigned(rest, &v)) {
      r = d->Seek(v);
    } else if (kind == "pos" && rest.empty()) {
      std::printf("pos %llu\n", static_cast<unsigned long long>(d->GetPos()));
      // A position is a value and not a result code, so it skips the common result line below.
      continue;
    } else if (kind == "close" && rest.empty()) {
      r = d->Close();
    } else {
      status = Fail("bad op: " + op);
      // Leaves the loop instead of returning, so the destination, stream and data reference are
      // still released.
      break;
    }
    std::printf("%s %s\n", kind.c_str(), Hex(int32_t(r)).c_str());
  }
  // The destination goes first because it may still use the stream or data reference it was made
  // from.
  delete d;
  if (stream) std::fclose(stream);
  plv::media::DisposeDataRef(ref);
  return status;
}

}  // namespace

PLV_COMMAND("flv amf", "OP... (u8:V u16:V u32:V u64:LOW:HIGH string:KIND:TEXT number:NAME:VALUE sprop:NAME:VALUE begin:CODE[:long] end)", FlvAmf);
PLV_COMMAND("flv dest", "PATH [--dataref|--stream] OP... (w8:V w16:V w24:V w32:V str:TEXT bytes:HEX seek:N pos close)", FlvDest);

}  // namespace plvtool
