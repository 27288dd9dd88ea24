// The byo-yomi clock: where thinking time is charged (main time, the move's period, nowhere),
// when periods are used up, what the face shows, and which sounds start and stop. Time is a
// counter the tests advance tick by tick at the window's interval.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "game_clock.h"
#include "game_node.h"
#include "theme.h"
#include "utils.h"

namespace dovella {
namespace {

using json = nlohmann::ordered_json;
// Thinking time advances only in whole ticks of this length, so most time checks below allow one
// interval of slack.
constexpr double INTERVAL = GameClock::TIMER_INTERVAL;

TEST(GameClockSettings, ReadsTheSectionAndKeepsDefaultsForMissingOrInvalidEntries) {
  std::ifstream file(std::string(DOVELLA_SOURCE_DIR) + "/data/config.json");
  // The timer section of the shipped config must match a default-built TimerSettings, so changing
  // either side alone fails this test.
  const TimerSettings shipped = TimerSettings::from_json(json::parse(file)["timer"]);
  const TimerSettings defaults;
  EXPECT_EQ(shipped.main_time, defaults.main_time);
  EXPECT_EQ(shipped.byo_length, defaults.byo_length);
  EXPECT_EQ(shipped.byo_periods, defaults.byo_periods);
  EXPECT_EQ(shipped.minimal_use, defaults.minimal_use);
  EXPECT_EQ(shipped.sound, defaults.sound);

  // main_time is read in minutes (1.5 gives 90 s) and byo_length in seconds; a whole-valued float
  // period count such as 3.0 is accepted as 3.
  const TimerSettings set = TimerSettings::from_json(json::parse(
      R"({"main_time": 1.5, "byo_length": 20, "byo_periods": 3.0, "minimal_use": 2, "sound": false})"));
  EXPECT_EQ(set.main_seconds(), 90);
  EXPECT_EQ(set.period_seconds(), 20);
  EXPECT_EQ(set.period_count(), 3);
  EXPECT_EQ(set.minimal_use, 2);
  EXPECT_FALSE(set.sound);

  // Each text is either not an object or holds only entries of the wrong type, and all must yield
  // the defaults: no main time, 30 s periods, five periods, no minimum and sound on; a numeric 0
  // does not count as false.
  for (const char* text : {R"({})", R"(null)", R"([1, 2])",
                           R"({"main_time": "5", "byo_length": null, "byo_periods": "x", "minimal_use": [],
                               "sound": 0})"}) {
    const TimerSettings s = TimerSettings::from_json(json::parse(text));
    EXPECT_EQ(s.main_time, 0) << text;
    EXPECT_EQ(s.period_seconds(), 30) << text;
    EXPECT_EQ(s.period_count(), 5) << text;
    EXPECT_EQ(s.minimal_use, 0) << text;
    EXPECT_TRUE(s.sound) << text;
  }
}

TEST(GameClockSettings, PeriodsAreAtLeastOneSecondAndAtLeastOne) {
  struct Case {
    double length;
    double periods;
    double seconds;
    int count;
  } cases[] = {{0, 0, 1, 1}, {-5, -3, 1, 1}, {0.5, 1, 1, 1}, {1.5, 2.9, 1.5, 2}, {60, 1e12, 60, INT_MAX}};
  for (const Case& c : cases) {
    const TimerSettings s =
        TimerSettings::from_json(json{{"byo_length", c.length}, {"byo_periods", c.periods}});
    EXPECT_EQ(s.period_seconds(), c.seconds) << c.length;
    EXPECT_EQ(s.period_count(), c.count) << c.periods;
  }
}

// A move being thought about: the newest node of a short branch, the game's main time and
// the periods of the player to move, and every sound the clock asks for with the thinking
// time at which it asked.
struct Thinking {
  struct SoundEvent {
    std::string what;  // "play <file> <volume>" or "stop <file>"
    double at;         // seconds since the clock first saw the current move
  };

