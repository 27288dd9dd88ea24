#pragma once

#include <array>
#include <cstddef>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

// The vocabularies shared by every layer: log levels, player kinds, strategy identifiers
// and the markers that tag generated text in game records.
namespace dovella {

// Log levels, compared with the configured debug level.
inline constexpr double OUTPUT_ERROR = -1;
inline constexpr double OUTPUT_KATAGO_STDERR = -0.5;
inline constexpr double OUTPUT_INFO = 0;
inline constexpr double OUTPUT_DEBUG = 1;
inline constexpr double OUTPUT_EXTRA_DEBUG = 2;

inline constexpr std::string_view PLAYER_HUMAN = "player:human";
inline constexpr std::string_view PLAYER_AI = "player:ai";
inline constexpr std::string_view PLAYING_NORMAL = "game:normal";
inline constexpr std::string_view PLAYING_TEACHING = "game:teach";

inline constexpr std::string_view AI_DEFAULT = "ai:default";
inline constexpr std::string_view AI_HANDICAP = "ai:handicap";
inline constexpr std::string_view AI_SCORELOSS = "ai:scoreloss";
inline constexpr std::string_view AI_SIMPLE_OWNERSHIP = "ai:simple";
inline constexpr std::string_view AI_JIGO = "ai:jigo";
inline constexpr std::string_view AI_ANTIMIRROR = "ai:antimirror";
inline constexpr std::string_view AI_SETTLE_STONES = "ai:settle";
inline constexpr std::string_view AI_WEIGHTED = "ai:p:weighted";
inline constexpr std::string_view AI_POLICY = "ai:policy";
inline constexpr std::string_view AI_PICK = "ai:p:pick";
inline constexpr std::string_view AI_LOCAL = "ai:p:local";
inline constexpr std::string_view AI_TENUKI = "ai:p:tenuki";
inline constexpr std::string_view AI_INFLUENCE = "ai:p:influence";
inline constexpr std::string_view AI_TERRITORY = "ai:p:territory";
inline constexpr std::string_view AI_RANK = "ai:p:rank";
inline constexpr std::string_view AI_HUMAN = "ai:human";
inline constexpr std::string_view AI_PRO = "ai:pro";

namespace detail {
// Joins identifier lists at compile time so that the combined lists cannot drift from
// their parts.
template <std::size_t N, std::size_t M>
constexpr std::array<std::string_view, N + M> concat(const std::array<std::string_view, N>& a,
                                                     const std::array<std::string_view, M>& b) {
  std::array<std::string_view, N + M> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = a[i];
  for (std::size_t i = 0; i < M; ++i) out[N + i] = b[i];
  return out;
}
}  // namespace detail

inline constexpr std::array<std::string_view, 6> AI_STRATEGIES_ENGINE = {
    AI_DEFAULT, AI_HANDICAP, AI_SCORELOSS, AI_SIMPLE_OWNERSHIP, AI_JIGO, AI_ANTIMIRROR};
inline constexpr std::array<std::string_view, 6> AI_STRATEGIES_PICK = {
    AI_PICK, AI_LOCAL, AI_TENUKI, AI_INFLUENCE, AI_TERRITORY, AI_RANK};
inline constexpr std::array<std::string_view, 8> AI_STRATEGIES_POLICY =
    detail::concat(std::array<std::string_view, 2>{AI_WEIGHTED, AI_POLICY}, AI_STRATEGIES_PICK);
// "ai:settle" can be configured but is deliberately offered in none of these lists.
inline constexpr std::array<std::string_view, 16> AI_STRATEGIES =
    detail::concat(detail::concat(AI_STRATEGIES_ENGINE, AI_STRATEGIES_POLICY),
                   std::array<std::string_view, 2>{AI_HUMAN, AI_PRO});
// The order in which strategies are offered to the user.
inline constexpr std::array<std::string_view, 16> AI_STRATEGIES_RECOMMENDED_ORDER = {
    AI_DEFAULT, AI_HUMAN,    AI_PRO,   AI_RANK,      AI_HANDICAP, AI_SIMPLE_OWNERSHIP,
    AI_SCORELOSS, AI_POLICY, AI_WEIGHTED, AI_JIGO,   AI_ANTIMIRROR, AI_PICK,
    AI_LOCAL,   AI_TENUKI,   AI_TERRITORY, AI_INFLUENCE};
// The strategy the AI settings dialog shows first when no player uses a special one.
inline constexpr std::string_view AI_CONFIG_DEFAULT = AI_RANK;

// U+3164 U+200B: ends every text the program generates into a game record.
inline constexpr std::string_view SGF_INTERNAL_COMMENTS_MARKER = "\xE3\x85\xA4\xE2\x80\x8B";
// U+3164 U+3164: joins the pieces of one generated comment.
inline constexpr std::string_view SGF_SEPARATOR_MARKER = "\xE3\x85\xA4\xE3\x85\xA4";

// Fixed strength of each strategy on the dan scale (9 is 9 dan, 0 is 1 kyu, -4 is 5 kyu).
// NaN: the strength depends on the settings; "ai:handicap" has no entry.
inline constexpr std::array<std::pair<std::string_view, double>, 16> AI_STRENGTH = {{
    {AI_DEFAULT, 9},
    {AI_SCORELOSS, -4},
    {AI_SIMPLE_OWNERSHIP, 2},
    {AI_JIGO, std::numeric_limits<double>::quiet_NaN()},
    {AI_ANTIMIRROR, 9},
    {AI_SETTLE_STONES, 2},
    {AI_WEIGHTED, -4},
    {AI_POLICY, 5},
    {AI_PICK, -7},
    {AI_LOCAL, -4},
    {AI_TENUKI, -7},
    {AI_INFLUENCE, -7},
    {AI_TERRITORY, -7},
    {AI_RANK, std::numeric_limits<double>::quiet_NaN()},
    {AI_HUMAN, std::numeric_limits<double>::quiet_NaN()},
    {AI_PRO, std::numeric_limits<double>::quiet_NaN()},
}};

// The AI_STRENGTH entry of a strategy; absent when it has none.
constexpr std::optional<double> ai_strength(std::string_view identifier) {
  for (const auto& [id, strength] : AI_STRENGTH)
    if (id == identifier) return strength;
  return std::nullopt;
}

// The settings the AI settings dialog shows first, as key options.
inline constexpr std::array<std::string_view, 8> AI_KEY_PROPERTIES = {
    "pick_n", "kyu_rank", "strength", "automatic", "pick_frac", "min_visits", "weaken_fac", "max_points_lost"};

}  // namespace dovella
