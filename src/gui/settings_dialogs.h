#pragma once

#include <map>
#include <set>
#include <vector>
#include <string>

#include "quick_config.h"

class QGridLayout;

// The settings forms that the dialogs show.
namespace dovella {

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

}  // namespace dovella
