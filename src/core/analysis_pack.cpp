/*
 * Byte-level helpers for packed analysis. The first part converts doubles to and from IEEE
 * binary16 bit patterns by hand. The second wraps zlib to write one gzip member and to read one
 * back under a size cap. The last part encodes and strictly decodes Base64 with the standard
 * padded alphabet. The helpers share no state and may be called in any order.
 */
#include "analysis_pack.h"

#include <zlib.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace dovella::pack {

std::uint16_t to_half(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  // The double's sign is bit 63. Shifting right by 48 and masking with 0x8000 leaves it at bit 15,
  // where binary16 keeps its sign.
  const auto sign = static_cast<std::uint16_t>((bits >> 48) & 0x8000u);
  const int exponent = static_cast<int>((bits >> 52) & 0x7ff);
  const std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
  // Infinity or NaN. A NaN always gets bit 0x200 set, because dropping the low mantissa bits could
  // clear every set bit and turn it into infinity.
  if (exponent == 0x7ff) return static_cast<std::uint16_t>(sign | 0x7c00u | (mantissa ? 0x200u : 0u));
  // The exponent bias changes from 1023 to 15. For 1.0 the double exponent is 1023, which gives e
  // = 15.
  const int e = exponent - 1023 + 15;
  // An exponent of 31 or more is past the largest finite half, so the result is a signed infinity.
  if (e >= 0x1f) return static_cast<std::uint16_t>(sign | 0x7c00u);
  // Rounds `full >> shift` to nearest, ties to even. Shifts stay below 64.
  auto round_shift = [](std::uint64_t full, int shift) {
    std::uint64_t kept = full >> shift;
    std::uint64_t rest = full & ((std::uint64_t{1} << shift) - 1);
    std::uint64_t half = std::uint64_t{1} << (shift - 1);
    // With full = 0b1011 and shift 2, kept is 0b10 and rest 0b11 exceeds half 0b10, so the result
    // rounds up to 0b11.
    if (rest > half || (rest == half && (kept & 1))) ++kept;
    return kept;
  };
  // A half exponent of zero or less can only be stored as a subnormal.
  if (e <= 0) {
    if (e < -10) return sign;  // below half the smallest subnormal
    // A rounding carry into the exponent field gives the smallest normal value, as it should.
    return static_cast<std::uint16_t>(sign | round_shift(mantissa | (std::uint64_t{1} << 52), 43 - e));
  }
  // A carry out of the mantissa raises the exponent, up to infinity: both are correct.
  std::uint64_t half = (static_cast<std::uint64_t>(e) << 10) + round_shift(mantissa, 42);
  return static_cast<std::uint16_t>(sign | half);
}

double from_half(std::uint16_t bits) {
  const int exponent = (bits >> 10) & 0x1f;
  const int mantissa = bits & 0x3ff;
  double magnitude;
  if (exponent == 0)
    magnitude = std::ldexp(mantissa, -24);
  else if (exponent == 0x1f)
    magnitude = mantissa ? std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::infinity();
  else
    magnitude = std::ldexp(mantissa + 1024, exponent - 25);
  return (bits & 0x8000) ? -magnitude : magnitude;
}

std::string gzip(std::string_view data) {
  z_stream zs{};
  // 15 + 16: the largest window with a gzip header and trailer.
  if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("gzip: cannot start compression");
  // deflateBound sizes the buffer for the whole compressed output, so the single Z_FINISH call is
  // expected to end the stream. The buffer is then trimmed to total_out.
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int status = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  // The status is checked after deflateEnd so that the stream's memory is released before
  // throwing.
  if (status != Z_STREAM_END) throw std::runtime_error("gzip: compression failed");
  return out;
}

