// Class ids, interface ids and result codes of the compositing engine. Every
// engine id is {000000NN-BC42-4698-8E58-2C9ECDB6A729}; NN picks the class.
#pragma once

#include "platform/com/Unknown.h"

// Only the first field varies, which lets EngineIdNumber recover the number by comparing the rest.
// Numbers above 0xFF would build an id, but EngineIdNumber rejects it with -1.
constexpr GUID MakeEngineId(uint32_t nn) {
  return GUID{nn, 0xBC42, 0x4698, {0x8E, 0x58, 0x2C, 0x9E, 0xCD, 0xB6, 0xA7, 0x29}};
}

// The NN of an engine id, or -1 for an id outside the pattern.
int32_t EngineIdNumber(REFGUID id);

// Class and interface ids draw on one number range: 0x00, 0x01, 0x19 and 0x1B name classes, the
// numbers below name interfaces. A new id has to avoid both groups.
inline constexpr CLSID CLSID_QBAVS1Factory = MakeEngineId(0x00);
inline constexpr CLSID CLSID_QBPagePeelFactory = MakeEngineId(0x01);
inline constexpr CLSID CLSID_QBImageIOMediaServerFactory = MakeEngineId(0x19);
inline constexpr CLSID CLSID_QBAudioDeviceWaveOutFactory = MakeEngineId(0x1B);

// QBAVS1Factory switches on these numbers as literals, so changing one here means changing its
// case there too. Having an id does not mean that factory makes the object: 0x08, for one, is
// answered by the page-peel factory.
inline constexpr IID IID_IQBPushSample = MakeEngineId(0x02);
inline constexpr IID IID_IQBSampleWriter = MakeEngineId(0x03);
inline constexpr IID IID_IQBGraphicDevice = MakeEngineId(0x04);
inline constexpr IID IID_IQBGraphicDeviceManager = MakeEngineId(0x05);
inline constexpr IID IID_IQBAVS1 = MakeEngineId(0x06);
inline constexpr IID IID_IQBAVS1_VideoFX = MakeEngineId(0x07);
inline constexpr IID IID_IQBAVS1_SurfaceGeometry = MakeEngineId(0x08);
inline constexpr IID IID_IQBAVS1_VideoObject = MakeEngineId(0x09);
inline constexpr IID IID_IQBAVS1_VideoSource = MakeEngineId(0x0A);
inline constexpr IID IID_IQBAVS1_Keyer = MakeEngineId(0x0B);
inline constexpr IID IID_IQBAudioBuffer = MakeEngineId(0x0C);
inline constexpr IID IID_IQBAudioDevice = MakeEngineId(0x0D);
inline constexpr IID IID_IQBSystemClock = MakeEngineId(0x0E);
inline constexpr IID IID_IQBAVS1_AudioSource = MakeEngineId(0x0F);
inline constexpr IID IID_IQBAVS1_MediaServer = MakeEngineId(0x10);
inline constexpr IID IID_IQBAVS1_QueueIO = MakeEngineId(0x11);
inline constexpr IID IID_IQBAVS1_ColorSpace = MakeEngineId(0x13);
inline constexpr IID IID_IQBGraphicDeviceCallback = MakeEngineId(0x17);
inline constexpr IID IID_IQBAVS2_BackBuffer = MakeEngineId(0x18);
inline constexpr IID IID_IQBSyncResource = MakeEngineId(0x1A);
// {7F31DF30-B0CF-46AA-BA88-D282F5269D26}
inline constexpr IID IID_IQBAVS2_Keyer = {0x7F31DF30, 0xB0CF, 0x46AA, {0xBA, 0x88, 0xD2, 0x82, 0xF5, 0x26, 0x9D, 0x26}};

// Result codes of the engine facility.
constexpr HRESULT QBAVS_S_ALREADY_INITIALIZED = MakeHResult(0x467000CA);
// The codes from here on have the top bit set, so FAILED is true for them. The code above starts
// with 0x4, which leaves that bit clear: it passes SUCCEEDED, and a caller must compare against it
// explicitly to notice it. The low 16 bits tell the codes apart, for example 0x0001 here and
// 0x00CA above.
constexpr HRESULT QBAVS_E_RESET_FAILED = MakeHResult(0xC6700001);
constexpr HRESULT QBAVS_E_NO_BACKBUFFER_FORMAT = MakeHResult(0xC6700004);
constexpr HRESULT QBAVS_E_CREATE_DEVICE = MakeHResult(0xC6700005);
constexpr HRESULT QBAVS_E_FEW_STREAMS = MakeHResult(0xC6700006);
constexpr HRESULT QBAVS_E_RENDER_STATES = MakeHResult(0xC670000E);
constexpr HRESULT QBAVS_E_NO_TEXTURE_FORMAT = MakeHResult(0xC6700010);
constexpr HRESULT QBAVS_E_DEVICE_CAPS = MakeHResult(0xC6700016);
constexpr HRESULT QBAVS_E_NO_COMPATIBLE_FORMAT = MakeHResult(0xC6700019);
constexpr HRESULT QBAVS_E_CANT_CREATE_WIPE_TEXTURE = MakeHResult(0xC670001A);
constexpr HRESULT QBAVS_E_NO_VALID_INTERFACE = MakeHResult(0xC670001B);
constexpr HRESULT QBAVS_E_CANT_LOAD_IMAGE = MakeHResult(0xC670001C);
constexpr HRESULT QBAVS_E_LOCK_TEXTURE = MakeHResult(0xC670001D);
constexpr HRESULT QBAVS_E_CANT_SAVE_IMAGE = MakeHResult(0xC670001E);
constexpr HRESULT QBAVS_E_NOT_PRESENT = MakeHResult(0xC67000CB);
constexpr HRESULT QBAVS_E_NO_COUNTER = MakeHResult(0xC670012D);
constexpr HRESULT QBAVS_E_SLOW_COUNTER = MakeHResult(0xC670012E);
