#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Small text helpers shared by the readers. Numbers are read independently of the C locale.
namespace dovella::text {

inline bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
std::string_view trim(std::string_view s);
std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);
bool starts_with_ci(std::string_view s, std::string_view prefix);
bool ends_with_ci(std::string_view s, std::string_view suffix);
// Splits at blanks (runs of white space), dropping empty pieces.
std::vector<std::string_view> split_whitespace(std::string_view s);
std::vector<std::string_view> split(std::string_view s, char sep);
// A whole number: optional blanks, optional sign, digits, optional blanks. Nothing else.
std::optional<int> parse_int(std::string_view s);
// A real number in plain or exponent form (blanks around it allowed), also inf and nan.
std::optional<double> parse_double(std::string_view s);
// The first n characters (code points) of UTF-8 text.
std::string_view utf8_prefix(std::string_view s, std::size_t n);

}  // namespace dovella::text
