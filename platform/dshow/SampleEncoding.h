// One uncompressed video sample encoded into one compressed sample through
// libavcodec: the input frame scaled into the encoder's frame (libswscale),
// one packet copied out, the sync point taken from the packet's key flag.
// The encoders here hold no frame back (no B-frames).
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "platform/dshow/DShowInterfaces.h"

struct VideoInputLayout {
  GUID subtype;
  LONG width;
  LONG height;
  bool topDown;
};

// S_OK with `output` filled; S_FALSE when the input is shorter than a frame
// or the encoder gave no packet; VFW_E_BUFFER_OVERFLOW when the packet does
// not fit the output sample; E_FAIL when the frame cannot be scaled.
HRESULT EncodeVideoSample(const VideoInputLayout& layout, IMediaSample* input, SwsContext** sws, int scaleFlags,
                          AVCodecContext* ctx, AVFrame* frame, int64_t pts, AVPacket* packet, IMediaSample* output);
