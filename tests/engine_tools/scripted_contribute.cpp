// A stand-in for KataGo's contribute mode, started by the contribution tests as a child
// process. It follows a script: it reports the moves of several self-play games as JSON
// lines, prints upload and server-failure lines, and obeys the control words on its standard
// input (pause, resume, quit, forcequit), so the contribution engine is tested without a
// training server, a network or a GPU. See README.md beside it.
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "script_output.h"

namespace {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;
using namespace scripted;

// Settings the contribution must give, in the config file or on the command line.
const char* const REQUIRED[] = {"username", "password", "maxSimultaneousGames"};

std::string trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// ---------------------------------------------------------------------------------------
// Settings: KataGo's "key = value" config file, then the -override-config pairs over it.

std::map<std::string, std::string> read_config(const fs::path& file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("Could not open config file " + file.string());
  std::map<std::string, std::string> settings;
  std::string line;
  while (std::getline(in, line)) {
    line = trim(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) throw std::runtime_error("Could not parse config line: " + line);
    settings[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
  }
  return settings;
}

void apply_overrides(std::map<std::string, std::string>& settings, const std::string& pairs) {
  std::stringstream in(pairs);
  std::string pair;
  while (std::getline(in, pair, ',')) {
    const auto eq = pair.find('=');
    if (eq == std::string::npos) throw std::runtime_error("Could not parse override: " + pair);
    settings[trim(pair.substr(0, eq))] = trim(pair.substr(eq + 1));
  }
}

// ---------------------------------------------------------------------------------------
// The control words, read on their own thread.

class Control {
 public:
  // Blocks while paused.
  void wait_while_paused() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !paused_ || received_.count("quit") > 0; });
  }
  // Blocks until the word has been received (at any time since the start), or quit: after
  // quit the games in progress are played out without waiting.
  void wait_for(const std::string& word) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return received_.count(word) > 0 || received_.count("quit") > 0; });
  }

  void read_loop() {
    std::string line;
    while (std::getline(std::cin, line)) {
      const std::string word = trim(line);
      if (word.empty()) continue;
      if (word == "forcequit") {
        write_err("Force quitting");
        exit_now(0);
      }
      if (word != "pause" && word != "resume" && word != "quit") {
        write_err("Unknown command: " + word);
        continue;
      }
      {
        std::lock_guard lock(mutex_);
        ++received_[word];
        if (word == "pause") paused_ = true;
        if (word == "resume") paused_ = false;
      }
      write_err(word == "pause"    ? "Contribution paused"
                : word == "resume" ? "Contribution resumed"
                                   : "Finishing games in progress before quitting");
      changed_.notify_all();
    }
    // The parent has gone: nothing would read what follows.
    exit_now(0);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, int> received_;
  bool paused_ = false;
};

// ---------------------------------------------------------------------------------------
// Games and their move reports.

struct Game {
  std::string id;
  int width = 19, height = 19;
  double komi = 7.5;
  std::string black = "kata1-b18c384nbt-s9996604416-d4316597426";
  std::string white = "kata1-b18c384nbt-s9996604416-d4316597426";
  json initial_stones = json::array();
  json moves = json::array();
};

// A candidate other than the chosen move, so that each report ranks two.
std::string other_point(const std::string& chosen) { return chosen == "A1" ? "B1" : "A1"; }

json report(const Game& game, const std::string& colour, const std::string& point, int visits,
            bool ownership) {
  const int turn = static_cast<int>(game.moves.size());
  // Numbers that differ by turn, always the same for the same script.
  const double winrate = 0.5 + 0.01 * ((turn * 7) % 11 - 5);
  const double lead = 0.5 * ((turn * 5) % 9 - 4);
  json rules = {{"friendlyPassOk", true}, {"hasButton", false},       {"ko", "POSITIONAL"},
                {"komi", game.komi},      {"scoring", "AREA"},        {"suicide", true},
                {"taxRule", "NONE"},      {"whiteHandicapBonus", "0"}};
  json best = {{"move", point},     {"order", 0},   {"visits", visits - 2},      {"winrate", winrate},
               {"scoreLead", lead}, {"prior", 0.6}, {"pv", json::array({point})}};
  json second = {{"move", other_point(point)},
                 {"order", 1},
                 {"visits", 1},
                 {"winrate", winrate - 0.1},
                 {"scoreLead", lead - 2},
                 {"prior", 0.1},
                 {"pv", json::array({other_point(point)})}};
  json line = {{"gameId", game.id},
               {"boardXSize", game.width},
               {"boardYSize", game.height},
               {"initialStones", game.initial_stones},
               {"rules", rules},
               {"blackPlayer", game.black},
               {"whitePlayer", game.white},
               {"moves", game.moves},
               {"move", json::array({colour, point})},
               {"turnNumber", turn},
               {"rootInfo",
                {{"visits", visits}, {"winrate", winrate}, {"scoreLead", lead}, {"currentPlayer", colour}}},
               {"moveInfos", json::array({best, second})}};
  if (ownership)
    line["ownership"] = std::vector<double>(static_cast<std::size_t>(game.width * game.height), 0.25);
  return line;
}

// ---------------------------------------------------------------------------------------
// The script.

struct Script {
  std::vector<std::string> lines;
  fs::path folder;
};

