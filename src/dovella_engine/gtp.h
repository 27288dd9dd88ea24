#pragma once

// The Go Text Protocol front of the built-in engine, so it can play games against
// other programs (GNU Go, match referees) as well as analyse. Reads commands from
// a stream and answers on another, which lets tests drive it in-process.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "dovella_engine/board.h"
#include "dovella_engine/net_search.h"
#include "dovella_engine/search.h"

namespace dovella::engine {

struct GtpOptions {
  // Search iterations per genmove.
  int visits = 1000;
  std::uint64_t seed = 1;
  // Searches with this network when set, with playouts otherwise.
  NetOptions net;
};

class Gtp {
 public:
  explicit Gtp(GtpOptions options = {});

  // Answers commands until quit or the end of the input.
  void run(std::istream& in, std::ostream& out);
  // Answers one line (nothing for blank and comment lines); false after quit.
  bool handle_line(const std::string& line, std::ostream& out);

  const Board& board() const { return board_; }
  double komi() const { return komi_; }

 private:
  // A command's answer, or its failure text.
  struct Reply {
    bool ok = true;
    std::string text;
  };
  struct Move {
    Colour colour;
    Point point;
  };

  Reply execute(const std::string& name, const std::vector<std::string>& args);
  Reply boardsize(const std::vector<std::string>& args);
  Reply komi(const std::vector<std::string>& args);
  Reply play(const std::vector<std::string>& args);
  Reply genmove(const std::vector<std::string>& args);
  Reply undo();
  Reply final_score() const;
  std::string showboard() const;

  void reset(int size);
  void apply(Colour c, Point p);
  Point choose_move(Colour c);
  SearchResult net_genmove(Colour c, const SearchParams& params) const;
  // Moves that would recreate an earlier position of this game.
  std::vector<Point> repeating_moves(Colour c) const;
  // Whether c may end the game with a pass after the opponent's, judged both
  // by counting the board as it stands and by the search's ownership estimate.
  bool pass_wins(Colour c, const std::vector<double>& ownership) const;

  GtpOptions options_;
  int size_ = 19;
  double komi_ = 7.5;
  Board board_;
  std::vector<Move> history_;
  // hash() of every position of the game so far, the empty board first.
  std::vector<std::uint64_t> positions_;
};

}  // namespace dovella::engine
