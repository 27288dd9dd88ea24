/*
 * Routes JSON-lines traffic between many clients and one engine. Each client's requests are split
 * into lines: analysis queries wait per client, ordered by priority and then arrival, while
 * actions and terminations act at once. dispatch sends waiting queries to the engine under fresh
 * ids up to limits_.engine_slots, choosing the client with the fewest queries at the engine.
 * Engine answers are found in forwarded_ by that id, read shallowly by AnswerFields::read and
 * passed back with the client's own id spliced in. A finished analysis frees its slot and calls
 * dispatch again, so add_client must come before that client's traffic.
 */
#include "query_router.h"

#include <algorithm>

namespace dovella::bridge {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Strips the whitespace is_space accepts from both ends, which also drops a trailing '\r' from
// CRLF lines.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Moves past a JSON string starting at its opening quote; false at the end of the text.
bool skip_string(std::string_view text, std::size_t& at) {
  // A backslash skips the character after it, so an escaped quote does not end the string; on
  // success at is one past the closing quote.
  for (++at; at < text.size(); ++at) {
    if (text[at] == '\\')
      ++at;
    else if (text[at] == '"')
      return ++at, true;
  }
  return false;
}

// Moves past one JSON value; false when the text ends inside it.
bool skip_value(std::string_view text, std::size_t& at) {
  if (at >= text.size()) return false;
  if (text[at] == '"') return skip_string(text, at);
  // A scalar (number, true, false, null) ends at a comma, closing bracket or space, and it counts
  // as complete even when the text ends there.
  if (text[at] != '{' && text[at] != '[') {
    while (at < text.size() && text[at] != ',' && text[at] != '}' && text[at] != ']' && !is_space(text[at])) ++at;
    return true;
  }
  // depth counts brackets of either kind, and strings are skipped whole so brackets inside them do
  // not count: for {"a":[1]} depth goes 1, 2, 1, 0 and returns just past the final brace.
  int depth = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (c == '"') {
      if (!skip_string(text, at)) return false;
      continue;
    }
    if (c == '{' || c == '[') ++depth;
    if (c == '}' || c == ']') --depth;
    ++at;
    if (depth == 0) return true;
  }
  return false;
}

void skip_spaces(std::string_view text, std::size_t& at) {
  while (at < text.size() && is_space(text[at])) ++at;
}

// The turns a query asks for: analyzeTurns, or else the position after the last move.
std::vector<int> turns_of(const json& request) {
  // Non-integer entries of analyzeTurns are dropped; without analyzeTurns, 3 moves give turn 3; an
  // empty result becomes turn 0.
  std::vector<int> turns;
  if (auto it = request.find("analyzeTurns"); it != request.end() && it->is_array()) {
    for (const json& turn : *it)
      if (turn.is_number_integer()) turns.push_back(turn.get<int>());
  } else if (auto moves = request.find("moves"); moves != request.end() && moves->is_array()) {
    turns.push_back(static_cast<int>(moves->size()));
  }
  if (turns.empty()) turns.push_back(0);
  return turns;
}

long long priority_of(const json& request) {
  // The result is the largest of priority (or 0 when absent) and the integer entries of
  // priorities: priority -5 with priorities [-2, -7] gives -2, and priorities [-3] alone gives 0.
  long long priority = 0;
  if (auto it = request.find("priority"); it != request.end() && it->is_number_integer())
    priority = it->get<long long>();
  if (auto it = request.find("priorities"); it != request.end() && it->is_array())
    for (const json& p : *it)
      if (p.is_number_integer()) priority = std::max(priority, p.get<long long>());
  return priority;
}

}  // namespace

