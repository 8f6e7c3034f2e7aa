// The system filters over FFmpeg: what the graph and the creation table
// reach of them.
#pragma once

#include <string>

#include "platform/dshow/DShowInterfaces.h"

// A path as the file system takes it: UTF-8, separators as '/'.
std::string MediaPathToUtf8(LPCWSTR path);
// True for a path on a local file system (no scheme such as "http:").
bool IsLocalMediaPath(LPCWSTR path);

// The graph's source for a media file: a byte-stream reader whose output is
// split by a splitter. VFW_E_CANNOT_LOAD_SOURCE_FILTER for a path that is
// not local, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) for a missing file,
// VFW_E_UNKNOWN_FILE_TYPE for a file no splitter reads.
HRESULT CreateFileSource(LPCWSTR path, IBaseFilter** filter);

// Constructors for the creation table.
HRESULT CreateAsyncReader(IUnknown** object);
HRESULT CreateMediaSplitter(IUnknown** object);
HRESULT CreateAviSplitter(IUnknown** object);
HRESULT CreateMpeg1Splitter(IUnknown** object);
HRESULT CreateAsfReader(IUnknown** object);
HRESULT CreateMediaDecoder(IUnknown** object);
HRESULT CreateMpegVideoDecoder(IUnknown** object);
HRESULT CreateMpegAudioDecoder(IUnknown** object);
HRESULT CreateDVVideoDecoder(IUnknown** object);
HRESULT CreateDVVideoEncoder(IUnknown** object);
HRESULT CreateDVMux(IUnknown** object);
HRESULT CreateDVSplitter(IUnknown** object);
HRESULT CreateAviMux(IUnknown** object);
HRESULT CreateFileWriter(IUnknown** object);
HRESULT CreateVideoRenderer(IUnknown** object);
HRESULT CreateAudioRenderer(IUnknown** object);
HRESULT CreateNullRenderer(IUnknown** object);
HRESULT CreateMediaDet(IUnknown** object);
HRESULT CreateSmartTee(IUnknown** object);
// Plays a raw .dv file as an interleaved stream (IFileSourceFilter).
HRESULT CreateDVFileSource(IUnknown** object);
// The compressors of the compressor categories (see Compressors.h).
HRESULT CreateMpeg4Compressor(IUnknown** object);
HRESULT CreateMjpegCompressor(IUnknown** object);
HRESULT CreatePcmCompressor(IUnknown** object);
HRESULT CreateMp3Compressor(IUnknown** object);

// The interleaved DV type ("iavs", "dvsd", DVINFO) of a 525-line or (pal)
// 625-line stream.
class CMediaType;
void MakeInterleavedDvType(CMediaType* mt, bool pal);

// Quick input tests of the intelligent-connect table.
bool AcceptsByteStream(const AM_MEDIA_TYPE* mt);
bool AcceptsCompressedMedia(const AM_MEDIA_TYPE* mt);
bool AcceptsDecodedVideo(const AM_MEDIA_TYPE* mt);
bool AcceptsDecodedAudio(const AM_MEDIA_TYPE* mt);
bool AcceptsInterleavedDV(const AM_MEDIA_TYPE* mt);

// Adds the file's source and a splitter connected to it; *splitter gets the
// splitter, whose output pins are the file's streams.
HRESULT AddSplitSource(IGraphBuilder* graph, LPCWSTR path, IBaseFilter** splitter);