std::vector<std::string> words(const std::string& line) {
  std::stringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// "key=value" words after the first `skip` words.
std::map<std::string, std::string> named(const std::vector<std::string>& w, std::size_t skip) {
  std::map<std::string, std::string> out;
  for (std::size_t i = skip; i < w.size(); ++i) {
    const auto eq = w[i].find('=');
    if (eq == std::string::npos) throw std::runtime_error("Expected key=value, got " + w[i]);
    out[w[i].substr(0, eq)] = w[i].substr(eq + 1);
  }
  return out;
}

// The text after the first word, as written.
std::string rest(const std::string& line) {
  const auto space = line.find(' ');
  return space == std::string::npos ? "" : trim(line.substr(space + 1));
}

void run_script(const Script& script, Control& control, bool ownership) {
  std::map<std::string, Game> games;
  int pace_ms = 0;
  auto game_of = [&](const std::string& id) -> Game& {
    auto [it, added] = games.try_emplace(id);
    if (added) it->second.id = id;
    return it->second;
  };
  for (const std::string& raw : script.lines) {
    const std::string line = trim(raw);
    if (line.empty() || line[0] == '#') continue;
    control.wait_while_paused();
    if (pace_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pace_ms));
    const std::vector<std::string> w = words(line);
    const std::string& op = w[0];
    if (op == "pace") {
      pace_ms = std::stoi(w.at(1));
    } else if (op == "game") {
      Game& game = game_of(w.at(1));
      for (const auto& [key, value] : named(w, 2)) {
        if (key == "size") {
          const auto x = value.find('x');
          game.width = std::stoi(value.substr(0, x));
          game.height = x == std::string::npos ? game.width : std::stoi(value.substr(x + 1));
        } else if (key == "komi") {
          game.komi = std::stod(value);
        } else if (key == "black") {
          game.black = value;
        } else if (key == "white") {
          game.white = value;
        } else if (key == "stones") {
          // B:D4/W:C3
          std::stringstream in(value);
          for (std::string stone; std::getline(in, stone, '/');)
            game.initial_stones.push_back(json::array({stone.substr(0, 1), stone.substr(2)}));
        } else {
          throw std::runtime_error("Unknown game setting " + key);
        }
      }
    } else if (op == "move") {
      Game& game = game_of(w.at(1));
      const std::string colour = w.at(2), point = w.at(3);
      const auto options = named(w, 4);
      const int visits = options.count("visits") ? std::stoi(options.at("visits")) : 100;
      write_out(report(game, colour, point, visits, ownership).dump());
      game.moves.push_back(json::array({colour, point}));
    } else if (op == "out") {
      write_out(rest(line));
    } else if (op == "err") {
      write_err(rest(line));
    } else if (op == "wait-for") {
      control.wait_for(w.at(1));
    } else if (op == "exit") {
      exit_now(std::stoi(w.at(1)));
    } else {
      throw std::runtime_error("Unknown script line: " + line);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::map<std::string, std::string> settings;
  Script script;
  fs::path base_dir;
  try {
    if (argc < 2 || std::string(argv[1]) != "contribute")
      throw std::runtime_error("expected the contribute command");
    std::optional<fs::path> config;
    std::vector<std::string> overrides;
    for (int i = 2; i < argc; ++i) {
      const std::string a = argv[i];
      if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
      if (a == "-config")
        config = argv[++i];
      else if (a == "-base-dir")
        base_dir = argv[++i];
      else if (a == "-override-config")
        overrides.emplace_back(argv[++i]);
      else
        throw std::runtime_error("unknown argument " + a);
    }
    if (!config) throw std::runtime_error("-config is required");
    if (base_dir.empty()) throw std::runtime_error("-base-dir is required");
    settings = read_config(*config);
    for (const auto& o : overrides) apply_overrides(settings, o);
    if (auto it = settings.find("script"); it != settings.end()) {
      fs::path file = it->second;
      if (file.is_relative()) file = config->parent_path() / file;
      std::ifstream in(file);
      if (!in) throw std::runtime_error("Could not open script " + file.string());
      for (std::string line; std::getline(in, line);) script.lines.push_back(line);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dovella-scripted-contribute: %s\n", e.what());
    return 2;
  }

  write_err("KataGo v1.17.2 (scripted contribute)");
  for (const char* key : REQUIRED) {
    if (settings[key].empty()) {
      write_err(std::string("Uncaught exception: Config is missing ") + key);
      return 1;
    }
  }
  // KataGo needs the certificates beside itself to reach the server.
  std::error_code error;
  const fs::path self = fs::canonical("/proc/self/exe", error);
  if (error || !fs::exists(self.parent_path() / "cacert.pem")) {
    write_err("Uncaught exception: Could not find CA certs file cacert.pem");
    return 1;
  }
  fs::create_directories(base_dir, error);
  // What arrived, for the tests to compare with what was meant to arrive.
  {
    json received = json::object();
    for (const auto& [key, value] : settings) received[key] = value;
    std::ofstream(base_dir / "scripted_settings.json") << received.dump(2) << "\n";
  }
  write_err("Contribute: playing " + settings["maxSimultaneousGames"] + " games at once as " +
            settings["username"]);

  Control control;
  std::thread reader([&] { control.read_loop(); });
  reader.detach();
  try {
    run_script(script, control,
               settings["includeOwnership"] == "true" || settings["includeOwnership"] == "True");
  } catch (const std::exception& e) {
    write_err(std::string("dovella-scripted-contribute: ") + e.what());
    exit_now(2);
  }
  // KataGo goes on playing until it is told to stop; after "quit" the games in progress
  // are done, so it ends.
  control.wait_for("quit");
  write_err("All games finished, exiting");
  exit_now(0);
}
