// The audio capture filter: a source filter over a kernel-streaming capture
// device with one output pin "Output N" per capture pin of the device. Each
// connected pin opens its device pin, keeps 20 or more reads in flight from
// its own capture thread ("audio capture") while active, and stamps every
// buffer from the bytes delivered since Run, first at the format's nominal
// rate, from the 152nd buffer on at the device's measured rate. Made by the
// media server for a device path; stopped, paused and run by its graph.
#pragma once

#include <string>

#include "platform/dshow/DShowInterfaces.h"

// {D3EBC016-9271-47C0-9F83-DDACBB16E299}
inline constexpr CLSID CLSID_QBAudioInFilter = {
    0xD3EBC016, 0x9271, 0x47C0, {0x9F, 0x83, 0xDD, 0xAC, 0xBB, 0x16, 0xE2, 0x99}};

// The filter of a device moniker's display name ("DevicePath" of its
// property bag). The moniker's failure, E_FAIL for a device that does not
// open or has no capture pin.
HRESULT CreateQBAudioInFilter(const WCHAR* displayName, IBaseFilter** filter);
// The same over a device path.
HRESULT OpenQBAudioInFilter(const WCHAR* devicePath, IBaseFilter** filter);
