// Creation of the graph, the capture graph builder, the system clock and
// the system filters by class id, and the table that intelligent connect
// chooses intermediate filters from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dshow/DShowInterfaces.h"

// Class ids. Those the engine stores or names keep their system values.
inline constexpr CLSID CLSID_FilterGraph = DShowIid(0x100);
inline constexpr CLSID CLSID_CaptureGraphBuilder2 = DShowIid(0x101);
inline constexpr CLSID CLSID_SystemClock = DShowIid(0x102);
inline constexpr CLSID CLSID_AsyncReader = DShowIid(0x103);
inline constexpr CLSID CLSID_MediaSplitter = DShowIid(0x104);
inline constexpr CLSID CLSID_AviSplitter = DShowIid(0x105);
inline constexpr CLSID CLSID_MPEG1Splitter = DShowIid(0x106);
inline constexpr CLSID CLSID_WMAsfReader = DShowIid(0x107);
inline constexpr CLSID CLSID_MediaDecoder = DShowIid(0x108);
inline constexpr CLSID CLSID_CMpegVideoCodec = DShowIid(0x109);
inline constexpr CLSID CLSID_CMpegAudioCodec = DShowIid(0x10A);
inline constexpr CLSID CLSID_DVVideoCodec = {0xB1B77C00, 0xC3E4, 0x11CF, {0xAF, 0x79, 0x00, 0xAA, 0x00, 0xB6, 0x7A, 0x42}};
inline constexpr CLSID CLSID_DVVideoEnc = DShowIid(0x10B);
inline constexpr CLSID CLSID_DVMux = DShowIid(0x10C);
inline constexpr CLSID CLSID_DVSplitter = DShowIid(0x10D);
inline constexpr CLSID CLSID_AviDest = DShowIid(0x10E);
inline constexpr CLSID CLSID_FileWriter = DShowIid(0x10F);
inline constexpr CLSID CLSID_VideoRenderer = DShowIid(0x110);
inline constexpr CLSID CLSID_AudioRender = DShowIid(0x111);
inline constexpr CLSID CLSID_NullRenderer = DShowIid(0x112);
inline constexpr CLSID CLSID_MediaDet = DShowIid(0x113);
inline constexpr CLSID CLSID_SmartTee = DShowIid(0x114);
inline constexpr CLSID CLSID_DVFileSource = DShowIid(0x115);

// One class the stand-in can make. `merit` orders the candidates of
// intelligent connect (higher first); 0 keeps a class out of it. `accepts`
// is the quick test of an input type made before the class is tried.
struct FilterClassInfo {
  CLSID clsid;
  const char16_t* name;
  int merit;
  HRESULT (*create)(IUnknown** object);
  bool (*accepts)(const AM_MEDIA_TYPE* mt);
};

// The classes in registration order (RegisterFilterClasses runs once, on
// first use).
const std::vector<FilterClassInfo>& FilterClasses();
// Adds or replaces a class (for filters of higher subsystems).
void RegisterFilterClass(const FilterClassInfo& info);

// Threads each decoder opened after the call decodes on; 0 (the default)
// lets the codec library take one per processor.
void SetDecoderThreads(uint32_t count);

// Makes an object of a class the stand-in knows. REGDB_E_CLASSNOTREG for
// others; CLASS_E_NOAGGREGATION for an outer object.
HRESULT DShowCreateInstance(REFCLSID clsid, IUnknown* outer, REFIID riid, void** object);

// Device monikers of the current device enumeration: a display name binds
// only when it was registered by the enumeration that is current.
using DeviceFactory = HRESULT (*)(const std::u16string& displayName, IBaseFilter** filter);
void RegisterDeviceMoniker(const std::u16string& displayName, const std::u16string& friendlyName,
                           DeviceFactory factory);
void ClearDeviceMonikers();
// Drops one name (the enumeration that made it was replaced).
void UnregisterDeviceMoniker(const std::u16string& displayName);
// VFW_E_NOT_FOUND for a name outside the enumeration.
HRESULT BindDeviceMoniker(const std::u16string& displayName, IBaseFilter** filter);
