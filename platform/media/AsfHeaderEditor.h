// The ASF header editor (the metadata editor's IWMHeaderInfo): opens an ASF
// file, takes string attributes (Title, Author, Copyright, Description,
// Rating: the Content Description Object), markers (the Marker Object) and
// script commands (the Script Command Object), and on Flush writes the file
// again with a new header: into a temporary file in the same folder, then
// renamed over the old one. Times are presentation times in 100 ns; the file
// stores them with its preroll added, as ASF readers expect.
//
// Lifecycle: Open -> SetAttribute / AddMarker / AddScript -> Flush -> Close
// (or destruction). Open refuses what is not an ASF header it can read
// whole; the file is never changed before Flush.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/ResultCodes.h"

inline constexpr HRESULT NS_E_INVALID_DATA = static_cast<HRESULT>(0xC00D002F);
inline constexpr HRESULT NS_E_UNSUPPORTED_PROPERTY = static_cast<HRESULT>(0xC00D1771);

struct AsfMarker {
  std::u16string name;
  int64_t time = 0;  // 100 ns
};

struct AsfScriptCommand {
  std::u16string type;
  std::u16string command;
  int64_t time = 0;  // 100 ns
};

// A script stream's sample ("type" NUL "command", trailing NULs dropped) as
// a command at `time`; without a NUL the whole text is the command.
AsfScriptCommand AsfScriptCommandFromSample(std::u16string text, int64_t time);

class AsfHeaderEditor {
 public:
  // Headers larger than this are refused.
  static constexpr uint64_t kMaxHeaderBytes = 16u << 20;

  HRESULT Open(const std::u16string& path);
  // Reads a header from memory (the file's first bytes); what Open checks.
  HRESULT Parse(const uint8_t* data, size_t size);
  // stream must be 0. The value is UTF-16 text; a terminator is written.
  HRESULT SetAttribute(uint16_t stream, const std::u16string& name, const std::u16string& value);
  HRESULT GetAttribute(const std::u16string& name, std::u16string* value) const;
  HRESULT AddMarker(const std::u16string& name, int64_t time);
  HRESULT AddScript(const std::u16string& type, const std::u16string& command, int64_t time);
  const std::vector<AsfMarker>& Markers() const { return markers_; }
  const std::vector<AsfScriptCommand>& Scripts() const { return scripts_; }
  // The new header's bytes (what Flush writes before the rest of the file).
  std::vector<uint8_t> BuildHeader() const;
  HRESULT Flush();
  void Close();
  uint64_t Preroll100ns() const { return prerollMs_ * 10000; }

 private:
  struct Object {
    uint8_t guid[16];
    std::vector<uint8_t> bytes;  // the whole object
  };

  std::u16string path_;
  std::vector<Object> children_;
  uint8_t reserved_[2] = {1, 2};
  uint64_t headerSize_ = 0;
  uint64_t prerollMs_ = 0;
  std::u16string content_[5];  // title, author, copyright, description, rating
  std::vector<AsfMarker> markers_;
  std::vector<AsfScriptCommand> scripts_;
  bool opened_ = false;
};
