#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "constants.h"
#include "game_node.h"
#include "lang.h"
#include "sgf_parser/move.h"

// The computer player: strategies that turn the engine's view of a position into one move
// with an explanation, the registry that finds them by identifier, and the entry point the
// controller calls when the computer is to move.
namespace dovella {

class Game;
using json = nlohmann::ordered_json;

// A strategy could not produce a move (unknown identifier, unusable settings or engine
// output). Nothing has been played when it is thrown; the message is shown as it is.
class AIError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Generates a move for the player to move at the game's current node with the strategy
// registered under `ai_mode`, plays it, and stores the explanation in the played node's
// ai_thoughts. Returns the move and the node playing it produced.
//
// Blocks the calling thread (the controller's message loop) while the strategy waits for
// the engine. Throws, without touching the tree: AIError for an identifier without a
// strategy or a strategy that finds no move, EngineError when the engine dies during a
// wait, IllegalMoveException when the board refuses the move, and whatever else a strategy
// raises for its settings.
std::pair<Move, GameNode*> generate_ai_move(Game& game, std::string_view ai_mode, const json& ai_settings);

// The family of computer players. An object lives for one move: it reads the analysis of
// the node that was current when it was made (cn) and returns a move for its next player.
class AIStrategy {
 public:
  // Records the game's current node; strategy_name (the class name) prefixes log lines.
  AIStrategy(Game& game, json settings, std::string strategy_name);
  virtual ~AIStrategy() = default;
  AIStrategy(const AIStrategy&) = delete;
  AIStrategy& operator=(const AIStrategy&) = delete;

  // The move for cn's next player and the explanation of the choice.
  virtual std::pair<Move, std::string> generate_move() = 0;

  // Sends one extra query for cn, at PRIORITY_EXTRA_AI_QUERY and without ownership, with
  // `extra_settings` merged into the engine's override settings, and blocks until its final
  // result. Absent when the engine answered with an error or dropped the query without one.
  // Throws EngineError when the engine dies while waiting.
  std::optional<json> request_analysis(const json& extra_settings);
  // Blocks until cn's regular analysis is complete; sends nothing itself. Throws
  // EngineError when the engine dies, and AIError when the engine has gone quiet without
  // ever completing it (the position was never sent, or its query was dropped).
  void wait_for_analysis();
  // The rule that plays the policy network's top move whatever the strategy: when one of the
  // first five policy moves is the pass, when the top move's probability exceeds `override`,
  // or when the top two together exceed `overridetwo`. Returns the top move with the reason,
  // or no move and an empty text.
  virtual std::pair<std::optional<Move>, std::string> should_play_top_move(
      const std::vector<PolicyEntry>& policy_moves, bool top_5_pass, double override = 0.0,
      double overridetwo = 1.0);

  Game& game;
  json settings;
  GameNode* const cn;
  const std::string strategy_name;

 protected:
  // An extra query for cn at PRIORITY_EXTRA_AI_QUERY and how its wait is logged.
  struct ExtraQuery {
    json settings = json::object();
    std::optional<bool> ownership;  // absent: the engine's default
    std::string error_text;         // logged before the engine's error object
    bool log_partial = false;
    std::function<void()> after_send;
    std::function<void(int polls)> on_poll;
  };
  // The final result, or the engine's error; neither when the engine dropped the query.
  struct ExtraAnswer {
    std::optional<json> result;
    std::optional<json> error;
  };
  // Sends the query and blocks until its final answer or error. Throws EngineError when the
  // engine dies while waiting.
  ExtraAnswer send_extra_query(const ExtraQuery& query);
  // Polls every 10 ms, with the liveness check of cn's engine, until done() holds; on_poll
  // gets the number of polls so far. False when the engine has been idle for a second
  // without done() holding: what was waited for is not coming. Throws EngineError when the
  // engine dies.
  bool wait_for_engine(const std::function<bool()>& done, const std::function<void(int polls)>& on_poll = {});
  // Logs "[strategy_name] message".
  void log(std::string_view message, double level = OUTPUT_DEBUG) const;
  // A setting as a number; `fallback` when absent, AIError naming the key when absent without one
  // or not a number.
  double setting(std::string_view key, std::optional<double> fallback = std::nullopt) const;
  // A check-box setting; `fallback` when absent, AIError when it is not a truth value.
  bool flag(std::string_view key, bool fallback) const;
  bool has_setting(std::string_view key) const;
  // The move `gtp` for cn's next player.
  Move next_move(std::string_view gtp) const;
};

// The whole number nearest to value, halves going to the even neighbour.
double round_half_even(double value);
// A number as the thoughts print a setting: whole values without decimals (9, 6.25).
FormatArg plain_number(double value);

// The settings keys a strategy reads, in the order the settings dialog lists them; empty for
// an identifier without settings or an unknown one.
std::vector<std::string_view> ai_setting_keys(std::string_view identifier);
// Reads a setting's value from text for `key` ("0.5", "true"). AIError naming the key and the
// text when it is not a value of the key's kind or lies outside the choices offered for it.
json parse_ai_setting(std::string_view key, std::string_view text);

// Identifier -> strategy class. Built once on first use and never changed afterwards.
class StrategyRegistry {
 public:
  using Factory = std::function<std::unique_ptr<AIStrategy>(Game& game, const json& settings)>;

  bool contains(std::string_view identifier) const;
  // The registered identifiers, sorted.
  std::vector<std::string> identifiers() const;
  // Throws AIError for an identifier without a registered class.
  std::unique_ptr<AIStrategy> create(std::string_view identifier, Game& game, const json& settings) const;

 private:
  const std::map<std::string, Factory, std::less<>>& table() const;
};

inline constexpr StrategyRegistry STRATEGY_REGISTRY{};

// Registers a strategy class under an identifier while the registry is being built.
template <class Strategy>
void register_strategy(std::map<std::string, StrategyRegistry::Factory, std::less<>>& table,
                       std::string_view identifier) {
  table.emplace(std::string(identifier), [](Game& game, const json& settings) -> std::unique_ptr<AIStrategy> {
    return std::make_unique<Strategy>(game, settings);
  });
}

// --- interpolation over calibration tables ---

// The segment of ascending breakpoints `xs` (at least two) that holds x, and x's place in it
// from 0 to 1. Values outside the breakpoints are held at the end values.
std::pair<std::size_t, double> interp_ix(std::span<const double> xs, double x);
// Piecewise-linear interpolation over (x, y) pairs ascending by x.
double interp1d(std::span<const std::pair<double, double>> pairs, double x);
// A table of values over two axes; one row per ys value, one column per xs value.
struct InterpGrid {
  std::span<const double> xs;
  std::span<const double> ys;
  std::span<const double> values;  // row after row: values[j * xs.size() + i]
};
// Bilinear interpolation, held at the edges like interp_ix.
double interp2d(const InterpGrid& grid, double x, double y);

// --- what the AI settings dialog offers ---

// One choice of a setting: the value and, when the dialog should not print the value
// itself, its label (which may hold a catalogue key in square brackets).
struct AIOptionChoice {
  double value;
  std::optional<std::string> label;
};
// A setting's choices; a boolean setting is a check box and has none.
struct AIOption {
  bool boolean = false;
  std::vector<AIOptionChoice> choices;
};
// Setting key -> its choices. A key not listed is edited as a free number.
extern const std::map<std::string, AIOption, std::less<>> AI_OPTION_VALUES;

}  // namespace dovella
