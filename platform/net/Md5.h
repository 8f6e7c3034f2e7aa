// MD5 (RFC 1321) of a byte string, for the RTMP servers' challenge-response
// login, which is defined over it; not for anything that needs a secure hash.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace plv::rtmp {

std::array<uint8_t, 16> Md5(std::string_view bytes);

}  // namespace plv::rtmp
