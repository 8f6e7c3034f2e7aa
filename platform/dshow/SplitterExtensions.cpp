/*
 * Builds the extension list once, on the first call, and hands each caller a reference to the same
 * constant vector instead of a copy.
 */
#include "platform/dshow/SplitterExtensions.h"

const std::vector<std::string>& SplitterExtensions() {
  static const std::vector<std::string> list = {
      ".avi", ".wmv", ".asf", ".wma", ".mpg", ".mpeg", ".mpe", ".m1v", ".m2v", ".vob", ".mod", ".ts",
      ".mts",  ".m2ts", ".mov", ".qt",  ".mp4", ".m4v", ".m4a", ".3gp", ".3g2", ".dv",  ".dif", ".mkv",
      ".webm", ".flv",  ".wav", ".mp3", ".mp2", ".aac", ".ac3", ".ogg", ".oga", ".flac", ".aif", ".aiff"};
  return list;
}
