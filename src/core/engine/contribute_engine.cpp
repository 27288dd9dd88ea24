/*
 * Runs KataGo's distributed-training contribute mode and turns its output into games, which are
 * shown one at a time. The constructor reads the "contribute" configuration, puts a certificate
 * file beside the engine and builds the command, with the password masked in the copy that is
 * logged; start launches the process and two reader threads. The stdout thread counts uploads and
 * queues JSON move reports, and the stderr thread watches for server failures.
 * advance_showing_game, called from the message loop, drains that queue into Game trees, picks the
 * game with the most moves left to show and steps it every move_speed_ seconds. mutex_ guards the
 * counters, the queue and the game lists these threads share.
 */
#include "engine/contribute_engine.h"

#include <algorithm>

#include "game_analysis.h"
#include "lang.h"
#include "sgf_parser/encoding.h"
#include "text.h"
#include "utils.h"

namespace fs = std::filesystem;

namespace dovella {

namespace {

// Where Debian keeps the certificate bundle, for a package that ships no cacert.pem.
constexpr const char* SYSTEM_CA_BUNDLE = "/etc/ssl/certs/ca-certificates.crt";

// Lines of standard error that mean the training server (or KataGo talking to it) failed.
constexpr std::string_view SERVER_FAILURES[] = {"not status code 200 OK", "Server returned error",
                                                "Uncaught exception:"};

// Spelled "True"/"False" as written into the -override-config text.
std::string truth(bool value) { return value ? "True" : "False"; }

// The number of games at once: contribute/maxgames when it is a positive whole number
// (or the text of one), else DEFAULT_MAX_GAMES.
int max_games(const json& value) {
  // Example: 4 or 4.7 gives 4 and " 8 " gives 8; 0, -2, 1e6, "x" or a missing value give
  // DEFAULT_MAX_GAMES.
  std::optional<int> games;
  if (value.is_number() && value.get<double>() >= 1 && value.get<double>() < 1e6)
    games = static_cast<int>(value.get<double>());
  if (value.is_string()) games = text::parse_int(text::trim(value.get<std::string>()));
  return games && *games > 0 ? *games : DEFAULT_MAX_GAMES;
}

// A game id that is not a string is used as its JSON text, so it still works as a key and as a
// file name.
std::string id_text(const json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

std::vector<Move> moves_of(const json& list, const char* field) {
  std::vector<Move> moves;
  if (!list.is_array()) throw std::invalid_argument(std::string("no list of ") + field);
  for (const json& pair : list)
    moves.push_back(Move::from_gtp(pair.at(1).get<std::string>(), pair.at(0).get<std::string>()));
  return moves;
}

}  // namespace

// Example: "a-b-c-d" splits into four parts and gives {"b", "c"}; any other name goes to PLAYER_AI
// with the whole name.
std::pair<std::string, std::string> contribution_player(std::string_view name) {
  const auto parts = text::split(name, '-');
  if (parts.size() == 4) return {std::string(parts[1]), std::string(parts[2])};
  return {std::string(PLAYER_AI), std::string(name)};
}

// --- start and stop ---

KataGoContributeEngine::KataGoContributeEngine(EngineHost& host, GameHost& games, ShowGame show,
                                               fs::path data_folder, Clock clock)
    : BaseEngine(host),
      games_(games),
      show_(std::move(show)),
      clock_(clock ? std::move(clock) : Clock(steady_seconds)),
      data_folder_(std::move(data_folder)) {
  // A missing or non-object section is treated as empty, so every setting below falls back to its
  // default.
  json section = dovella.config("contribute", json::object());
  if (!section.is_object()) section = json::object();
  auto text_of = [&](const char* key, std::string fallback) {
    auto it = section.find(key);
    return it != section.end() && it->is_string() ? it->get<std::string>() : fallback;
  };
  auto flag = [&](const char* key) {
    auto it = section.find(key);
    return it != section.end() && it->is_boolean() && it->get<bool>();
  };
  save_sgf_ = flag("savesgf");
  save_path_ = text_of("savepath", save_path_);
  // A movespeed that is not a number keeps the member's default.
  if (auto speed = section.find("movespeed"); speed != section.end() && speed->is_number())
    move_speed_ = speed->get<double>();

  const fs::path base_dir = data_folder_ / "katago_contribute";
  const auto exe = get_engine_path(std::string(text::trim(text_of("katago", ""))));
  // Without an engine path no command is built and start is never called.
  if (!exe) return;

  // KataGo reaches the server over TLS with the certificates beside its executable.
  const fs::path cacert = fs::path(*exe).parent_path() / "cacert.pem";
  std::error_code missing;
  // The file is copied only when missing, so one the user placed there is kept; the packaged file
  // is preferred, and the system bundle is used when the package ships none.
  if (!fs::exists(cacert, missing)) {
    try {
      fs::path source = find_package_resource("dovella/KataGo/cacert.pem");
      if (!fs::is_regular_file(source)) source = SYSTEM_CA_BUNDLE;
      fs::copy_file(source, cacert);
    } catch (const std::exception& e) {
      dovella.log(std::string("Could not copy cacert file (") + e.what() +
                      "), please add it manually to your katago.exe directory",
                  OUTPUT_ERROR);
    }
  }

  const int games_at_once = max_games(section.value("maxgames", json()));
  // Up to twice the simultaneous games may wait in active_games_ before the display hurries;
  // maxgames 4 gives 8.
  max_buffer_games_ = 2 * games_at_once;
  const std::vector<std::pair<std::string, std::string>> pairs{
      {"username", text_of("username", "")},
      {"password", text_of("password", "")},
      {"maxSimultaneousGames", std::to_string(games_at_once)},
      {"includeOwnership", truth(flag("ownership"))},
      {"logGamesAsJson", truth(true)},
      {"homeDataDir", data_folder_.string()}};
  std::string overrides, shown_overrides;
  for (const auto& [key, value] : pairs) {
    // Example: username "u", password "p" gives "username=u,password=p,..." while the logged copy
    // reads "password=***".
    const std::string sep = overrides.empty() ? "" : ",";
    overrides += sep + key + "=" + value;
    shown_overrides += sep + key + "=" + (key == "password" ? "***" : value);
  }
  const std::string config = find_package_resource(text_of("config", ""));
  command_ = {*exe,        "contribute",      "-config",          config,
              "-base-dir", base_dir.string(), "-override-config", overrides};
  std::vector<std::string> shown = command_;
  // Only the last argument differs between the command run and the one logged, so the password
  // never reaches the log.
  shown.back() = shown_overrides;
  masked_command_ = argument_list(shown);
  start();
}

KataGoContributeEngine::~KataGoContributeEngine() {
  // take ensures that only one of this destructor and a reader thread ends the process; the
  // threads are joined afterwards because they use `this`.
  if (auto p = process_.get(); p && process_.take(p)) p->terminate(500);
  join_threads({&stdout_thread_, &stderr_thread_});
}

void KataGoContributeEngine::start() {
  dovella.log("Starting Distributed KataGo with " + masked_command_, OUTPUT_INFO);
  std::shared_ptr<ChildProcess> child;
  try {
    child = ChildProcess::start(command_);
  } catch (const std::exception& e) {
    // No recovery dialog in this mode: the contribution dialog is where settings change.
    dovella.log(tr_format("Starting Kata failed", {{"command", masked_command_}, {"error", e.what()}}),
                OUTPUT_ERROR);
    // On failure no threads start and process_ stays empty, so write_word and check_alive do
    // nothing.
    return;
  }
  {
    std::lock_guard lock(mutex_);
    // A fresh process starts unpaused, so pause's toggle starts from running.
    paused_ = false;
  }
  process_.put(child);
  // Each thread holds its own shared_ptr to the child, so the ChildProcess lives on after take()
  // while its output is still being read.
  stdout_thread_ = std::thread([this, child] {
    read_lines(*child, &ChildProcess::read_stdout_line, "stdout ", [this](const std::string& line) {
      handle_stdout_line(line);
      // Stdout lines never stop the reader; only end of stream or a read error does.
      return true;
    });
  });
  stderr_thread_ = std::thread([this, child] {
    read_lines(*child, &ChildProcess::read_stderr_line,
               "stderr: ", [this](const std::string& line) { return handle_stderr_line(line); });
  });
}

void KataGoContributeEngine::shutdown(std::optional<bool> finish) {
  if (auto p = process_.get()) {
    // "forcequit" is written before the process is taken, so KataGo can stop on its own within
    // terminate's grace period.
    write_word("forcequit");
    if (process_.take(p)) p->terminate();
  }
  // Without `finish` the reader threads are left running; they end when the killed process's pipes
  // close.
  if (finish) join_threads({&stdout_thread_, &stderr_thread_});
}

void KataGoContributeEngine::on_error(const std::string& message, std::optional<std::string>, bool) {
  dovella.log(message, OUTPUT_ERROR);
}

bool KataGoContributeEngine::check_alive(const std::string&, bool, bool) {
  auto proc = process_.get();
  if (proc && proc->running()) return true;
  // Several threads may find the process dead at once: only the one that takes it reports.
  if (!proc || !process_.take(proc)) return false;
  const int status = proc->exit_status().value_or(-1);
  bool server_failed, quitting;
  {
    std::lock_guard lock(mutex_);
    server_failed = server_error_.has_value();
    quitting = quitting_;
  }
  // A server failure has been shown already; after "quit" ending is what was asked for.
  if (server_failed) return false;
  if (quitting) {
    dovella.log("KataGo finished the games in progress and stopped contributing", OUTPUT_INFO);
  } else if (status != 1) {
    dovella.log(status == MISSING_DLL_STATUS
                    ? _("Engine missing DLL")
                    : tr_format("Engine died unexpectedly", {{"error", "status " + std::to_string(status)}}),
                OUTPUT_ERROR);
  }
  return false;
}

// --- control words ---

void KataGoContributeEngine::write_word(std::string_view word) {
  auto proc = process_.get();
  if (!proc) return;
  try {
    proc->write(std::string(word) + "\n");
  } catch (const std::exception& e) {
    dovella.log(std::string("Exception in writing to katago: ") + e.what(), OUTPUT_DEBUG);
  }
}

void KataGoContributeEngine::pause() {
  bool pausing;
  {
    std::lock_guard lock(mutex_);
    // Each call flips the state: the first sends "pause", the next "resume".
    pausing = !paused_;
    paused_ = pausing;
  }
  write_word(pausing ? "pause" : "resume");
  dovella.log(_(pausing ? "contribute:pausing" : "contribute:resuming"), OUTPUT_KATAGO_STDERR);
}

void KataGoContributeEngine::graceful_shutdown() {
  {
    std::lock_guard lock(mutex_);
    // Set before "quit" is written, so the exit that follows is logged as requested rather than as
    // a crash.
    quitting_ = true;
  }
  write_word("quit");
  dovella.log(_("contribute:stopping"), OUTPUT_KATAGO_STDERR);
}

// --- the readers ---

void KataGoContributeEngine::read_lines(ChildProcess& proc, ReadLine read, const char* stream,
                                        const std::function<bool(const std::string&)>& handle) {
  // To the end of the stream, so that the last lines of a process that has just ended still
  // count; then the process is looked at.
  for (;;) {
    std::optional<std::string> raw;
    try {
      // Calls the given member (read_stdout_line or read_stderr_line) and blocks this thread until
      // a line or end of stream arrives.
      raw = (proc.*read)();
    } catch (const std::exception& e) {
      dovella.log(std::string("Exception in reading ") + stream + e.what(), OUTPUT_DEBUG);
      return;
    }
    if (!raw) {
      // End of stream can come just before the exit; waiting up to a second lets check_alive see
      // the status instead of a process still running.
      proc.wait_for_exit();
      check_alive();
      return;
    }
    // A handler that returns false, as handle_stderr_line does on a server failure, ends this
    // reader without calling check_alive.
    if (!handle(*raw)) return;
  }
}

void KataGoContributeEngine::handle_stdout_line(const std::string& raw) {
  const std::string line(text::trim(sanitize_utf8(raw)));
  if (line.empty()) return;
  // A line starting with '{' is a move report; a line that fails to parse is logged and dropped,
  // and the reader goes on.
  if (line.front() == '{') {
    try {
      count_report(json::parse(line));
    } catch (const std::exception& e) {
      dovella.log(std::string("Exception ") + e.what() + " in parsing or processing JSON: " + line,
                  OUTPUT_ERROR);
    }
    return;
  }
  // Any other line containing "uploaded sgf" counts as one upload and is not logged.
  if (line.find("uploaded sgf") != std::string::npos) {
    std::lock_guard lock(mutex_);
    ++uploaded_games_count_;
    return;
  }
  dovella.log(line, OUTPUT_KATAGO_STDERR);
}

void KataGoContributeEngine::count_report(json report) {
  // A report without a gameId is dropped before any counter changes.
  if (!report.is_object() || !report.contains("gameId")) return;
  const std::string id = id_text(report["gameId"]);
  const double now = clock_();
  const json* visits = nullptr;
  if (auto root = report.find("rootInfo"); root != report.end() && root->is_object())
    if (auto v = root->find("visits"); v != root->end() && v->is_number()) visits = &*v;
  std::string message;
  {
    std::lock_guard lock(mutex_);
    // Reports for games already played to their end are ignored, so a finished game is not
    // rebuilt.
    if (finished_games_.contains(id)) return;
    // Starting one second back keeps elapsed above zero for the rate divisions below.
    if (start_time_ == 0) start_time_ = now - 1;
    ++move_count_;
    if (visits) visits_count_ += visits->get<double>();
    double& last = last_move_for_game_[id];
    // On a game's first move the map entry is 0, and the gap is shown as 0.
    const double since = last > 0 ? now - last : 0.0;
    last = now;
    const double elapsed = now - start_time_;
    const json& move = report.value("move", json::array());
    const bool pair = move.is_array() && move.size() == 2;
    // Example: 15 moves and 6000 visits after 30 s give Moves/min 30.0 and Visits/s 200.0.
    message = "[" + format_fixed(elapsed, 1) + "] Game " + id + " Move " +
              report.value("turnNumber", json()).dump() + ": " +
              (pair ? id_text(move[0]) + " " + id_text(move[1]) : move.dump()) + " Visits " +
              (visits ? visits->dump() : "0") + " Time " + format_fixed(since, 1) + "s\t Moves/min " +
              format_fixed(60.0 * static_cast<double>(move_count_) / elapsed, 1) + " Visits/s " +
              format_fixed(visits_count_ / elapsed, 1);
    // The report is only queued here; apply_reports changes the game tree later, on the message
    // loop.
    reports_.push_back({std::move(report), now});
  }
  dovella.log(message, OUTPUT_DEBUG);
  dovella.update_state();
}

bool KataGoContributeEngine::handle_stderr_line(const std::string& raw) {
  std::string line(text::trim(sanitize_utf8(raw)));
  if (line.empty()) return true;
  // Any of the SERVER_FAILURES marks anywhere in the line counts.
  const bool failed =
      std::any_of(std::begin(SERVER_FAILURES), std::end(SERVER_FAILURES),
                  [&](std::string_view mark) { return line.find(mark) != std::string::npos; });
  if (!failed) {
    dovella.log(line, OUTPUT_KATAGO_STDERR);
    return true;
  }
  // Both markers are removed wherever they occur, so "Uncaught exception: timeout" is kept as
  // "timeout".
  for (std::string_view mark : {"what():", "Uncaught exception:"})
    for (auto at = line.find(mark); at != std::string::npos; at = line.find(mark))
      line.erase(at, mark.size());
  line = std::string(text::trim(line));
  {
    // Kept before it is shown: KataGo ends next, and its end is then no news.
    std::lock_guard lock(mutex_);
    server_error_ = line;
  }
  dovella.log(line, OUTPUT_ERROR);
  // False stops the stderr reader; because server_error_ is set, the exit the stdout reader finds
  // later is not reported again.
  return false;
}

// --- building games (message loop) ---

void KataGoContributeEngine::apply_reports() {
  std::deque<Report> batch;
  {
    std::lock_guard lock(mutex_);
    // The swap empties the shared queue in one step under the lock, so the reader can keep queuing
    // while this batch is applied without mutex_.
    batch.swap(reports_);
  }
  for (const Report& report : batch) {
    try {
      // Each report is applied on its own: a malformed one is logged and the rest of the batch
      // still applies.
      apply_report(report);
    } catch (const std::exception& e) {
      dovella.log(
          std::string("Exception ") + e.what() + " in parsing or processing JSON: " + report.line.dump(),
          OUTPUT_ERROR);
    }
  }
}

void KataGoContributeEngine::apply_report(const Report& report) {
  const json& line = report.line;
  const std::string id = id_text(line["gameId"]);
  std::shared_ptr<Game> game;
  {
    std::lock_guard lock(mutex_);
    if (finished_games_.contains(id)) return;
    game = active_game(id);
  }
  // Only the first report for a game id builds the root: board size, initial stones, komi, rules
  // and players.
  const bool created = !game;
  if (created) {
    auto root = std::make_unique<GameNode>();
    const int width = line.at("boardXSize").get<int>(), height = line.at("boardYSize").get<int>();
    root->set_property("SZ", std::to_string(width) + ":" + std::to_string(height));
    std::map<std::string, std::vector<std::string>> stones;
    for (const Move& stone : moves_of(line.value("initialStones", json::array()), "initial stones"))
      stones["A" + stone.player].push_back(stone.sgf({width, height}));
    for (auto& [property, points] : stones) root->set_property(property, std::move(points));
    const json& rules = line.at("rules");
    if (rules.contains("komi") && rules["komi"].is_number())
      root->set_property("KM", rules["komi"].get<double>());
    // The whole rules object is stored in RU as JSON text.
    root->set_property("RU", rules.dump());
    root->set_property("PB", id_text(line.value("blackPlayer", json(""))));
    root->set_property("PW", id_text(line.value("whitePlayer", json(""))));
    game = std::make_shared<Game>(games_, Game::Engines{}, std::move(root));
    // The new game's own start-up pass over its nodes must be over before moves arrive.
    game->wait_for_initial_analysis();
  }
  const std::vector<Move> moves = moves_of(line.at("moves"), "moves");
  GameNode* node;
  {
    auto tree = game->lock_tree();
    node = game->sync_branch(moves);
  }
  // The node that sync_branch returned for the report's moves gets the report as its analysis.
  node->set_analysis(line);
  // Only a new game is moved to its latest node and registered; for a game already known,
  // advance_showing_game steps the shown position.
  if (!created) return;
  game->set_current_node(node);
  std::lock_guard lock(mutex_);
  active_games_.push_back({id, game});
}

std::shared_ptr<Game> KataGoContributeEngine::active_game(const std::string& id) const {
  for (const ActiveGame& a : active_games_)
    if (a.id == id) return a.game;
  return nullptr;
}

// --- showing games (message loop) ---

std::optional<std::string> KataGoContributeEngine::game_ended(Game& game) {
  const GameNode* node = game.current_node();
  if (node->is_pass() && node->analysis_exists() && !game.end_result()) {
    const auto candidates = node->candidate_moves();
    // When the current node is a pass and the analysis's first candidate is also a pass, that pass
    // is played so the game reaches its end result.
    if (!candidates.empty() && candidates.front().value("move", "") == "pass")
      game.play(Move(std::nullopt, node->next_player()), false, false);
  }
  return game.end_result();
}

int KataGoContributeEngine::moves_left(Game& game) {
  auto tree = game.lock_tree();
  int left = 0;
  // Follows the first ordered child from the current node; at move 40 of 55 this gives 15.
  for (const GameNode* node = game.current_node(); !node->children().empty();
       node = node->ordered_game_children().front())
    ++left;
  return left;
}

void KataGoContributeEngine::advance_showing_game() {
  apply_reports();
  const double now = clock_();
  std::optional<std::string> id;
  std::shared_ptr<Game> game;
  double since;
  bool crowded;
  {
    std::lock_guard lock(mutex_);
    id = showing_game_;
    if (id) game = active_game(*id);
    // The time since the shown game last stepped, or since it was picked.
    since = now - last_advance_;
    crowded = static_cast<int>(active_games_.size()) > max_buffer_games_;
  }
  if (!game) {
    // When no game is shown, or the shown one has left active_games_, one is picked now, and
    // stepping starts on the next call.
    pick_game_to_show(now);
    return;
  }
  if (game_ended(*game)) {
    {
      std::lock_guard lock(mutex_);
      // Marked finished at once so later reports for it are ignored, but it stays on screen until
      // SHOW_RESULT_TIME has passed.
      finished_games_.insert(*id);
    }
    if (since > SHOW_RESULT_TIME) finish_shown_game(*id, game);
    return;
  }
  // With more games waiting than KataGo plays at once, the display hurries.
  if (since <= move_speed_ && !crowded) return;
  bool stepped = false;
  {
    auto tree = game->lock_tree();
    if (!game->current_node()->children().empty()) {
      game->redo(1);
      stepped = true;
    }
  }
  if (stepped) {
    {
      std::lock_guard lock(mutex_);
      last_advance_ = now;
    }
    dovella.update_state();
  } else if (since > GIVE_UP_AFTER) {
    dovella.log("Giving up on game " + *id + " which appears stuck, finding a new one", OUTPUT_INFO);
    std::lock_guard lock(mutex_);
    showing_game_.reset();
  }
}

void KataGoContributeEngine::finish_shown_game(const std::string& id, const std::shared_ptr<Game>& game) {
  {
    std::lock_guard lock(mutex_);
    // Removed from active_games_ so it cannot be picked again; finished_games_ keeps its id.
    std::erase_if(active_games_, [&](const ActiveGame& a) { return a.id == id; });
  }
  if (save_sgf_) {
    try {
      // savepath may start with "~"; the file is named after the game id.
      dovella.log(game->write_sgf(fs::path(expand_user(save_path_)) / (id + ".sgf")), OUTPUT_INFO);
    } catch (const std::exception& e) {
      dovella.log(e.what(), OUTPUT_ERROR);
    }
  }
  dovella.log("Game " + id + " finished, finding a new one", OUTPUT_INFO);
  std::lock_guard lock(mutex_);
  showing_game_.reset();
}

void KataGoContributeEngine::pick_game_to_show(double now) {
  std::vector<ActiveGame> games;
  {
    std::lock_guard lock(mutex_);
    // Copied under the lock, so moves_left can then lock each game's tree without mutex_ held.
    games = active_games_;
  }
  const ActiveGame* best = nullptr;
  int most = -1;
  for (const ActiveGame& candidate : games) {
    const int left = moves_left(*candidate.game);
    if (left > most) {  // the earliest game wins a tie
      most = left;
      best = &candidate;
    }
  }
  // With no active games nothing is shown, and the next call tries again.
  if (!best) return;
  {
    std::lock_guard lock(mutex_);
    showing_game_ = best->id;
    last_advance_ = now;
  }
  dovella.log("Showing game " + best->id + ", " + std::to_string(most) + " moves left to show.", OUTPUT_INFO);
  show_(best->game);
}

// --- state ---

std::string KataGoContributeEngine::status() const {
  std::lock_guard lock(mutex_);
  // Before the first report elapsed is 0, and both rates show as 0.
  const double elapsed = start_time_ > 0 ? clock_() - start_time_ : 0.0;
  auto rate = [&](double count) { return elapsed > 0 ? count / elapsed : 0.0; };
  return _("contribute:status:title") + "\n" +
         tr_format("contribute:status:games", {{"uploaded", uploaded_games_count_},
                                               {"buffered", static_cast<int>(active_games_.size())},
                                               {"shown", static_cast<int>(finished_games_.size())}}) +
         "\n" +
         tr_format("contribute:status:moves", {{"moves", static_cast<int>(move_count_)},
                                               {"per_minute", 60.0 * rate(static_cast<double>(move_count_))},
                                               {"per_second", rate(visits_count_)}}) +
         "\n";
}

std::optional<std::string> KataGoContributeEngine::showing_game() const {
  std::lock_guard lock(mutex_);
  return showing_game_;
}

std::optional<std::string> KataGoContributeEngine::server_error() const {
  std::lock_guard lock(mutex_);
  return server_error_;
}

bool KataGoContributeEngine::paused() const {
  std::lock_guard lock(mutex_);
  return paused_;
}

int KataGoContributeEngine::uploaded_games_count() const {
  std::lock_guard lock(mutex_);
  return uploaded_games_count_;
}

long long KataGoContributeEngine::move_count() const {
  std::lock_guard lock(mutex_);
  return move_count_;
}

std::vector<std::string> KataGoContributeEngine::active_game_ids() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> ids;
  for (const ActiveGame& a : active_games_) ids.push_back(a.id);
  return ids;
}

std::size_t KataGoContributeEngine::finished_games_count() const {
  std::lock_guard lock(mutex_);
  return finished_games_.size();
}

}  // namespace dovella
