/*
 * Scales one raw video sample into the encoder's frame, encodes it and copies the packet into the
 * output sample; the scaler context, frame and packet belong to the caller, and the scaler context
 * is kept for the next call.
 */
#include "platform/dshow/SampleEncoding.h"

#include <cstring>

#include "platform/dshow/MediaFormats.h"

HRESULT EncodeVideoSample(const VideoInputLayout& in, IMediaSample* input, SwsContext** sws, int scaleFlags,
                          AVCodecContext* ctx, AVFrame* frame, int64_t pts, AVPacket* packet, IMediaSample* output) {
  BYTE* src = nullptr;
  input->GetPointer(&src);
  if (input->GetActualDataLength() < FrameBytes(in.subtype, in.width, in.height)) return S_FALSE;
  uint8_t* planes[4];
  int strides[4];
  if (!FramePlanes(in.subtype, in.width, in.height, in.topDown, src, planes, strides)) return E_FAIL;
  *sws = sws_getCachedContext(*sws, in.width, in.height, PixelFormatOfSubtype(in.subtype), ctx->width, ctx->height,
                              ctx->pix_fmt, scaleFlags, nullptr, nullptr, nullptr);
  // The encoder can still hold a reference to the frame's buffers from an earlier send, so they
  // are made writable before sws_scale overwrites them.
  if (!*sws || av_frame_make_writable(frame) < 0) return E_FAIL;
  sws_scale(*sws, planes, strides, 0, in.height, frame->data, frame->linesize);
  frame->pts = pts;
  if (avcodec_send_frame(ctx, frame) < 0 || avcodec_receive_packet(ctx, packet) < 0) return S_FALSE;
  BYTE* dst = nullptr;
  output->GetPointer(&dst);
  const bool fits = packet->size <= output->GetSize();
  if (fits) std::memcpy(dst, packet->data, static_cast<size_t>(packet->size));
  // Size and key flag are read before av_packet_unref resets the packet.
  const int size = packet->size;
  const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
  av_packet_unref(packet);
  if (!fits) return VFW_E_BUFFER_OVERFLOW;
  output->SetActualDataLength(size);
  output->SetSyncPoint(key ? TRUE : FALSE);
  return S_OK;
}
