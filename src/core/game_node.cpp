/*
 * Implements the game tree node that holds engine analysis, derives scores and move rankings from
 * it, and carries it to and from SGF. Each node keeps one immutable analysis record behind a
 * mutex. Readers take a shared snapshot with analysis(). Writers either publish a whole new record
 * or edit a copy in update_analysis, which retries when another writer has published in the
 * meantime. analyze() hands a callback to the engine, and each answer reaches set_analysis, which
 * merges move records through merge_move and can also update the parent's record for this node's
 * move. On save, sgf_properties packs a completed record into the DV property and rebuilds the
 * comment. On load, add_list_property stores DV unread and keeps only the user's part of C;
 * load_analysis decodes DV later.
 */
#include "game_node.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iostream>
#include <random>

#include "analysis_pack.h"
#include "constants.h"
#include "engine/engine.h"
#include "lang.h"
#include "text.h"
#include "theme.h"
#include "utils.h"

namespace dovella {

namespace {

// Shortcut ids start at 1 and are taken once per constructed node. The counter is atomic, so nodes
// built on different threads still get distinct ids for the DVSF and DVSID properties.
std::atomic<std::uint64_t> next_shortcut_id{1};

// Returns a uniform value in [0, 1). Each thread seeds its own generator once from random_device,
// so no lock is needed.
double random_threshold() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}

// The engine ranks candidates from 0; a rank past the unranked ones is taken as unranked.
int move_order(double order) {
  // The rank is clamped to [0, ADDITIONAL_MOVE_ORDER] and then truncated. For example, -3 becomes
  // 0 and 2.7 becomes 2.
  return static_cast<int>(std::clamp(order, 0.0, static_cast<double>(ADDITIONAL_MOVE_ORDER)));
}

// A number entry of an engine record; `fallback` when missing or not a number.
double number(const json& record, std::string_view key, double fallback = 0.0) {
  auto it = record.find(key);
  return it != record.end() && it->is_number() ? it->get<double>() : fallback;
}

// Non-string elements are skipped. A missing key or a non-array value gives an empty list.
std::vector<std::string> string_list(const json& record, std::string_view key) {
  std::vector<std::string> out;
  auto it = record.find(key);
  if (it == record.end() || !it->is_array()) return out;
  for (const auto& v : *it)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

// The separator goes only between pieces, so an empty list gives an empty string and one piece
// comes back unchanged.
std::string join(const std::vector<std::string>& pieces, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out += separator;
    out += pieces[i];
  }
  return out;
}

std::string fixed1(double value) { return format_fixed(value, 1); }

// Gives null when the key is missing or is not an array. A non-number element becomes 0, so the
// list keeps one value per position.
std::shared_ptr<const std::vector<double>> number_list(const json& result, std::string_view key) {
  auto it = result.find(key);
  if (it == result.end() || !it->is_array()) return nullptr;
  auto list = std::make_shared<std::vector<double>>();
  list->reserve(it->size());
  for (const auto& v : *it) list->push_back(v.is_number() ? v.get<double>() : 0.0);
  return list;
}

// The first move record's continuation, after `move`.
json pv_after(const std::string& move, const json& result) {
  // The line starts with `move`, followed by the first moveInfos entry's pv. For example, move D4
  // and a first pv of Q16 R4 give D4 Q16 R4. Without moveInfos the line is just the move.
  json pv = json::array({move});
  auto infos = result.find("moveInfos");
  if (infos != result.end() && infos->is_array() && !infos->empty())
    for (const auto& m : string_list(infos->front(), "pv")) pv.push_back(m);
  return pv;
}

}  // namespace

// Linear search by GTP text. The returned pointer stays valid only while the caller holds this
// Analysis.
const json* Analysis::move(std::string_view gtp) const {
  for (const auto& m : moves)
    if (m.move == gtp) return m.record.get();
  return nullptr;
}

// Starting with an empty record means analysis() never returns null, even before any engine
// answer.
GameNode::GameNode()
    : undo_threshold(random_threshold()),
      analysis_(std::make_shared<Analysis>()),
      shortcut_id_(next_shortcut_id++) {}

// The static cast assumes every child in the tree is a GameNode.
std::vector<GameNode*> GameNode::ordered_game_children() const {
  std::vector<GameNode*> out;
  for (SGFNode* c : ordered_children()) out.push_back(static_cast<GameNode*>(c));
  return out;
}

// --- the analysis record ---

std::shared_ptr<const Analysis> GameNode::analysis() const {
  // Copying the shared pointer under the lock keeps the snapshot alive for the caller even after a
  // writer replaces it.
  std::lock_guard lock(analysis_mutex_);
  return analysis_;
}

