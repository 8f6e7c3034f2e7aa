/*
 * Turns a raw CPU identification and a clock rate into a display name, a type code, signature
 * fields and a speed text. Both constructors fill `raw` first and end in Identify, which prefers
 * the processor's own brand string and otherwise picks a table name from family, model, cache
 * descriptors or brand index. The clock rate goes through RoundProcessorSpeed before it is
 * formatted.
 */
#include "studio/app/ProcessorInfo.h"

#include <cstring>

#include "platform/win32/Printf.h"
#include "platform/win32/WideChar.h"

namespace {

// The position is the type code. Identify and TypeFromBrandIndex use these positions as literals
// and TypeName checks against 20, so inserting or reordering an entry means changing them as well.
const char* const kTypeNames[] = {
    "Unknown CPU",
    "Unknown Genuine Intel(R) processor",
    "Intel 8086",
    "Intel 80286",
    "Intel 80386",
    "Intel 80486SX",
    "Intel 80486",
    "Intel 80486DX",
    "Intel SX2",
    "Intel 80486DX2",
    "Intel 80486DX2/WBE",
    "Genuine Intel(R) 80486DX4",
    "Genuine Intel(R) Pentium(R)",
    "Genuine Intel(R) Pentium(R) Pro",
    "Genuine Intel(R) Celeron(TM)",
    "Genuine Intel(R) Xeon(TM)",
    "Genuine Intel(R) Pentium(R) II",
    "Genuine Intel(R) Pentium(R) II Xeon(TM)",
    "Genuine Intel(R) Pentium(R) III",
    "Genuine Intel(R) Pentium(R) III Xeon(TM)",
    "Genuine Intel(R) Pentium(R) 4",
};

// Answers a position in kTypeNames: index 8 gives 20, the Pentium 4 entry. An unlisted index, 0
// included, gives 1, the unknown Intel processor.
int32_t TypeFromBrandIndex(int32_t index) {
  switch (index) {
    case 1: return 14;
    case 2: return 18;
    case 3: return 19;
    case 4: return 18;
    case 8: return 20;
    case 14: return 15;
    default: return 1;
  }
}

// True when any cache descriptor byte of leaf 2 (the upper three bytes of
// EAX and every byte of EBX, ECX and EDX) equals `descriptor`.
bool HasDescriptor(const uint32_t cache[4], uint8_t descriptor) {
  for (int reg = 0; reg < 4; ++reg) {
    for (int byte = reg == 0 ? 1 : 0; byte < 4; ++byte) {
      if (static_cast<uint8_t>(cache[reg] >> (8 * byte)) == descriptor) return true;
    }
  }
  return false;
}

// Text made up of spaces alone becomes empty, and Identify then falls back on the table name.
std::string WithoutLeadingSpaces(const char* text) {
  while (*text == ' ') ++text;
  return text;
}

}  // namespace

// Starts with the hundred below as the best choice and replaces it only for a strictly smaller
// distance, which is what gives ties to the smaller candidate. For 1980 the rest is 80: 66 is 14
// away and the next hundred 20, so the result is 1966.
int32_t RoundProcessorSpeed(int32_t mhz) {
  const int32_t r = mhz % 100;
  int32_t best = 0;
  int32_t distance = r;
  for (int32_t candidate : {33, 50, 66}) {
    const int32_t d = r > candidate ? r - candidate : candidate - r;
    if (d < distance) {
      best = candidate;
      distance = d;
    }
  }
  if (100 - r < distance) best = 100;
  return mhz - r + best;
}

const char* CQBCpuId::TypeName(int32_t typeCode) {
  if (typeCode < 0 || typeCode > 20) return "Unknown";
  return kTypeNames[typeCode];
}

CQBCpuId::CQBCpuId() : raw(plv::sysinfo::IdentifyProcessor()) {
  if (!raw.cpuidAvailable) {
    // A processor without CPUID (not x86): the system's own model name.
    std::string model = plv::sysinfo::ProcessorModelName();
    // Stored in `raw.brand` so that Identify finds the name where a CPUID brand string would be.
    // The last byte of the array is not written.
    strncpy(raw.brand, model.c_str(), sizeof raw.brand - 1);
  }
  Identify(static_cast<float>(plv::sysinfo::ProcessorMHz()));
}

