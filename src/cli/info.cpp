// info [--json] FILE...: what a game record holds, one file at a time.
#include <algorithm>
#include <atomic>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <nlohmann/json.hpp>

#include "base_dovella.h"
#include "commands.h"
#include "game.h"
#include "lang.h"

namespace dovella::cli {

namespace {

// Filled by describe from the record as read. With --replay, replay_main_line then adds the final
// position, prisoners and end result.
struct RecordInfo {
  BoardSize board_size;
  double komi = 0;
  std::string rules;
  int handicap = 0;
  std::string black, black_rank, white, white_rank, result;
  std::size_t nodes = 0;
  int main_line_moves = 0;
  std::size_t branch_points = 0;
  // With --replay: the position at the end of the main line.
  std::optional<std::string> final_position;
  std::map<std::string, int> prisoners;
  std::optional<std::string> end_result;  // when the main line ends the game (two passes)
};

// The configuration a replay needs (rules defaults); the shipped one, so that scripting never
// creates or changes the user's files.
DovellaBase& replay_settings() {
  // A function-local static: it is built on the first replay and shared by every later one. For
  // this reason report_files runs a replay on a single worker.
  static DovellaBase base(DovellaBase::shipped_defaults());
  return base;
}

// The game takes ownership of the tree. The walk follows the first of ordered_game_children from
// the root to the end of the main line and makes that the current node before the board is read.
void replay_main_line(std::unique_ptr<GameNode> root, RecordInfo& info) {
  BaseGame game(replay_settings(), std::move(root));
  GameNode* last = game.root();
  for (auto kids = last->ordered_game_children(); !kids.empty(); kids = last->ordered_game_children())
    last = kids.front();
  game.set_current_node(last);
  std::string text = game.to_string();
  // Keeps everything up to and including the last newline, dropping the final line of the text:
  // "a\nb\nc" becomes "a\nb\n". A text without a newline gives npos+1, which is 0, and so an empty
  // string.
  info.final_position = text.substr(0, text.rfind('\n') + 1);
  info.prisoners = game.prisoner_count();
  info.end_result = game.end_result();
}

// Header facts come from the root's properties. The tree walk uses an explicit stack, so a long
// game does not deepen the call stack.
RecordInfo describe(SGFNode& root) {
  RecordInfo info;
  info.board_size = root.board_size();
  info.komi = root.komi();
  info.rules = root.ruleset();
  info.handicap = root.handicap();
  info.black = root.get_property("PB", "");
  info.black_rank = root.get_property("BR", "");
  info.white = root.get_property("PW", "");
  info.white_rank = root.get_property("WR", "");
  info.result = root.get_property("RE", "");
  std::vector<const SGFNode*> pending{&root};
  while (!pending.empty()) {
    const SGFNode* node = pending.back();
    pending.pop_back();
    ++info.nodes;
    // A node with two or more children counts once, however many children it has. For example, a
    // root whose only child has two children gives 4 nodes and 1 branch point.
    if (node->children().size() > 1) ++info.branch_points;
    for (const auto& child : node->children()) pending.push_back(child.get());
  }
  // A record as read keeps its children in reading order, which is the order shown.
  const SGFNode* last = &root;
  while (!last->children().empty()) last = last->children().front().get();
  // The main line's length is the depth of the last node reached by always taking the first child.
  info.main_line_moves = last->depth();
  return info;
}

// A name with no rank prints as the name, or "-" if it is empty. With a rank the output is "name
// (rank)", using "?" for an empty name.
std::string player_text(const std::string& name, const std::string& rank) {
  if (rank.empty()) return name.empty() ? "-" : name;
  return (name.empty() ? "?" : name) + " (" + rank + ")";
}

void print_text(std::ostream& out, const std::string& file, const RecordInfo& i) {
  // Komi goes through JSON number formatting, so a whole komi keeps its decimal point (7.0 rather
  // than 7).
  out << file << "\n"
      << "  board size:    " << i.board_size.first << "x" << i.board_size.second << "\n"
      << "  komi:          " << nlohmann::json(i.komi).dump() << "\n"
      << "  rules:         " << i.rules << "\n"
      << "  handicap:      " << i.handicap << "\n"
      << "  black:         " << player_text(i.black, i.black_rank) << "\n"
      << "  white:         " << player_text(i.white, i.white_rank) << "\n"
      << "  result:        " << (i.result.empty() ? "-" : i.result) << "\n"
      << "  nodes:         " << i.nodes << "\n"
      << "  main line:     " << i.main_line_moves << " moves\n"
      << "  branch points: " << i.branch_points << "\n";
  if (i.final_position) {
    if (i.end_result) out << "  end of game:   " << *i.end_result << "\n";
    // at() throws if prisoner_count lacks "B" or "W". report_file catches that, and the file is
    // then reported as failed.
    out << "  prisoners:     B " << i.prisoners.at("B") << ", W " << i.prisoners.at("W") << "\n"
        << "  final position (bottom row first):\n";
    std::size_t b = 0;
    // final_position always ends in a newline, so splitting at each newline prints every row and
    // leaves nothing over.
    for (std::size_t e; (e = i.final_position->find('\n', b)) != std::string::npos; b = e + 1)
      out << "    " << i.final_position->substr(b, e - b) << "\n";
  }
}

void print_json(std::ostream& out, const std::string& file, const RecordInfo& i) {
  nlohmann::ordered_json j;
  j["file"] = file;
  j["board_size"] = {i.board_size.first, i.board_size.second};
  j["komi"] = i.komi;
  j["rules"] = i.rules;
  j["handicap"] = i.handicap;
  j["black"] = {{"name", i.black}, {"rank", i.black_rank}};
  j["white"] = {{"name", i.white}, {"rank", i.white_rank}};
  j["result"] = i.result;
  j["nodes"] = i.nodes;
  j["main_line_moves"] = i.main_line_moves;
  j["branch_points"] = i.branch_points;
  if (i.final_position) {
    j["prisoners"] = i.prisoners;
    if (i.end_result) j["end_of_game"] = *i.end_result;
    auto& rows = j["final_position"] = nlohmann::ordered_json::array();
    std::size_t b = 0;
    for (std::size_t e; (e = i.final_position->find('\n', b)) != std::string::npos; b = e + 1)
      rows.push_back(i.final_position->substr(b, e - b));
  }
  // Indent -1 gives one line per file. The replace handler substitutes invalid UTF-8, for example
  // in player names, instead of throwing.
  out << j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

// What one file prints on each stream.
struct FileReport {
  std::string out, err;
};

// Output is collected in a string so that parallel workers never interleave their lines. Any
// exception becomes a single "FILE: message" error with empty output.
FileReport report_file(const std::string& file, bool replay, bool json) {
  std::ostringstream out;
  try {
    RecordInfo info;
    if (replay) {
      // A replay needs the program's own game nodes for BaseGame; the plain count reads ordinary
      // SGF nodes.
      auto root = DovellaSGF().parse_file(file);
      info = describe(*root);
      replay_main_line(std::move(root), info);
    } else {
      // Plain nodes: the facts printed need none of what a game's nodes carry.
      info = describe(*SGF().parse_file(file));
    }
    if (json)
      print_json(out, file, info);
    else
      print_text(out, file, info);
  } catch (const std::exception& e) {
    return {"", file + ": " + e.what() + "\n"};
  }
  return {std::move(out).str(), ""};
}

// Files are read on every core, a batch at a time, and printed in the order given. A replay
// goes through the game and its shared settings, so it reads one file at a time.
constexpr std::size_t FILES_PER_BATCH = 256;

int report_files(const std::vector<std::string>& files, bool replay, bool json, std::ostream& out,
                 std::ostream& err) {
  // hardware_concurrency may return 0, and the clamp turns that into one worker; it also never
  // uses more than 8.
  const unsigned workers = replay ? 1 : std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  int status = EXIT_OK;
  std::vector<FileReport> reports;
  for (std::size_t start = 0; start < files.size(); start += FILES_PER_BATCH) {
    const std::size_t end = std::min(files.size(), start + FILES_PER_BATCH);
    // Reports are reset for each batch. Every index is written by exactly one worker, so the
    // vector needs no lock.
    reports.assign(end - start, {});
    // Each worker takes the next unclaimed file with next++, so every file in the batch is read
    // exactly once.
    std::atomic<std::size_t> next{start};
    const auto work = [&] {
      for (std::size_t k; (k = next++) < end;) reports[k - start] = report_file(files[k], replay, json);
    };
    {
      // The calling thread works too, so helpers start at 1 and are never more than the batch size
      // minus one. Three files with 8 workers use 2 helpers. The jthreads join when the block
      // closes, before printing starts.
      std::vector<std::jthread> helpers;
      for (unsigned t = 1; t < workers && t < end - start; ++t) helpers.emplace_back(work);
      work();
    }
    // Reports print in the order the files were given. A failed file sets the failure status, but
    // later files are still printed.
    for (const FileReport& r : reports) {
      out << r.out;
      if (!r.err.empty()) {
        err << r.err;
        status = EXIT_FAILED;
      }
    }
  }
  return status;
}

}  // namespace

// Options and files may mix in any order. A lone "-" counts as a file name. --lang switches the
// language as soon as it is read, and an unknown code fails with EXIT_FAILED rather than a usage
// error.
int run_info(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  bool json = false;
  bool replay = false;
  std::vector<std::string> files;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string& a = args[k];
    if (a == "--lang") {
      if (k + 1 >= args.size()) {
        err << "dovella-cli info: --lang needs a language code\n";
        return EXIT_USAGE;
      }
      try {
        i18n().switch_lang(args[++k]);
      } catch (const std::exception& e) {
        err << "dovella-cli info: " << e.what() << "\n";
        return EXIT_FAILED;
      }
    } else if (a == "--json") {
      json = true;
    } else if (a == "--replay") {
      replay = true;
    } else if (a == "-h" || a == "--help") {
      print_usage(out);
      return EXIT_OK;
    } else if (a.size() > 1 && a[0] == '-') {
      err << "dovella-cli info: unknown option '" << a << "'\n";
      return EXIT_USAGE;
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) {
    err << "Usage: dovella-cli info [--json] [--replay] [--lang CODE] FILE...\n";
    return EXIT_USAGE;
  }
  return report_files(files, replay, json, out, err);
}

}  // namespace dovella::cli
