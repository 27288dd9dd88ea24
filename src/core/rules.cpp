/*
 * Turns a ruleset text into KataGo rules and answers questions about them: get_rules accepts a
 * JSON object or a known name or abbreviation, rules_allow_suicide reads either form that
 * get_rules returns, and normalized_rules matches a record's text with no fallback.
 */
#include "rules.h"

#include "text.h"

namespace dovella {

nlohmann::ordered_json get_rules(std::string_view rules_text) {
  std::string_view trimmed = text::trim(rules_text);
  // Only text that begins like an object is parsed, without exceptions, so malformed JSON is not
  // an object and falls through to the name lookup and then to "japanese".
  if (!trimmed.empty() && trimmed.front() == '{') {
    auto parsed = nlohmann::ordered_json::parse(trimmed, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_object()) return parsed;
  }
  std::string lower = text::to_lower(rules_text);
  for (auto [abbr, name] : RULESETS_ABBR)
    if (lower == abbr || lower == name) return std::string(name);
  return "japanese";
}

bool rules_allow_suicide(const nlohmann::ordered_json& rules) {
  // Among names, only these two allow suicide; an object needs a boolean "suicide" that is true,
  // so a missing or non-boolean entry means no.
  if (rules.is_string()) return rules == "tromp-taylor" || rules == "new zealand";
  if (rules.is_object()) {
    auto it = rules.find("suicide");
    return it != rules.end() && it->is_boolean() && it->get<bool>();
  }
  return false;
}

std::optional<std::string> normalized_rules(std::string_view ru) {
  const std::string lowered = text::to_lower(text::trim(ru));
  for (const auto& [abbreviation, name] : RULESETS_ABBR)
    if (lowered == abbreviation || lowered == name) return std::string(name);
  return std::nullopt;
}

}  // namespace dovella
