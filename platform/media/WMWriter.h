// The Windows Media writer: takes uncompressed samples on the inputs of a
// profile (one input per stream, found by connection name), encodes them
// with libavcodec (WMV1, WMV2, MPEG-4 as 'MP4S', raw I420; WMA 2 or PCM) and
// multiplexes them into an ASF file with libavformat. Samples of a script
// stream ("type" NUL "command" in UTF-16) become script commands of the
// file's header, added after the last packet. Two-pass encoding runs a
// preprocessing pass that keeps the video encoder's first-pass statistics
// for the final pass. Codecs without an encoder here fail BeginWriting with
// NS_E_NO_ENCODER, reported through the status callback as well.
//
// Lifecycle: WMCreateWriter -> SetStatusCallback, SetOutputFilename,
// SetProfile -> SetInputProps per input -> BeginWriting -> [preprocessing
// pass: SetNumPreprocessingPasses, BeginPreprocessingPass, PreprocessSample...,
// EndPreprocessingPass] -> WriteSample... -> EndWriting (or AbandonWriting).
// The file is written beside the target and renamed over it by EndWriting
// once complete. Without an output file and with network sinks the writer
// is a live source: the stream goes to the sinks as MMS-over-HTTP chunks
// (the header chunk when writing begins, then one data chunk per packet). One thread at a time
// (the caller serialises pushes from its draw thread).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dshow/MediaType.h"
#include "platform/media/WMNetworkSink.h"
#include "platform/media/WMProfile.h"

// Status values passed to the callback.
enum WMT_STATUS : int32_t {
  WMT_ERROR = 0,
  WMT_OPENED = 1,
  WMT_EOF = 4,
  WMT_END_OF_STREAMING = 6,
  WMT_STARTED = 11,
  WMT_STOPPED = 12,
  WMT_CLOSED = 13,
};

inline constexpr HRESULT NS_E_INVALID_INPUT_FORMAT = static_cast<HRESULT>(0xC00D0BB8);
inline constexpr HRESULT NS_E_INVALID_STREAM = static_cast<HRESULT>(0xC00D0BBE);
inline constexpr HRESULT NS_E_NO_ENCODER = static_cast<HRESULT>(0xC00D0BCB);
inline constexpr HRESULT NS_E_INVALID_REQUEST = static_cast<HRESULT>(0xC00D002B);

struct IWMStatusCallback {
  virtual HRESULT OnStatus(WMT_STATUS status, HRESULT result) = 0;

 protected:
  ~IWMStatusCallback() = default;
};

class WMWriter {
 public:
  WMWriter();
  ~WMWriter();
  WMWriter(const WMWriter&) = delete;
  WMWriter& operator=(const WMWriter&) = delete;

  // Not owned; called on the thread that made the call that reports.
  void SetStatusCallback(IWMStatusCallback* callback) { callback_ = callback; }
  HRESULT SetOutputFilename(const std::u16string& path);
  // Not owned; added before BeginWriting, removed after EndWriting.
  HRESULT AddSink(IWMStreamSink* sink);
  HRESULT RemoveSink(IWMStreamSink* sink);
  HRESULT SetProfile(std::shared_ptr<const WMProfile> profile);
  uint32_t GetInputCount() const;
  HRESULT GetInputName(uint32_t input, std::u16string* name) const;
  // PCM (8 or 16 bits) for audio inputs, RGB24 or RGB32 VIDEOINFOHEADER for
  // video inputs (a positive height: bottom-up rows), anything for scripts.
  HRESULT SetInputProps(uint32_t input, const CMediaType& type);
  HRESULT SetNumPreprocessingPasses(uint32_t input, uint32_t passes);
  HRESULT BeginWriting();
  HRESULT BeginPreprocessingPass(uint32_t input);
  // time: presentation time in 100 ns.
  HRESULT PreprocessSample(uint32_t input, int64_t time, const uint8_t* data, uint32_t size);
  HRESULT EndPreprocessingPass(uint32_t input);
  HRESULT WriteSample(uint32_t input, int64_t time, uint32_t flags, const uint8_t* data, uint32_t size);
  HRESULT EndWriting();
  // Ends writing without a file: what was written is deleted and an old
  // file at the target stays (after an abort or an encoder error).
  HRESULT AbandonWriting();
  // The number of preprocessing passes begun and not yet ended.
  int ActivePreprocessingPasses() const;

  // The libavcodec encoder name of a stream's codec, null when there is none.
  static const char* EncoderName(const WMStreamConfig& stream);

  struct Impl;

 private:
  HRESULT Report(HRESULT hr);
  std::unique_ptr<Impl> impl_;
  IWMStatusCallback* callback_ = nullptr;
};

std::unique_ptr<WMWriter> WMCreateWriter();
