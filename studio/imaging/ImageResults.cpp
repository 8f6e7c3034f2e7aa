/*
 * Maps the image facility's result codes to short message texts. The match is on the full unsigned
 * value, and the texts are string literals, so callers must not free them. Codes without a case,
 * S_OK among them, give null, so a caller needs a fallback before it prints.
 */
#include "studio/imaging/ImageResults.h"

const char* ImageResultText(HRESULT result) {
  switch (static_cast<uint32_t>(result)) {
    case 0xC6710001: return "the system encoder failed";
    case 0xC6710002: return "pixel format not supported";
    case 0xC6710003: return "no module knows the data or name";
    case 0xC6710005: return "out of memory, or past the size cap";
    case 0xC6710006: return "the format library reported an error";
    case 0xC6710007: return "invalid argument or content";
    case 0xC671000A: return "a value or position out of range";
    case 0xC671000B: return "a stream is already attached";
    case 0xC671000C: return "no stream attached";
    case 0xC671000D: return "a frame of bad size";
    case 0xC671000E: return "a matte pixel darker on white than on black";
    case 0xC671000F: return "invalid coded data";
    case 0xC6710010: return "the buffer holds the other field";
    case 0xC6710012: return "a seek with an unknown origin";
    case 0xC6710013: return "no fonts for WMF text";
    default: return nullptr;
  }
}
