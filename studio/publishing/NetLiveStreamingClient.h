// CQBNetLiveStreamingClient: the live streamer that sends the engine's raw
// 24-bit frames and PCM sound as UDP datagrams to a receiver program
// ("ServerName": host, optionally ":port", 4444 by default). It is the
// sample writer's sink from Initialize on. Audio goes out on the draw thread
// as the writer pushes it; frames go to one sender thread ("UDP frame
// sender") through a bounded queue whose oldest frame is dropped (and
// counted) when it is full. It publishes no LiveStatus.
//
// Lifecycle: made by its factory -> Initialize -> Prepare (socket, formats)
// -> Start / pushes / Stop -> Disconnect (joins the sender, waits for a
// send in progress, closes the socket) -> last Release (detaches from the
// writer).
#pragma once

#include <cstdint>

#include "platform/win32/ResultCodes.h"

// {E2B2A075-0568-40AA-9E77-DF14DE12A530}, registered for the network kind.
HRESULT RegisterNetLiveStreamingClient();

struct IQBLiveStreaming;
// A new client with one reference (for tools that wrap it).
IQBLiveStreaming* NewNetLiveStreamingClient();

namespace netlive {
// Frames dropped from a full queue since the process started.
uint64_t DroppedFrames();
// Frames and audio blocks sent whole, and the datagram bytes sent.
struct Sent {
  uint64_t video = 0, audio = 0, bytes = 0;
};
Sent SentTotals();
}  // namespace netlive
