// The hand-over file a second start of the program leaves for the running
// one: "<local data>/Tamrin/Launcher/<program name>/sharedParms.txt", at most
// 4095 bytes of UTF-8 holding a command line. Its second argument, when it
// names a show (".tsh" in any case), is the show to open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace shell {

constexpr size_t kHandOverMaxBytes = 4095;

// programFile: the program's file name; text after its last dot is dropped
// when it has one (the last four characters, as "x.exe" loses ".exe").
std::u16string HandOverPath(const std::u16string& localDataFolder, const std::u16string& programFile);

// The show path in the bytes read (at most kHandOverMaxBytes are used); none
// when the text has no second argument or it is no show.
std::optional<std::u16string> ParseHandOver(const uint8_t* bytes, size_t size);

// Reads the file (left in place) and parses it.
std::optional<std::u16string> ReadHandOver(const std::u16string& path);

}  // namespace shell