  // Starts with no main time and three periods of 30 s, on a branch root, earlier, leaf where leaf
  // is the move being thought about.
  Thinking() {
    settings.main_time = 0;
    settings.byo_length = 30;
    settings.byo_periods = 3;
    earlier = static_cast<GameNode*>(root.add_child(std::make_unique<GameNode>()));
    leaf = static_cast<GameNode*>(earlier->add_child(std::make_unique<GameNode>()));
  }

  // Each call is one interval of time, because the clock's time source at the end of the struct
  // reads ticks_ times INTERVAL.
  std::optional<TimerState> tick(GameNode* node) {
    ++ticks_;
    return clock.tick(settings, node, main_time_used, periods_used, turn);
  }
  // The clock's first look at a move, then `seconds` of thinking on it at the tick interval.
  TimerState start(GameNode* node, double seconds) {
    // The first tick below is the clock's first look at the move, so elapsed() counts from it:
    // from ticks_ 0, started_at_ becomes 1 and after that tick elapsed() is 0.
    started_at_ = ticks_ + 1;
    tick(node);
    return think(node, seconds);
  }
  TimerState think(GameNode* node, double seconds) {
    std::optional<TimerState> state;
    // The seconds are rounded to lround(seconds / INTERVAL) ticks, with at least one tick, so
    // state is always set before it is dereferenced.
    for (long n = std::max(1L, std::lround(seconds / INTERVAL)); n > 0; --n) state = tick(node);
    return *state;
  }
  // Plays at (3, 3) after leaf, giving a new newest node for the next move.
  GameNode* next_move() { return leaf->play(Move(Coords{3, 3})); }
  std::vector<std::string> sounds() const {
    std::vector<std::string> out;
    for (const SoundEvent& e : events) out.push_back(e.what);
    return out;
  }
  double elapsed() const { return (ticks_ - started_at_) * INTERVAL; }

  TimerSettings settings;
  TurnFlags turn;
  double main_time_used = 0;
  int periods_used = 0;
  GameNode root;
  GameNode* earlier;
  GameNode* leaf;
  std::vector<SoundEvent> events;
  // Every sound request is logged with the thinking time at which it came; the volume text is
  // "0.5" or "1.0" by the expected strings below.
  GameClock clock{{.play =
                       [this](const std::string& file, double volume) {
                         events.push_back({"play " + file + " " + format_float(volume), elapsed()});
                       },
                   .stop =
                       [this](const std::string& file) {
                         events.push_back({"stop " + file, elapsed()});
                       }},
                  [this] { return ticks_ * INTERVAL; }};

