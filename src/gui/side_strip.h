#pragma once

#include <QWidget>

#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "qt_view.h"

class QAction;
class QLabel;
class QMenuBar;
class QPushButton;

namespace dovella {

class BadukPanWidget;
class DovellaGui;

// A plain column beside the board and the window's menu: enough to play and review a game
// (new game, files, moves, mistakes, analysis toggles, status, captures and figures) until
// the full controls panel, move tree and dialogs take their place.
class SideStrip : public QWidget {
  Q_OBJECT

 public:
  SideStrip(DovellaGui& gui, BadukPanWidget* board, QWidget* parent = nullptr);

  // The listeners and dialog maker the view calls.
  QtView::Panels panels(QtView& view);
  void add_menus(QMenuBar* bar);

  // The analysis toggles of each mode are remembered in ui_state under the mode's name.
  void save_ui_state();
  void load_ui_state();

  // The analysis toggles by name (show_children, eval, hints, ownership, policy) and the
  // continuous-analysis switch ("ponder").
  QAction* action(const std::string& name) const { return actions_.at(name); }

  QLabel* status_label;
  QLabel* players_label;
  QLabel* move_label;
  QLabel* score_label;
  QLabel* winrate_label;
  QLabel* points_lost_label;

 private:
  QAction* add_action(const std::string& name, const QString& text, std::function<void()> fn);
  QAction* add_toggle(const std::string& name, const QString& text, bool on);
  bool& display_flag(const std::string& name);
  void show_state(const GuiState& state);
  void show_status(const StatusState& status);
  void show_players();
  void show_mode(std::string_view mode);
  QDialog* make_dialog(const DialogRequest& request);
  QDialog* new_game_dialog();

  DovellaGui& gui_;
  BadukPanWidget* board_;
  std::map<std::string, QAction*> actions_;
  QPushButton* play_button_;
  QPushButton* analyze_button_;
  std::string mode_;
};

}  // namespace dovella
