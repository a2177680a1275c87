#pragma once
// MD5 digests (RFC 1321), used for archive keys and shader cache file names.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace talven {

std::array<uint8_t, 16> md5Digest(std::string_view data);
std::string md5Hex(std::string_view data);  // 32 lower-case hex digits

} // namespace talven
