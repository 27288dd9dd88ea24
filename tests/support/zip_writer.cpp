/*
 * Builds a ZIP file with libzip from in-memory name and content pairs, adding each as a buffer
 * source that is only written out at close; any failure discards the archive and throws
 * std::runtime_error.
 */
#include "zip_writer.h"

#include <zip.h>

#include <stdexcept>

namespace dovella::test {

void write_zip(const std::filesystem::path& file,
               const std::vector<std::pair<std::string, std::string>>& members) {
  int code = 0;
  // ZIP_TRUNCATE empties an existing file, so members from earlier runs never remain.
  zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!archive) throw std::runtime_error("cannot create " + file.string());
  for (const auto& [name, content] : members) {
    // libzip reads the buffer when the archive is closed; the members outlive that.
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    if (!source || zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
      zip_source_free(source);
      zip_discard(archive);
      throw std::runtime_error("cannot add " + name + " to " + file.string());
    }
  }
  // A failed close leaves the archive open, so it must still be discarded here.
  if (zip_close(archive) != 0) {
    zip_discard(archive);
    throw std::runtime_error("cannot write " + file.string());
  }
}

}  // namespace dovella::test
