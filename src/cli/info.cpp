// info [--json] FILE...: what a game record holds, one file at a time.
#include <iostream>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "sgf_parser/sgf.h"

namespace dovella::cli {

namespace {

struct RecordInfo {
  BoardSize board_size;
  double komi = 0;
  std::string rules;
  int handicap = 0;
  std::string black, black_rank, white, white_rank, result;
  std::size_t nodes = 0;
  int main_line_moves = 0;
  std::size_t branch_points = 0;
};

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
  for (SGFNode* node : root.nodes_in_tree()) {
    ++info.nodes;
    if (node->children().size() > 1) ++info.branch_points;
  }
  SGFNode* last = &root;
  for (auto kids = last->ordered_children(); !kids.empty(); kids = last->ordered_children())
    last = kids.front();
  info.main_line_moves = last->depth();
  return info;
}

std::string player_text(const std::string& name, const std::string& rank) {
  if (rank.empty()) return name.empty() ? "-" : name;
  return (name.empty() ? "?" : name) + " (" + rank + ")";
}

void print_text(std::ostream& out, const std::string& file, const RecordInfo& i) {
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
  out << j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

}  // namespace

int run_info(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  bool json = false;
  std::vector<std::string> files;
  for (const auto& a : args) {
    if (a == "--json") {
      json = true;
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
    err << "Usage: dovella-cli info [--json] FILE...\n";
    return EXIT_USAGE;
  }
  int status = EXIT_OK;
  for (const auto& file : files) {
    try {
      auto root = SGF().parse_file(file);
      RecordInfo info = describe(*root);
      if (json)
        print_json(out, file, info);
      else
        print_text(out, file, info);
    } catch (const std::exception& e) {
      err << file << ": " << e.what() << "\n";
      status = EXIT_FAILED;
    }
  }
  return status;
}

}  // namespace dovella::cli
