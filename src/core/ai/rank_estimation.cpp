/*
 * Estimates a computer player's rank on the dan scale from its strategy identifier and settings.
 * Fixed-strength identifiers give 9. The rank and human strategies turn a kyu setting straight
 * into a rank. The weighted, scoreloss and pick-based strategies map a setting to Elo through
 * their calibration tables, then Elo to a kyu number, then kyu to rank. Any other identifier falls
 * back to ai_strength. An absent result at any step passes through the later conversions, so the
 * estimate ends up absent.
 */
#include "ai/rank_estimation.h"

#include <cmath>
#include <span>

#include "ai/ai.h"
#include "constants.h"

namespace dovella {

namespace {

using json = nlohmann::ordered_json;

// A numeric setting; `fallback` when absent. A value that is not a number gives no estimate.
std::optional<double> number_setting(const json& settings, std::string_view key,
                                     std::optional<double> fallback = std::nullopt) {
  // Settings that are not an object count as lacking every key, so the fallback applies.
  if (!settings.is_object()) return fallback;
  auto it = settings.find(key);
  if (it == settings.end()) return fallback;
  // A key that is present but not numeric gives no estimate, even where an absent key would have
  // used the fallback.
  if (!it->is_number()) return std::nullopt;
  return it->get<double>();
}

std::optional<double> rank_from_kyu(std::optional<double> kyu) {
  if (!kyu) return std::nullopt;
  // Kyu 3 gives rank -2 (3 kyu), kyu 0 gives 1 (1 dan), kyu -2 gives 3 (3 dan).
  return 1 - *kyu;
}

std::optional<double> rank_from_elo(std::optional<double> elo) {
  if (!elo) return std::nullopt;
  // Elo is first read as a kyu number from CALIBRATED_RANK_ELO, then shifted onto the dan scale.
  return rank_from_kyu(interp1d(CALIBRATED_RANK_ELO, *elo));
}

// Null for identifiers without a pick grid, which lets the caller's test fall through to
// ai_strength.
const EloGrid* pick_grid(std::string_view identifier) {
  if (identifier == AI_PICK) return &AI_PICK_ELO_GRID;
  if (identifier == AI_LOCAL) return &AI_LOCAL_ELO_GRID;
  if (identifier == AI_TENUKI) return &AI_TENUKI_ELO_GRID;
  if (identifier == AI_TERRITORY) return &AI_TERRITORY_ELO_GRID;
  if (identifier == AI_INFLUENCE) return &AI_INFLUENCE_ELO_GRID;
  return nullptr;
}

}  // namespace

std::optional<double> ai_rank_estimation(std::string_view identifier, const json& settings) {
  // These strategies get 9 whatever their settings hold.
  if (identifier == AI_DEFAULT || identifier == AI_HANDICAP || identifier == AI_JIGO || identifier == AI_PRO)
    return 9.0;
  if (identifier == AI_RANK) return rank_from_kyu(number_setting(settings, "kyu_rank"));
  if (identifier == AI_HUMAN) return rank_from_kyu(number_setting(settings, "human_kyu_rank"));
  // The strategy's own default when the key is absent.
  if (identifier == AI_WEIGHTED) {
    // An absent weaken_fac is read as 1.0.
    auto weaken_fac = number_setting(settings, "weaken_fac", 1.0);
    return rank_from_elo(weaken_fac ? std::optional(interp1d(AI_WEIGHTED_ELO, *weaken_fac)) : std::nullopt);
  }
  if (identifier == AI_SCORELOSS) {
    auto strength = number_setting(settings, "strength");
    return rank_from_elo(strength ? std::optional(interp1d(AI_SCORELOSS_ELO, *strength)) : std::nullopt);
  }
  if (const EloGrid* grid = pick_grid(identifier)) {
    // Without pick_frac a pick strategy samples one point, as it does with no fraction and no
    // extra points.
    const bool has_frac = settings.is_object() && settings.contains("pick_frac");
    auto pick_frac = number_setting(settings, "pick_frac", 0.0);
    // Without pick_frac, pick_n is forced to 0 and any pick_n setting is ignored, so the lookup is
    // the grid's first cell. With pick_frac present, pick_n must also be present and numeric:
    // {"pick_frac": 0.5} alone gives no estimate.
    auto pick_n = has_frac ? number_setting(settings, "pick_n") : std::optional(0.0);
    if (!pick_frac || !pick_n) return std::nullopt;
    return rank_from_elo(interp2d({AI_PICK_FRAC_AXIS, AI_PICK_N_AXIS, *grid}, *pick_frac, *pick_n));
  }
  auto strength = ai_strength(identifier);
  // A NaN strength counts as no estimate.
  if (!strength || std::isnan(*strength)) return std::nullopt;
  return strength;
}

}  // namespace dovella
