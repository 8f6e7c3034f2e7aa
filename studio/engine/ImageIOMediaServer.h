// The image-sequence media server: a still picture, a numbered sequence or a
// movie read through an image module and paced against a reference clock,
// behind the same IQBAVS1_MediaServer interface as the media-graph server.
// Created uninitialised; Initialize makes its sets and takes the image module
// manager, AssignAVStream opens the file, then the owner drives
// Run/RunAt/Freeze/Seek/Stop and calls Update once per engine frame. It has
// no thread: listeners are called inside Update, RunAt and Seek.
#pragma once

#include "studio/engine/MediaServerInterfaces.h"
#include "studio/imaging/ImageIOManager.h"

// Results of the server beside the engine's shared ones.
constexpr HRESULT QBIMS_E_NO_CLOCK = MakeHResult(0xC6700012);
constexpr HRESULT QBIMS_E_NULL_ARGUMENT = MakeHResult(0xC67000CD);
constexpr HRESULT QBIMS_E_NOT_READY = MakeHResult(0xC67000CE);

// The settings block the server starts with.
QBMediaServerSetting DefaultImageServerSetting();

// A new server (one reference). With `manager` (a reference is kept) it uses
// that module manager instead of the shared one of the class registry.
IQBAVS1_MediaServer* NewImageIOMediaServer(IQBImageIOManager* manager = nullptr);