// Only top-level keys are looked at; on the first malformed spot it returns with object false,
// keeping whatever fields it had already set.
AnswerFields AnswerFields::read(std::string_view line) {
  AnswerFields fields;
  std::size_t at = 0;
  skip_spaces(line, at);
  if (at >= line.size() || line[at] != '{') return fields;
  ++at;
  for (;;) {
    skip_spaces(line, at);
    if (at < line.size() && line[at] == '}') break;
    if (at >= line.size() || line[at] != '"') return fields;
    const std::size_t key_start = at;
    if (!skip_string(line, at)) return fields;
    // at is past the closing quote, so the length minus 2 drops both quotes: for "id" at 1, at
    // becomes 5 and the key is substr(2, 2). Escapes are not decoded, here or in id_text.
    const std::string_view key = line.substr(key_start + 1, at - key_start - 2);
    skip_spaces(line, at);
    if (at >= line.size() || line[at] != ':') return fields;
    ++at;
    skip_spaces(line, at);
    const std::size_t value_start = at;
    if (!skip_value(line, at)) return fields;
    const std::string_view value = line.substr(value_start, at - value_start);
    // id holds the offsets of the whole quoted value, quotes included, so from_engine can replace
    // it in place.
    if (key == "id" && value.size() >= 2 && value.front() == '"') {
      fields.id = std::pair(value_start, at);
      fields.id_text = value.substr(1, value.size() - 2);
    } else if (key == "error") {
      fields.error = true;
    } else if (key == "warning") {
      fields.warning = true;
    } else if (key == "isDuringSearch") {
      // Only the literal text true sets during_search.
      fields.during_search = value == "true";
    } else if (key == "rootInfo" || key == "moveInfos" || key == "noResults") {
      fields.results = true;
    }
    skip_spaces(line, at);
    if (at < line.size() && line[at] == ',') {
      ++at;
      continue;
    }
    if (at < line.size() && line[at] == '}') break;
    return fields;
  }
  // object is set only once the closing brace is reached; text after that brace is not checked.
  fields.object = true;
  return fields;
}

QueryRouter::QueryRouter(RouterLimits limits, ToEngine to_engine, ToClient to_client)
    : limits_(limits), to_engine_(std::move(to_engine)), to_client_(std::move(to_client)) {}

void QueryRouter::add_client(ClientId client) { clients_.try_emplace(client); }

std::size_t QueryRouter::remove_client(ClientId client) {
  // Unknown clients end nothing and return 0.
  auto it = clients_.find(client);
  if (it == clients_.end()) return 0;
  std::size_t ended = it->second.waiting.size();
  std::vector<std::string> running;
  // Running entries are only marked orphan, not erased, so their answers still free engine slots
  // in from_engine while going to no one. Terminates are collected and sent after the loop because
  // forward_terminate inserts into forwarded_.
  for (auto& [engine_id, forwarded] : forwarded_) {
    if (forwarded.client != client || forwarded.orphan) continue;
    forwarded.orphan = true;
    if (forwarded.kind == Kind::analysis) running.push_back(engine_id);
  }
  clients_.erase(it);
  for (const std::string& engine_id : running) forward_terminate(engine_id, {});
  // The count covers waiting queries and running analyses; orphaned actions are not counted.
  return ended + running.size();
}