// Replaces the record unconditionally. An update_analysis already running then finds its snapshot
// stale and reapplies its change to the published record.
void GameNode::publish(std::shared_ptr<const Analysis> analysis) {
  std::lock_guard lock(analysis_mutex_);
  analysis_.swap(analysis);  // the old record is freed outside the lock, or by its last reader
}

void GameNode::update_analysis(const std::function<void(Analysis&)>& change) {
  // Optimistic: readers never wait for a merge, and two merges never lose each other's work.
  for (;;) {
    // The change runs outside the lock on a private copy. It may therefore run several times, and
    // must depend only on the copy it is given.
    std::shared_ptr<const Analysis> old = analysis();
    auto next = std::make_shared<Analysis>(*old);
    change(*next);
    std::lock_guard lock(analysis_mutex_);
    // The comparison is by pointer identity. If any other publish happened after the snapshot, the
    // copy is dropped and the loop starts again from the newer record.
    if (analysis_ == old) {
      analysis_ = std::move(next);
      break;
    }
  }
}

// Caches the numeric fields that ranking needs. Entries that are not numbers are ignored, and a
// record without a numeric order stays unranked. The record must not be null.
Analysis::MoveEntry::MoveEntry(std::string move_, std::shared_ptr<const json> record_)
    : move(std::move(move_)), record(std::move(record_)), order(ADDITIONAL_MOVE_ORDER) {
  for (auto it = record->begin(); it != record->end(); ++it) {
    if (!it->is_number()) continue;
    const std::string_view key = it.key();
    if (key == "order")
      order = move_order(it->get<double>());
    else if (key == "scoreLead")
      score_lead = it->get<double>();
    else if (key == "winrate")
      winrate = it->get<double>();
    else if (key == "prior")
      prior = it->get<double>();
  }
}

// Merges one engine record for `move` into the analysis. An incoming order counts only when it is
// an integer. A move seen for the first time is appended with its own keys laid over the unranked
// defaults.
void GameNode::merge_move(Analysis& analysis, const json& move_record, const std::string& move) {
  const int incoming_order = move_record.contains("order") && move_record["order"].is_number_integer()
                                 ? move_order(move_record["order"].get<double>())
                                 : ADDITIONAL_MOVE_ORDER;
  auto it = std::find_if(analysis.moves.begin(), analysis.moves.end(),
                         [&](const Analysis::MoveEntry& e) { return e.move == move; });
  if (it == analysis.moves.end()) {
    json record = {{"move", move}, {"order", ADDITIONAL_MOVE_ORDER}};
    for (const auto& [key, value] : move_record.items()) record[key] = value;
    analysis.moves.push_back({move, std::make_shared<const json>(std::move(record))});
    return;
  }
  // The stored order is first set to the better of the two ranks. A record with more visits then
  // overwrites every key it carries; otherwise it only fills keys the stored record lacks.
  json record = *it->record;
  record["order"] =
      std::min(move_order(number(record, "order", ADDITIONAL_MOVE_ORDER)), incoming_order);
  // Missing visits count as 0, and equal counts do not replace. For example, stored 100 visits
  // against incoming 50 only adds the incoming record's new keys.
  const bool more_visits = number(record, "visits") < number(move_record, "visits");
  for (const auto& [key, value] : move_record.items())
    if (more_visits || !record.contains(key)) record[key] = value;
  *it = Analysis::MoveEntry(move, std::make_shared<const json>(std::move(record)));
}

// Goes through the retrying update, so a merge made concurrently with another merge or a publish
// is not lost.
void GameNode::update_move_analysis(const json& move_record, const std::string& move) {
  update_analysis([&](Analysis& a) { merge_move(a, move_record, move); });
}

