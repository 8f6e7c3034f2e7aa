// Class ids, interface ids and result codes of show control, and of the
// neighbours it creates through the class registry (launcher, thumbnail cache).
#pragma once

#include "platform/com/Unknown.h"
#include "platform/win32/ResultCodes.h"

// {8380A26F-FEB6-4CDC-B177-A53EBF61E05F}
inline constexpr CLSID CLSID_CQBTavCtrl = {0x8380A26F, 0xFEB6, 0x4CDC, {0xB1, 0x77, 0xA5, 0x3E, 0xBF, 0x61, 0xE0, 0x5F}};
// {904C1F7A-B22B-47E6-8AD7-70891536CD3F}
inline constexpr IID IID_IQBTavCtrl = {0x904C1F7A, 0xB22B, 0x47E6, {0x8A, 0xD7, 0x70, 0x89, 0x15, 0x36, 0xCD, 0x3F}};
// {C61F67C1-31C2-4C4A-AD9F-A0F2FB16256D}
inline constexpr IID IID_IQBAction = {0xC61F67C1, 0x31C2, 0x4C4A, {0xAD, 0x9F, 0xA0, 0xF2, 0xFB, 0x16, 0x25, 0x6D}};
// {64446F79-83E6-4477-B993-FF6812B4BD8A}
inline constexpr CLSID CLSID_CQBAppLauncher = {0x64446F79, 0x83E6, 0x4477, {0xB9, 0x93, 0xFF, 0x68, 0x12, 0xB4, 0xBD, 0x8A}};
// {F58CF162-1293-4EAC-8483-BB38E7931287}
inline constexpr IID IID_IQBAppLauncher = {0xF58CF162, 0x1293, 0x4EAC, {0x84, 0x83, 0xBB, 0x38, 0xE7, 0x93, 0x12, 0x87}};
// {903D92AD-1582-4C86-AF0C-7D0850F2A5A3}
inline constexpr CLSID CLSID_CQBIconCache = {0x903D92AD, 0x1582, 0x4C86, {0xAF, 0x0C, 0x7D, 0x08, 0x50, 0xF2, 0xA5, 0xA3}};
// {2241EB60-317A-44FF-8B09-B966288AB31B}
inline constexpr IID IID_IQBIconCache = {0x2241EB60, 0x317A, 0x44FF, {0x8B, 0x09, 0xB9, 0x66, 0x28, 0x8A, 0xB3, 0x1B}};
// The stepped clock's own interface: {0C8B6F21-5A7E-4C3D-9E11-51424C4F434B}
// (an id of the program's own, seen by nothing outside the process).
inline constexpr IID IID_IQBClock = {0x0C8B6F21, 0x5A7E, 0x4C3D, {0x9E, 0x11, 0x51, 0x42, 0x4C, 0x4F, 0x43, 0x4B}};

// Engine start-up: neither a performance counter nor a system clock.
constexpr HRESULT QBAVS_E_NO_CLOCK = MakeHResult(0xC6700011);

// The named event the draw thread sets once the engine runs.
inline constexpr char16_t kEngineReadyEventName[] = u"QB_AVS_INIT_SUCCEEDED";

// Messages the draw thread posts to the main view.
constexpr UINT kMsgFrameTick = 1124;  // WM_USER + 100
constexpr UINT kMsgShowImage = 1125;  // WM_USER + 101