int QueryRouter::from_client(ClientId client, std::string_view message) {
  auto it = clients_.find(client);
  if (it == clients_.end()) return 0;
  int broken = 0;
  std::size_t start = 0;
  // The <= bound handles a last line without a newline: for "a\nb", "a" ends at 1, then find gives
  // npos, clamped to 3, for "b", and start 4 stops the loop.
  while (start <= message.size()) {
    const std::size_t end = std::min(message.find('\n', start), message.size());
    const std::string_view line = trimmed(message.substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;
    // With exceptions off, bad JSON gives a discarded value instead of throwing.
    json request = json::parse(line, nullptr, false);
    if (request.is_discarded()) {
      ++broken;
      error(client, "Could not parse the request as JSON", nullptr);
    } else if (!handle_request(client, it->second, std::move(request))) {
      ++broken;
    }
  }
  // Dispatch runs once after all lines, so queries from one message are ordered by priority before
  // any is sent.
  dispatch();
  return broken;
}

bool QueryRouter::handle_request(ClientId client, Client& state, json request) {
  if (!request.is_object()) {
    error(client, "Request line was valid json but was not an object", nullptr);
    return false;
  }
  auto id = request.find("id");
  if (id == request.end() || !id->is_string()) {
    error(client, "Request must have a string \"id\" field", nullptr);
    return false;
  }
  const std::string client_id = id->get<std::string>();
  auto action = request.find("action");
  if (action == request.end()) {
    // A full queue is refused with an error, yet returns true, so it is not counted as a broken
    // line.
    if (state.waiting.size() >= limits_.max_queued) {
      error(client, "Too many queries waiting: at most " + std::to_string(limits_.max_queued) + " per client",
            &*id);
      return true;  // the query is refused, but the request was well formed
    }
    std::vector<int> turns = turns_of(request);
    const long long priority = priority_of(request);
    // dispatch takes the first entry, so keys (-5, n) sort before (-1, m): priority 5 goes before
    // 1, and equal priorities go in arrival order.
    state.waiting.emplace(std::pair(-priority, ++arrivals_), Query{client_id, std::move(request), std::move(turns)});
    return true;
  }
  // A non-string action is dumped so the error can quote it.
  const std::string name = action->is_string() ? action->get<std::string>() : action->dump();
  if (name == "terminate" || name == "terminate_all") {
    std::optional<std::string> target;
    if (name == "terminate") {
      auto terminate_id = request.find("terminateId");
      if (terminate_id == request.end() || !terminate_id->is_string()) {
        error(client, "'terminateId' must be a string", &*id, "terminateId");
        return false;
      }
      target = terminate_id->get<std::string>();
    }
    std::vector<int> turns;
    if (auto listed = request.find("turnNumbers"); listed != request.end()) {
      const bool whole_numbers = listed->is_array() && std::all_of(listed->begin(), listed->end(), [](const json& t) {
                                   return t.is_number_integer();
                                 });
      if (!whole_numbers) {
        error(client, "'turnNumbers' must be a list of whole numbers", &*id, "turnNumbers");
        return false;
      }
      for (const json& t : *listed) turns.push_back(t.get<int>());
    }
    terminate(client, state, target, turns);
    reply(client, request);  // acknowledged by its echo, as KataGo does
    return true;
  }
  if (name == "query_version" || name == "query_models" || name == "clear_cache") {
    // Actions bypass the queue and the slot limit; the replace handler keeps dump from throwing on
    // invalid UTF-8 in the request.
    const std::string engine_id = next_engine_id();
    forwarded_[engine_id] = Forwarded{Kind::action, client, client_id};
    (*id) = engine_id;
    to_engine_(request.dump(-1, ' ', false, json::error_handler_t::replace));
    return true;
  }
  error(client,
        "Unknown action '" + name +
            "': the actions are terminate, terminate_all, query_version, query_models and clear_cache",
        &*id, "action");
  return false;
}

void QueryRouter::error(ClientId client, const std::string& text, const json* id, const char* field) {
  // field and id are added only when given, so parse errors carry neither.
  json line = {{"error", text}};
  if (field) line["field"] = field;
  if (id) line["id"] = *id;
  reply(client, line);
  if (on_refusal_) on_refusal_(client, text);
}

void QueryRouter::terminate(ClientId client, Client& state, const std::optional<std::string>& client_id,
                            const std::vector<int>& turns) {
  auto named = [&](const std::string& id) { return !client_id || id == *client_id; };
  auto chosen = [&](int turn) { return turns.empty() || std::find(turns.begin(), turns.end(), turn) != turns.end(); };
  // Waiting queries end here, the way KataGo ends the turns it has not started.
  for (auto it = state.waiting.begin(); it != state.waiting.end();) {
    Query& query = it->second;
    if (!named(query.client_id)) {
      ++it;
      continue;
    }
    std::vector<int> kept;
    json kept_priorities = json::array();
    // contains is checked first so operator[] cannot add a priorities member.
    const json* priorities = query.request.contains("priorities") ? &query.request["priorities"] : nullptr;
    // Example: turns [2, 5, 8] with priorities [1, 3, 2] and turnNumbers [5] reply noResults for
    // turn 5 and leave analyzeTurns [2, 8] with priorities [1, 2].
    for (std::size_t i = 0; i < query.turns.size(); ++i) {
      const int turn = query.turns[i];
      if (chosen(turn)) {
        reply(client, {{"id", query.client_id}, {"isDuringSearch", false}, {"noResults", true}, {"turnNumber", turn}});
        continue;
      }
      kept.push_back(turn);
      if (priorities && priorities->is_array() && i < priorities->size()) kept_priorities.push_back((*priorities)[i]);
    }
    if (kept.empty()) {
      it = state.waiting.erase(it);
      continue;
    }
    if (kept.size() != query.turns.size()) {
      query.request["analyzeTurns"] = kept;
      if (priorities) query.request["priorities"] = kept_priorities;
      query.turns = std::move(kept);
    }
    ++it;
  }
  // Collected first because forward_terminate inserts into forwarded_ while it would be iterated.
  std::vector<std::string> running;
  for (const auto& [engine_id, forwarded] : forwarded_)
    if (forwarded.kind == Kind::analysis && forwarded.client == client && !forwarded.orphan && named(forwarded.client_id))
      running.push_back(engine_id);
  for (const std::string& engine_id : running) forward_terminate(engine_id, turns);
}

void QueryRouter::forward_terminate(const std::string& engine_id, const std::vector<int>& turns) {
  const std::string own_id = next_engine_id();
  // A terminate gets its own entry with no client so from_engine can drop the engine's
  // acknowledgment and erase it.
  forwarded_[own_id] = Forwarded{Kind::terminate, 0, ""};
  json line = {{"id", own_id}, {"action", "terminate"}, {"terminateId", engine_id}};
  if (!turns.empty()) line["turnNumbers"] = turns;
  to_engine_(line.dump());
}

std::string QueryRouter::next_engine_id() {
  // Built in two steps: GCC 12 takes "b" + to_string(...) for an overflowing copy.
  std::string id = std::to_string(++engine_ids_);
  // Ids run b1, b2, ..., from a counter incremented before use.
  id.insert(id.begin(), 'b');
  return id;
}

void QueryRouter::dispatch() {
  while (at_engine_total_ < limits_.engine_slots) {
    ClientId chosen = 0;
    Client* best = nullptr;
    for (auto& [client, state] : clients_) {
      if (state.waiting.empty()) continue;
      // Fairness: a client with 1 query at the engine wins over one with 2; on a tie, the one
      // served less recently wins.
      if (!best || state.at_engine < best->at_engine ||
          (state.at_engine == best->at_engine && state.last_served < best->last_served)) {
        best = &state;
        chosen = client;
      }
    }
    if (!best) return;
    auto node = best->waiting.extract(best->waiting.begin());
    Query& query = node.mapped();
    const std::string engine_id = next_engine_id();
    query.request["id"] = engine_id;
    to_engine_(query.request.dump(-1, ' ', false, json::error_handler_t::replace));
    // turns_left starts at the number of turns; each final answer for a turn counts one down.
    forwarded_[engine_id] =
        Forwarded{Kind::analysis, chosen, std::move(query.client_id), static_cast<int>(query.turns.size())};
    ++best->at_engine;
    ++at_engine_total_;
    best->last_served = ++services_;
  }
}

void QueryRouter::from_engine(std::string_view line) {
  const AnswerFields fields = AnswerFields::read(line);
  // A line without an id has no client to go to.
  if (!fields.object || !fields.id) return;
  auto it = forwarded_.find(fields.id_text);
  if (it == forwarded_.end()) return;
  Forwarded& forwarded = it->second;
  if (forwarded.kind == Kind::terminate) {
    forwarded_.erase(it);
    return;
  }
  bool done = forwarded.kind == Kind::action || fields.error;
  // A warning alone says the query goes on.
  if (!done && !fields.during_search && !(fields.warning && !fields.results)) done = --forwarded.turns_left <= 0;
  if (!forwarded.orphan) {
    const auto [from, to] = *fields.id;
    // The client's id is dumped as JSON, so it gets quotes and escapes; the rest of the engine's
    // line passes byte for byte.
    to_client_(forwarded.client, std::string(line.substr(0, from)) + json(forwarded.client_id).dump() +
                                     std::string(line.substr(to)));
  }
  if (!done) return;
  if (forwarded.kind == Kind::analysis) {
    --at_engine_total_;
    // The client may be gone after remove_client; then only the total slot count is freed.
    if (auto client = clients_.find(forwarded.client); client != clients_.end()) --client->second.at_engine;
  }
  forwarded_.erase(it);
  dispatch();
}

std::size_t QueryRouter::waiting(ClientId client) const {
  // Unknown clients read as 0, here and in at_engine.
  auto it = clients_.find(client);
  return it == clients_.end() ? 0 : it->second.waiting.size();
}

std::size_t QueryRouter::at_engine(ClientId client) const {
  auto it = clients_.find(client);
  return it == clients_.end() ? 0 : it->second.at_engine;
}

}  // namespace dovella::bridge