// Applies one engine answer to this node. A refinement answer becomes the record of the refined
// move. Otherwise the answer's moveInfos entries are merged, and ownership, policy and root are
// replaced. Only a final answer that is not a search for alternatives marks the record complete.
void GameNode::set_analysis(const json& result, const std::optional<Move>& refine_move, bool additional_moves,
                            const std::optional<std::array<int, 4>>& region_of_interest, bool partial) {
  auto root_info = result.find("rootInfo");
  const bool has_root = root_info != result.end() && root_info->is_object();
  if (refine_move) {
    // The answer evaluates the position after the move: that is the move's own record here.
    json record = has_root ? *root_info : json::object();
    record["pv"] = pv_after(refine_move->gtp(), result);
    update_move_analysis(record, refine_move->gtp());
    return;
  }

  auto ownership = number_list(result, "ownership");
  auto policy = number_list(result, "policy");
  std::vector<json> incoming;
  if (auto infos = result.find("moveInfos"); infos != result.end() && infos->is_array()) {
    for (const auto& info : *infos) {
      // Entries without a string move cannot be keyed and are dropped.
      if (!info.is_object() || !info.contains("move") || !info["move"].is_string()) continue;
      json record = info;
      // Alternatives keep the rank of moves already known; new ones enter unranked.
      if (additional_moves) record.erase("order");
      incoming.push_back(std::move(record));
    }
  }
  // Only a full answer over the whole board may set the root evaluation. A search for alternatives
  // or a region-limited search describes a partial view.
  const bool sets_root = !additional_moves && !region_of_interest && has_root;
  auto root = sets_root ? std::make_shared<const json>(*root_info) : nullptr;
  // The parent learns how the move played here evaluated, before this node is seen as
  // complete: whoever waits for completion may then save or free the tree.
  if (auto own_move = move(); root && parent() && own_move) {
    json record = *root;
    record["pv"] = pv_after(own_move->gtp(), result);
    parent()->update_move_analysis(record, own_move->gtp());
  }
  // The incoming records are prepared outside the retry loop, so a retry only repeats the merge.
  update_analysis([&](Analysis& a) {
    if (!additional_moves) {
      // Only the moves this answer ranks keep a rank.
      for (auto& entry : a.moves) {
        if (entry.order == ADDITIONAL_MOVE_ORDER) continue;
        json record = *entry.record;
        record["order"] = ADDITIONAL_MOVE_ORDER;
        entry = Analysis::MoveEntry(entry.move, std::make_shared<const json>(std::move(record)));
      }
    }
    for (const auto& record : incoming) merge_move(a, record, record["move"].get<std::string>());
    // Both lists are replaced outright, so an answer that carries no ownership or policy leaves
    // them null.
    a.ownership = ownership;
    a.policy = policy;
    if (root) a.root = root;
    // Partial answers update the record but never complete it, so analysis_complete() stays false
    // until the final answer arrives.
    if (!additional_moves && !partial) a.completed = true;
  });
}

// The callback captures `this`, so the node must stay alive for as long as the engine may still
// answer. Each answer, partial or final, is merged first and only then passed to after_merge.
void GameNode::analyze(BaseEngine& engine, const AnalyzeOptions& options) {
  AnalysisRequest request;
  request.priority = options.priority;
  request.visits = options.visits;
  request.ponder = options.ponder;
  request.time_limit = options.time_limit;
  request.next_move = options.refine_move;
  request.analyze_fast = options.analyze_fast;
  request.find_alternatives = options.find_alternatives;
  request.region_of_interest = options.region_of_interest;
  request.report_every = options.report_every;
  engine.request_analysis(
      *this,
      [this, refine = options.refine_move, alternatives = options.find_alternatives,
       region = options.region_of_interest, after = options.after_merge](const json& result, bool partial) {
        set_analysis(result, refine, alternatives, region, partial);
        if (after) after(result, partial);
      },
      nullptr, request);
}

// A merge still running on the old record finds it replaced and redoes its change on the empty
// one.
void GameNode::clear_analysis() {
  publish(std::make_shared<const Analysis>());
  analysis_visits_requested = 0;
}

// The thoughts share the analysis mutex, so they are read and written under the same lock as the
// record.
std::string GameNode::ai_thoughts() const {
  std::lock_guard lock(analysis_mutex_);
  return ai_thoughts_;
}

void GameNode::set_ai_thoughts(std::string thoughts) {
  std::lock_guard lock(analysis_mutex_);
  ai_thoughts_ = std::move(thoughts);
}

// Decodes the DV values kept at load time into a new record. The three values are ownership,
// policy and the main JSON, each base64 then gzip, in the order analysis_dumps writes them. The
// record is published only when every step succeeds. Any error is printed and returns false,
// leaving the current record in place.
bool GameNode::load_analysis() {
  if (!analysis_from_sgf) return false;
  try {
    // Without a DVV property on the root, the data is read as the current format.
    std::string version = root()->get_property("DVV", ANALYSIS_FORMAT_VERSION);
    if (parse_version(version) > parse_version(ANALYSIS_FORMAT_VERSION))
      throw std::runtime_error("Can not decode analysis data with version " + version + ", please update " +
                               std::string(PROGRAM_NAME));
    const auto& values = *analysis_from_sgf;
    if (values.size() < 3)
      throw std::runtime_error("expected 3 values, found " + std::to_string(values.size()));
    std::string bytes[3];
    for (std::size_t i = 0; i < 3; ++i) bytes[i] = pack::gunzip(pack::base64_decode(values[i]));
    auto [width, height] = board_size();
    const auto points = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    auto record = std::make_shared<Analysis>();
    record->ownership = unpack_floats(bytes[0], points);
    // The policy has one value per point plus one for passing, so a 19 by 19 board needs 362
    // values.
    record->policy = unpack_floats(bytes[1], points + 1);
    json main = json::parse(bytes[2]);
    if (!main.is_object()) throw std::runtime_error("the analysis record is not a JSON object");
    if (auto it = main.find("moves"); it != main.end() && it->is_object())
      for (auto& [move, value] : it->items()) {
        if (!value.is_object()) throw std::runtime_error("the record of move " + move + " is not an object");
        record->moves.push_back({move, std::make_shared<const json>(std::move(value))});
      }
    if (auto it = main.find("root"); it != main.end() && it->is_object())
      record->root = std::make_shared<const json>(std::move(*it));
    if (auto it = main.find("completed"); it != main.end() && it->is_boolean())
      record->completed = it->get<bool>();
    publish(std::move(record));
    return true;
  } catch (const std::exception& e) {
    std::cout << "Error in loading analysis: " << e.what() << std::endl;
    return false;
  }
}

