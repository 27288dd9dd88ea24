/*
 * Builds the timer, teacher, new-game, general and contribution dialogs as QuickConfigGui
 * subclasses whose fields are made with setting keys such as "timer/main_time". Each constructor
 * lays out its rows, adds the buttons through add_buttons and then calls build_and_set_properties.
 * Each update_config override first lets the base class store the fields, then acts on the game,
 * players or engine. The general and contribution dialogs share helpers for a path field with a
 * drop-down of found files that a DownloadPanel refills through its signals. Visible text is set
 * inside bind_language callbacks, so it follows the interface language.
 */
#include "settings_dialogs.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

#include "controller.h"
#include "download_panel.h"
#include "draw_kit.h"
#include "engine/engine.h"
#include "rules.h"
#include "lang.h"
#include "main_window.h"
#include "theme.h"
#include "widget_kit.h"

namespace dovella {

using json = nlohmann::ordered_json;

namespace {

// The key pointer is captured and read again on each language change, so it must outlive the
// button; the string literals passed here do.
QPushButton* translated_button(const char* key) {
  auto* button = new QPushButton;
  bind_language(button, [button, key] { button->setText(qs(_(key))); });
  return button;
}

// A drop-down of found files: its first entries are headings; choosing a file puts its path
// into the path field.
QComboBox* file_choices(LabelledPathInput* field) {
  // With the minimum-contents-length policy the box keeps a width of about 20 characters instead
  // of growing to its longest path.
  auto* choices = new QComboBox;
  choices->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  choices->setMinimumContentsLength(20);
  // activated fires only on a user choice; heading entries carry empty data and leave the path
  // field untouched. The field is the context, so the connection ends with it.
  QObject::connect(choices, &QComboBox::activated, field, [choices, field](int index) {
    const QString path = choices->itemData(index).toString();
    if (!path.isEmpty()) field->setText(path);
  });
  return choices;
}

// Each entry's data is the value key at the same index; entries past the end of value_keys get an
// empty string and so act as headings. With 3 entries and 2 keys, the third entry is a heading.
// Index 0 then shows the first entry.
void fill_choices(QComboBox* choices, const FileChoices& files) {
  choices->clear();
  for (std::size_t i = 0; i < files.entries.size(); ++i)
    choices->addItem(qs(files.entries[i]), qs(i < files.value_keys.size() ? files.value_keys[i] : std::string()));
  choices->setCurrentIndex(0);
}

// A path setting with its list of found files and, when given, a download button and the box
// its progress lines appear in.
void add_file_rows(QFormLayout* form, const char* key, LabelledPathInput* field, QComboBox* choices,
                   QPushButton* download = nullptr, QWidget* progress = nullptr) {
  // The path field gets the labelled row; the drop-down (stretching) and the optional button share
  // an unlabelled row below it, and the progress box, if any, comes last.
  form->addRow(translated_label(key), field);
  auto* row = new QHBoxLayout;
  row->addWidget(choices, 1);
  if (download) row->addWidget(download);
  form->addRow(QString(), row);
  if (progress) form->addRow(QString(), progress);
}

// The title key is captured by pointer and retranslated on each language change, as in
// translated_button.
QGroupBox* group(const char* title_key, QLayout* contents) {
  auto* box = new QGroupBox;
  bind_language(box, [box, title_key] { box->setTitle(qs(_(title_key))); });
  box->setLayout(contents);
  return box;
}

}  // namespace

// --- timer ---

ConfigTimerPopup::ConfigTimerPopup(DovellaGui& gui, QWidget* parent) : QuickConfigGui(gui, parent) {
  // The stretch pushes the buttons to the bottom; build_and_set_properties comes after every field
  // has been added.
  auto* column = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  form->addRow(translated_label("timer/main_time"), new LabelledFloatInput("timer/main_time"));
  form->addRow(translated_label("timer/byo_length"), new LabelledFloatInput("timer/byo_length"));
  form->addRow(translated_label("timer/byo_periods"), new LabelledIntInput("timer/byo_periods"));
  form->addRow(translated_label("timer/minimal_use"), new LabelledFloatInput("timer/minimal_use"));
  form->addRow(translated_label("timer/sound"), new LabelledCheckBox("timer/sound"));
  column->addLayout(form);
  column->addStretch(1);
  add_buttons(this, column);
  build_and_set_properties();
}

// The base call stores the fields; only then are the byo-yomi periods and time counters cleared.
std::set<std::string> ConfigTimerPopup::update_config(bool save_to_file, bool close_popup) {
  auto changed = QuickConfigGui::update_config(save_to_file, close_popup);
  // New settings start both players and the current move afresh (the clock stays paused,
  // as the dialog paused it).
  gui_.set_periods_used("B", 0);
  gui_.set_periods_used("W", 0);
  // Time counters are cleared only when a game is open; the period counters above are reset either
  // way.
  if (auto game = gui_.game()) {
    game->current_node()->time_used = 0;
    game->main_time_used = 0;
  }
  // Refreshes the window so the cleared clocks show.
  gui_.update_state();
  return changed;
}

// --- teacher ---

ConfigTeacherPopup::ConfigTeacherPopup(DovellaGui& gui, QWidget* parent)
    : QuickConfigGui(gui, parent), themes_spinner(new LabelledSpinner("trainer/theme")), grid_holder_(new QWidget) {
  // The option grid sits in its own holder so build() can empty and refill it; its rows come only
  // from build(), run through the language binding.
  auto* column = new QVBoxLayout(this);
  auto* themes = new QFormLayout;
  themes->addRow(translated_label("trainer/theme"), themes_spinner);
  column->addLayout(themes);
  options_grid = new QGridLayout(grid_holder_);
  column->addWidget(grid_holder_);
  column->addStretch(1);
  add_buttons(this, column);
  bind_language(this, [this] { build(); });
}

void ConfigTeacherPopup::build() {
  std::vector<std::string> themes;
  for (const auto& [name, colours] : Theme::EVAL_COLORS.schemes()) themes.push_back(name);
  themes_spinner->set_keys(themes);

  // takeAt(0) until it returns null empties the grid, deleting each widget and layout item;
  // without this each rebuild would stack new rows over the old ones.
  while (QLayoutItem* item = options_grid->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  int column = 0;
  // Five headings in columns 0 to 4, matching the columns the rows use below.
  for (const char* heading : {"dot color", "point loss threshold", "num undos", "show dots", "save dots"}) {
    auto* label = new QLabel(qs(_(heading)));
    // The heading font follows the current language's font at a fixed 17 pixels.
    QFont font(font_family(i18n().font_name()));
    font.setPixelSize(17);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    options_grid->addWidget(label, 0, column++);
  }
  const std::string theme = gui_.config_value<std::string>("trainer/theme", "theme:normal");
  const auto& colours = eval_colours(theme);
  // The row count is the smallest of the colour count and the four list lengths; a missing or
  // non-array list counts as 0. Example: 6 colours and a 5-entry threshold list give 5 rows.
  std::size_t rows = colours.size();
  for (const char* key : {"trainer/eval_thresholds", "trainer/num_undo_prompts", "trainer/show_dots", "trainer/save_feedback"}) {
    const json list = gui_.config(key);
    rows = std::min(rows, list.is_array() ? list.size() : std::size_t{0});
  }
  // The smallest threshold (the last class) on top.
  int row = 1;
  // n runs down from rows-1 to 0 while row runs up from 1 (row 0 holds the headings). With rows =
  // 3: row 1 shows n = 2, row 2 n = 1, row 3 n = 0.
  for (std::size_t n = rows; n-- > 0; ++row) {
    const std::string i = std::to_string(n);
    auto* swatch = new QLabel;
    swatch->setFixedSize(36, 22);
    swatch->setStyleSheet(QStringLiteral("background: %1; border-radius: 3px;").arg(css(colours[n])));
    options_grid->addWidget(swatch, row, 0, Qt::AlignCenter);
    // The "::i" suffix addresses element i of the list setting.
    options_grid->addWidget(new LabelledFloatInput("trainer/eval_thresholds::" + i), row, 1, Qt::AlignCenter);
    options_grid->addWidget(new LabelledFloatInput("trainer/num_undo_prompts::" + i), row, 2, Qt::AlignCenter);
    options_grid->addWidget(new LabelledCheckBox("trainer/show_dots::" + i), row, 3, Qt::AlignCenter);
    options_grid->addWidget(new LabelledCheckBox("trainer/save_feedback::" + i), row, 4, Qt::AlignCenter);
  }
  // Runs after every rebuild so the new fields get their values.
  build_and_set_properties();
}

// The base call comes first so build() reads the newly stored theme.
std::set<std::string> ConfigTeacherPopup::update_config(bool save_to_file, bool close_popup) {
  auto changed = QuickConfigGui::update_config(save_to_file, close_popup);
  build();  // a new theme recolours the swatches
  return changed;
}

// --- new game ---

NewGamePopup::NewGamePopup(DovellaGui& gui, QWidget* parent)
    : QuickConfigGui(gui, parent),
      rules_spinner(new LabelledSpinner("game/rules")),
      km(new LabelledFloatInput("game/komi")),
      restart(new QCheckBox) {
  auto* column = new QVBoxLayout(this);
  auto* modes = new QHBoxLayout;
  // Three mode buttons; each click switches the popup's mode through set_mode.
  for (auto [mode, key] : {std::pair{"newgame", "newgame:new"}, {"editgame", "newgame:edit"}, {"setupgame", "newgame:setup"}}) {
    auto* button = new ToggleButton;
    bind_language(button, [button, key] { button->setText(qs(_(key))); });
    // The mode is copied into a std::string for the lambda.
    connect(button, &QPushButton::clicked, this, [this, mode = std::string(mode)] { set_mode(mode); });
    mode_buttons_[mode] = button;
    modes->addWidget(button);
  }
  column->addLayout(modes);

  auto* form = new QFormLayout;
  for (const char* bw : {"B", "W"}) {
    // Each player's setup widget starts from the type and subtype the window currently holds for
    // that colour.
    auto* setup = player_setup[bw] = new PlayerSetup(bw);
    const Player player = gui.player_info(bw);
    setup->update_widget(player.player_type, player.player_subtype);
    auto* name = player_name[bw] = new QLineEdit;
    bind_language(name, [name] { name->setPlaceholderText(qs(_("newgame:name"))); });
    auto* row = new QHBoxLayout;
    row->addWidget(setup, 2);
    row->addWidget(name, 1);
    // bw is a plain char pointer, so it is compared through std::string.
    form->addRow(translated_label(bw == std::string("B") ? "color B" : "color W"), row);
  }
  std::vector<std::string> rules;
  // Only the full rule names become spinner keys; the abbreviations are unused here.
  for (const auto& [abbreviation, name] : RULESETS_ABBR) rules.emplace_back(name);
  rules_spinner->set_keys(rules);
  form->addRow(translated_label("game/rules"), rules_spinner);
  form->addRow(translated_label("game/komi"), km);
  // Each label and field pair is recorded in the given list so set_mode can show or hide them
  // together.
  auto add_row = [&](const char* key, QWidget* field, std::vector<QWidget*>& rows) {
    QLabel* label = translated_label(key);
    form->addRow(label, field);
    rows.insert(rows.end(), {label, field});
  };
  add_row("game/size", new LabelledIntInput("game/size"), new_game_rows_);
  add_row("game/handicap", new LabelledIntInput("game/handicap"), new_game_rows_);
  add_row("newgame:restart", restart, new_game_rows_);
  add_row("game/setup_move", new LabelledIntInput("game/setup_move"), setup_rows_);
  add_row("game/setup_advantage", new LabelledFloatInput("game/setup_advantage"), setup_rows_);
  column->addLayout(form);
  column->addStretch(1);
  add_buttons(this, column, "newgame:start");

  // Values are loaded before set_mode and update_from_current_game, so the current game's komi and
  // rules overwrite the stored ones.
  build_and_set_properties();
  set_mode(mode_);
  update_from_current_game();
}

// Visibility by mode: "newgame" shows the size, handicap and restart rows; "setupgame" shows those
// and the setup rows; "editgame" hides both groups. The names are then refilled for the new mode.
void NewGamePopup::set_mode(const std::string& mode) {
  mode_ = mode;
  for (auto& [name, button] : mode_buttons_) button->setChecked(name == mode);
  for (QWidget* w : new_game_rows_) w->setVisible(mode != "editgame");
  for (QWidget* w : setup_rows_) w->setVisible(mode == "setupgame");
  update_playername();
}

void NewGamePopup::update_from_current_game() {
  auto game = gui_.game();
  if (!game) return;
  // The tree lock is held while the root is read.
  auto lock = game->lock_tree();
  const GameNode* root = game->root();
  km->set_input_value(root->komi());
  // A game without an RU property is read as "japanese"; the spinner changes only when
  // normalized_rules yields a value.
  if (auto rules = normalized_rules(root->get_property("RU", "japanese"))) rules_spinner->set_input_value(*rules);
}

// In "editgame" the name boxes show the game's names; in other modes they are cleared. A colour
// with no name, or a name carrying the marker, keeps whatever its box holds.
void NewGamePopup::update_playername() {
  auto game = gui_.game();
  if (!game) return;
  auto lock = game->lock_tree();
  for (auto [bw, property] : {std::pair{"B", "PB"}, {"W", "PW"}}) {
    const auto name = game->root()->get_property(property);
    // Names the program made up for its computer players carry the internal marker.
    if (!name || name->find(SGF_INTERNAL_COMMENTS_MARKER) != std::string::npos) continue;
    player_name[bw]->setText(mode_ == "editgame" ? qs(*name) : QString());
  }
}

// Pushes each player's type and subtype to the window, then issues one "edit-game" command with
// both trimmed names.
void NewGamePopup::update_playerinfo() {
  json names = json::object();
  for (const char* bw : {"B", "W"}) {
    names[bw] = player_name[bw]->text().trimmed().toStdString();
    const auto [type, subtype] = player_setup[bw]->player_type_dump();
    gui_.update_player(bw, type, subtype);
  }
  gui_.issue("edit-game", json::array(), {{"names", names}});
}

// Three paths: editing changes the open game in place; a new or setup game first updates the
// players and then replaces the game.
std::set<std::string> NewGamePopup::update_config(bool save_to_file, bool close_popup) {
  auto changed = QuickConfigGui::update_config(save_to_file, close_popup);
  gui_.log("Mode: " + mode_ + ", settings: " + gui_.config("game").dump(), OUTPUT_DEBUG);
  // No new game here: names, types, rules and komi go to the open game.
  if (mode_ == "editgame") {
    update_playerinfo();
    gui_.issue("edit-game", json::array(),
               {{"rules", gui_.config("game/rules")}, {"komi", gui_.config("game/komi")}});
    return changed;
  }
  // The engine restarts only in "newgame" mode with the restart box ticked.
  if (mode_ == "newgame" && restart->isChecked()) {
    gui_.log("Restarting Engine", OUTPUT_DEBUG);
    gui_.restart_engine();
  }
  // The players first, so that the new game starts with them.
  for (const char* bw : {"B", "W"}) {
    const auto [type, subtype] = player_setup[bw]->player_type_dump();
    gui_.update_player(bw, type, subtype);
  }
  gui_.new_game();
  if (mode_ == "setupgame")
    gui_.issue("selfplay-setup", {gui_.config("game/setup_move"), gui_.config("game/setup_advantage")});
  update_playerinfo();  // the new game's root carries the names
  return changed;
}

// --- general settings ---

namespace {

// The order matches the pages of engine_sm, so index i of this array names stack page i.
constexpr const char* ENGINE_PAGES[] = {"local", "remote", "custom"};

}  // namespace

// A key restarts the engine when it contains "engine" and none of the search-limit names, matched
// as substrings. "engine/model" and "engine/backend" restart; "engine/max_visits" and
// "general/lang" do not.
bool setting_restarts_engine(const std::string& key) {
  if (key.find("engine") == std::string::npos) return false;
  for (const char* limit : {"max_time", "max_visits", "fast_visits", "wide_root_noise", "enable_ownership"})
    if (key.find(limit) != std::string::npos) return false;
  return true;
}

ConfigPopup::ConfigPopup(DovellaGui& gui, QWidget* parent)
    : QuickConfigGui(gui, parent),
      engine_sm(new QStackedWidget),
      katago_path(new LabelledPathInput("engine/katago")),
      model_path(new LabelledPathInput("engine/model")),
      humanlike_model_path(new LabelledPathInput("engine/humanlike_model")),
      katago_files(file_choices(katago_path)),
      model_files(file_choices(model_path)),
      humanlike_model_files(file_choices(humanlike_model_path)),
      downloads_(new DownloadPanel(gui, this)) {
  auto* column = new QVBoxLayout(this);
  auto* columns = new QHBoxLayout;
  column->addLayout(columns, 1);

  // The program at large and the hints, on the left.
  auto* left = new QVBoxLayout;
  auto* general = new QFormLayout;
  auto* language = new LabelledSpinner("general/lang");
  std::vector<std::pair<std::string, QString>> languages;
  for (auto [code, name] : LANGUAGES)
    languages.emplace_back(std::string(code), QString::fromUtf8(name.data(), static_cast<int>(name.size())));
  language->set_entries(languages);
  general->addRow(translated_label("menu:lang"), language);
  general->addRow(translated_label("general/debug_level"), new LabelledIntInput("general/debug_level"));
  left->addWidget(group("settings:general", general));

  auto* hints = new QFormLayout;
  for (const char* key : {"trainer/top_moves_show", "trainer/top_moves_show_secondary"}) {
    auto* shown = new LabelledSpinner(key);
    // Both hint settings offer the same six choices.
    shown->set_keys({"top_move_delta_score", "top_move_score", "top_move_delta_winrate", "top_move_winrate",
                     "top_move_visits", "top_move_nothing"});
    hints->addRow(translated_label(key), shown);
  }
  hints->addRow(translated_label("trainer/low_visits"), new LabelledIntInput("trainer/low_visits"));
  hints->addRow(translated_label("trainer/eval_on_show_last"), new LabelledIntInput("trainer/eval_on_show_last"));
  for (const char* key : {"trainer/eval_show_ai", "trainer/extra_precision", "trainer/lock_ai",
                          "trainer/save_analysis", "trainer/save_marks"})
    hints->addRow(translated_label(key), new LabelledCheckBox(key));
  left->addWidget(group("settings:hints", hints));
  left->addStretch(1);
  columns->addLayout(left, 2);

  // The engine, on the right: one page per back end, then the search limits they share.
  auto* engine = new QVBoxLayout;
  auto* tabs = new QHBoxLayout;
  for (const char* page : ENGINE_PAGES) {
    auto* button = new ToggleButton;
    const std::string key = std::string("engine:") + page;
    bind_language(button, [button, key] { button->setText(qs(_(key))); });
    // Each tab button gets an object name "<page>_tab_button"; page points into the static array,
    // so the lambda can keep it.
    button->setObjectName(QString::fromLatin1(page) + QStringLiteral("_tab_button"));
    connect(button, &QPushButton::clicked, this, [this, page] { set_engine_tab(page); });
    tab_buttons[page] = button;
    tabs->addWidget(button);
  }
  engine->addLayout(tabs);

  auto* local_page = new QWidget;
  auto* local = new QFormLayout(local_page);
  QPushButton* download_katago = translated_button("download katago");
  QPushButton* download_models = translated_button("download models");
  add_file_rows(local, "engine/katago", katago_path, katago_files, download_katago,
                downloads_->katago_download_progress_box());
  add_file_rows(local, "engine/model", model_path, model_files, download_models,
                downloads_->download_progress_box());
  add_file_rows(local, "engine/humanlike_model", humanlike_model_path, humanlike_model_files);
  local->addRow(translated_label("engine/config"), new LabelledPathInput("engine/config"));
  auto* builtin_note = translated_label("settings:builtin engine");
  builtin_note->setWordWrap(true);
  local->addRow(builtin_note);
  humanlike_model_path->set_check_path(false);  // optional
  katago_path->set_check_path(false);           // empty: the built-in engine

  auto* remote_page = new QWidget;
  auto* remote = new QFormLayout(remote_page);
  remote->addRow(translated_label("engine/remote_url"), new LabelledTextInput("engine/remote_url"));
  auto* custom_page = new QWidget;
  auto* custom = new QFormLayout(custom_page);
  custom->addRow(translated_label("engine/altcommand"), new LabelledTextInput("engine/altcommand"));
  // Pages are added in ENGINE_PAGES order, which set_engine_tab and engine_tab rely on.
  for (QWidget* page : {local_page, remote_page, custom_page}) engine_sm->addWidget(page);
  engine->addWidget(engine_sm);

  auto* limits = new QFormLayout;
  limits->addRow(translated_label("engine/max_visits"), new LabelledIntInput("engine/max_visits"));
  limits->addRow(translated_label("engine/fast_visits"), new LabelledIntInput("engine/fast_visits"));
  limits->addRow(translated_label("engine/max_time"), new LabelledFloatInput("engine/max_time"));
  limits->addRow(translated_label("engine/wide_root_noise"), new LabelledFloatInput("engine/wide_root_noise"));
  limits->addRow(translated_label("engine/allow_recovery"), new LabelledCheckBox("engine/allow_recovery"));
  engine->addLayout(limits);
  engine->addStretch(1);
  columns->addWidget(group("settings:engine", engine), 3);
  add_buttons(this, column, "update settings");

  // The getters read the fields when the panel calls them, so they see what is typed at that
  // moment.
  downloads_->set_path_fields({[this] { return model_path->input_value().get<std::string>(); },
                               [this] { return humanlike_model_path->input_value().get<std::string>(); },
                               [this] { return katago_path->input_value().get<std::string>(); }});
  // A change of models refills both model lists; a change of engines refills the engine list.
  connect(downloads_, &DownloadPanel::models_changed, this, [this] {
    fill_choices(model_files, downloads_->model_files());
    fill_choices(humanlike_model_files, downloads_->humanlike_model_files());
  });
  connect(downloads_, &DownloadPanel::katas_changed, this,
          [this] { fill_choices(katago_files, downloads_->katago_files()); });
  connect(download_models, &QPushButton::clicked, downloads_, &DownloadPanel::download_models);
  connect(download_katago, &QPushButton::clicked, downloads_, &DownloadPanel::download_katas);

  build_and_set_properties();
  // The engine page shown is chosen from the stored engine section after the fields are loaded.
  select_engine_tab();
  // The file lists (their headings are in the interface language) once the dialog is up.
  bind_language(this, [this] {
    // The zero-delay timer runs the checks once control returns to the event loop.
    QTimer::singleShot(0, this, [this] {
      downloads_->check_models();
      downloads_->check_katas();
    });
  });
}

void ConfigPopup::select_engine_tab() { set_engine_tab(resolve_engine_backend(gui_.config("engine"))); }

// A backend not in ENGINE_PAGES leaves the stack where it was; the buttons follow engine_tab(), so
// the checked button always matches the page shown.
void ConfigPopup::set_engine_tab(const std::string& backend) {
  for (int i = 0; i < static_cast<int>(std::size(ENGINE_PAGES)); ++i)
    if (backend == ENGINE_PAGES[i]) engine_sm->setCurrentIndex(i);
  for (auto& [page, button] : tab_buttons) button->setChecked(page == engine_tab());
}

// An empty stack reports index -1; clamping to 0 gives "local".
std::string ConfigPopup::engine_tab() const { return ENGINE_PAGES[std::max(engine_sm->currentIndex(), 0)]; }

std::set<std::string> ConfigPopup::update_config(bool save_to_file, bool close_popup) {
  // Everything is read before anything is stored: a field that cannot be read stops here.
  collect_properties(this);
  // The old language and backend are read before anything is stored, for the comparisons below.
  const std::string old_language = gui_.config_value<std::string>("general/lang", std::string(DEFAULT_LANGUAGE));
  const std::string old_backend = gui_.config_value<std::string>("engine/backend", "");
  // The backend is set before the base call so it is saved along with the fields.
  gui_.set_config("engine/backend", engine_tab());
  auto changed = QuickConfigGui::update_config(save_to_file, close_popup);
  // The backend is not a field, so its change is added to the set by hand, which also lets it
  // trigger a restart.
  if (engine_tab() != old_backend) changed.insert("engine/backend");
  // The new debug level takes effect at once.
  gui_.DovellaBase::debug_level = gui_.config_value<double>("general/debug_level", 0.0);

  std::vector<std::string> restart;
  for (const std::string& key : changed)
    if (setting_restarts_engine(key)) restart.push_back(key);
  if (!restart.empty()) {
    // After the dialog has closed; the window outlives it.
    QObject* context = popup && popup->parentWidget() ? static_cast<QObject*>(popup->parentWidget()) : this;
    // The lambda captures the window by reference and the key list by copy, not this, so it does
    // not rely on the popup; the timer is dropped if its context object is destroyed first.
    DovellaGui& gui = gui_;
    QTimer::singleShot(0, context, [&gui, restart] {
      gui.log("Restarting Engine after " + json(restart).dump() + " settings change", OUTPUT_INFO);
      gui.restart_engine();
    });
  }
  const std::string language = gui_.config_value<std::string>("general/lang", std::string(DEFAULT_LANGUAGE));
  // The language callback runs only when it is set and the language actually changed.
  if (language != old_language && on_language) on_language(language);
  return changed;
}

// --- contribution ---

ContributePopup::ContributePopup(DovellaGui& gui, QWidget* parent)
    : QuickConfigGui(gui, parent),
      password(new LabelledTextInput("contribute/password")),
      error(new QLabel),
      downloads_(new DownloadPanel(gui, this)) {
  auto* column = new QVBoxLayout(this);
  auto* intro = translated_label("contribute:intro");
  intro->setWordWrap(true);
  column->addWidget(intro);

  auto* account = new QFormLayout;
  account->addRow(translated_label("contribute/username"), new LabelledTextInput("contribute/username"));
  // The password is masked as it is typed.
  password->setEchoMode(QLineEdit::Password);
  account->addRow(translated_label("contribute/password"), password);
  QPushButton* signup = translated_button("contribute create account");
  connect(signup, &QPushButton::clicked, this, [] {
    // The page opens only when site_address yields an address.
    if (auto address = site_address("contribute:signup")) QDesktopServices::openUrl(QUrl(qs(*address)));
  });
  account->addRow(QString(), signup);
  column->addWidget(group("contribute:account", account));

  auto* play = new QFormLayout;
  play->addRow(translated_label("contribute/maxgames"), new LabelledIntInput("contribute/maxgames"));
  play->addRow(translated_label("contribute/movespeed"), new LabelledFloatInput("contribute/movespeed"));
  play->addRow(translated_label("contribute/ownership"), new LabelledCheckBox("contribute/ownership"));
  play->addRow(translated_label("contribute/savesgf"), new LabelledCheckBox("contribute/savesgf"));
  auto* savepath = new LabelledPathInput("contribute/savepath");
  savepath->set_check_path(false);  // made when the first game is saved
  play->addRow(translated_label("contribute/savepath"), savepath);
  auto* katago = new LabelledPathInput("contribute/katago");
  katago->set_check_path(false);
  QComboBox* katago_files = file_choices(katago);
  QPushButton* download_katago = translated_button("download katago");
  add_file_rows(play, "contribute/katago", katago, katago_files, download_katago,
                downloads_->katago_download_progress_box());
  play->addRow(translated_label("contribute/config"), new LabelledPathInput("contribute/config"));
  column->addWidget(group("contribute:games", play));
  column->addStretch(1);

  error->setWordWrap(true);
  error->setStyleSheet(QStringLiteral("color: #e06060;"));
  column->addWidget(error);
  add_buttons(this, column, "start contributing");
  // Starting keeps the dialog open until the account is complete.
  disconnect(findChild<QDialogButtonBox*>(), &QDialogButtonBox::accepted, this, nullptr);
  connect(findChild<QDialogButtonBox*>(), &QDialogButtonBox::accepted, this, [this] { start_contributing(); });

  // Only the engine getter is given; the two model getters stay empty.
  downloads_->set_path_fields({{}, {}, [katago] { return katago->input_value().get<std::string>(); }});
  connect(downloads_, &DownloadPanel::katas_changed, this,
          [this, katago_files] { fill_choices(katago_files, downloads_->katago_files()); });
  connect(download_katago, &QPushButton::clicked, downloads_, &DownloadPanel::download_katas);
  build_and_set_properties();
  // The engine list is checked after a zero-delay timer, as in the general settings.
  bind_language(this, [this] { QTimer::singleShot(0, this, [this] { downloads_->check_katas(); }); });
}

// Both error labels are cleared first. The settings are saved without closing; a field that cannot
// be parsed shows its message in error_label and keeps the dialog open.
void ContributePopup::start_contributing() {
  error->clear();
  error_label->hide();
  try {
    update_config(true, false);
  } catch (const InputParseError& e) {
    error_label->setText(qs(e.what()));
    error_label->show();
    return;
  }
  json section = gui_.config("contribute");
  // Complete only when both username and password are present and non-empty.
  const bool complete = !section.value("username", std::string()).empty() &&
                        !section.value("password", std::string()).empty();
  // section is a copy, so the password is masked only in the log line, not in the stored settings.
  if (section.contains("password")) section["password"] = "***";
  gui_.log("Updating contribution settings " + section.dump(), OUTPUT_DEBUG);
  if (!complete) {
    error->setText(QStringLiteral("Please enter your username and password for katagotraining.org"));
    return;
  }
  // The popup closes only when one is set; the contribute command is issued either way.
  if (popup) popup->accept();
  gui_.issue("katago-contribute");
}

}  // namespace dovella