CQBCpuId::CQBCpuId(const plv::sysinfo::CpuIdentity& identity, float mhz) : raw(identity) { Identify(mhz); }

void CQBCpuId::Identify(float mhz) {
  vendorIsIntel = raw.cpuidAvailable && strcmp(raw.vendor, "GenuineIntel") == 0;
  const bool hasBrand = raw.brand[0] != 0;
  // For a processor that is not Intel, or has no CPUID, the signature is not decoded: family,
  // model, stepping and `modern` keep their defaults.
  if (raw.cpuidAvailable && !vendorIsIntel) {
    nameBuffer = WithoutLeadingSpaces(raw.brand);
    typeCode = 0;
  } else if (!raw.cpuidAvailable) {
    nameBuffer = hasBrand ? WithoutLeadingSpaces(raw.brand) : std::string();
    typeCode = 0;
  } else {
    const uint32_t sig = raw.signature;
    brandIndex = static_cast<int32_t>(raw.ebx1 & 0xFF);
    // A signature of 0x673 splits into family 6, model 7 and stepping 3.
    const int32_t baseFamily = static_cast<int32_t>((sig >> 8) & 0xF);
    const int32_t baseModel = static_cast<int32_t>((sig >> 4) & 0xF);
    if (hasBrand) {
      nameBuffer = WithoutLeadingSpaces(raw.brand);
      typeCode = 0;
    } else if (baseFamily == 4) {
      switch (baseModel) {
        case 0:
        case 1: typeCode = 7; break;
        case 2: typeCode = 5; break;
        case 3: typeCode = 9; break;
        case 5: typeCode = 8; break;
        case 7: typeCode = 10; break;
        case 8: typeCode = 11; break;
        default: typeCode = 6; break;
      }
    } else if (baseFamily == 5) {
      typeCode = 12;
    } else if (baseFamily == 6 && (baseModel == 1 || baseModel == 3 || baseModel == 6)) {
      typeCode = baseModel == 1 ? 13 : baseModel == 3 ? 16 : 14;
    } else if (baseFamily == 6 && (baseModel == 5 || baseModel == 7)) {
      // These two models were sold under several names, so the cache descriptors decide. 0x40 is
      // tested first and wins; with none of the three present, model 7 gets 18, the Pentium III
      // entry.
      if (HasDescriptor(raw.cache, 0x40)) {
        typeCode = 14;
      } else if (HasDescriptor(raw.cache, 0x44) || HasDescriptor(raw.cache, 0x45)) {
        typeCode = baseModel == 5 ? 17 : 19;
      } else {
        typeCode = baseModel == 5 ? 16 : 18;
      }
    } else {
      typeCode = TypeFromBrandIndex(brandIndex);
    }
    const int32_t extendedFamily = static_cast<int32_t>((sig >> 20) & 0xFF);
    family = baseFamily == 15 ? extendedFamily : baseFamily;
    model = baseModel;
    extendedModel = baseModel == 15 ? static_cast<int32_t>((sig >> 16) & 0xF) : 0;
    stepping = static_cast<int32_t>(sig & 0xF);
    overDrive = (sig >> 12) & 1;
    // A processor named by its brand string has type code 0 here, so for it the two feature bits
    // alone decide.
    modern = typeCode > 17 || (raw.features & (1u << 25)) || (raw.features & (1u << 26));
  }
  clockRate = mhz;
  name = !nameBuffer.empty() ? nameBuffer : TypeName(typeCode);
  wideName = Quelbrook::String(name.c_str());
  roundedClockRate = RoundProcessorSpeed(static_cast<int32_t>(mhz));
  // The unit is chosen after rounding: 990 becomes 1000 and prints as "1 GHz". Two significant
  // digits are kept, so 1266 prints as "1.3 GHz".
  if (roundedClockRate > 999) {
    FormatW(speedText, 256, u"%.2g GHz", roundedClockRate / 1000.0);
  } else {
    FormatW(speedText, 256, u"%d MHz", roundedClockRate);
  }
}