// --- derived values ---

bool GameNode::analysis_complete() const {
  auto a = analysis();
  // A record marked complete still counts only if it has a root evaluation.
  return a->completed && a->root;
}

// Visits are truncated to int. There are 0 without a root, and also when the root has no visits
// entry.
int GameNode::root_visits() const {
  auto a = analysis();
  return a->root ? static_cast<int>(number(*a->root, "visits")) : 0;
}

// With a root but no scoreLead the score reads as 0, while a missing winrate reads as 0.5.
std::optional<double> GameNode::score() const {
  auto a = analysis();
  if (!a->root) return std::nullopt;
  return number(*a->root, "scoreLead");
}

std::optional<double> GameNode::winrate() const {
  auto a = analysis();
  if (!a->root) return std::nullopt;
  return number(*a->root, "winrate", 0.5);
}

namespace {

// Whether the node holds one move that reads; a record may carry a broken coordinate, which
// leaves the node without a loss rather than failing whoever asks (saving, the graph).
bool has_readable_move(const SGFNode& node) {
  try {
    return node.move().has_value();
  } catch (const MoveParseError&) {
    return false;
  }
}

}  // namespace

// The loss is the score change across this node's move, turned toward the mover by player_sign.
// For example, with the parent at 3.0 and this node at 1.0, a mover whose sign is +1 lost 2.0. The
// result is absent when either side has no score or the move cannot be read.
std::optional<double> GameNode::points_lost() const {
  const GameNode* p = parent();
  if (!p) return std::nullopt;
  auto before = p->score();
  auto after = score();
  if (!before || !after || !has_readable_move(*this)) return std::nullopt;
  return player_sign(player()) * (*before - *after) + 0.0;
}

// Compares the grandparent's score with this node's, so it spans the parent's move and this one.
// The difference is taken as after minus before for this node's player. For example, 2.0 before
// and 5.0 after give 3.0 for sign +1.
std::optional<double> GameNode::parent_realized_points_lost() const {
  const GameNode* p = parent();
  if (!p || !p->parent()) return std::nullopt;
  auto before = p->parent()->score();
  auto after = score();
  if (!before || !after || !has_readable_move(*this)) return std::nullopt;
  return player_sign(player()) * (*after - *before) + 0.0;
}

std::vector<RankedCandidate> GameNode::ranked_candidates(const Analysis& a) const {
  if (!a.root) return {};
  if (a.moves.empty()) {
    // Without candidates the position's own evaluation stands for the policy's top move.
    auto ranking = policy_ranking();
    std::string top = ranking && !ranking->empty() ? ranking->front().move.gtp() : Move().gtp();
    return {{a.root.get(), std::move(top), 0, 0.0, 0.0, 0.0, std::nullopt}};
  }
  const int sign = player_sign(next_player());
  const double root_score = number(*a.root, "scoreLead");
  const double root_winrate = number(*a.root, "winrate", 0.5);
  double top_score = root_score;
  for (const auto& entry : a.moves)
    if (entry.order == 0) {
      top_score = entry.score_lead.value_or(root_score);
      break;
    }
  std::vector<RankedCandidate> out;
  out.reserve(a.moves.size());
  for (const auto& entry : a.moves) {
    const double lead = entry.score_lead.value_or(root_score);
    // "+ 0.0" turns a negative zero into zero, so that an even move never reads as "-0.0".
    out.push_back({entry.record.get(), entry.move, static_cast<int>(entry.order),
                   sign * (root_score - lead) + 0.0, sign * (top_score - lead) + 0.0,
                   sign * (root_winrate - entry.winrate.value_or(root_winrate)) + 0.0, entry.prior});
  }
  std::stable_sort(out.begin(), out.end(), [](const RankedCandidate& x, const RankedCandidate& y) {
    if (x.order != y.order) return x.order < y.order;
    return x.points_lost < y.points_lost;
  });
  return out;
}

