// Result codes of the image facility (0xC671nnnn), shared by the image
// buffers, the operations on them and the image modules.
#pragma once

#include <new>

#include "platform/win32/ResultCodes.h"

constexpr HRESULT QBIMG_E_GDIPLUS = MakeHResult(0xC6710001);         // the system encoder failed
constexpr HRESULT QBIMG_E_FORMAT = MakeHResult(0xC6710002);          // pixel format not supported
constexpr HRESULT QBIMG_E_UNKNOWN = MakeHResult(0xC6710003);         // no module knows the data or name
constexpr HRESULT QBIMG_E_OUTOFMEMORY = MakeHResult(0xC6710005);     // out of memory, or past the size cap
constexpr HRESULT QBIMG_E_LIBRARY = MakeHResult(0xC6710006);         // the format library reported an error
constexpr HRESULT QBIMG_E_INVALID = MakeHResult(0xC6710007);         // null argument, content not representable
constexpr HRESULT QBIMG_E_RANGE = MakeHResult(0xC671000A);           // a value or position out of range
constexpr HRESULT QBIMG_E_ATTACHED = MakeHResult(0xC671000B);        // a stream is already attached
constexpr HRESULT QBIMG_E_NOTATTACHED = MakeHResult(0xC671000C);     // no stream attached
constexpr HRESULT QBIMG_E_SIZE = MakeHResult(0xC671000D);            // too few rows, a frame of bad size
constexpr HRESULT QBIMG_E_DARKER = MakeHResult(0xC671000E);          // a matte pixel darker on white than on black
constexpr HRESULT QBIMG_E_BADDATA = MakeHResult(0xC671000F);         // invalid coded data
constexpr HRESULT QBIMG_E_OTHERFIELD = MakeHResult(0xC6710010);      // the buffer holds the other field
constexpr HRESULT QBIMG_E_SEEKORIGIN = MakeHResult(0xC6710012);      // a seek with an unknown origin
constexpr HRESULT QBIMG_E_NOFONTS = MakeHResult(0xC6710013);         // the metafile library has no fonts
// Warning: the data is not of the module's format.
constexpr HRESULT QBIMG_W_NOTFORMAT = MakeHResult(0x86710008);

// What a result of the image facility means, for messages; null for others.
const char* ImageResultText(HRESULT result);

// Runs an interface operation so that nothing it throws leaves the interface.
template <typename F>
HRESULT ImageGuarded(F&& f) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return QBIMG_E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}
