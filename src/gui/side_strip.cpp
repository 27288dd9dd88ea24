/*
 * Builds the column beside the board: a play/analyse switch, a box with the player lines and the
 * figures of one move, move and analysis buttons, and a status line. Every button is a QToolButton
 * over a QAction kept in actions_ by name, and add_menus puts those same actions in the menu bar,
 * so menu items and buttons share triggers and checked state. The view drives the strip through
 * the callbacks from panels(), which refresh figures, status, players and mode and build dialogs
 * by name. Switching mode stores the five analysis toggles under the old mode's ui_state entry and
 * restores those of the new one.
 */
#include "side_strip.h"

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "badukpan.h"
#include "controller.h"
#include "draw_kit.h"
#include "lang.h"

namespace dovella {

namespace {

// Fixed width of the strip in pixels.
constexpr int STRIP_WIDTH = 300;
// The five checkable display actions that are saved, loaded and listed in the Analysis menu; each
// name must also be created in the constructor's toggles table, or actions_.at throws
// std::out_of_range.
const char* const TOGGLES[] = {"show_children", "eval", "hints", "policy", "ownership"};

// Turns underscores into hyphens, so a request named "new_game_popup" still matches
// "new-game-popup" in make_dialog.
std::string hyphenated(std::string name) {
  std::replace(name.begin(), name.end(), '_', '-');
  return name;
}

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Style-sheet colour text; red, green and blue are 0 to 255 while alpha is a fraction from 0 to 1
// taken from alphaF.
QString css(const Colour& colour) {
  const QColor c = to_qcolor(colour);
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

// Puts the title in column 0 and a bold, right-aligned value in column 1 of the given row, and
// returns the value label, which shows a dash until show_state fills it.
QLabel* figure_label(QGridLayout* grid, int row, const QString& name, const Colour& colour) {
  auto* title = new QLabel(name);
  auto* value = new QLabel(QStringLiteral("—"));
  value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  value->setStyleSheet(QStringLiteral("color: %1; font-weight: bold; font-size: 15px;").arg(css(colour)));
  grid->addWidget(title, row, 0);
  grid->addWidget(value, row, 1);
  return value;
}

// Computer players show their strategy and the label of their calculated rank; humans show only
// whether they are being taught.
std::string player_text(const Player& p) {
  if (p.ai()) return "Computer (" + p.player_subtype + ", " + rank_label(p.calculated_rank) + ")";
  return p.being_taught() ? "Human, taught" : "Human";
}

}  // namespace

// mode_ starts equal to the gui's mode, so the show_mode call at the end sees no change and only
// sets the button checks; the toggles start from the board's current display flags, not from
// stored ui_state.
SideStrip::SideStrip(DovellaGui& gui, BadukPanWidget* board, QWidget* parent)
    : QWidget(parent), gui_(gui), board_(board), mode_(gui.play_analyze_mode()) {
  setFixedWidth(STRIP_WIDTH);
  setAutoFillBackground(true);
  // %1 to %4 are background, text, button background and the colour of checked buttons, which get
  // black text.
  setStyleSheet(
      QStringLiteral("SideStrip { background: %1; } QLabel { color: %2; } "
                     "QGroupBox { color: %2; border: 1px solid %3; border-radius: 6px; margin-top: 14px;"
                     " padding: 8px 6px 6px 6px; font-weight: bold; }"
                     "QGroupBox::title { subcontrol-origin: margin; left: 10px; padding: 0 4px; }"
                     "QToolButton, QPushButton { color: %2; background: %3; border: none;"
                     " border-radius: 4px; padding: 6px 8px; }"
                     "QToolButton:checked, QPushButton:checked { background: %4; color: black; }"
                     "QToolButton:hover, QPushButton:hover { border: 1px solid %2; }")
          .arg(css(Theme::BACKGROUND_COLOR), css(Theme::TEXT_COLOR), css(Theme::LIGHTER_BACKGROUND_COLOR),
               css(Theme::PLAY_ANALYZE_TAB_COLOR)));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(10, 10, 10, 10);
  column->setSpacing(10);

  // Play / analyse switch.
  auto* modes = new QHBoxLayout;
  play_button_ = new QPushButton(QStringLiteral("Play"));
  analyze_button_ = new QPushButton(QStringLiteral("Analyse"));
  // mode is copied into a std::string inside the capture so each lambda keeps its own text after
  // the loop ends.
  for (auto [button, mode] : {std::pair{play_button_, MODE_PLAY}, {analyze_button_, MODE_ANALYZE}}) {
    button->setCheckable(true);
    modes->addWidget(button);
    // A checkable button flips its own check on click; show_mode then sets both checks from the
    // mode the gui really holds, so clicking the active button leaves it checked rather than
    // unchecked.
    connect(button, &QPushButton::clicked, this, [this, mode = std::string(mode)] {
      gui_.set_play_analyze_mode(mode);
      show_mode(gui_.play_analyze_mode());  // the click toggled the button on its own
    });
  }
  column->addLayout(modes);

  // Players and the figures of the move under discussion.
  auto* game_box = new QGroupBox(QStringLiteral("Game"));
  auto* game_grid = new QGridLayout(game_box);
  players_label = new QLabel;
  players_label->setTextFormat(Qt::RichText);
  players_label->setWordWrap(true);  // long names and computer strategies wrap inside the strip
  game_grid->addWidget(players_label, 0, 0, 1, 2);
  // Figure rows 1 to 4 sit under the player text, which spans both columns of row 0.
  move_label = figure_label(game_grid, 1, QStringLiteral("Move"), Theme::TEXT_COLOR);
  score_label = figure_label(game_grid, 2, QStringLiteral("Score"), Theme::SCORE_COLOR);
  winrate_label = figure_label(game_grid, 3, QStringLiteral("Win rate"), Theme::WINRATE_COLOR);
  points_lost_label = figure_label(game_grid, 4, QStringLiteral("Points lost"), Theme::POINTLOSS_COLOR);
  column->addWidget(game_box);

  // Moving through the game.
  add_action("new_game", QStringLiteral("New game…"), [this] { gui_.issue("new-game-popup"); });
  add_action("open", QStringLiteral("Open SGF…"), [this] { gui_.issue("analyze-sgf-popup"); });
  add_action("save", QStringLiteral("Save SGF"), [this] { gui_.issue("save-game"); });
  add_action("save_as", QStringLiteral("Save SGF as…"), [this] { gui_.issue("save-game-as-popup"); });
  add_action("pass", QStringLiteral("Pass"), [this] { gui_.issue("play"); });
  add_action("undo", QStringLiteral("◀ Undo"), [this] { gui_.issue("undo"); });
  add_action("redo", QStringLiteral("Redo ▶"), [this] { gui_.issue("redo"); });
  // The mistake search takes its direction as an argument: "undo" searches backwards, "redo"
  // forwards.
  add_action("previous_mistake", QStringLiteral("◀◀ Mistake"),
             [this] { gui_.issue("find-mistake", {"undo"}); });
  add_action("next_mistake", QStringLiteral("Mistake ▶▶"), [this] { gui_.issue("find-mistake", {"redo"}); });
  add_action("ai_move", QStringLiteral("Computer move"), [this] { gui_.issue("ai-move"); });
  auto* moves_box = new QGroupBox(QStringLiteral("Moves"));
  auto* moves = new QGridLayout(moves_box);
  // Three rows of two action names, placed at row r and column c of the Moves grid.
  const char* move_buttons[][2] = {
      {"undo", "redo"}, {"previous_mistake", "next_mistake"}, {"pass", "ai_move"}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 2; ++c) {
      auto* button = new QToolButton;
      button->setDefaultAction(actions_.at(move_buttons[r][c]));
      button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
      moves->addWidget(button, r, c);
    }
  column->addWidget(moves_box);

  // Analysis toggles; the same actions sit in the menu.
  auto* analysis_box = new QGroupBox(QStringLiteral("Analysis"));
  auto* analysis = new QGridLayout(analysis_box);
  // The same five names as TOGGLES; i / 2 and i % 2 put them two per row: Children (0,0),
  // Evaluation (0,1), Hints (1,0), Policy (1,1), Ownership (2,0).
  const std::pair<const char*, QString> toggles[] = {{"show_children", QStringLiteral("Children")},
                                                     {"eval", QStringLiteral("Evaluation")},
                                                     {"hints", QStringLiteral("Hints")},
                                                     {"policy", QStringLiteral("Policy")},
                                                     {"ownership", QStringLiteral("Ownership")}};
  int i = 0;
  for (const auto& [name, text] : toggles) {
    auto* button = new QToolButton;
    // The toggle starts checked when the board's matching display flag is currently on.
    button->setDefaultAction(add_toggle(name, text, display_flag(name)));
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    analysis->addWidget(button, i / 2, i % 2);
    ++i;
  }
  // The handler runs on trigger and switches the gui's continuous analysis; the check mark is
  // corrected in show_state when it disagrees with gui_.pondering.
  QAction* ponder = add_action("ponder", QStringLiteral("Continuous analysis"),
                               [this] { gui_.toggle_continuous_analysis(); });
  ponder->setCheckable(true);
  auto* ponder_button = new QToolButton;
  ponder_button->setDefaultAction(ponder);
  ponder_button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // After the loop i is 5, so the ponder button lands at (2,1), beside Ownership.
  analysis->addWidget(ponder_button, i / 2, i % 2);
  column->addWidget(analysis_box);

  // The status line.
  status_label = new QLabel;
  status_label->setWordWrap(true);
  status_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  status_label->setMinimumHeight(60);
  column->addWidget(status_label);
  // The stretch pushes every group to the top of the column.
  column->addStretch(1);

  // Fills the player text before the first state refresh arrives.
  show_mode(mode_);
  show_players();
}

// The action is parented to the strip and deleted with it; a second call with the same name
// replaces the map entry only.
QAction* SideStrip::add_action(const std::string& name, const QString& text, std::function<void()> fn) {
  auto* a = new QAction(text, this);
  connect(a, &QAction::triggered, this, std::move(fn));
  actions_[name] = a;
  return a;
}

// Returns a reference into the board's display settings; any name other than the first four,
// including an unknown one, yields the ownership flag.
bool& SideStrip::display_flag(const std::string& name) {
  BoardDisplay& d = board_->display();
  if (name == "show_children") return d.show_children;
  if (name == "eval") return d.eval;
  if (name == "hints") return d.hints;
  if (name == "policy") return d.policy;
  return d.ownership;
}

// Connected to toggled, which fires for programmatic setChecked calls as well as clicks, so
// load_ui_state and show_hints also change the board flag and redraw it.
QAction* SideStrip::add_toggle(const std::string& name, const QString& text, bool on) {
  auto* a = new QAction(text, this);
  a->setCheckable(true);
  a->setChecked(on);
  connect(a, &QAction::toggled, this, [this, name](bool checked) {
    display_flag(name) = checked;
    board_->redraw_board_contents_trigger();
  });
  actions_[name] = a;
  return a;
}

// Needs the constructor's actions; the standard New, Open and Save shortcuts are set on the shared
// actions, and Quit closes the top-level window.
void SideStrip::add_menus(QMenuBar* bar) {
  QMenu* file = bar->addMenu(QStringLiteral("&File"));
  file->addAction(actions_.at("new_game"));
  actions_.at("new_game")->setShortcut(QKeySequence::New);
  file->addAction(actions_.at("open"));
  actions_.at("open")->setShortcut(QKeySequence::Open);
  file->addAction(actions_.at("save"));
  actions_.at("save")->setShortcut(QKeySequence::Save);
  file->addAction(actions_.at("save_as"));
  file->addSeparator();
  file->addAction(QStringLiteral("Quit"), QKeySequence::Quit, window(), [this] { window()->close(); });
  QMenu* game = bar->addMenu(QStringLiteral("&Game"));
  for (const char* name : {"pass", "undo", "redo", "previous_mistake", "next_mistake", "ai_move"})
    game->addAction(actions_.at(name));
  QMenu* analysis = bar->addMenu(QStringLiteral("&Analysis"));
  for (const char* name : TOGGLES) analysis->addAction(actions_.at(name));
  analysis->addSeparator();
  analysis->addAction(actions_.at("ponder"));
}

// Every callback captures this, so the strip must outlive the view's use of them; show_hints
// checks the hints action, which through its toggled handler turns the board's hints on, and does
// nothing when already checked.
QtView::Panels SideStrip::panels(QtView&) {
  QtView::Panels p;
  p.refreshed = [this](const GuiState& state) { show_state(state); };
  p.status_changed = [this](const StatusState& status) { show_status(status); };
  p.players_changed = [this] { show_players(); };
  p.mode_changed = [this](std::string_view mode) { show_mode(mode); };
  p.show_hints = [this] { actions_.at("hints")->setChecked(true); };
  p.make_dialog = [this](const DialogRequest& request) { return make_dialog(request); };
  return p;
}

// --- what the strip shows ---

void SideStrip::show_state(const GuiState& state) {
  auto game = gui_.game();
  if (!game) return;
  // In play mode against the computer, the figures are those of the human's own last move.
  const GameNode* node = game->current_node();
  const Player last = gui_.player_info(node->player()), next = gui_.player_info(node->next_player());
  // Example: a human plays Black and the computer answers as White; the current node holds White's
  // reply, so the figures come from its parent, Black's move; the root has no parent and is kept.
  if (gui_.play_analyze_mode() == MODE_PLAY && last.ai() && next.human() && node->parent())
    node = node->parent();
  const bool analysed = node->analysis_exists();
  const auto move = node->move();
  // Shows the node's depth, then the colour and either "pass" or the move's gtp text; a node
  // without a move shows only the depth.
  move_label->setText(
      QStringLiteral("%1  %2")
          .arg(node->depth())
          .arg(move ? qs(move->player + " " + (move->is_pass() ? std::string("pass") : move->gtp()))
                    : QString()));
  // Without analysis, or when a formatter gives no value, the label shows a dash.
  score_label->setText(qs(analysed ? node->format_score().value_or("—") : "—"));
  winrate_label->setText(qs(analysed ? node->format_winrate().value_or("—") : "—"));
  const auto lost = analysed ? node->points_lost() : std::nullopt;
  // Negative losses are shown as zero with one decimal: -0.34 gives "0.0", 2.46 gives "2.5".
  points_lost_label->setText(lost ? QString::number(std::max(0.0, *lost), 'f', 1) : QStringLiteral("—"));

  QAction* ponder = actions_.at("ponder");
  // The blocker keeps setChecked's signals from reaching listeners, so mirroring gui_.pondering
  // does not act as a user change.
  if (ponder->isChecked() != gui_.pondering.load()) {
    QSignalBlocker block(ponder);
    ponder->setChecked(gui_.pondering);
  }
  show_players();
  (void)state;
}

void SideStrip::show_players() {
  auto game = gui_.game();
  // With no game, both capture counts show 0 and Black is marked to move.
  const auto captures = game ? game->prisoner_count() : std::map<std::string, int>{};
  const std::string to_move = game ? game->current_node()->next_player() : "B";
  QString html;
  for (const char* bw : {"B", "W"}) {
    const Player p = gui_.player_info(bw);
    const auto taken = captures.find(bw == std::string("B") ? "W" : "B");  // stones this colour took
    const QString stone = bw == std::string("B") ? QStringLiteral("●") : QStringLiteral("○");
    const QString name = qs(p.name.value_or(bw == std::string("B") ? "Black" : "White"));
    // The arrow marks the player to move; the other line is indented by three non-breaking spaces
    // instead, and names are escaped because the label renders rich text.
    html += QStringLiteral("<p style='margin:2px'>%1%2 <b>%3</b> · %4 · captures %5</p>")
                .arg(to_move == bw ? QStringLiteral("▸ ") : QStringLiteral("&nbsp;&nbsp;&nbsp;"), stone,
                     name.toHtmlEscaped(), qs(player_text(p)).toHtmlEscaped())
                .arg(taken == captures.end() ? 0 : taken->second);
  }
  players_label->setText(html);
}

void SideStrip::show_status(const StatusState& status) {
  status_label->setText(qs(status.message));
  // Error messages turn red; any other level clears the style so the strip's label colour applies.
  status_label->setStyleSheet(status.level == STATUS_ERROR ? QStringLiteral("color: #ff6b6b;") : QString());
}

void SideStrip::show_mode(std::string_view mode) {
  // Saving must happen before mode_ changes, or the old mode's toggles would be written under the
  // new mode's name.
  if (mode != mode_) {
    save_ui_state();
    mode_ = mode;
    load_ui_state();
  }
  play_button_->setChecked(mode == MODE_PLAY);
  analyze_button_->setChecked(mode == MODE_ANALYZE);
}

// --- remembered toggles ---

void SideStrip::save_ui_state() {
  // The "panels" entry is always replaced with an empty object, whatever was stored there before.
  json toggles = json::object();
  for (const char* name : TOGGLES) toggles[name] = actions_.at(name)->isChecked();
  gui_.set_config("ui_state/" + mode_, {{"analysis_controls", toggles}, {"panels", json::object()}});
  gui_.save_config("ui_state");
}

void SideStrip::load_ui_state() {
  // A missing or malformed entry changes nothing, and only boolean values are applied; each
  // applied check fires toggled and so updates the board.
  const json stored = gui_.config("ui_state/" + mode_, json::object());
  const json toggles =
      stored.is_object() ? stored.value("analysis_controls", json::object()) : json::object();
  for (const char* name : TOGGLES)
    if (toggles.contains(name) && toggles[name].is_boolean())
      actions_.at(name)->setChecked(toggles[name].get<bool>());
}

// --- dialogs, until the full ones exist ---

QDialog* SideStrip::make_dialog(const DialogRequest& request) {
  // Unknown names return nullptr; the translated title plus suffix is used by the file and
  // recovery dialogs, while the new-game dialog sets its own.
  const std::string name = hyphenated(request.name);
  const QString title = qs(_(request.title_key) + request.title_suffix);
  if (name == "new-game-popup") return new_game_dialog();
  if (name == "analyze-sgf-popup" || name == "save-game-as-popup") {
    const bool save = name == "save-game-as-popup";
    // The folder defaults to "." and is also handed to save_game_as after a save.
    const std::string folder = request.args.value("folder", std::string("."));
    auto* dialog = new QFileDialog(window(), title, qs(folder),
                                   QStringLiteral("Game records (*.sgf *.ngf *.gib);;All files (*)"));
    dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Saving allows a new file name; opening requires an existing file.
    dialog->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (save) dialog->selectFile(qs(request.args.value("filename", std::string())));
    connect(dialog, &QFileDialog::fileSelected, this, [this, save, folder](const QString& file) {
      if (save)
        gui_.save_game_as(file.toStdString(), folder);
      else
        gui_.load_dialog_choice(file.toStdString(), false, true);
    });
    return dialog;
  }
  if (name == "engine-recovery-popup") {
    auto* box = new QMessageBox(QMessageBox::Warning, title,
                                qs(request.args.value("error_message", std::string("The engine stopped."))),
                                QMessageBox::Retry | QMessageBox::Close, window());
    // Retry restarts the engine; Close only dismisses the box.
    connect(box, &QMessageBox::buttonClicked, this, [this, box](QAbstractButton* button) {
      if (box->standardButton(button) == QMessageBox::Retry) gui_.restart_engine();
    });
    return box;
  }
  return nullptr;
}

// Fields start from the stored game settings (19, 0 and 6.5 by default); the chosen colour is not
// stored and always starts at Black.
QDialog* SideStrip::new_game_dialog() {
  auto* dialog = new QDialog(window());
  dialog->setWindowTitle(qs(_("New Game title")));
  auto* form = new QFormLayout(dialog);
  auto* size = new QSpinBox;
  size->setRange(2, 52);
  size->setValue(gui_.config_value<int>("game/size", 19));
  auto* handicap = new QSpinBox;
  handicap->setRange(0, 9);
  handicap->setValue(gui_.config_value<int>("game/handicap", 0));
  auto* komi = new QDoubleSpinBox;
  komi->setRange(-150, 150);
  komi->setSingleStep(0.5);
  komi->setDecimals(1);
  komi->setValue(gui_.config_value<double>("game/komi", 6.5));
  auto* colour = new QComboBox;
  colour->addItems({QStringLiteral("Black"), QStringLiteral("White")});
  auto* opponent = new QComboBox;
  // The item data holds the strategy; the human entry holds an empty string, which the accept
  // handler uses to tell the two apart.
  opponent->addItem(QStringLiteral("Computer (ai:default)"),
                    QString::fromUtf8(AI_DEFAULT.data(), AI_DEFAULT.size()));
  opponent->addItem(QStringLiteral("Human"), QString());
  form->addRow(QStringLiteral("Board size"), size);
  form->addRow(QStringLiteral("Handicap"), handicap);
  form->addRow(QStringLiteral("Komi"), komi);
  form->addRow(QStringLiteral("You play"), colour);
  form->addRow(QStringLiteral("Opponent"), opponent);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  form->addRow(buttons);
  connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  // Accepting stores and saves the game settings, sets both players, then issues "new-game", so
  // the new game reads the updated values.
  connect(dialog, &QDialog::accepted, this, [=, this] {
    gui_.set_config("game/size", size->value());
    gui_.set_config("game/handicap", handicap->value());
    gui_.set_config("game/komi", komi->value());
    gui_.save_config("game");
    // Example: choosing White with the computer opponent makes White human and Black the
    // AI_DEFAULT strategy.
    const std::string me = colour->currentIndex() == 0 ? "B" : "W";
    const std::string other = me == "B" ? "W" : "B";
    const std::string strategy = opponent->currentData().toString().toStdString();
    gui_.update_player(me, PLAYER_HUMAN, PLAYING_NORMAL);
    if (strategy.empty())
      gui_.update_player(other, PLAYER_HUMAN, PLAYING_NORMAL);
    else
      gui_.update_player(other, PLAYER_AI, strategy);
    gui_.issue("new-game");
  });
  return dialog;
}

}  // namespace dovella