// Turns the ranked candidates into JSON records. Without move records there is one entry built
// from the root, with zero losses and rank 0. Otherwise the computed losses are written first, so
// a stored key with the same name takes precedence.
std::vector<json> GameNode::candidate_moves() const {
  auto a = analysis();
  auto ranked = ranked_candidates(*a);
  std::vector<json> out;
  out.reserve(ranked.size());
  if (a->moves.empty() && !ranked.empty()) {
    const RankedCandidate& top = ranked.front();
    json record = *top.record;
    record["pointsLost"] = 0.0;
    record["winrateLost"] = 0.0;
    record["order"] = 0;
    record["move"] = top.move;
    record["pv"] = json::array({top.move});
    out.push_back(std::move(record));
    return out;
  }
  for (const auto& c : ranked) {
    json record = {{"pointsLost", c.points_lost},
                   {"relativePointsLost", c.relative_points_lost},
                   {"winrateLost", c.winrate_lost}};
    for (const auto& [key, value] : c.record->items()) record[key] = value;
    out.push_back(std::move(record));
  }
  return out;
}

// Pairs each policy value with its point, highest probability first. The stable sort keeps board
// order among ties, and the last value is taken as the pass.
std::optional<std::vector<PolicyEntry>> GameNode::policy_ranking() const {
  auto policy = analysis()->policy;
  if (!policy) return std::nullopt;
  auto [width, height] = board_size();
  const std::string player = next_player();
  std::vector<PolicyEntry> out;
  out.reserve(policy->size());
  for (int x = 0; x < width; ++x)
    for (int y = 0; y < height; ++y) {
      // The policy runs row by row from the top row, while y counts from the bottom. On 19 by 19,
      // x=0 and y=0 map to index 342. Indices past the list's end are skipped.
      auto i = static_cast<std::size_t>((height - 1 - y) * width + x);
      if (i < policy->size()) out.push_back({(*policy)[i], Move(Coords{x, y}, player)});
    }
  if (!policy->empty()) out.push_back({policy->back(), Move(std::nullopt, player)});
  std::stable_sort(out.begin(), out.end(),
                   [](const PolicyEntry& a, const PolicyEntry& b) { return a.probability > b.probability; });
  return out;
}

// Finds this node's move in the parent's policy ranking. The rank is 1-based and stays unset when
// the move is not found; the full ranking is returned either way.
MovePolicyStats GameNode::move_policy_stats() const {
  const GameNode* p = parent();
  auto m = move();
  if (!p || !m) return {};
  auto ranking = p->policy_ranking();
  if (!ranking) return {};
  MovePolicyStats stats;
  for (std::size_t i = 0; i < ranking->size(); ++i)
    if ((*ranking)[i].move == *m) {
      stats.rank = static_cast<int>(i) + 1;
      stats.probability = (*ranking)[i].probability;
      break;
    }
  stats.ranking = std::move(*ranking);
  return stats;
}

// The moves come back in the order of the record's entries, which is not the rank order.
std::vector<std::string> GameNode::analysed_moves() const {
  auto a = analysis();
  std::vector<std::string> out;
  out.reserve(a->moves.size());
  for (const auto& entry : a->moves) out.push_back(entry.move);
  return out;
}

// Walks the thresholds while the loss is below each one, stopping at the last index. For example,
// thresholds 12, 6, 3, 1.5, 0.5, 0 and a loss of 4 give class 2. Empty thresholds give 0.
int GameNode::evaluation_class(double points_lost, const std::vector<double>& thresholds) {
  std::size_t i = 0;
  while (i + 1 < thresholds.size() && points_lost < thresholds[i]) ++i;
  return static_cast<int>(i);
}

// --- display texts ---

std::optional<std::string> GameNode::format_score(std::optional<double> score) const {
  // An argument of exactly 0 counts as missing and falls back to the node's own score.
  if (!score || *score == 0) score = this->score();
  if (!score) return std::nullopt;
  // A score of zero or more is labelled with the Black short color, otherwise White, followed by
  // the absolute value to one decimal.
  return _(*score >= 0 ? "short color B" : "short color W") + "+" + fixed1(std::abs(*score));
}

// Shows the side above one half with its own share. For example, 0.3 shows the White short color
// with 70.0%, and exactly 0.5 is labelled White.
std::optional<std::string> GameNode::format_winrate(std::optional<double> winrate) const {
  if (!winrate || *winrate == 0) winrate = this->winrate();
  if (!winrate) return std::nullopt;
  return _(*winrate > 0.5 ? "short color B" : "short color W") + " " +
         fixed1(100 * std::max(*winrate, 1 - *winrate)) + "%";
}

