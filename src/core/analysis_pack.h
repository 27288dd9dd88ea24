#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The byte formats of packed analysis in game records: half-precision numbers, gzip streams
// and Base64 text.
namespace dovella::pack {

// IEEE 754 binary16, rounded to nearest with ties to even; values beyond the range become
// infinities, NaN stays NaN.
std::uint16_t to_half(double value);
double from_half(std::uint16_t bits);

// One gzip member (RFC 1952) at the best compression.
std::string gzip(std::string_view data);
// The content of a gzip stream. Throws std::runtime_error for a broken or truncated stream,
// and when the content would exceed `limit` bytes (a record is never near that size).
std::string gunzip(std::string_view data, std::size_t limit = std::size_t{64} << 20);

// Standard alphabet with padding, no line breaks.
std::string base64_encode(std::string_view data);
// Blanks and line breaks are skipped; throws std::runtime_error for any other character
// outside the alphabet or a length that does not fit.
std::string base64_decode(std::string_view text);

}  // namespace dovella::pack
