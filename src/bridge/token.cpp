/*
 * Reads the bridge's secret from a file, finds the token a client presents, and compares the two.
 * read_token_file throws on a file it cannot use and only warns about loose permissions.
 * presented_token prefers the Authorization header over the target's query.
 */
#include "token.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <array>
#include <fstream>
#include <stdexcept>

#include "engine/websocket_connection.h"
#include "text.h"

namespace dovella::bridge {

std::string read_token_file(const std::string& path, std::string& warning) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read the token file " + path);
  std::string line;
  std::getline(in, line);
  // Only the first line counts and later lines are ignored; trimming lets a file that ends in a
  // newline still work.
  const std::string token(text::trim(line));
  if (token.empty()) throw std::runtime_error("the token file " + path + " is empty");
  if (token.size() < MIN_TOKEN_LENGTH)
    throw std::runtime_error("the token in " + path + " is shorter than " + std::to_string(MIN_TOKEN_LENGTH) +
                             " characters; make one with: openssl rand -hex 32 > " + path);
  struct stat info {};
  // Any group or other permission bit sets the warning; a failed stat leaves it untouched.
  if (::stat(path.c_str(), &info) == 0 && (info.st_mode & (S_IRWXG | S_IRWXO)))
    warning = "the token file " + path + " may be read by other users of this computer (chmod 600 " + path + ")";
  return token;
}

std::optional<std::string> presented_token(std::string_view target, std::string_view authorization) {
  authorization = text::trim(authorization);
  constexpr std::string_view scheme = "bearer ";
  // Because the header was trimmed, a bare "Bearer " shrinks to six characters, fails the size
  // test and falls through to the query; "BEARER abc" gives "abc".
  if (authorization.size() > scheme.size() && text::to_lower(authorization.substr(0, scheme.size())) == scheme)
    return std::string(text::trim(authorization.substr(scheme.size())));
  return query_value(target, "token");
}

bool token_matches(std::string_view presented, std::string_view expected) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> a{}, b{};
  // Hashing first gives CRYPTO_memcmp two buffers of equal length whatever the token lengths.
  SHA256(reinterpret_cast<const unsigned char*>(presented.data()), presented.size(), a.data());
  SHA256(reinterpret_cast<const unsigned char*>(expected.data()), expected.size(), b.data());
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace dovella::bridge