// The player letter is joined directly to the first move, so B with D4 Q16 gives BD4 Q16. The
// interactive form wraps that text in underline and color markup, with a ref target equal to the
// text itself.
std::string GameNode::make_pv(std::string_view player, const std::vector<std::string>& moves,
                              bool interactive) {
  std::string text = std::string(player) + join(moves, " ");
  if (!interactive) return text;
  return "[u][ref=" + text + "][color=" + Theme::INFO_PV_COLOR + "]" + text + "[/color][/ref][/u]";
}

// Builds the text shown for a node or saved in its SGF comment. The root or a node without a move
// gives komi and ruleset only. Otherwise the move line is followed by evaluation, top move,
// principal variation, policy and teaching-undo lines. Which lines appear depends on the sgf,
// details and teach flags.
std::string GameNode::comment(bool sgf, bool teach, bool details, bool interactive) const {
  const GameNode* p = parent();
  auto m = move();
  if (!p || !m) {
    std::string ruleset = text::to_lower(get_property("RU", "Japanese"));
    return _("komi") + ": " + fixed1(komi()) + "\n" + _("ruleset") + ": " + _(ruleset) + "\n";
  }
  const std::string me = player();
  std::string text = tr_format("move", {{"number", depth()}}) + ": " + me + " " + m->gtp() + "\n";
  if (analysis_exists()) {
    if (sgf) {
      text += tr_format("Info:score", {{"score", format_score().value_or("")}}) + "\n";
      text += tr_format("Info:winrate", {{"winrate", format_winrate().value_or("")}}) + "\n";
    }
    auto parent_candidates = p->candidate_moves();  // empty without analysis
    if (!parent_candidates.empty() && (sgf || details)) {
      const json& top = parent_candidates.front();
      const std::string top_move = top.value("move", "");
      if (top_move != m->gtp()) {
        auto lost = points_lost();
        // The loss line is written only for SGF and only above half a point.
        if (sgf && lost && *lost > 0.5) text += tr_format("Info:point loss", {{"points_lost", *lost}}) + "\n";
        text += tr_format("Info:top move", {{"top_move", top_move},
                                            {"score", format_score(number(top, "scoreLead")).value_or("")}}) +
                "\n";
      } else {
        text += _("Info:best move") + "\n";
      }
      if (auto pv = string_list(top, "pv"); !pv.empty())
        text += tr_format("Info:PV", {{"pv", make_pv(me, pv, interactive)}}) + "\n";
    }
    if (sgf || details || teach) {
      auto stats = move_policy_stats();
      if (stats.rank)
        text +=
            tr_format("Info:policy rank", {{"rank", *stats.rank}, {"probability", stats.probability}}) + "\n";
      if (stats.rank != 1 && !stats.ranking.empty() && (sgf || details))
        text += tr_format("Info:policy best", {{"move", stats.ranking.front().move.gtp()},
                                               {"probability", stats.ranking.front().probability}}) +
                "\n";
    }
    // auto_undo is optional, so this holds only when it is set and true.
    if (auto_undo == true && sgf) {
      text += _("Info:teaching undo") + "\n";
      auto candidates = candidate_moves();
      if (!candidates.empty())
        if (auto pv = string_list(candidates.front(), "pv"); !pv.empty())
          text += tr_format("Info:undo predicted PV", {{"pv", next_player() + join(pv, " ")}}) + "\n";
    }
  } else {
    // This replaces the whole text, including the move line, with the status message.
    text = _(sgf ? "No analysis available" : "Analyzing move...");
  }
  if (const std::string thoughts = ai_thoughts(); !thoughts.empty() && (sgf || details))
    text += "\n" + tr_format("Info:AI thoughts", {{"thoughts", thoughts}}) + "\n";
  if (auto c = get_list_property("C"); !c.empty()) text += "\n[u]SGF Comments:[/u]\n" + join(c, "\n");
  return text;
}

// --- packed analysis ---

std::string GameNode::pack_floats(const std::vector<double>* values) {
  // Each value becomes a 16-bit half float, low byte first. A null list gives an empty string,
  // which unpack_floats reads back as null.
  std::string out;
  if (!values) return out;
  out.reserve(values->size() * 2);
  for (double v : *values) {
    std::uint16_t h = pack::to_half(v);
    out.push_back(static_cast<char>(h & 0xff));
    out.push_back(static_cast<char>(h >> 8));
  }
  return out;
}

