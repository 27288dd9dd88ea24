/*
 * Finds and converts the character set of raw SGF bytes. declared_sgf_encoding reads the CA
 * property, and detect_encoding guesses from the first 300 bytes with uchardet. decode_to_utf8
 * normalises the name and converts through iconv; for a UTF-8 name, an empty one or one iconv
 * rejects, it falls back to sanitize_utf8, which keeps only valid UTF-8.
 */
#include "sgf_parser/encoding.h"

#include <iconv.h>
#include <uchardet.h>

#include <cerrno>
#include <memory>

#include "text.h"

namespace dovella {

std::string declared_sgf_encoding(std::string_view bytes) {
  std::size_t pos = 0;
  while ((pos = bytes.find("CA[", pos)) != std::string_view::npos) {
    std::size_t start = pos + 3;
    std::size_t end = start;
    while (end < bytes.size() && bytes[end] != ']' && bytes[end] != '\n') ++end;
    if (end < bytes.size() && bytes[end] == ']') {
      std::string name;
      for (char c : bytes.substr(start, end - start))
        if (static_cast<unsigned char>(c) < 0x80) name.push_back(c);
      return name;
    }
    pos = start;
  }
  return "";
}

std::string detect_encoding(std::string_view bytes) {
  // The unique_ptr frees the detector with uchardet_delete on every return path.
  std::unique_ptr<std::remove_pointer_t<uchardet_t>, void (*)(uchardet_t)> detector(uchardet_new(),
                                                                                     uchardet_delete);
  std::string_view head = bytes.substr(0, 300);
  std::string name;
  // 0 means success; on failure the name stays empty and the result is UTF-8.
  if (uchardet_handle_data(detector.get(), head.data(), head.size()) == 0) {
    uchardet_data_end(detector.get());
    if (const char* charset = uchardet_get_charset(detector.get())) name = charset;
  }
  std::string upper = text::to_upper(name);
  if (upper == "WINDOWS-1252" || upper == "GB2312") return "GBK";
  if (name.empty()) return "UTF-8";
  return name;
}

namespace {

// Names as other programs write them in CA, mapped to what iconv calls them.
std::string iconv_name(std::string_view encoding) {
  // Example: "latin_1" becomes "LATIN_1", then "LATIN-1", then "LATIN1"; "utf8" becomes "UTF-8".
  std::string name = text::to_upper(text::trim(encoding));
  for (char& c : name)
    if (c == '_') c = '-';
  if (name == "UTF8") return "UTF-8";
  if (name == "LATIN-1" || name == "L1") return "LATIN1";
  return name;
}

// An empty name counts as UTF-8, so bytes with no declared or guessed set are only sanitized.
bool is_utf8_name(const std::string& name) { return name == "UTF-8" || name.empty(); }

}  // namespace

std::string sanitize_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Valid text is copied a run at a time; only a byte that starts no valid sequence breaks a run.
  std::size_t i = 0, run = 0, n = s.size();
  auto cont = [&](std::size_t k) { return k < n && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80; };
  while (i < n) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    // Lead bytes 0xC0, 0xC1 and those above 0xF4 are never accepted, as they start only overlong
    // or out-of-range sequences.
    if (c >= 0xC2 && c <= 0xDF) {
      len = cont(i + 1) ? 2 : 0;
    } else if (c >= 0xE0 && c <= 0xEF) {
      if (cont(i + 1) && cont(i + 2)) {
        auto c1 = static_cast<unsigned char>(s[i + 1]);
        // After 0xE0 the second byte must be at least 0xA0, ruling out overlong forms, and after
        // 0xED at most 0x9F, ruling out surrogates; 0xF0 and 0xF4 bound four-byte sequences the
        // same way.
        bool ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 > 0x9F);
        len = ok ? 3 : 0;
      }
    } else if (c >= 0xF0 && c <= 0xF4) {
      if (cont(i + 1) && cont(i + 2) && cont(i + 3)) {
        auto c1 = static_cast<unsigned char>(s[i + 1]);
        bool ok = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 > 0x8F);
        len = ok ? 4 : 0;
      }
    }
    // Example: 'a', 0xC3, '(' gives len 0 at 0xC3, since '(' is no continuation byte, so "a" is
    // flushed, 0xC3 dropped and the next run starts at '('.
    if (len == 0) {
      out.append(s.substr(run, i - run));
      run = ++i;  // drop the byte that does not start a valid sequence
    } else {
      i += len;
    }
  }
  out.append(s.substr(run));
  return out;
}

std::string decode_to_utf8(std::string_view bytes, std::string_view encoding) {
  std::string name = iconv_name(encoding);
  if (is_utf8_name(name)) return sanitize_utf8(bytes);
  iconv_t cd = iconv_open("UTF-8", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return sanitize_utf8(bytes);

  std::string out;
  // Twice the input plus a margin is a first guess; on E2BIG the buffer doubles and the loop
  // resumes at `written`.
  out.resize(bytes.size() * 2 + 16);
  char* in_ptr = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  std::size_t written = 0;
  while (in_left > 0) {
    char* out_ptr = out.data() + written;
    std::size_t out_left = out.size() - written;
    std::size_t r = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
    written = out.size() - out_left;
    // A result other than -1 means iconv consumed the rest of the input.
    if (r != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
    } else if (errno == EILSEQ) {
      ++in_ptr;  // a byte that does not decode is dropped
      --in_left;
    } else {
      break;  // EINVAL: an incomplete sequence at the end is dropped
    }
  }
  iconv_close(cd);
  // Trims the unused tail of the buffer.
  out.resize(written);
  return out;
}

}  // namespace dovella
