/*
 * Loads, serves, changes and saves the program's JSON configuration, and logs with the contribute
 * password masked. ConfigStore holds one file's parsed object and rewrites the whole file when
 * sections are put. The DovellaBase constructor picks the file to use: a command-line path, the
 * package file, or a user copy, which it creates or repairs when it is older than
 * CONFIG_MIN_VERSION. It then loads that file into _config and sets up both players. Reads and
 * edits of _config take config_mutex_. save_config copies under that lock, then writes through the
 * store under store_mutex_.
 */
#include "base_dovella.h"

#include "ai/rank_estimation.h"

#include <fstream>
#include <iostream>
#include <iterator>

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace dovella {

namespace {

std::string read_whole_file(const fs::path& path) {
  // A missing path or a directory fails here with a clear message, before any open is tried.
  if (!fs::is_regular_file(path)) throw std::runtime_error("not a readable file: " + path.string());
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Reaching the end of the file sets eof and fail, not bad. Only a read error makes bad() true.
  if (in.bad()) throw std::runtime_error("cannot read " + path.string());
  return text;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains `from` is not
  // scanned again. Replacing "a" by "aa" in "a" gives "aa" and stops.
  for (std::size_t pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

std::string version_text(const std::vector<int>& version) {
  // The version {1, 2, 0} is shown as "[1, 2, 0]".
  std::string text = "[";
  for (std::size_t i = 0; i < version.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(version[i]);
  }
  return text + "]";
}

// The arguments after the program name, as the kernel recorded them.
std::vector<std::string> process_arguments() {
  std::vector<std::string> args;
  // This file holds the arguments separated by NUL bytes, with the program name first, and that
  // first entry is skipped. If the file cannot be read, the list is empty.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string arg;
  bool first = true;
  while (std::getline(in, arg, '\0')) {
    if (!first) args.push_back(arg);
    first = false;
  }
  return args;
}

// Serializes writes to std::cout from all threads, so log lines do not interleave.
std::mutex output_mutex;

}  // namespace

ConfigStore::ConfigStore(fs::path file, int indent) : file_(std::move(file)), indent_(indent) {
  std::string text = read_whole_file(file_);
  try {
    // A parse error is rethrown with only the byte offset.
    data_ = json::parse(text);
  } catch (const json::parse_error& e) {
    // The library's own message can quote the file, and the file holds a password.
    throw std::runtime_error("invalid JSON at byte " + std::to_string(e.byte));
  }
  // Only an object is accepted, because sections are looked up by name.
  if (!data_.is_object()) throw std::runtime_error("the file does not hold a JSON object");
}

void ConfigStore::put(const json& sections) {
  // The change is made on a copy, and data_ changes only after the write succeeds. A failed write
  // therefore leaves memory matching the file.
  json updated = data_;
  for (const auto& [name, value] : sections.items()) updated[name] = value;
  // Invalid UTF-8 is replaced instead of throwing. The file is written with mode 0600 because it
  // may hold a password.
  write_file_atomically(file_, updated.dump(indent_, ' ', false, json::error_handler_t::replace) + "\n",
                        0600);
  data_ = std::move(updated);
}

namespace {
DovellaBase::Options make_options(bool force_package_config, std::optional<double> debug_level) {
  DovellaBase::Options options;
  options.force_package_config = force_package_config;
  options.debug_level = debug_level;
  return options;
}
}  // namespace

DovellaBase::DovellaBase(bool force_package_config, std::optional<double> debug_level)
    : DovellaBase(make_options(force_package_config, debug_level)) {}

DovellaBase::DovellaBase(Options options) {
  // This value is set before _load_config so that its log calls are filtered. It is replaced below
  // once the configuration is readable.
  debug_level = options.debug_level.value_or(0);
  logger.fn = [this](std::string_view message, double level) { log(message, level); };
  user_config_file =
      (options.data_folder ? fs::absolute(*options.data_folder) : fs::path(expand_user(DATA_FOLDER))) /
      "config.json";
  if (options.package_config_file) package_config_file = fs::absolute(*options.package_config_file);

  // Arguments given in the options take the place of those read from the process, for example in
  // tests.
  _load_config(options.force_package_config, options.args ? *options.args : process_arguments());

  // An explicit debug_level takes precedence over general/debug_level.
  debug_level = options.debug_level ? *options.debug_level
                                    : config_value<double>("general/debug_level", OUTPUT_INFO);
  // The interface toolkit's own log level is set by the interface layer, which owns it.

  players_info.emplace("B", Player("B"));
  players_info.emplace("W", Player("W"));
  // This call comes after both players are in the map, because update_player looks them up with
  // at().
  reset_players();
}

void DovellaBase::_load_config(bool force_package_config, const std::vector<std::string>& args) {
  // A first argument ending in config.json is used as it is: the user copy and the version check
  // are both skipped.
  if (!args.empty() && args.front().ends_with("config.json")) {
    config_file = fs::absolute(args.front()).lexically_normal();
    log("Using command line config file " + config_file.string(), OUTPUT_INFO);
  } else {
    if (package_config_file.empty()) {
      package_config_file = find_package_resource(PACKAGE_CONFIG_FILE);
    }
    if (force_package_config) {
      config_file = package_config_file;
    } else {
      try {
        // When there is no user file yet, the package file is copied to that path.
        if (!fs::exists(user_config_file)) {
          log("User config does not exist, creating it", OUTPUT_DEBUG);
          fs::path parent_dir = user_config_file.parent_path();
          log("Creating parent directory if needed: " + parent_dir.string(), OUTPUT_DEBUG);
          fs::create_directories(parent_dir);
          log("Copying package config " + package_config_file.string() + " to user config " +
                  user_config_file.string(),
              OUTPUT_DEBUG);
          write_file_atomically(user_config_file, read_whole_file(package_config_file), 0600);
          config_file = user_config_file;
          log("Copied package config to local file " + config_file.string(), OUTPUT_INFO);
        } else {
          std::string version_str;
          std::vector<int> version;
          try {
            // Any failure here (an unreadable file, no general section, or a version that is not
            // text) counts as version 0.0.0, which is below the minimum and triggers the repair
            // below.
            ConfigStore store(user_config_file);
            const json& general = store.data().at("general");
            if (!general.is_object()) throw std::runtime_error("section general is not a map");
            const json& stored = general.at("version");
            if (!stored.is_string()) throw std::runtime_error("general/version is not a text");
            version = parse_version(stored.get<std::string>());
            version_str = stored.get<std::string>();
            log("Parsed version: " + version_text(version), OUTPUT_DEBUG);
          } catch (const std::exception& e) {
            log(std::string("Failed to read version from user config: ") + e.what(), OUTPUT_DEBUG);
            version_str = "0.0.0";
            version = {0, 0, 0};
          }
          const std::vector<int> min_version = parse_version(CONFIG_MIN_VERSION);
          // Versions are compared element by element as vectors: {1, 10, 0} is greater than {1, 9,
          // 5}.
          if (version < min_version) {
            // Every repair keeps its own backup: a second one never overwrites the first.
            fs::path backup = user_config_file.string() + "." + version_str + ".backup";
            // Backup names go config.json.<version>.backup, then ...-2.backup, ...-3.backup, and
            // so on.
            for (int n = 2; fs::exists(backup); ++n)
              backup = user_config_file.string() + "." + version_str + "-" + std::to_string(n) + ".backup";
            write_file_atomically(backup, read_whole_file(user_config_file), 0600);
            // Written anew rather than over the old file, so it is private whatever the broken
            // file's mode was: a password may be stored in it later.
            const std::string defaults = read_whole_file(package_config_file);
            fs::remove(user_config_file);
            write_file_atomically(user_config_file, defaults, 0600);
            // An error, so that it is seen even when nothing else is logged.
            log("Copied package config file to " + user_config_file.string() +
                    " as user file is outdated or broken (" + version_text(version) + "<" +
                    version_text(min_version) + "). Old version stored as " + backup.string(),
                OUTPUT_ERROR);
          }
          config_file = user_config_file;
          log("Using user config file " + config_file.string(), OUTPUT_INFO);
        }
      } catch (const std::exception& e) {
        // Any error while finding, creating or repairing the user file falls back to the package
        // file.
        config_file = package_config_file;
        log("Using package config file " + config_file.string() + " (exception " + e.what() +
                " occurred when finding or creating user config)",
            OUTPUT_INFO);
      }
    }
  }

  try {
    _config_store = std::make_unique<ConfigStore>(config_file, 4);
  } catch (const std::exception& e) {
    std::string message = "Failed to load config " + config_file.string() + ": " + e.what();
    log(message, OUTPUT_ERROR);
    // The error is logged first and then rethrown as ConfigLoadError, so the constructor fails.
    throw ConfigLoadError(message);
  }
  // An exclusive lock is taken because _config is replaced as a whole.
  std::unique_lock lock(config_mutex_);
  _config = _config_store->data();
}

json DovellaBase::config(std::string_view setting, json default_value) const {
  // A setting is either "section" or "section/key". Two or more slashes throw.
  std::size_t slash = setting.find('/');
  if (slash != std::string_view::npos && setting.find('/', slash + 1) != std::string_view::npos) {
    throw std::invalid_argument("a setting holds at most one slash: " + std::string(setting));
  }
  std::shared_lock lock(config_mutex_);
  auto section = _config.find(std::string(setting.substr(0, slash)));
  if (section == _config.end()) return default_value;
  // With no slash the whole section is returned, whatever its type.
  if (slash == std::string_view::npos) return *section;
  if (!section->is_object()) return default_value;
  auto value = section->find(std::string(setting.substr(slash + 1)));
  if (value == section->end()) return default_value;
  return *value;
}

void DovellaBase::set_config(std::string_view setting, json value) {
  std::size_t slash = setting.find('/');
  if (slash == std::string_view::npos) {
    // Only a map can become a whole section.
    if (!value.is_object()) {
      throw std::invalid_argument("a config section must be a map: " + std::string(setting));
    }
    std::unique_lock lock(config_mutex_);
    _config[std::string(setting)] = std::move(value);
    return;
  }
  if (setting.find('/', slash + 1) != std::string_view::npos) {
    throw std::invalid_argument("a setting holds at most one slash: " + std::string(setting));
  }
  std::unique_lock lock(config_mutex_);
  json& section = _config[std::string(setting.substr(0, slash))];
  // If the section exists but is not an object, it is replaced by an empty one, and its old value
  // is lost.
  if (!section.is_object()) section = json::object();
  section[std::string(setting.substr(slash + 1))] = std::move(value);
}

namespace {

// The place a settings path names inside the configuration, created when missing (the empty
// text for a missing final value); `created` tells whether the final value was missing.
json& setting_slot(json& config, std::string_view key, bool& created) {
  created = false;
  std::optional<std::size_t> index;
  // Keys take the form "a/b/c" or "a/b/c::2", where the part after "::" indexes a list at the
  // final path.
  if (const std::size_t colons = key.find("::"); colons != std::string_view::npos) {
    const std::string digits(key.substr(colons + 2));
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
      throw std::invalid_argument("not a list index in setting " + std::string(key));
    // A number too large for unsigned long makes std::stoul throw std::out_of_range.
    index = std::stoul(digits);
    key = key.substr(0, colons);
  }
  json* at = &config;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = key.find('/', start);
    const std::string part(key.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    // A value on the path that is not an object is replaced by an empty object.
    if (!at->is_object()) *at = json::object();
    const bool last = slash == std::string_view::npos;
    // Without an index, a missing final value is created as the empty text. With an index, the
    // list is built below instead.
    if (last && !index && !at->contains(part)) {
      created = true;
      (*at)[part] = "";
    }
    at = &(*at)[part];
    if (last) break;
    start = slash + 1;
  }
  if (index) {
    if (!at->is_array()) *at = json::array();
    // The list is padded with empty texts up to the index. "a::2" on an empty list gives ["", "",
    // ""].
    while (at->size() <= *index) {
      created = true;
      at->push_back("");
    }
    at = &(*at)[*index];
  }
  return *at;
}

}  // namespace

// An exclusive lock is needed because the lookup may insert a missing setting. The value is
// returned as a copy.
json DovellaBase::get_setting(std::string_view key) {
  bool created = false;
  json value;
  {
    std::unique_lock lock(config_mutex_);
    value = setting_slot(_config, key, created);
  }
  // The log call comes after the lock is released, because log takes a shared lock on the same
  // mutex and would deadlock under the exclusive one.
  if (created)
    log("Configuration setting '" + std::string(key) +
            "' was missing, created it, but this likely indicates a broken config file.",
        OUTPUT_ERROR);
  return value;
}

std::set<std::string> DovellaBase::update_settings(const std::vector<std::pair<std::string, json>>& values) {
  std::set<std::string> changed;
  for (const auto& [key, value] : values) {
    bool created = false;
    {
      std::unique_lock lock(config_mutex_);
      json& slot = setting_slot(_config, key, created);
      // Unchanged values are skipped and not reported. A slot that was just created always counts
      // as changed, even when the new value is the empty text.
      if (!created && slot == value) continue;
      slot = value;
    }
    // Logging happens outside the lock for the same reason as in get_setting.
    log("Updating setting " + key + " = " + value.dump(), OUTPUT_DEBUG);
    changed.insert(key);
  }
  return changed;
}

void DovellaBase::save_config(std::optional<std::string> section) {
  // store_mutex_ serializes file writes, while config_mutex_ is held only while copying.
  std::lock_guard store_lock(store_mutex_);
  json sections = json::object();
  {
    std::shared_lock lock(config_mutex_);
    if (section) {
      auto it = _config.find(*section);
      // A section absent from memory makes this return without writing.
      if (it == _config.end()) return;  // nothing in memory to write
      sections[*section] = *it;
    } else {
      sections = _config;
    }
  }
  // put merges only the listed sections into the file's content and keeps the other sections as
  // they were.
  _config_store->put(sections);
}

void DovellaBase::log(std::string_view message, double level) {
  // Errors are always printed, whatever debug_level holds.
  const bool error = level <= OUTPUT_ERROR;
  if (!error && debug_level.load() < level) return;

  std::string text(message);
  std::string password;
  {
    std::shared_lock lock(config_mutex_);
    // The password is read again on every call, so a changed password is masked from the moment it
    // is set.
    auto contribute = _config.find("contribute");
    if (contribute != _config.end() && contribute->is_object()) {
      auto it = contribute->find("password");
      if (it != contribute->end() && it->is_string()) password = it->get<std::string>();
    }
  }
  // Masking happens only when a non-empty password is set.
  if (!password.empty()) {
    text = replace_all(std::move(text), password, "********");
    // Also as it appears inside logged JSON, where quotes and backslashes are escaped.
    std::string escaped = json(password).dump(-1, ' ', false, json::error_handler_t::replace);
    escaped = escaped.substr(1, escaped.size() - 2);
    if (escaped != password) text = replace_all(std::move(text), escaped, "********");
  }

  std::lock_guard lock(output_mutex);
  if (error) std::cout << "ERROR: ";
  std::cout << text << '\n' << std::flush;
}

void DovellaBase::update_player(const std::string& bw, std::string_view player_type,
                                std::string_view player_subtype) {
  // at() throws for any colour other than "B" or "W".
  Player& player = players_info.at(bw);
  player.player_type = player_type;
  player.player_subtype = player_subtype;
  // Ranks are recomputed every time a player changes.
  update_calculated_ranks();
}

void DovellaBase::update_calculated_ranks() {
  for (auto& [bw, player] : players_info) {
    // An AI player's estimate is read from its strategy's "ai/<strategy>" section, or from an
    // empty object when that section is absent. Other players have no calculated rank.
    if (player.ai()) {
      player.calculated_rank =
          ai_rank_estimation(player.player_subtype, config("ai/" + player.strategy(), json::object()));
    } else {
      player.calculated_rank.reset();
    }
  }
}

void DovellaBase::reset_players() {
  update_player("B");
  update_player("W");
  // After both players return to the types update_player takes when given only a colour, their
  // used periods are reset to zero.
  for (auto& [bw, player] : players_info) player.periods_used = 0;
}

}  // namespace dovella
