#include "base/Md5.h"

#include <md5.h>

namespace talven {

std::array<uint8_t, 16> md5Digest(std::string_view data) {
    MD5_CTX context;
    MD5Init(&context);
    MD5Update(&context, reinterpret_cast<const uint8_t*>(data.data()), data.size());
    std::array<uint8_t, 16> digest{};
    MD5Final(digest.data(), &context);
    return digest;
}

std::string md5Hex(std::string_view data) {
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : md5Digest(data)) {
        text += kHex[byte >> 4];
        text += kHex[byte & 15];
    }
    return text;
}

} // namespace talven
