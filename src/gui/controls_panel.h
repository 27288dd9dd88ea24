#pragma once

#include <QWidget>

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "game_clock.h"
#include "qt_view.h"
#include "shortcuts.h"
#include "theme.h"

class QAction;
class QLabel;
class QMenu;
class QMenuBar;
class QToolButton;
class QPlainTextEdit;
class QStackedWidget;
class QTimer;
class QVBoxLayout;

namespace dovella {

class BadukPanWidget;
class CollapsablePanel;
class DovellaGui;
class MoveTree;
class PlayerInfo;
class ScoreGraph;
class ScrollableLabel;
class StatsBox;
class TimerFace;
class ToggleButton;

// The column beside the board: the play/analyse switch with the analysis toggles, both
// players' plates, the clock (play) or move tree (analysis), the score graph, the figures of
// the move under discussion, the status line, the engine's comment with its variations and
// the user's notes. It also owns the window's actions and menus.
class ControlsPanel : public QWidget {
  Q_OBJECT

 public:
  ControlsPanel(DovellaGui& gui, BadukPanWidget* board, QWidget* parent = nullptr);
  ~ControlsPanel() override;

  // The listeners the view calls.
  QtView::Panels panels();
  void add_menus(QMenuBar* bar);

  // The analysis toggles and panel states of each mode are kept in ui_state under its name.
  void save_ui_state();
  void load_ui_state();

  // Refreshes the status clearing's results, figures, comment, notes and graph.
  void update_evaluation();
  void update_players();
  // One tick of the game clock.
  void update_timer();
  void set_timer_paused(bool paused);
  bool timer_paused() const { return timer_paused_; }
  // A tapped stone's comment; its node becomes the one whose variations the links show.
  void show_info(GameNode* node, const std::string& text);

  // The analysis toggles by name (show_children, eval, hints, ownership, policy), the
  // continuous-analysis switch ("ponder") and the menu commands.
  QAction* action(const std::string& name) const { return actions_.at(name); }
  const std::string& mode() const { return mode_; }
  // What the move tree's editing keys and entries act on: the node whose menu is open in the
  // tree, else the current one.
  const GameNode* tree_edit_node() const;

  QLabel* status;
  std::map<std::string, PlayerInfo*> players;
  StatsBox* stats;
  ScoreGraph* graph;
  QPlainTextEdit* note;
  ScrollableLabel* info;
  TimerFace* timer;
  MoveTree* move_tree;
  QStackedWidget* timer_or_movetree;
  CollapsablePanel* graph_panel;
  CollapsablePanel* info_panel;
  ToggleButton* play_button;
  ToggleButton* analyze_button;
  // The extra-analysis commands and the analysis dialogs, behind `analysis_button`; the menu
  // bar's Analysis menu holds the same entries.
  QToolButton* analysis_button = nullptr;
  QMenu* analysis_menu = nullptr;

  // Seconds on the clock; tests replace it.
  std::function<double()> clock_source;
  // Window-level actions of the menus (copy, zen, coordinates, the move tree's editing keys...):
  // done as the key that means the same would do them.
  std::function<void(const KeyAction&)> perform;
  // A language was chosen in the menu.
  std::function<void(const std::string& language)> on_language;

 private:
  QAction* add_action(const std::string& name, std::string key, std::function<void()> fn);
  QAction* add_toggle(const std::string& name, std::string key);
  bool& display_flag(const std::string& name);
  void build_analysis_menu();
  void retranslate();
  void show_status(const StatusState& status);
  void show_mode(std::string_view mode);
  std::map<std::string, CollapsablePanel*> named_panels() const;

  DovellaGui& gui_;
  BadukPanWidget* board_;
  std::map<std::string, QAction*> actions_;
  std::map<QAction*, std::string> action_keys_;
  // The key an action's menu entry names, with any modifier ("Shift+").
  std::map<QAction*, std::pair<const KeyBinding*, std::string>> key_hints_;
  std::string mode_;
  GameNode* active_comment_node_ = nullptr;
  const GameNode* note_node_ = nullptr;
  const void* tree_game_ = nullptr;  // the game the move tree locks; compared only
  bool showing_note_ = false;
  GameClock clock_;
  bool timer_paused_ = true;
  QTimer* tick_ = nullptr;
  QVBoxLayout* layout_ = nullptr;
};

}  // namespace dovella
