// The take player: a source filter (QBStreamPlayer) with one output pin per
// recorded stream of a take set, reading blocks, decoding compressed frames
// into YUY2 or "PBPR" samples and stamping them so that the takes of a
// stream play as stretches of one time line. Seeking goes through the
// filter's IMediaSeeking (media time only, rate 1.0). Made by the media
// server for a path that is neither a readable media file nor a device.
#pragma once

#include "platform/dshow/DShowInterfaces.h"

// {535DEFA6-0563-4F50-8CA3-EFDE250E0F3C}
inline constexpr CLSID CLSID_QBStreamPlayer = {0x535DEFA6, 0x0563, 0x4F50, {0x8C, 0xA3, 0xEF, 0xDE, 0x25, 0x0E, 0x0F, 0x3C}};

// No stream of the take set could be opened.
constexpr HRESULT QBAVS_E_NO_TAKE_STREAM = MakeHResult(0xC6700021);
// Stream id of the data-less sample sent where a still has no picture.
constexpr DWORD kTakeNoPictureStreamId = 0x80000001u;

// Opens the take set at `basePath` (the descriptor's base path) as a new
// filter with one reference; *live receives the set's "trustAudiotime".
// E_FAIL for a descriptor that cannot be read or has no "StreamID";
// QBAVS_E_NO_TAKE_STREAM when no stream file opens.
HRESULT OpenStreamPlayer(const WCHAR* basePath, IBaseFilter** filter, BOOL* live);
