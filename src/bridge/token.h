#pragma once

// The shared secret a client presents to the bridge.

#include <optional>
#include <string>
#include <string_view>

namespace dovella::bridge {

// Tokens shorter than this are refused: a short secret can be guessed over the network.
inline constexpr std::size_t MIN_TOKEN_LENGTH = 16;

// The token in a file: its first line without surrounding white space. Throws
// std::runtime_error saying what is wrong (missing, unreadable, empty, too short). `warning`
// receives advice that does not stop the bridge, such as a file others may read.
std::string read_token_file(const std::string& path, std::string& warning);

// The token of a request: "Authorization: Bearer TOKEN", or else token=TOKEN in the query of
// its target (percent-decoded).
std::optional<std::string> presented_token(std::string_view target, std::string_view authorization);

// Compares the SHA-256 digests of both with CRYPTO_memcmp, so that neither the length nor the
// first difference of a wrong token shows in the time a refusal takes.
bool token_matches(std::string_view presented, std::string_view expected);

}  // namespace dovella::bridge
