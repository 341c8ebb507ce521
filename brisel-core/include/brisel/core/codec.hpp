#pragma once
// Hex, Base64 and UUID helpers.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brisel::core {

std::string hex_encode(std::span<const std::uint8_t> data);  // lower case
void hex_append(std::string& out, std::span<const std::uint8_t> data);  // the same, onto `out`
std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view text);
std::string base64_encode(std::span<const std::uint8_t> data);  // standard, padded
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);  // standard, padded
// The same decoder in two steps, for callers that place the bytes themselves:
// the decoded length that a padded text's length and padding imply (nullopt
// when none can), then the decoding into `out`, which holds that many bytes
// (null: only check the text). False when the text is not canonical.
std::optional<std::size_t> base64_decoded_size(std::string_view text);
bool base64_decode_to(std::string_view text, std::uint8_t* out);
// The B64 of password-hash strings: standard alphabet, no trailing '='.
std::string base64_encode_unpadded(std::span<const std::uint8_t> data);
std::optional<std::vector<std::uint8_t>> base64_decode_unpadded(std::string_view text);
// Random UUID version 4, lower-case hyphenated (36 characters).
std::string uuid_v4();

}  // namespace brisel::core
