// convert IN [-o OUT]: any game record to UTF-8 SGF.
#include <iostream>
#include <optional>

#include "commands.h"
#include "sgf_parser/sgf.h"
#include "utils.h"

namespace dovella::cli {

int run_convert(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::optional<std::string> input, output;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      print_usage(out);
      return EXIT_OK;
    }
    if (a == "-o" || a == "--output") {
      if (i + 1 >= args.size() || output) {
        err << "dovella-cli convert: -o needs exactly one file name\n";
        return EXIT_USAGE;
      }
      output = args[++i];
    } else if (a.size() > 1 && a[0] == '-') {
      err << "dovella-cli convert: unknown option '" << a << "'\n";
      return EXIT_USAGE;
    } else if (input) {
      err << "dovella-cli convert: only one input file can be converted at a time\n";
      return EXIT_USAGE;
    } else {
      input = a;
    }
  }
  if (!input) {
    err << "Usage: dovella-cli convert IN [-o OUT]\n";
    return EXIT_USAGE;
  }

  std::string text;
  try {
    auto root = SGF().parse_file(*input);
    root->board_size();  // a record whose size does not read is not a usable game
    // The text is written as UTF-8 whatever the source used; say so, or a reader that trusts
    // the old CA value would decode it wrongly.
    root->set_property("CA", std::string("UTF-8"));
    text = root->sgf();
  } catch (const std::exception& e) {
    err << *input << ": " << e.what() << "\n";
    return EXIT_FAILED;
  }
  if (!output) {
    out << text << "\n";
    return EXIT_OK;
  }
  try {
    write_file_atomically(*output, text + "\n", 0644);
  } catch (const std::exception& e) {
    err << *output << ": " << e.what() << "\n";
    return EXIT_FAILED;
  }
  return EXIT_OK;
}

}  // namespace dovella::cli
