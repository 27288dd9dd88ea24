#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace dovella {

// (abbreviation, KataGo rules name), in the order the new-game dialog offers them.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 7> RULESETS_ABBR{{
    {"jp", "japanese"},
    {"cn", "chinese"},
    {"ko", "korean"},
    {"aga", "aga"},
    {"tt", "tromp-taylor"},
    {"nz", "new zealand"},
    {"stone_scoring", "stone_scoring"},
}};

// The KataGo rules for a ruleset text: a rules object when the text is a JSON object, else the
// rules name for a known name or abbreviation (any case), else "japanese".
nlohmann::ordered_json get_rules(std::string_view rules_text);

// The rules name a game record's RU text stands for: trimmed, any case, a name or an
// abbreviation of RULESETS_ABBR ("Chinese " -> "chinese", "jp" -> "japanese"); absent for
// any other text.
std::optional<std::string> normalized_rules(std::string_view ru);

// Whether rules (as get_rules gives them) let a move remove its own chain of several stones.
bool rules_allow_suicide(const nlohmann::ordered_json& rules);

}  // namespace dovella
