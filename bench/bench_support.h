#pragma once

#include <cstdint>
#include <memory>

#include "base_dovella.h"
#include "engine/engine.h"
#include "game.h"

namespace dovella::bench {

// Settings from the shipped defaults, shared by every benchmark that builds games.
inline DovellaBase& settings() {
  static DovellaBase base(DovellaBase::shipped_defaults());
  return base;
}

// An engine host that shows nothing and reads its engine settings from `engine` ("engine/key"
// looks up "key"; the rest are defaults).
class QuietEngineHost : public EngineHost {
 public:
  explicit QuietEngineHost(json engine = json::object()) : engine_(std::move(engine)) {}
  void log(std::string_view, double) override {}
  double debug_level() const override { return OUTPUT_INFO; }
  json config(std::string_view setting, json default_value) const override {
    auto it = engine_.find(std::string(setting.substr(setting.find('/') + 1)));
    return it == engine_.end() ? default_value : *it;
  }
  void update_state() override {}
  void issue_command(std::string_view, json) override {}

 private:
  json engine_;
};

// An answer shaped like KataGo's for a 19x19 position: 20 candidates with 10-move
// continuations, ownership and policy.
json full_answer(std::uint32_t seed);

// A 300-move 19x19 game with such an answer merged into every node.
std::unique_ptr<BaseGame> analysed_game();

// The shipped trainer settings with packed analysis saved.
json trainer_with_analysis();

}  // namespace dovella::bench