// The byte count must be exactly two per value. A mismatch throws, which load_analysis turns into
// a failed load.
std::shared_ptr<const std::vector<double>> GameNode::unpack_floats(std::string_view bytes,
                                                                   std::size_t count) {
  if (bytes.empty()) return nullptr;
  if (bytes.size() != count * 2)
    throw std::runtime_error("expected " + std::to_string(count) + " packed values, found " +
                             std::to_string(bytes.size()) + " bytes");
  auto out = std::make_shared<std::vector<double>>(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto lo = static_cast<unsigned char>(bytes[2 * i]), hi = static_cast<unsigned char>(bytes[2 * i + 1]);
    (*out)[i] = pack::from_half(static_cast<std::uint16_t>(lo | hi << 8));
  }
  return out;
}

// Returns ownership, policy and the main JSON in the order load_analysis reads them. Each is
// compressed and then base64 encoded.
std::vector<std::string> GameNode::analysis_dumps(const Analysis& analysis) {
  json moves = json::object();
  for (const auto& entry : analysis.moves) {
    json record = *entry.record;
    record.erase("ownership");  // per-move ownership is large and only needed while analysing
    moves[entry.move] = std::move(record);
  }
  json main = {{"moves", std::move(moves)},
               {"root", analysis.root ? *analysis.root : json(nullptr)},
               {"completed", analysis.completed}};
  // Non-finite numbers come out as null; invalid UTF-8 from an engine is replaced, not fatal.
  std::string text = main.dump(-1, ' ', false, json::error_handler_t::replace);
  auto packed = [](std::string_view bytes) { return pack::base64_encode(pack::gzip(bytes)); };
  return {packed(pack_floats(analysis.ownership.get())), packed(pack_floats(analysis.policy.get())),
          packed(text)};
}

// --- SGF hooks ---

void GameNode::add_list_property(std::string_view id, PropertyValues&& values) {
  // The DV values are kept raw and decoded only when load_analysis is called.
  if (id == "DV") {
    analysis_from_sgf = std::vector<std::string>(values.begin(), values.end());
    return;
  }
  if (id == "C") {
    // Generated pieces carry the internal marker; what remains is the user's own text.
    std::string kept;
    for (const auto& value : values) {
      std::string_view rest = value;
      for (;;) {
        // C is split at the separator. Blank pieces and pieces holding the internal marker are
        // dropped, and the rest become the note. For example, a user note followed by a marked
        // generated piece leaves just the note. The C values never reach the base class.
        auto at = rest.find(SGF_SEPARATOR_MARKER);
        std::string_view piece = rest.substr(0, at);
        if (!text::trim(piece).empty() && piece.find(SGF_INTERNAL_COMMENTS_MARKER) == std::string_view::npos)
          kept += piece;
        if (at == std::string_view::npos) break;
        rest.remove_prefix(at + SGF_SEPARATOR_MARKER.size());
      }
    }
    note = std::string(text::trim(kept));
    return;
  }
  SGFNode::add_list_property(id, std::move(values));
}