  long ticks_ = 0;
  long started_at_ = 0;
};

// Combining the gtest fixture with Thinking lets each TEST_F body use the clock, nodes and
// counters directly.
class GameClockTicks : public ::testing::Test, public Thinking {};

// Countdown plays at half volume while periods remain beyond the current one, at full volume in
// the last one, and the minimum-time signal plays at 0.1.
const std::string COUNTDOWN_HALF = "play " + Theme::COUNTDOWN_SOUND + " 0.5";
const std::string COUNTDOWN_FULL = "play " + Theme::COUNTDOWN_SOUND + " 1.0";
const std::string COUNTDOWN_STOP = "stop " + Theme::COUNTDOWN_SOUND;
const std::string MINIMUM_PASSED = "play " + Theme::MINIMUM_TIME_PASSED_SOUND + " 0.1";

TEST_F(GameClockTicks, MainTimeIsUsedFirstThenTheByoYomiCountsDown) {
  settings.main_time = 1;
  // One minute of main time: after 45 s, 15 s remain, no period count is shown and nothing is
  // charged to the move yet.
  TimerState state = start(leaf, 45);
  EXPECT_NEAR(state.seconds, 15, INTERVAL);
  EXPECT_EQ(state.periods, std::nullopt);
  EXPECT_EQ(leaf->time_used, 0);

  // The 70 s split as 60 s of main time and 10 s charged to the move, leaving 20 s of the first of
  // three periods.
  state = think(leaf, 25);  // 70 s in all
  EXPECT_NEAR(main_time_used, 60, INTERVAL);
  EXPECT_NEAR(leaf->time_used, 10, INTERVAL);
  EXPECT_NEAR(state.seconds, 20, INTERVAL);
  EXPECT_EQ(state.periods, 3);
  EXPECT_EQ(periods_used, 0);
  EXPECT_NEAR(main_time_used + leaf->time_used, elapsed(), 1e-9)
      << "no time lost or counted twice at the switch";

  // Main time is one count for the game: the next move starts straight in byo-yomi.
  state = start(next_move(), 1);
  EXPECT_NEAR(state.seconds, 29, INTERVAL);
  EXPECT_EQ(state.periods, 3);
}

// With no main time, 65 s uses two 30 s periods and leaves 25 s of the third; the move holds only
// the 5 s spent in its current period.
TEST_F(GameClockTicks, SixtyFiveSecondsUseTwoPeriodsOfThirty) {
  const TimerState state = start(leaf, 65);
  EXPECT_EQ(periods_used, 2);
  EXPECT_NEAR(state.seconds, 25, INTERVAL);
  EXPECT_EQ(state.periods, 1);
  EXPECT_FALSE(state.computer);
  EXPECT_NEAR(leaf->time_used, 5, INTERVAL);
}

TEST_F(GameClockTicks, CountdownStartsAtItsMarkLouderOnTheLastPeriodAndPlaysOutOverAPeriodChange) {
  // 95 s crosses all three periods, so a countdown begins in each, at 30, 60 and 90 s less
  // BEEP_START.
  start(leaf, 95);
  ASSERT_EQ(sounds(), (std::vector<std::string>{COUNTDOWN_HALF, COUNTDOWN_HALF, COUNTDOWN_FULL}))
      << "a period used while the countdown plays does not stop it";
  for (int period = 0; period < 3; ++period) {
    const double mark = (period + 1) * 30 - GameClock::BEEP_START;
    // Each countdown must start no earlier than its mark and within two ticks after it.
    EXPECT_GT(events[period].at, mark - 1e-9) << period;
    EXPECT_LT(events[period].at, mark + 2 * INTERVAL) << period;
  }
}

TEST_F(GameClockTicks, TimeOutShowsZeroAndTheClockRunsOnSilently) {
  start(leaf, 91);
  // The countdown sounds from before the time-out are dropped, so only sounds after it are
  // checked.
  events.clear();
  // After 91 s all 90 s of periods are gone; further thinking still adds to the move's time but
  // the face stays at zero and no sound plays.
  for (double more : {1.0, 30.0, 200.0}) {
    const TimerState state = think(leaf, more);
    EXPECT_EQ(state, (TimerState{0, 0, false})) << more;
    EXPECT_TRUE(state.timed_out());
  }
  EXPECT_EQ(periods_used, 3);
  EXPECT_GT(leaf->time_used, 200);
  EXPECT_TRUE(events.empty());
}

TEST_F(GameClockTicks, CountdownStopsWhenThePlayerStopsThinkingAboutTheMove) {
  struct Case {
    const char* name;
    std::function<GameNode*(Thinking&)> leave;  // returns the next current node
  } cases[] = {
      {"moved, computer to reply",
       [](Thinking& t) {
         t.turn.computer_to_move = true;
         return t.next_move();
       }},
      {"moved, human to reply", [](Thinking& t) { return t.next_move(); }},
      {"went back", [](Thinking& t) { return t.earlier; }},
      {"paused",
       [](Thinking& t) {
         t.turn.paused = true;
         return t.leaf;
       }},
      {"analysis mode",
       [](Thinking& t) {
         t.turn.play_mode = false;
         return t.leaf;
       }},
  };
  for (const Case& c : cases) {
    // A fresh Thinking per case keeps the turn flags, branch and sound log of one case out of the
    // next.
    Thinking t;
    // 27 s is past the first countdown mark, which the assertion below confirms.
    t.start(t.leaf, 27);
    ASSERT_EQ(t.sounds(), std::vector<std::string>{COUNTDOWN_HALF}) << c.name;
    GameNode* next = c.leave(t);
    // One more second on whatever node is now current must stop the countdown.
    t.think(next, 1);
    EXPECT_EQ(t.sounds(), (std::vector<std::string>{COUNTDOWN_HALF, COUNTDOWN_STOP})) << c.name;
  }
}

TEST_F(GameClockTicks, AnEarlierMoveIsNeverChargedAndReturningStartsTheMoveAfresh) {
  start(leaf, 10);
  earlier->time_used = 7;
  for (int i = 0; i < 100; ++i) {
    // Each tick on the earlier node clears whatever time it holds and shows a full period with
    // three remaining.
    const TimerState state = *tick(earlier);
    ASSERT_EQ(earlier->time_used, 0) << i;
    ASSERT_EQ(state, (TimerState{30, 3, false})) << i;
    earlier->time_used = 4;  // whatever was left there is cleared at the next tick
  }
  // Leaf keeps its 10 s while the player looks elsewhere, and no main time is touched.
  EXPECT_NEAR(leaf->time_used, 10, INTERVAL);
  EXPECT_EQ(main_time_used, 0);

  // Coming back to leaf counts from zero again: 2 s of thinking leave 28 s, not 18 s.
  const TimerState back = start(leaf, 2);
  EXPECT_NEAR(back.seconds, 28, INTERVAL);
  EXPECT_EQ(periods_used, 0);
}

TEST_F(GameClockTicks, NothingIsChargedInAnalysisModeWhilePausedOrToTheComputer) {
  struct Case {
    const char* name;
    TurnFlags turn;
  } cases[] = {{"analysis", {.play_mode = false}},
               {"paused", {.paused = true}},
               {"computer", {.computer_to_move = true}}};
  // Each flag is tried with and without main time; even with a 10 s minimum set, 100 s charge
  // nothing and ask for no sound.
  for (const Case& c : cases) {
    for (double main_time : {0.0, 1.0}) {
      Thinking t;
      t.settings.main_time = main_time;
      t.turn = c.turn;
      t.settings.minimal_use = 10;
      const TimerState state = t.start(t.leaf, 100);
      EXPECT_EQ(t.main_time_used, 0) << c.name;
      EXPECT_EQ(t.leaf->time_used, 0) << c.name;
      EXPECT_EQ(t.periods_used, 0) << c.name;
      EXPECT_TRUE(t.events.empty()) << c.name;
      EXPECT_EQ(state.computer, c.turn.computer_to_move) << c.name;
      // The face shows the full 60 s of main time with no period count, or a full 30 s period with
      // three remaining.
      EXPECT_EQ(state.seconds, main_time ? 60 : 30) << c.name;
      EXPECT_EQ(state.periods, main_time ? std::nullopt : std::optional(3)) << c.name;
    }
  }
}

TEST_F(GameClockTicks, APauseIsNotChargedWhenTheClockResumes) {
  start(leaf, 10);
  turn.paused = true;
  think(leaf, 100);
  turn.paused = false;
  // The 100 s paused are skipped: 10 s plus 5 s make 15 s charged and 15 s of the period left.
  const TimerState state = think(leaf, 5);
  EXPECT_NEAR(leaf->time_used, 15, INTERVAL);
  EXPECT_NEAR(state.seconds, 15, INTERVAL);
}

TEST_F(GameClockTicks, MinimumTimeSignalSoundsOnceWhenTheMinimumPassesInByoYomi) {
  settings.main_time = 1;
  settings.minimal_use = 10;
  // With 60 s of main time and a 10 s minimum, the minimum passes at 70 s, before the first
  // countdown mark reached by 85 s.
  start(leaf, 85);
  ASSERT_EQ(sounds(), (std::vector<std::string>{MINIMUM_PASSED, COUNTDOWN_HALF}));
  EXPECT_GT(events[0].at, 70 - 1e-9);
  EXPECT_LT(events[0].at, 70 + 2 * INTERVAL);
}

TEST_F(GameClockTicks, SoundSwitchOffSilencesEverything) {
  settings.sound = false;
  settings.minimal_use = 10;
  start(leaf, 27);
  turn.computer_to_move = true;
  think(next_move(), 1);
  // A second Thinking covers the last-period countdown, which plays at full volume.
  Thinking last_period;
  last_period.settings.sound = false;
  last_period.start(last_period.leaf, 95);
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(last_period.events.empty());
}

TEST_F(GameClockTicks, NoCurrentNodeLeavesEverythingAlone) {
  main_time_used = 12;
  periods_used = 1;
  // Without a current node the tick returns nothing and leaves both counters as they were.
  EXPECT_EQ(tick(nullptr), std::nullopt);
  EXPECT_EQ(main_time_used, 12);
  EXPECT_EQ(periods_used, 1);
}

TEST_F(GameClockTicks, ResetStartsBothPlayersAndTheMoveAfresh) {
  settings.main_time = 1;
  start(leaf, 100);
  int other_player = 4;
  // Reset clears the period counts of both players, the move's time and the main time used, so 1 s
  // later the face shows 59 s of main time.
  GameClock::reset(periods_used, other_player, leaf, main_time_used);
  EXPECT_EQ(periods_used, 0);
  EXPECT_EQ(other_player, 0);
  EXPECT_EQ(leaf->time_used, 0);
  EXPECT_EQ(main_time_used, 0);
  EXPECT_NEAR(think(leaf, 1).seconds, 59, INTERVAL);
}

TEST_F(GameClockTicks, MoveTooFastOnlyBeforeTheMinimumOfAByoYomiPeriod) {
  settings.main_time = 1;
  settings.minimal_use = 10;
  struct Case {
    const char* name;
    const GameNode* node;
    double main_used, node_used;
    TurnFlags turn;
    bool too_fast;
  } cases[] = {
      {"byo-yomi, early", leaf, 60, 9.9, {}, true},
      {"byo-yomi, minimum reached", leaf, 60, 10, {}, false},
      {"main time left", leaf, 59, 0, {}, false},
      {"earlier move", earlier, 60, 0, {}, false},
      {"analysis mode", leaf, 60, 0, {.play_mode = false}, false},
      {"paused", leaf, 60, 0, {.paused = true}, false},
      {"computer", leaf, 60, 0, {.computer_to_move = true}, false},
      {"no node", nullptr, 60, 0, {}, false},
  };
  for (const Case& c : cases) {
    // Both nodes are set, so whichever node the case names holds node_used.
    leaf->time_used = earlier->time_used = c.node_used;
    EXPECT_EQ(move_too_fast(settings, c.node, c.main_used, c.turn), c.too_fast) << c.name;
  }
  settings.minimal_use = 0;
  // A minimum of zero turns the rule off.
  EXPECT_FALSE(move_too_fast(settings, leaf, 60, {}));

  // The rule follows the clock's own count.
  settings.minimal_use = 10;
  main_time_used = 0;
  // 65 s is 5 s into the third period, under the 10 s minimum; 6 s more make 11 s, so the minimum
  // restarts with each period the clock uses.
  start(leaf, 65);
  EXPECT_TRUE(move_too_fast(settings, leaf, main_time_used, turn));
  think(leaf, 6);
  EXPECT_FALSE(move_too_fast(settings, leaf, main_time_used, turn));
}

}  // namespace
}  // namespace dovella
