#pragma once

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "constants.h"
#include "utils.h"

namespace dovella {

// The chosen configuration file cannot be opened; the executables exit with status 1.
class ConfigLoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Who plays one colour, and how strong an AI setting is estimated to be.
struct Player {
  std::string player;  // "B" or "W"
  std::string player_type{PLAYER_HUMAN};
  // For a human PLAYING_NORMAL or PLAYING_TEACHING, for an AI its strategy identifier.
  std::string player_subtype{PLAYING_NORMAL};
  std::optional<std::string> name;
  std::optional<std::string> sgf_rank;
  std::optional<double> calculated_rank;
  int periods_used = 0;

  explicit Player(std::string colour, std::string_view type = PLAYER_HUMAN,
                  std::string_view subtype = PLAYING_NORMAL)
      : player(std::move(colour)), player_type(type), player_subtype(subtype) {}

  bool ai() const { return player_type == PLAYER_AI; }
  bool human() const { return player_type == PLAYER_HUMAN; }
  bool being_taught() const { return human() && player_subtype == PLAYING_TEACHING; }
  // The strategy an AI plays with; humans get the default one (used for hints and estimates).
  std::string strategy() const { return ai() ? player_subtype : std::string(AI_DEFAULT); }
  // "player:ai (ai:p:rank)"
  std::string to_string() const { return player_type + " (" + player_subtype + ")"; }
};

// A JSON file of sections, kept in memory and rewritten whole on every change.
class ConfigStore {
 public:
  // Reads the file. Throws std::runtime_error when it cannot be read or is not a JSON
  // object; the message never quotes the file's content.
  explicit ConfigStore(std::filesystem::path file, int indent = 4);

  const std::filesystem::path& file() const { return file_; }
  const nlohmann::ordered_json& data() const { return data_; }
  // Replaces (or appends) each given section, then rewrites the file atomically.
  void put(const nlohmann::ordered_json& sections);

 private:
  std::filesystem::path file_;
  int indent_;
  nlohmann::ordered_json data_;
};

// The configuration, the log and the two player records: the base of the controller.
class DovellaBase {
 public:
  static constexpr std::string_view DATA_FOLDER = "~/.dovella";
  static constexpr std::string_view PACKAGE_CONFIG_FILE = "dovella/config.json";
  static constexpr std::string_view CONFIG_MIN_VERSION = "1.17.0";

  struct Options {
    bool force_package_config = false;
    std::optional<double> debug_level;
    // Command-line arguments after the program name; absent: those of this process.
    std::optional<std::vector<std::string>> args;
    // The user data folder; absent: DATA_FOLDER.
    std::optional<std::filesystem::path> data_folder;
    // The shipped default file; absent: PACKAGE_CONFIG_FILE resolved in the package folder.
    std::optional<std::filesystem::path> package_config_file;
  };

  // For tools that only need the shipped defaults (scripting, benchmarks): no user file is
  // created or changed, the command line is not looked at, and only errors are printed.
  static Options shipped_defaults() {
    Options options;
    options.force_package_config = true;
    options.debug_level = OUTPUT_ERROR;
    options.args = std::vector<std::string>{};
    return options;
  }

  // Throws ConfigLoadError when the chosen file cannot be opened.
  explicit DovellaBase(Options options);
  explicit DovellaBase(bool force_package_config = false,
                       std::optional<double> debug_level = std::nullopt);
  virtual ~DovellaBase() = default;
  DovellaBase(const DovellaBase&) = delete;
  DovellaBase& operator=(const DovellaBase&) = delete;

  // "section/key" gives that key, "section" the whole section; `default_value` when
  // missing. Returns a copy, so callers re-read to see later changes.
  nlohmann::ordered_json config(std::string_view setting,
                                nlohmann::ordered_json default_value = nullptr) const;
  // config() as T; the default when missing or of another type.
  template <class T>
  T config_value(std::string_view setting, T default_value) const;
  // Assigns "section/key" (creating the section when missing), or replaces the whole
  // section when `setting` has no slash. Reaches the file only through save_config.
  void set_config(std::string_view setting, nlohmann::ordered_json value);
  // Writes one section (or all of them) into the file. Sections only in memory are added.
  void save_config(std::optional<std::string> section = std::nullopt);

  // The settings dialogs name settings by path: "section/key", deeper with more slashes
  // ("ai/ai:p:rank/kyu_rank"), and "key::i" for element i of the list under that key
  // ("trainer/eval_thresholds::2"). Missing sections on the way are created; a missing final
  // key (or list element) is created with the empty text and logged as a sign of a broken
  // file.
  nlohmann::ordered_json get_setting(std::string_view key);
  // Stores each value that differs from the stored one, in order (logged at the debug level),
  // and returns the keys that changed. Nothing reaches the file until save_config.
  std::set<std::string> update_settings(const std::vector<std::pair<std::string, nlohmann::ordered_json>>& values);

  virtual void log(std::string_view message, double level = OUTPUT_INFO);

  // Sets that colour's record (default: a normal human) and recomputes both ranks.
  virtual void update_player(const std::string& bw, std::string_view player_type = PLAYER_HUMAN,
                             std::string_view player_subtype = PLAYING_NORMAL);
  void update_calculated_ranks();
  void reset_players();

  std::filesystem::path config_file;
  std::filesystem::path user_config_file;
  std::filesystem::path package_config_file;
  std::atomic<double> debug_level{0};
  Logger logger;
  std::map<std::string, Player, std::less<>> players_info;

 protected:
  void _load_config(bool force_package_config, const std::vector<std::string>& args);

 private:
  std::unique_ptr<ConfigStore> _config_store;
  nlohmann::ordered_json _config = nlohmann::ordered_json::object();
  mutable std::shared_mutex config_mutex_;
  std::mutex store_mutex_;
};

template <class T>
T DovellaBase::config_value(std::string_view setting, T default_value) const {
  nlohmann::ordered_json value = config(setting);
  if constexpr (std::is_same_v<T, bool>) {
    if (!value.is_boolean()) return default_value;
  } else if constexpr (std::is_arithmetic_v<T>) {
    if (!value.is_number()) return default_value;
  } else if constexpr (std::is_convertible_v<std::string, T>) {
    if (!value.is_string()) return default_value;
  } else {
    if (value.is_null()) return default_value;
  }
  try {
    return value.template get<T>();
  } catch (const nlohmann::json::exception&) {
    return default_value;
  }
}

}  // namespace dovella