namespace {

// Replaces the values of the first property with this id, or appends a new one.
void put(PropertyList& properties, std::string_view id, std::vector<std::string> values) {
  PropertyValues v(std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
  for (auto& p : properties)
    if (p.id == id) {
      p.values = std::move(v);
      return;
    }
  properties.emplace_back(std::string(id), std::move(v));
}

// Removes every property with this id.
void remove(PropertyList& properties, std::string_view id) {
  properties.erase(
      std::remove_if(properties.begin(), properties.end(), [id](const Property& p) { return p.id == id; }),
      properties.end());
}

bool contains(const PropertyList& properties, std::string_view id) {
  return std::any_of(properties.begin(), properties.end(), [id](const Property& p) { return p.id == id; });
}

// Line breaks stripped from both ends.
std::string_view strip_newlines(std::string_view s) {
  while (!s.empty() && (s.front() == '\n' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

// Builds the properties to save. If the options are not GameSgfOptions, the defaults apply.
// Analysis is packed into DV only when the record is complete and has a root. A packing error is
// printed and the property skipped, so saving goes on.
PropertyList GameNode::sgf_properties(const SgfWriteOptions& options) const {
  static const GameSgfOptions no_options;
  const auto* found = dynamic_cast<const GameSgfOptions*>(&options);
  const GameSgfOptions& o = found ? *found : no_options;
  const std::string marker(SGF_INTERNAL_COMMENTS_MARKER);

  PropertyList props = properties();
  auto a = analysis();
  if (o.save_analysis && a->completed && a->root) {
    try {
      put(props, "DV", analysis_dumps(*a));
    } catch (const std::exception& e) {
      std::cout << "Error in saving analysis: " << e.what() << std::endl;
    }
  }

  bool show_class = false;
  // A loss of exactly zero never shows a class.
  if (auto lost = points_lost(); lost && *lost != 0 && o.save_comments_class && o.eval_thresholds) {
    auto cls = static_cast<std::size_t>(evaluation_class(*lost, *o.eval_thresholds));
    show_class = cls < o.save_comments_class->size() && (*o.save_comments_class)[cls];
  }

  std::vector<std::string> pieces;
  const GameNode* p = parent();
  // A generated comment needs analysis on both sides of the move, plus either a note or an enabled
  // player and class.
  if (p && p->analysis_exists() && a->root) {
    bool player_flag = false;
    if (o.save_comments_player)
      if (auto it = o.save_comments_player->find(player()); it != o.save_comments_player->end())
        player_flag = it->second;
    if (!text::trim(note).empty() || (player_flag && show_class)) {
      if (o.save_marks) {
        auto candidates = p->candidate_moves();
        const BoardSize size = board_size();
        auto sgf_point = [&](const json& c) -> std::optional<std::string> {
          try {
            Move m = Move::from_gtp(c.value("move", ""));
            if (m.is_pass()) return std::nullopt;
            return m.sgf(size);
          } catch (const MoveParseError&) {
            return std::nullopt;
          }
        };
        std::vector<std::string> squares;
        // Squares mark candidates other than the top one that lose at most half a point, and the
        // top move gets MA. Passes and unreadable moves are skipped. Marks already present are
        // kept.
        for (const auto& c : candidates)
          if (number(c, "pointsLost") <= 0.5 && number(c, "order", ADDITIONAL_MOVE_ORDER) != 0)
            if (auto point = sgf_point(c)) squares.push_back(*point);
        if (!squares.empty() && !contains(props, "SQ")) put(props, "SQ", std::move(squares));
        if (auto point = candidates.empty() ? std::nullopt : sgf_point(candidates.front());
            point && !contains(props, "MA"))
          put(props, "MA", {*point});
      }
      pieces.push_back("\n" + comment(true, false, false, false) + marker);
    }
  }

  // The root's comment is only the start and generator lines, replacing any evaluation pieces.
  if (is_root()) {
    pieces.clear();
    if (o.save_marks) pieces.push_back(_("SGF start message") + marker + "\n");
    pieces.push_back("\nSGF generated by " + std::string(PROGRAM_NAME) + " " + std::string(PROGRAM_VERSION) +
                     marker + "\n");
    put(props, "CA", {"UTF-8"});
    put(props, "AP", {std::string(PROGRAM_NAME) + ":" + std::string(PROGRAM_VERSION)});
    put(props, "DVV", {std::string(ANALYSIS_FORMAT_VERSION)});
  }

  if (shortcut_from_)
    put(props, "DVSF", {std::to_string(shortcut_from_->shortcut_id_)});
  else
    remove(props, "DVSF");
  if (!shortcuts_to_.empty())
    put(props, "DVSID", {std::to_string(shortcut_id_)});
  else
    remove(props, "DVSID");

  // The note goes first and has no internal marker, so on reload add_list_property keeps exactly
  // it and drops the generated pieces.
  if (!note.empty()) pieces.insert(pieces.begin(), note + "\n");
  if (pieces.empty())
    remove(props, "C");
  else
    put(props, "C", {std::string(strip_newlines(join(pieces, SGF_SEPARATOR_MARKER)))});
  return props;
}

// Children are sorted by auto_undo: false first, then unset, then true. The stable sort keeps
// their prior order within each group.
std::vector<SGFNode*> GameNode::order_children(std::vector<SGFNode*> children) const {
  auto key = [](const SGFNode* n) {
    const auto& undo = static_cast<const GameNode*>(n)->auto_undo;
    return !undo ? 0.5 : *undo ? 1.0 : 0.0;
  };
  std::stable_sort(children.begin(), children.end(),
                   [&](const SGFNode* a, const SGFNode* b) { return key(a) < key(b); });
  return children;
}

// --- shortcuts ---

void GameNode::add_shortcut(GameNode* target) {
  // Walks up from the target until reaching this node. `via` ends as the child of this node on the
  // path, and `levels` counts the steps. For example, this, then A, then target gives 2 levels via
  // A.
  GameNode* via = nullptr;
  int levels = 0;
  GameNode* n = target;
  while (n && n != this) {
    via = n;
    n = n->parent();
    ++levels;
  }
  // A target that is not below this node, or is only its direct child, gets no shortcut.
  if (n != this || levels < 2) return;
  shortcuts_to_.push_back({target, via});
  target->shortcut_from_ = this;
}

// Removes every entry pointing at this node from its source's list and clears the link back.
void GameNode::remove_shortcut() {
  if (!shortcut_from_) return;
  auto& list = shortcut_from_->shortcuts_to_;
  list.erase(std::remove_if(list.begin(), list.end(), [this](const Shortcut& s) { return s.target == this; }),
             list.end());
  shortcut_from_ = nullptr;
}

}  // namespace dovella
