#pragma once

#include <string>
#include <string_view>

namespace dovella {

// The character set named by the first CA property of raw SGF bytes ("" when there is none);
// the name keeps only its ASCII characters.
std::string declared_sgf_encoding(std::string_view bytes);

// Guesses the character set of the first bytes of a file with uchardet. The guesses
// Windows-1252 and GB2312 become GBK (Chinese files are far more common than Western ones
// among undeclared records); no guess gives UTF-8.
std::string detect_encoding(std::string_view bytes);

// Converts bytes in the named character set to UTF-8, silently dropping bytes that do not
// decode. An unknown character set name is treated as UTF-8.
std::string decode_to_utf8(std::string_view bytes, std::string_view encoding);

// Drops every byte of the text that is not part of a valid UTF-8 sequence.
std::string sanitize_utf8(std::string_view bytes);

}  // namespace dovella
