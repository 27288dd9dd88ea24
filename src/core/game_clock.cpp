#include "game_clock.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

#include "game_node.h"
#include "theme.h"
#include "utils.h"

namespace dovella {

namespace {

using json = nlohmann::ordered_json;

double number_or(const json& section, const char* key, double fallback) {
  auto it = section.find(key);
  return it != section.end() && it->is_number() ? it->get<double>() : fallback;
}

}  // namespace

TimerSettings TimerSettings::from_json(const json& section) {
  TimerSettings s;
  if (!section.is_object()) return s;
  s.main_time = number_or(section, "main_time", s.main_time);
  s.byo_length = number_or(section, "byo_length", s.byo_length);
  // A whole count even when written as 3.0; kept inside int so the conversion is defined.
  const double periods = number_or(section, "byo_periods", s.byo_periods);
  s.byo_periods = static_cast<int>(std::clamp(std::trunc(periods), double(INT_MIN), double(INT_MAX)));
  s.minimal_use = number_or(section, "minimal_use", s.minimal_use);
  if (auto it = section.find("sound"); it != section.end() && it->is_boolean()) s.sound = it->get<bool>();
  return s;
}

double TimerSettings::period_seconds() const { return std::max(1.0, byo_length); }

int TimerSettings::period_count() const { return std::max(1, byo_periods); }

bool move_too_fast(const TimerSettings& settings, const GameNode* node, double main_time_used,
                   const TurnFlags& turn) {
  if (!node || !node->children().empty() || !turn.clock_runs()) return false;
  return settings.main_seconds() - main_time_used <= 0 && node->time_used < settings.minimal_use;
}

GameClock::GameClock(ClockSounds sounds, std::function<double()> now)
    : sounds_(std::move(sounds)), now_(now ? std::move(now) : steady_seconds) {}

std::optional<TimerState> GameClock::tick(const TimerSettings& settings, GameNode* node,
                                          double& main_time_used, int& periods_used, const TurnFlags& turn) {
  if (!node) return std::nullopt;
  const double now = now_();
  const double byo = settings.period_seconds();
  const int periods = settings.period_count();
  const auto play = [&](const std::string& file, double volume) {
    if (settings.sound && sounds_.play) sounds_.play(file, volume);
  };

  bool countdown = false;
  bool period_used = false;
  if (turn.clock_runs()) {
    countdown = last_.countdown;
    // The node's time used before this tick's charge, when the charge went to byo-yomi.
    std::optional<double> used_before;
    if (node == last_.node && node->children().empty()) {
      const double elapsed = now - last_.time;
      if (settings.main_seconds() - main_time_used > 0) {
        main_time_used += elapsed;
      } else {
        used_before = node->time_used;
        node->time_used += elapsed;
      }
    } else {
      // A new move, or an earlier position being looked at: nothing is charged there.
      node->time_used = 0;
      countdown = false;
    }

    double remaining = byo - node->time_used;
    while (remaining < 0 && periods_used < periods) {
      node->time_used -= byo;
      remaining += byo;
      ++periods_used;
      period_used = true;
      if (used_before) *used_before -= byo;
    }
    const bool has_period = periods_used < periods;

    // The countdown sound is as long as BEEP_START, so it starts only right at that mark (a
    // window of two ticks) and never part-way, after a pause or on returning to a move.
    if (has_period && BEEP_START - 2 * TIMER_INTERVAL < remaining && remaining < BEEP_START)
      countdown = true;
    else if (remaining > BEEP_START)
      countdown = false;

    // One signal in the tick that takes the period's use past the minimum; a late tick
    // cannot skip it, and main time carries no minimum.
    if (settings.minimal_use != 0 && !countdown && has_period && used_before &&
        *used_before < settings.minimal_use && node->time_used >= settings.minimal_use)
      play(Theme::MINIMUM_TIME_PASSED_SOUND, 0.1);
  }

  const int periods_left = periods - periods_used;
  const double byo_left = periods_used >= periods ? 0 : byo - node->time_used;
  if (settings.sound) {
    // A period used up under the countdown starts the next period's count; the sound of the
    // old one plays out rather than being cut.
    if (last_.countdown && !countdown && !period_used && sounds_.stop) sounds_.stop(Theme::COUNTDOWN_SOUND);
    if (!last_.countdown && countdown) play(Theme::COUNTDOWN_SOUND, periods_left > 1 ? 0.5 : 1.0);
  }
  last_ = {node, now, countdown};

  const double main_left = settings.main_seconds() - main_time_used;
  if (main_left > 0) return TimerState{main_left, std::nullopt, turn.computer_to_move};
  return TimerState{std::max(0.0, byo_left), std::max(0, periods_left), turn.computer_to_move};
}

void GameClock::reset(int& black_periods_used, int& white_periods_used, GameNode* node,
                      double& main_time_used) {
  black_periods_used = 0;
  white_periods_used = 0;
  if (node) node->time_used = 0;
  main_time_used = 0;
}

}  // namespace dovella
