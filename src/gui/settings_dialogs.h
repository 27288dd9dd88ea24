#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "quick_config.h"

class QGridLayout;
class QStackedWidget;

// The settings forms that the dialogs show.
namespace dovella {

class DownloadPanel;
class PlayerSetup;
class ToggleButton;

// The game clock: main time, byo-yomi, minimum time per move, sounds. Confirming starts
// both players and the current move afresh.
class ConfigTimerPopup : public QuickConfigGui {
  Q_OBJECT
 public:
  explicit ConfigTimerPopup(DovellaGui& gui, QWidget* parent = nullptr);
  std::set<std::string> update_config(bool save_to_file = true, bool close_popup = true) override;
};

// The teaching settings: the colour scheme and, per evaluation class, its threshold, the
// take-backs offered, and whether its dots are shown and saved.
class ConfigTeacherPopup : public QuickConfigGui {
  Q_OBJECT
 public:
  explicit ConfigTeacherPopup(DovellaGui& gui, QWidget* parent = nullptr);
  std::set<std::string> update_config(bool save_to_file = true, bool close_popup = true) override;
  // Rows from the configuration: one per class, the smallest threshold first.
  void build();

  LabelledSpinner* themes_spinner;
  QGridLayout* options_grid;

 private:
  QWidget* grid_holder_;
};

// A new game (players, rules, komi, board size, handicap), an edit of the current game's
// names, rules and komi (analysed again when the rules or komi change), or a new game set
// up by the engine playing itself to a given move.
class NewGamePopup : public QuickConfigGui {
  Q_OBJECT
 public:
  explicit NewGamePopup(DovellaGui& gui, QWidget* parent = nullptr);
  std::set<std::string> update_config(bool save_to_file = true, bool close_popup = true) override;

  // "newgame", "editgame" or "setupgame".
  void set_mode(const std::string& mode);
  const std::string& mode() const { return mode_; }
  // The komi and rules of the current game.
  void update_from_current_game();

  std::map<std::string, PlayerSetup*> player_setup;
  std::map<std::string, QLineEdit*> player_name;
  LabelledSpinner* rules_spinner;
  LabelledFloatInput* km;
  QCheckBox* restart;

 private:
  void update_playername();
  void update_playerinfo();
  std::string mode_ = "newgame";
  std::map<std::string, ToggleButton*> mode_buttons_;
  std::vector<QWidget*> new_game_rows_, setup_rows_;
};

// The engine and the program at large: the engine's back end (a page each for KataGo on this
// computer, a remote server and a custom command) with its files and their downloads, the
// search limits, the hints, the log detail and the language. Confirming restarts the engine
// when a setting it starts with changed.
class ConfigPopup : public QuickConfigGui {
  Q_OBJECT
 public:
  explicit ConfigPopup(DovellaGui& gui, QWidget* parent = nullptr);
  std::set<std::string> update_config(bool save_to_file = true, bool close_popup = true) override;

  // Shows the page of the configured back end ("local", "remote" or "custom").
  void select_engine_tab();
  void set_engine_tab(const std::string& backend);
  std::string engine_tab() const;
  DownloadPanel* downloads() const { return downloads_; }

  QStackedWidget* engine_sm;
  std::map<std::string, ToggleButton*> tab_buttons;  // local_tab_button and the others
  LabelledPathInput* katago_path;
  LabelledPathInput* model_path;
  LabelledPathInput* humanlike_model_path;
  QComboBox* katago_files;
  QComboBox* model_files;
  QComboBox* humanlike_model_files;
  // The interface language changed by this dialog; the window switches to it.
  std::function<void(const std::string&)> on_language;

 private:
  DownloadPanel* downloads_;
};

// Whether a changed setting needs the engine started anew (limits of a search do not).
bool setting_restarts_engine(const std::string& key);

// Taking part in KataGo's distributed training: the account, how many games at once, what
// is saved, and the KataGo that plays them.
class ContributePopup : public QuickConfigGui {
  Q_OBJECT
 public:
  explicit ContributePopup(DovellaGui& gui, QWidget* parent = nullptr);
  // Stores the form and, with an account given, closes and starts contributing.
  void start_contributing();

  LabelledTextInput* password;
  QLabel* error;

 private:
  DownloadPanel* downloads_;
};

}  // namespace dovella