std::string gunzip(std::string_view data, std::size_t limit) {
  z_stream zs{};
  if (inflateInit2(&zs, 15 + 16) != Z_OK) throw std::runtime_error("gzip: cannot start decompression");
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  std::string out;
  // Output is inflated 16384 bytes at a time, and each filled part is appended to `out`.
  std::array<char, 16384> buffer;
  int status = Z_OK;
  while (status == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buffer.data());
    zs.avail_out = static_cast<uInt>(buffer.size());
    status = inflate(&zs, Z_NO_FLUSH);
    // On an error the loop ends without appending, and the message is taken from zlib below.
    if (status != Z_OK && status != Z_STREAM_END) break;
    out.append(buffer.data(), buffer.size() - zs.avail_out);
    // The size is checked after each append, so at most one buffer past `limit` is ever held.
    if (out.size() > limit) {
      inflateEnd(&zs);
      throw std::runtime_error("gzip: content larger than " + std::to_string(limit) + " bytes");
    }
    // All input is used and the buffer was not filled, yet the stream has not ended. That means
    // the input stopped early, so the loop ends here as a truncated stream.
    if (status == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) status = Z_BUF_ERROR;  // truncated
  }
  // zlib gives no message in the truncated case, so the fallback text is used. The message is
  // copied before inflateEnd ends the stream.
  std::string message = zs.msg ? zs.msg : "truncated stream";
  inflateEnd(&zs);
  if (status != Z_STREAM_END) throw std::runtime_error("gzip: " + message);
  return out;
}

namespace {
constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}  // namespace

std::string base64_encode(std::string_view data) {
  std::string out;
  // Every started group of three bytes becomes four characters. For example, 4 bytes give 8
  // characters.
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Each full group of three bytes is packed into 24 bits and split into four 6-bit alphabet
  // indices, high bits first.
  for (; i + 2 < data.size(); i += 3) {
    std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(data[i])) << 16 |
                      static_cast<std::uint32_t>(static_cast<unsigned char>(data[i + 1])) << 8 |
                      static_cast<unsigned char>(data[i + 2]);
    for (int shift : {18, 12, 6, 0}) out.push_back(ALPHABET[(n >> shift) & 63]);
  }
  std::size_t rest = data.size() - i;
  // One leftover byte gives two characters and "==", two give three characters and "=". For
  // example, "M" encodes as "TQ==".
  if (rest > 0) {
    std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(data[i])) << 16;
    if (rest == 2) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(data[i + 1])) << 8;
    out.push_back(ALPHABET[(n >> 18) & 63]);
    out.push_back(ALPHABET[(n >> 12) & 63]);
    out.push_back(rest == 2 ? ALPHABET[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::string base64_decode(std::string_view text) {
  const std::runtime_error invalid("Invalid Base64 text");
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t n = 0;
  int count = 0, padding = 0;
  bool ended = false;  // a padded group ends the text
  for (char c : text) {
    // Blanks are skipped anywhere, even between or after the padding.
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    // Anything but blanks after a padded group is rejected.
    if (ended) throw invalid;
    if (c == '=') {
      // Padding may only fill the third or fourth place of a group.
      if (count < 2) throw invalid;
      ++padding;
    } else {
      auto pos = ALPHABET.find(c);
      // A letter after '=' in the same group is rejected, as in "QQ=A".
      if (pos == std::string_view::npos || padding > 0) throw invalid;
      // The first character of a group fills bits 18 to 23, the fourth fills bits 0 to 5.
      n |= static_cast<std::uint32_t>(pos) << (6 * (3 - count));
    }
    if (++count < 4) continue;
    out.push_back(static_cast<char>(n >> 16));
    // A group with one '=' yields two bytes, a group with two yields one.
    if (padding < 2) out.push_back(static_cast<char>((n >> 8) & 0xff));
    if (padding < 1) out.push_back(static_cast<char>(n & 0xff));
    ended = padding > 0;
    n = 0;
    count = 0;
  }
  // A partial group left at the end, such as "QQ" without padding, is rejected.
  if (count != 0) throw invalid;
  return out;
}

}  // namespace dovella::pack
