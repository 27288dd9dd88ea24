/*
 * The side panel of the board window: it builds the play/analyse switch, the display toggles, both
 * player plates, a stack holding the clock or the move tree, the score graph, stats, status line,
 * the info and notes panel and the navigation buttons, and hands user actions to the GUI object as
 * commands. Every action is registered by name in actions_ and by translation key in action_keys_,
 * and retranslate relabels them all with their key hints. add_menus, called after construction,
 * builds the menu bar from those same QAction objects, so buttons and menu entries share one
 * checked state. panels() gives the view callbacks that drive update_evaluation, which reads the
 * current game and refreshes every part. The toggle and panel states are stored per mode and
 * swapped by show_mode.
 */
#include "controls_panel.h"

#include <QAction>
#include <QActionGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "badukpan.h"
#include "controller.h"
#include "controls_state.h"
#include "lang.h"
#include "utils.h"
#include "move_tree.h"
#include "score_graph_widget.h"
#include "shortcuts.h"
#include "sound.h"
#include "timer_face.h"
#include "widget_kit.h"

namespace dovella {

namespace {

// Width in pixels, applied with setFixedWidth, so the panel never grows or shrinks with the
// window.
constexpr int PANEL_WIDTH = 360;
// The display toggles whose checked states save_ui_state stores per mode and load_ui_state
// restores; the names must match those given to add_toggle and the branches of display_flag.
// "ponder" is not listed, so it is not remembered per mode.
const char* const TOGGLES[] = {"show_children", "eval", "hints", "policy", "ownership"};

// The button mirrors the action's text, checkable and checked state through setDefaultAction,
// stretches to fill its grid cell, and with NoFocus a click leaves keyboard focus where it was.
QToolButton* tool_button(QAction* action) {
  auto* button = new QToolButton;
  button->setDefaultAction(action);
  button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  button->setFocusPolicy(Qt::NoFocus);
  return button;
}

}  // namespace

// The clock's time callback calls clock_source on each use instead of capturing its value, so a
// later assignment to clock_source changes where the clock reads the time.
ControlsPanel::ControlsPanel(DovellaGui& gui, BadukPanWidget* board, QWidget* parent)
    : QWidget(parent),
      clock_source(steady_seconds),
      gui_(gui),
      board_(board),
      mode_(gui.play_analyze_mode()),
      clock_({[](const std::string& file, double volume) { play_sound(file, volume); },
              [](const std::string& file) { stop_sound(file); }},
             [this] { return clock_source(); }) {
  setObjectName(QStringLiteral("controls_panel"));
  setFixedWidth(PANEL_WIDTH);
  setAttribute(Qt::WA_StyledBackground);
  // Placeholders %1 to %6 are filled in order by arg: background, text colour, box background, a
  // fixed translucent colour for checked buttons, the mode tab colour and light grey.
  setStyleSheet(
      QStringLiteral("#controls_panel { background: %1; } QLabel { color: %2; }"
                     "QToolButton { color: %2; background: %3; border: 1px solid transparent;"
                     " border-radius: 4px; padding: 4px 6px; }"
                     "QToolButton:checkable { color: %6; }"
                     "QToolButton:checked { color: %2; background: %4; border: 1px solid %5; }"
                     "QToolButton:hover { border: 1px solid %6; }"
                     "QPlainTextEdit { background: %3; color: %2; border: none; border-radius: 4px; }"
                     "#mode_button { color: %6; background: %3; border: none; border-radius: 4px;"
                     " padding: 6px; font-weight: bold; }"
                     "#mode_button:checked { color: black; background: %5; }"
                     "#analysis_button { border: none; border-radius: 4px; padding: 6px; font-weight: bold; }"
                     "#analysis_button::menu-indicator { image: none; width: 0; }")
          .arg(css(Theme::BACKGROUND_COLOR), css(Theme::TEXT_COLOR), css(Theme::BOX_BACKGROUND_COLOR),
               css(Colour(1, 1, 0, 0.25)), css(Theme::PLAY_ANALYZE_TAB_COLOR), css(colours::LIGHT_GREY)));
  // layout_ is kept so show_mode can change the stretch of the clock/move tree stack.
  auto* column = layout_ = new QVBoxLayout(this);
  column->setContentsMargins(8, 8, 8, 8);
  column->setSpacing(6);

  // The play / analyse switch.
  auto* modes = new QHBoxLayout;
  play_button = new ToggleButton;
  analyze_button = new ToggleButton;
  // A click sets the mode in the GUI and then re-reads it, so both buttons are set from the GUI's
  // mode; clicking the already checked play button would otherwise leave it unchecked.
  for (auto [button, mode] : {std::pair{play_button, MODE_PLAY}, {analyze_button, MODE_ANALYZE}}) {
    button->setObjectName(QStringLiteral("mode_button"));
    button->setStyleSheet(QString());  // the panel's look for the switch
    modes->addWidget(button);
    connect(button, &QPushButton::clicked, this, [this, mode = std::string(mode)] {
      gui_.set_play_analyze_mode(mode);
      show_mode(gui_.play_analyze_mode());  // the click toggled the button on its own
    });
  }
  column->addLayout(modes);

  // The analysis toggles of the mode.
  auto* toggles = new QGridLayout;
  toggles->setSpacing(4);
  // Each name becomes the key in actions_ and the selector in display_flag; the second string is
  // the translation key retranslate uses for the label.
  const std::pair<const char*, const char*> toggle_keys[] = {{"show_children", "analysis:nextmoves"},
                                                             {"eval", "analysis:dots"},
                                                             {"hints", "analysis:topmoves"},
                                                             {"policy", "analysis:policy"},
                                                             {"ownership", "analysis:territory"}};
  // i counts grid cells, row i / 2 and column i % 2: the five toggles fill cells (0,0) to (2,0),
  // and ponder, added with i = 5, takes (2,1).
  int i = 0;
  for (const auto& [name, key] : toggle_keys) {
    toggles->addWidget(tool_button(add_toggle(name, key)), i / 2, i % 2);
    ++i;
  }
  // ponder is a plain checkable action, not tied to a display flag; update_evaluation re-syncs its
  // checked state with gui_.pondering.
  QAction* ponder = add_action("ponder", "analysis:continuous", [this] { gui_.toggle_continuous_analysis(); });
  ponder->setCheckable(true);
  toggles->addWidget(tool_button(ponder), i / 2, i % 2);
  column->addLayout(toggles);
  // This must follow the ponder action, because the menu looks up "ponder" with actions_.at, which
  // throws when the name is not registered.
  build_analysis_menu();
  analysis_button = new QToolButton;
  analysis_button->setObjectName(QStringLiteral("analysis_button"));
  analysis_button->setMenu(analysis_menu);
  analysis_button->setPopupMode(QToolButton::InstantPopup);
  analysis_button->setFocusPolicy(Qt::NoFocus);
  // The analysis menu button sits in the mode row, beside the play and analyse switch.
  modes->addWidget(analysis_button);

  // Both players.
  auto* plates = new QHBoxLayout;
  // The plates are keyed "B" and "W"; update_players fills their names, captures and whose turn it
  // is.
  for (const char* bw : {"B", "W"}) {
    players[bw] = new PlayerInfo(bw);
    plates->addWidget(players[bw]);
  }
  column->addLayout(plates);

  // The clock in play mode; the move tree takes the slot in analysis mode.
  timer_or_movetree = new QStackedWidget;
  timer = new TimerFace;
  timer_or_movetree->addWidget(timer);
  move_tree = new MoveTree;
  move_tree->set_min_height(80);  // stones large enough to click and to read their numbers
  move_tree->on_jump = [this](const GameNode* node) { gui_.jump_to_node(node); };
  move_tree->on_delete = [this](const GameNode* node) { gui_.delete_node(node); };
  move_tree->on_make_main = [this](const GameNode* node) { gui_.make_main_branch(node); };
  move_tree->on_toggle_collapse = [this](const GameNode* node) { gui_.toggle_collapse(node); };
  move_tree->on_prune = [this](const GameNode* node) { gui_.prune_branch(node); };
  timer_or_movetree->addWidget(move_tree);
  // Pressing the clock face flips the pause state through set_timer_paused, which also tells the
  // board.
  timer->on_press = [this] { set_timer_paused(!timer_paused_); };
  column->addWidget(timer_or_movetree);

  // The course of the game.
  graph_panel = new CollapsablePanel({"score", "winrate", "points"},
                                     {Theme::SCORE_COLOR, Theme::WINRATE_COLOR, Theme::POINTLOSS_COLOR});
  graph = new ScoreGraph;
  graph->setMinimumHeight(60);
  graph->on_jump = [this](const GameNode* node) { gui_.jump_to_node(node); };
  graph_panel->add_widget(graph, 1);
  graph_panel->set_option_state({{"points", false}});
  // Only the options that are on are passed on: for score on, winrate on and points off, the graph
  // receives {"score", "winrate"}.
  graph_panel->on_option_state = [this](const std::map<std::string, bool>& states) {
    std::set<std::string> keys;
    for (const auto& [key, on] : states)
      if (on) keys.insert(key);
    graph->show_graphs(keys);
  };
  // Sets the graph directly to the curves matching the initial options, with points off.
  graph->show_graphs({"score", "winrate"});
  // Stretch 3 here against 4 for the info panel shares the spare height between them.
  column->addWidget(graph_panel, 3);

  stats = new StatsBox;
  column->addWidget(stats);

  status = new QLabel;
  status->setWordWrap(true);
  status->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  status->setMinimumHeight(20);
  column->addWidget(status);

  // The engine's comment on the move and the user's notes.
  info_panel = new CollapsablePanel({"info", "details", "notes"},
                                    {Theme::INFO_TAB_FONT_COLOR, Theme::INFO_TAB_FONT_COLOR, Theme::NOTES_TAB_FONT_COLOR});
  info = new ScrollableLabel;
  QFont info_font = info->font();
  info_font.setPixelSize(14);
  info->setFont(info_font);
  info->setMinimumHeight(40);
  // An empty reference clears the animated variation; any other shows the variation named in the
  // text of active_comment_node_, the node whose comment is on display.
  info->on_ref_hover = [this](const std::string& ref) {
    if (ref.empty())
      board_->set_animating_pv(std::nullopt, nullptr);
    else
      board_->show_pv_from_comments(ref, active_comment_node_);
  };
  info->on_ref_press = [this](const std::string& ref) { board_->show_pv_from_comments(ref, active_comment_node_); };
  note = new QPlainTextEdit;
  note->setPlaceholderText(QString());
  note->setMaximumHeight(90);
  note->setMinimumHeight(30);
  // textChanged also fires when update_evaluation puts a node's note into the box; showing_note_
  // is true then, so that text is not written back as a user edit.
  connect(note, &QPlainTextEdit::textChanged, this, [this] {
    if (!showing_note_) gui_.set_note(note->toPlainText().toStdString());
  });
  info_panel->add_widget(info, 1);
  info_panel->add_widget(note);
  // Engine details start switched on; update_evaluation reads this option each time it builds the
  // text.
  info_panel->set_option_state({{"details", true}});
  // states.at throws unless "info" and "notes" are present, which holds for the options this panel
  // was made with; update_evaluation runs again so a change of "details" shows at once.
  info_panel->on_option_state = [this](const std::map<std::string, bool>& states) {
    info->setVisible(states.at("info"));
    note->setVisible(states.at("notes"));
    update_evaluation();
  };
  column->addWidget(info_panel, 4);

  // Moving through the game; the same actions sit in the menus.
  add_action("new_game", "menu:newgame", [this] { gui_.issue("new-game-popup"); });
  add_action("open", "menu:load", [this] { gui_.issue("analyze-sgf-popup"); });
  add_action("save", "menu:save", [this] { gui_.issue("save-game"); });
  add_action("save_as", "menu:saveas", [this] { gui_.issue("save-game-as-popup"); });
  add_action("pass", "menu:pass", [this] { gui_.issue("play"); });
  add_action("undo", "menu:undo", [this] { gui_.issue("undo"); });
  add_action("redo", "menu:redo", [this] { gui_.issue("redo"); });
  // The argument picks the direction: "undo" searches backwards, "redo" forwards.
  add_action("previous_mistake", "menu:prevmistake", [this] { gui_.issue("find-mistake", {"undo"}); });
  add_action("next_mistake", "menu:nextmistake", [this] { gui_.issue("find-mistake", {"redo"}); });
  add_action("ai_move", "menu:aimove", [this] { gui_.issue("ai-move"); });
  using namespace Theme;
  // key_hints_ pairs an action with its key binding and a modifier prefix, which retranslate
  // appends to the label; both mistake actions use one binding and differ only by "Shift+".
  for (auto [name, binding, modifier] : {std::tuple{"pass", &KEY_PASS, ""},
                                         {"undo", &KEY_NAV_PREV, ""},
                                         {"redo", &KEY_NAV_NEXT, ""},
                                         {"previous_mistake", &KEY_NAV_MISTAKE, "Shift+"},
                                         {"next_mistake", &KEY_NAV_MISTAKE, ""},
                                         {"ai_move", &KEY_AI_MOVE, ""},
                                         {"show_children", &KEY_ANALYSIS_CONTROLS_SHOW_CHILDREN, ""},
                                         {"eval", &KEY_ANALYSIS_CONTROLS_EVAL, ""},
                                         {"hints", &KEY_ANALYSIS_CONTROLS_HINTS, ""},
                                         {"policy", &KEY_ANALYSIS_CONTROLS_POLICY, ""},
                                         {"ownership", &KEY_ANALYSIS_CONTROLS_OWNERSHIP, ""}})
    key_hints_[actions_.at(name)] = {binding, modifier};
  auto* moves = new QGridLayout;
  moves->setSpacing(4);
  // The four navigation buttons fill one row, in the order listed.
  const char* move_buttons[] = {"previous_mistake", "undo", "redo", "next_mistake"};
  for (int c = 0; c < 4; ++c) moves->addWidget(tool_button(actions_.at(move_buttons[c])), 0, c);
  column->addLayout(moves);

  // retranslate is tied to this widget's language binding, so all labels follow the chosen
  // language.
  bind_language(this, [this] { retranslate(); });
  // mode_ already equals this mode, so no state is saved or loaded; only the buttons and the stack
  // are set.
  show_mode(mode_);
  update_players();

  // The interval is given in seconds and converted to whole milliseconds by truncation, so 0.0255
  // s would become 25 ms.
  tick_ = new QTimer(this);
  tick_->setInterval(static_cast<int>(GameClock::TIMER_INTERVAL * 1000));
  connect(tick_, &QTimer::timeout, this, [this] { update_timer(); });
  tick_->start();
}

ControlsPanel::~ControlsPanel() = default;

// The move tree's selected node wins; otherwise the current node, or nullptr when there is no
// game.
const GameNode* ControlsPanel::tree_edit_node() const {
  if (const GameNode* selected = move_tree->selected_node()) return selected;
  auto game = gui_.game();
  return game ? game->current_node() : nullptr;
}

// The action is parented to the panel, which owns it; actions_ finds it by name and action_keys_
// lists it for retranslate to label.
QAction* ControlsPanel::add_action(const std::string& name, std::string key, std::function<void()> fn) {
  auto* a = new QAction(this);
  connect(a, &QAction::triggered, this, std::move(fn));
  actions_[name] = a;
  action_keys_[a] = std::move(key);
  return a;
}

// The initial checked state is read from the board's display flag; a toggle writes the flag back
// and asks the board to redraw its contents.
QAction* ControlsPanel::add_toggle(const std::string& name, std::string key) {
  auto* a = new QAction(this);
  a->setCheckable(true);
  a->setChecked(display_flag(name));
  connect(a, &QAction::toggled, this, [this, name](bool checked) {
    display_flag(name) = checked;
    board_->redraw_board_contents_trigger();
  });
  actions_[name] = a;
  action_keys_[a] = std::move(key);
  return a;
}

// Returns a reference into the board's display settings so callers can both read and write it; any
// name other than the first four selects ownership.
bool& ControlsPanel::display_flag(const std::string& name) {
  BoardDisplay& d = board_->display();
  if (name == "show_children") return d.show_children;
  if (name == "eval") return d.eval;
  if (name == "hints") return d.hints;
  if (name == "policy") return d.policy;
  return d.ownership;
}

// Entries with a null name become separators; an entry with a null command reuses the action
// already registered under its name, as with ponder, so the panel button and menu entry stay one
// action.
void ControlsPanel::build_analysis_menu() {
  analysis_menu = new QMenu(this);
  using namespace Theme;
  struct Entry {
    const char* name;
    const char* key;
    const KeyBinding* binding;
    const char* command;
    json args;
  };
  const Entry entries[] = {
      {"analysis_extra", "analysis:extra", &KEY_ANALYZE_EXTRA_EXTRA, "analyze-extra", {"extra"}},
      {"analysis_equalize", "analysis:equalize", &KEY_ANALYZE_EXTRA_EQUALIZE, "analyze-extra", {"equalize"}},
      {"analysis_sweep", "analysis:sweep", &KEY_ANALYZE_EXTRA_SWEEP, "analyze-extra", {"sweep"}},
      {"analysis_alternatives", "analysis:alternatives", &KEY_ANALYZE_EXTRA_ALTERNATIVE, "analyze-extra", {"alternative"}},
      {"analysis_region", "analysis:region", &KEY_SELECT_BOX, "select-box", json::array()},
      {"analysis_reset", "analysis:reset", &KEY_RESET_ANALYSIS, "reset-analysis", json::array()},
      {"analysis_insert", "analysis:insert", &KEY_INSERT_MODE, "insert-mode", json::array()},
      {"analysis_play_to_end", "analysis:playtoend", &KEY_SELFPLAY_TO_END, "selfplay-setup", {"end", nullptr}},
      {"ponder", nullptr, &KEY_TOGGLE_CONTINUOUS_ANALYSIS, nullptr, nullptr},
      {"analysis_stop", "analysis:stop", &KEY_STOP_ANALYSIS, "analyze-extra", {"stop"}},
      {nullptr, nullptr, nullptr, nullptr, nullptr},
      {"analysis_game", "analysis:game", &KEY_DEEPERANALYSIS_POPUP, "game-analysis-popup", json::array()},
      {"analysis_report", "analysis:report", &KEY_REPORT_POPUP, "report-popup", json::array()},
      {"analysis_tsumego_frame", "analysis:tsumegoframe", &KEY_TSUMEGO_FRAME, "tsumego-frame-popup", json::array()},
  };
  for (const Entry& e : entries) {
    if (!e.name) {
      analysis_menu->addSeparator();
      continue;
    }
    // The command and its arguments are copied into the lambda, so it stays valid after the
    // entries table goes out of scope; every entry's key hint has no modifier.
    QAction* a = e.command ? add_action(e.name, e.key,
                                        [this, command = std::string(e.command), args = e.args] {
                                          gui_.issue(command, args);
                                        })
                           : actions_.at(e.name);
    key_hints_[a] = {e.binding, ""};
    analysis_menu->addAction(a);
  }
  // A theme file may have rebound a key since the menu was last shown.
  connect(analysis_menu, &QMenu::aboutToShow, this, [this] { retranslate(); });
}

// Each action's icon text, which tool buttons show, is the bare translation; its text adds a tab
// and the modifier plus the label of the binding's first key, so menus show the shortcut in their
// own column. An action with no hint, or a binding with no keys, gets the bare translation.
void ControlsPanel::retranslate() {
  for (const auto& [a, key] : action_keys_) {
    const QString text = qs(_(key));
    a->setIconText(text);
    auto hint = key_hints_.find(a);
    const std::vector<std::string> keys = hint == key_hints_.end() ? std::vector<std::string>{} : hint->second.first->keys();
    a->setText(keys.empty() ? text : text + QStringLiteral("\t") + qs(hint->second.second + key_label(keys.front())));
  }
  // The stylesheet hides the menu indicator, so a down-pointing triangle in the text stands in for
  // it.
  if (analysis_button) analysis_button->setText(qs(_("menubar:analysis")) + QStringLiteral(" \u25BE"));
  play_button->setText(qs(_("mode:play")));
  analyze_button->setText(qs(_("mode:analyze")));
  note->setPlaceholderText(qs(_("tab:notes")));
  // The info text holds translated words as well, so it is rebuilt here.
  update_evaluation();
}

// Must be called after the constructor, because it looks up actions created there with
// actions_.at; each menu's title follows the language through its own binding.
void ControlsPanel::add_menus(QMenuBar* bar) {
  auto menu = [&](const char* key) {
    QMenu* m = bar->addMenu(QString());
    bind_language(m, [m, key] { m->setTitle(qs(_(key))); });
    return m;
  };
  QMenu* file = menu("menubar:file");
  // The platform's standard key sequences for these four file actions.
  for (auto [name, keys] : {std::pair{"new_game", QKeySequence::New},
                            {"open", QKeySequence::Open},
                            {"save", QKeySequence::Save},
                            {"save_as", QKeySequence::SaveAs}}) {
    actions_.at(name)->setShortcut(keys);
    file->addAction(actions_.at(name));
  }
  file->addSeparator();
  // Closes the top-level window that contains the panel.
  file->addAction(add_action("quit", "menu:quit", [this] { window()->close(); }));
  actions_.at("quit")->setShortcut(QKeySequence::Quit);

  using namespace Theme;
  // An entry that does what its key does, named with that key.
  auto keyed = [this](const char* name, const char* key, const KeyBinding* binding, const char* modifier,
                      KeyAction action) {
    QAction* a = add_action(name, key, [this, action] {
      if (perform) perform(action);
    });
    key_hints_[a] = {binding, modifier};
    return a;
  };
  // command builds a command KeyAction with the given arguments; kind builds one of another kind
  // with an empty argument array.
  auto command = [](const char* name, nlohmann::json args) {
    return KeyAction{KeyActionKind::command, name, std::move(args), false};
  };
  auto kind = [](KeyActionKind k) { return KeyAction{k, {}, nlohmann::json::array(), false}; };

  QMenu* edit = menu("menubar:edit");
  edit->addAction(keyed("copy", "menu:copy", &KEY_COPY, "Ctrl+", kind(KeyActionKind::copy_game)));
  edit->addAction(keyed("paste", "menu:paste", &KEY_PASTE, "Ctrl+", kind(KeyActionKind::paste_game)));
  edit->addSeparator();
  // The move tree's editing entries, on the node selected there or else the current one.
  edit->addAction(keyed("delete_node", "Delete Node", &KEY_MOVE_TREE_DELETE_SELECTED_NODE, "Ctrl+",
                        kind(KeyActionKind::delete_node)));
  edit->addAction(keyed("make_main_branch", "Make Main Branch", &KEY_MOVE_TREE_MAKE_SELECTED_NODE_MAIN_BRANCH, "",
                        kind(KeyActionKind::make_main_branch)));
  edit->addAction(keyed("toggle_collapse", "Toggle Collapse Branch", &KEY_MOVE_TREE_TOGGLE_SELECTED_NODE_COLLAPSE, "",
                        kind(KeyActionKind::toggle_collapse)));
  // Unlike the keyed entries, this calls the GUI directly and does nothing when tree_edit_node
  // finds no node.
  edit->addAction(add_action("prune_branch", "Prune Branch", [this] {
    if (const GameNode* node = tree_edit_node()) gui_.prune_branch(node);
  }));

  QMenu* game = menu("menubar:game");
  for (const char* name : {"pass", "undo", "redo", "previous_mistake", "next_mistake", "ai_move"})
    game->addAction(actions_.at(name));
  game->addSeparator();
  game->addAction(keyed("go_to_start", "menu:start", &KEY_NAV_GAME_START, "", command("undo", {9999})));
  game->addAction(keyed("go_to_end", "menu:end", &KEY_NAV_GAME_END, "", command("redo", {9999})));
  // Both entries share one binding: plain goes to the branch point, with "Shift+" to the main
  // line.
  game->addAction(keyed("branch_point", "menu:branchpoint", &KEY_NAV_PREV_BRANCH, "", command("undo", {"branch"})));
  game->addAction(keyed("main_line", "menu:mainline", &KEY_NAV_PREV_BRANCH, "Shift+", command("undo", {"main-branch"})));
  game->addAction(keyed("branch_up", "menu:branchup", &KEY_NAV_BRANCH_UP, "", command("switch-branch", {-1})));
  game->addAction(keyed("branch_down", "menu:branchdown", &KEY_NAV_BRANCH_DOWN, "", command("switch-branch", {1})));
  game->addSeparator();
  game->addAction(add_action("rotate", "menu:rotate", [this] { gui_.issue("rotate"); }));
  game->addAction(add_action("resign", "menu:resign", [this] { gui_.issue("resign"); }));
  // As with the analysis menu, labels are rebuilt before showing so they reflect any rebinding.
  connect(edit, &QMenu::aboutToShow, this, [this] { retranslate(); });
  connect(game, &QMenu::aboutToShow, this, [this] { retranslate(); });

  QMenu* view = menu("menubar:view");
  view->addAction(keyed("move_numbers", "menu:movenumbers", &KEY_TOGGLE_MOVENUM, "",
                        kind(KeyActionKind::toggle_move_numbers)));
  view->addAction(keyed("coordinates", "menu:coordinates", &KEY_TOGGLE_COORDINATES, "",
                        kind(KeyActionKind::toggle_coordinates)));
  view->addAction(keyed("zen", "menu:zen", &KEY_ZEN, "", kind(KeyActionKind::next_zen)));
  // static keeps the binding alive after add_menus returns, because key_hints_ stores a pointer to
  // it.
  static const KeyBinding TAB_ALONE = "tab";  // read by the window on its release
  view->addAction(add_action("switch_mode", "menu:switchmode", [this] { gui_.switch_ui_mode(); }));
  key_hints_[actions_.at("switch_mode")] = {&TAB_ALONE, ""};
  view->addAction(keyed("pause_timer", "menu:pausetimer", &KEY_PAUSE_TIMER, "", kind(KeyActionKind::pause_timer)));
  connect(view, &QMenu::aboutToShow, this, [this] { retranslate(); });

  QMenu* analysis = menu("menubar:analysis");
  // The same QAction objects as the panel's toggles and analysis menu, so checking an entry here
  // checks the button as well.
  for (const char* name : TOGGLES) analysis->addAction(actions_.at(name));
  analysis->addSeparator();
  analysis->addActions(analysis_menu->actions());
  connect(analysis, &QMenu::aboutToShow, this, [this] { retranslate(); });

  QMenu* settings = menu("menubar:settings");
  // Each settings entry opens its dialog by issuing the named popup command.
  for (auto [name, key, command] : {std::tuple{"timer_settings", "menu:clocksettings", "timer-popup"},
                                    {"teacher_settings", "menu:teachsettings", "teacher-popup"},
                                    {"ai_settings", "menu:aisettings", "ai-popup"},
                                    {"general_settings", "menu:settings", "config-popup"},
                                    {"contribute", "menu:distributed", "contribute-popup"}})
    settings->addAction(add_action(name, key, [this, command = std::string(command)] { gui_.issue(command); }));
  settings->addSeparator();
  QMenu* languages = settings->addMenu(QString());
  bind_language(languages, [languages] { languages->setTitle(qs(_("menu:lang"))); });
  auto* group = new QActionGroup(languages);
  // The language code is stored in each action's data so the group can be matched to the current
  // language; the action group keeps one entry checked at a time.
  for (const auto& [code, name] : LANGUAGES) {
    QAction* a = languages->addAction(QString::fromUtf8(name.data(), static_cast<int>(name.size())));
    a->setCheckable(true);
    a->setActionGroup(group);
    a->setData(QString::fromLatin1(code.data(), static_cast<int>(code.size())));
    actions_["lang_" + std::string(code)] = a;
    connect(a, &QAction::triggered, this, [this, code = std::string(code)] {
      if (on_language) on_language(code);
    });
  }
  // Checks the entry whose code equals the chosen language, or the default language when none has
  // been chosen.
  bind_language(group, [group] {
    const QString current = qs(i18n().lang().value_or(std::string(DEFAULT_LANGUAGE)));
    for (QAction* a : group->actions()) a->setChecked(a->data().toString() == current);
  });
  // Labels the actions created here, which did not exist at the constructor's retranslate.
  retranslate();
}

// Every callback captures this, so the view may call them only while the panel exists.
QtView::Panels ControlsPanel::panels() {
  QtView::Panels p;
  p.refreshed = [this](const GuiState&) { update_evaluation(); };
  p.status_changed = [this](const StatusState& state) { show_status(state); };
  p.players_changed = [this] { update_players(); };
  p.mode_changed = [this](std::string_view mode) { show_mode(mode); };
  // Checking the hints action fires its toggled signal, which sets the board's flag and redraws
  // it.
  p.show_hints = [this] { actions_.at("hints")->setChecked(true); };
  p.reset_graph = [this](const GameNode* root) { graph->initialize_from_game(root); };
  p.dialog_opened = [this](const DialogRequest& request) {
    // Only dialogs whose request asks for it pause the clock.
    if (request.pause_timer) set_timer_paused(true);
  };
  p.show_info = [this](GameNode* node, const std::string& text) { show_info(node, text); };
  p.pause_timer = [this] { set_timer_paused(true); };
  p.redraw_move_tree = [this] { move_tree->redraw(); };
  p.set_insert_marker = [this](const GameNode* node) { move_tree->set_insert_node(node); };
  p.switch_branch = [this](int direction) {
    if (const GameNode* node = move_tree->switch_branch(direction)) gui_.jump_to_node(node);
  };
  return p;
}

// --- what the panel shows ---

void ControlsPanel::update_evaluation() {
  // Without a game nothing changes; otherwise the info text, stats, graph, move tree, notes,
  // ponder state and player plates are all refreshed from the current node.
  auto game = gui_.game();
  if (!game) return;
  GameNode* current = game->current_node();
  const bool play_mode = mode_ == MODE_PLAY;
  const Player last = gui_.player_info(current->player()), next = gui_.player_info(current->next_player());
  // The helper returns a const pointer; it is stored without const because the board's
  // show_pv_from_comments takes the node.
  active_comment_node_ = const_cast<GameNode*>(active_comment_node(current, last, next, play_mode));

  const auto options = info_panel->option_state();
  // Whether engine details appear depends on the details option, the "trainer/lock_ai" setting
  // (false when unset) and whether the panel is in play mode.
  const bool details = details_shown(options.at("details"), gui_.config_value<bool>("trainer/lock_ai", false),
                                     play_mode);
  std::string text;
  if (gui_.contributing) {
    if (auto engine = gui_.engine()) text = engine->status();
    if (auto contribution = gui_.contribution())
      if (auto shown = contribution->showing_game())
        text += tr_format("contribute:showing game", {{"game_id", *shown}}) + "\n";
  }
  // The node's comment is added only for a node with a move or for the root, after any
  // contribution status text.
  if (current->move() || current->is_root()) {
    const bool taught = gui_.player_info(active_comment_node_->player()).being_taught();
    text += active_comment_node_->comment(false, taught, details);
  }
  info->set_markup(text);

  const EvaluationStats figures = evaluation_stats(active_comment_node_);
  stats->set_stats(figures.score, figures.winrate, figures.points_lost, figures.player);
  graph->update_value(current);
  // tree_game_ only records which game the lock was set for, so the lock callback is replaced once
  // per new game; the weak pointer keeps the move tree from holding the game alive, and a game
  // already gone yields a unique_lock that owns no mutex.
  if (game.get() != tree_game_) {
    tree_game_ = game.get();
    move_tree->set_tree_lock([weak = std::weak_ptr<Game>(game)] {
      auto g = weak.lock();
      return g ? g->lock_tree() : std::unique_lock<std::mutex>();
    });
  }
  move_tree->set_current_node(current);

  // The notes follow the current node, but never while the user is typing into them.
  if (note_node_ != current || !note->hasFocus()) {
    // The box is rewritten only when its text differs, so an unchanged note keeps its cursor;
    // showing_note_ marks the write as not coming from the user.
    const QString shown = qs(current->note);
    if (note->toPlainText() != shown) {
      showing_note_ = true;
      note->setPlainText(shown);
      showing_note_ = false;
    }
    note_node_ = current;
  }

  QAction* ponder = actions_.at("ponder");
  // pondering is read atomically; signals are blocked while the action is set so the sync is not
  // handled as a user toggle.
  if (ponder->isChecked() != gui_.pondering.load()) {
    QSignalBlocker block(ponder);
    ponder->setChecked(gui_.pondering);
  }
  update_players();
}

// The given node becomes the one whose variations a hovered or pressed reference in this text
// shows.
void ControlsPanel::show_info(GameNode* node, const std::string& text) {
  active_comment_node_ = node;
  info->set_markup(text);
}

// Without a game there are no captures and Black is taken to be next.
void ControlsPanel::update_players() {
  auto game = gui_.game();
  const auto captures = game ? game->prisoner_count() : std::map<std::string, int>{};
  const std::string to_move = game ? game->current_node()->next_player() : "B";
  for (const char* bw : {"B", "W"}) {
    const Player p = gui_.player_info(bw);
    if (gui_.contributing && game) {
      // KataGo's networks play the training games: their names say which. Saving a finished
      // game writes into the root meanwhile.
      std::string name;
      {
        // The block scope releases the tree lock before the plate is updated; AI_DEFAULT is used
        // when the root lacks the colour's player property.
        auto tree = game->lock_tree();
        name = game->root()->get_property(std::string("P") + bw, std::string(AI_DEFAULT));
      }
      const auto [type, subtype] = contribution_player(name);
      players[bw]->set_player(type, subtype, "", "");
    } else {
      players[bw]->set_player(p.player_type, p.player_subtype, p.name.value_or(""), plate_rank(p));
    }
    // The stones this colour has taken: the opponent's losses.
    const auto taken = captures.find(bw == std::string("B") ? "W" : "B");
    players[bw]->set_captures(taken == captures.end() ? 0 : taken->second);
    // Exactly one plate is active: the one whose colour is to move.
    players[bw]->set_active(to_move == bw);
  }
}

void ControlsPanel::show_status(const StatusState& state) {
  status->setText(qs(state.message));
  // Only error messages get the error colour; any other level resets the label to the panel's
  // stylesheet.
  status->setStyleSheet(state.level == STATUS_ERROR ? QStringLiteral("color: %1;").arg(css(Theme::ERROR_BORDER_COLOR))
                                                    : QString());
}

void ControlsPanel::show_mode(std::string_view mode) {
  // The order matters: save_ui_state writes under the key of mode_, so it must run before mode_
  // changes, and load_ui_state reads the new mode's key after.
  if (mode != mode_) {
    save_ui_state();
    mode_ = mode;
    load_ui_state();
  }
  const bool play = mode_ == MODE_PLAY;
  play_button->setChecked(play);
  analyze_button->setChecked(!play);
  timer_or_movetree->setCurrentIndex(play ? 0 : 1);
  // The clock keeps to its face's height; the move tree takes what the graph leaves.
  timer_or_movetree->setFixedHeight(play ? 56 : QWIDGETSIZE_MAX);
  timer_or_movetree->setMinimumHeight(play ? 56 : 60);
  layout_->setStretchFactor(timer_or_movetree, play ? 0 : 2);
  update_evaluation();
}

// --- the clock ---

void ControlsPanel::set_timer_paused(bool paused) {
  // The board also gets the pause state through its display settings.
  timer_paused_ = paused;
  timer->set_paused(paused);
  timer->setToolTip(paused ? qs(_("timer:paused")) : QString());
  board_->display().timer_paused = paused;
}

// Runs on every tick; timer settings are read from the configuration each time, so changes take
// effect on the next tick.
void ControlsPanel::update_timer() {
  auto game = gui_.game();
  if (!game || !game->current_node()) return;
  GameNode* node = game->current_node();
  const std::string bw = node->next_player();
  const Player player = gui_.player_info(bw);
  const TimerSettings settings = TimerSettings::from_json(gui_.config("timer", json::object()));
  TurnFlags turn;
  turn.computer_to_move = player.ai();
  turn.play_mode = mode_ == MODE_PLAY;
  turn.paused = timer_paused_;
  // The clock works on a copy of the periods used and may change it; the GUI is updated only when
  // the count changed, and the face only when tick returns a state.
  int periods_used = player.periods_used;
  const auto state = clock_.tick(settings, node, game->main_time_used, periods_used, turn);
  if (periods_used != player.periods_used) gui_.set_periods_used(bw, periods_used);
  if (state) timer->set_state(*state);
}

// --- remembered toggles and panels ---

std::map<std::string, CollapsablePanel*> ControlsPanel::named_panels() const {
  // These names are the keys under which the panels' states are stored.
  return {{"graph_panel", graph_panel}, {"info_panel", info_panel}};
}

// The stored value under "ui_state/<mode>" has "analysis_controls", mapping each toggle name to a
// bool, and "panels", mapping each panel name to a pair of its state string and its option map;
// the "ui_state" section is then saved.
void ControlsPanel::save_ui_state() {
  json toggles = json::object();
  for (const char* name : TOGGLES) toggles[name] = actions_.at(name)->isChecked();
  json panels = json::object();
  for (const auto& [name, panel] : named_panels()) {
    json options = json::object();
    for (const auto& [option, on] : panel->option_state()) options[option] = on;
    panels[name] = json::array({panel->state(), options});
  }
  gui_.set_config("ui_state/" + mode_, {{"analysis_controls", toggles}, {"panels", panels}});
  gui_.save_config("ui_state");
}

// Anything of the wrong type is skipped and leaves the current state, so a missing or damaged
// entry never throws.
void ControlsPanel::load_ui_state() {
  const json stored = gui_.config("ui_state/" + mode_, json::object());
  if (!stored.is_object()) return;
  const json toggles = stored.value("analysis_controls", json::object());
  for (const char* name : TOGGLES)
    if (toggles.is_object() && toggles.contains(name) && toggles[name].is_boolean())
      actions_.at(name)->setChecked(toggles[name].get<bool>());
  const json panels = stored.value("panels", json::object());
  for (const auto& [name, panel] : named_panels()) {
    if (!panels.is_object() || !panels.contains(name)) continue;
    const json& entry = panels[name];
    // A panel entry is used only as the two-element array save_ui_state writes; options are
    // applied before the panel's state.
    if (!entry.is_array() || entry.size() != 2) continue;
    if (entry[1].is_object()) {
      std::map<std::string, bool> options;
      for (const auto& [option, on] : entry[1].items())
        if (on.is_boolean()) options[option] = on.get<bool>();
      panel->set_option_state(options);
    }
    if (entry[0].is_string()) panel->set_state(entry[0].get<std::string>());
  }
}

}  // namespace dovella
