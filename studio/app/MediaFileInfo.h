// MediaFileInfo: the media facts of one file for the file browser: its
// file type id, video and audio durations (seconds, -1 unknown), picture
// size (0 unknown) and, for the program's own movies, generator, copyright
// and linked title path. Every probe that fails leaves its fact unknown.
//
// Video and audio files are asked through the media detector, pictures
// and ".qbv" movies through the image modules; files are opened by the
// input-file rule (regular files only, never blocking).
#pragma once

#include <string>

#include "platform/win32/Types.h"

class MediaFileInfo {
 public:
  MediaFileInfo() = default;
  explicit MediaFileInfo(const WCHAR* path) {
    if (path) Read(path);
  }

  // Resets every fact, then reads what the file's type allows. The result is
  // the first failing probe's, or 0; the facts read before it stay.
  HRESULT Read(const WCHAR* path);

  enum class Kind { kNone, kVideo, kAudio, kImage, kEffect };
  // The kind of a file type id.
  static Kind KindOf(int32_t fileType);

  int32_t fileType = 0;
  double videoDuration = -1.0;
  double audioDuration = -1.0;
  int32_t width = 0;
  int32_t height = 0;
  std::u16string generator;   // at most 64 characters
  std::u16string copyright;   // at most 256
  std::u16string linkedTitle; // at most 512

 private:
  void Reset();
  HRESULT ReadStreams(const WCHAR* path);
  HRESULT ReadPicture(const WCHAR* path);
  HRESULT ReadMovieHeader(const WCHAR* path);
};
