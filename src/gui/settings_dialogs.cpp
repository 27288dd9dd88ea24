#include "settings_dialogs.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "controller.h"
#include "draw_kit.h"
#include "rules.h"
#include "lang.h"
#include "theme.h"
#include "widget_kit.h"

namespace dovella {

using json = nlohmann::ordered_json;

namespace {

// OK (or the text of `confirm_key`) and Cancel under a form; OK confirms it (Enter too),
// showing what cannot be read.
void add_buttons(QuickConfigGui* form, QBoxLayout* column, const char* confirm_key = nullptr) {
  column->addWidget(form->error_label);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  if (confirm_key) {
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    bind_language(ok, [ok, confirm_key] { ok->setText(qs(_(confirm_key))); });
  }
  column->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::accepted, form, [form] { form->confirm(); });
  QObject::connect(buttons, &QDialogButtonBox::rejected, form, [form] {
    if (form->popup) form->popup->reject();
  });
}

QLabel* translated_label(const char* key) {
  auto* label = new QLabel;
  bind_language(label, [label, key] { label->setText(qs(_(key))); });
  return label;
}

}  // namespace

// --- timer ---

ConfigTimerPopup::ConfigTimerPopup(DovellaGui& gui, QWidget* parent) : QuickConfigGui(gui, parent) {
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

std::set<std::string> ConfigTimerPopup::update_config(bool save_to_file, bool close_popup) {
  auto changed = QuickConfigGui::update_config(save_to_file, close_popup);
  // New settings start both players and the current move afresh (the clock stays paused,
  // as the dialog paused it).
  gui_.set_periods_used("B", 0);
  gui_.set_periods_used("W", 0);
  if (auto game = gui_.game()) {
    game->current_node()->time_used = 0;
    game->main_time_used = 0;
  }
  gui_.update_state();
  return changed;
}

// --- teacher ---

ConfigTeacherPopup::ConfigTeacherPopup(DovellaGui& gui, QWidget* parent)
    : QuickConfigGui(gui, parent), themes_spinner(new LabelledSpinner("trainer/theme")), grid_holder_(new QWidget) {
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

  while (QLayoutItem* item = options_grid->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  int column = 0;
  for (const char* heading : {"dot color", "point loss threshold", "num undos", "show dots", "save dots"}) {
    auto* label = new QLabel(qs(_(heading)));
    QFont font(font_family(i18n().font_name()));
    font.setPixelSize(17);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    options_grid->addWidget(label, 0, column++);
  }
  const std::string theme = gui_.config_value<std::string>("trainer/theme", "theme:normal");
  const auto& colours = eval_colours(theme);
  std::size_t rows = colours.size();
  for (const char* key : {"trainer/eval_thresholds", "trainer/num_undo_prompts", "trainer/show_dots", "trainer/save_feedback"}) {
    const json list = gui_.config(key);
    rows = std::min(rows, list.is_array() ? list.size() : std::size_t{0});
  }
  // The smallest threshold (the last class) on top.
  int row = 1;
  for (std::size_t n = rows; n-- > 0; ++row) {
    const std::string i = std::to_string(n);
    auto* swatch = new QLabel;
    swatch->setFixedSize(36, 22);
    swatch->setStyleSheet(QStringLiteral("background: %1; border-radius: 3px;").arg(css(colours[n])));
    options_grid->addWidget(swatch, row, 0, Qt::AlignCenter);
    options_grid->addWidget(new LabelledFloatInput("trainer/eval_thresholds::" + i), row, 1, Qt::AlignCenter);
    options_grid->addWidget(new LabelledFloatInput("trainer/num_undo_prompts::" + i), row, 2, Qt::AlignCenter);
    options_grid->addWidget(new LabelledCheckBox("trainer/show_dots::" + i), row, 3, Qt::AlignCenter);
    options_grid->addWidget(new LabelledCheckBox("trainer/save_feedback::" + i), row, 4, Qt::AlignCenter);
  }
  build_and_set_properties();
}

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
  for (auto [mode, key] : {std::pair{"newgame", "newgame:new"}, {"editgame", "newgame:edit"}, {"setupgame", "newgame:setup"}}) {
    auto* button = new ToggleButton;
    bind_language(button, [button, key] { button->setText(qs(_(key))); });
    connect(button, &QPushButton::clicked, this, [this, mode = std::string(mode)] { set_mode(mode); });
    mode_buttons_[mode] = button;
    modes->addWidget(button);
  }
  column->addLayout(modes);

  auto* form = new QFormLayout;
  for (const char* bw : {"B", "W"}) {
    auto* setup = player_setup[bw] = new PlayerSetup(bw);
    const Player player = gui.player_info(bw);
    setup->update_widget(player.player_type, player.player_subtype);
    auto* name = player_name[bw] = new QLineEdit;
    bind_language(name, [name] { name->setPlaceholderText(qs(_("newgame:name"))); });
    auto* row = new QHBoxLayout;
    row->addWidget(setup, 2);
    row->addWidget(name, 1);
    form->addRow(translated_label(bw == std::string("B") ? "color B" : "color W"), row);
  }
  std::vector<std::string> rules;
  for (const auto& [abbreviation, name] : RULESETS_ABBR) rules.emplace_back(name);
  rules_spinner->set_keys(rules);
  form->addRow(translated_label("game/rules"), rules_spinner);
  form->addRow(translated_label("game/komi"), km);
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

  build_and_set_properties();
  set_mode(mode_);
  update_from_current_game();
}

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
  auto lock = game->lock_tree();
  const GameNode* root = game->root();
  km->set_input_value(root->komi());
  if (auto rules = normalized_rules(root->get_property("RU", "japanese"))) rules_spinner->set_input_value(*rules);
}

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

void NewGamePopup::update_playerinfo() {
  json names = json::object();
  for (const char* bw : {"B", "W"}) {
    names[bw] = player_name[bw]->text().trimmed().toStdString();
    const auto [type, subtype] = player_setup[bw]->player_type_dump();
    gui_.update_player(bw, type, subtype);
  }
  gui_.issue("edit-game", json::array(), {{"names", names}});
}

std::set<std::string> NewGamePopup::update_config(bool save_to_file, bool close_popup) {
  auto changed = QuickConfigGui::update_config(save_to_file, close_popup);
  gui_.log("Mode: " + mode_ + ", settings: " + gui_.config("game").dump(), OUTPUT_DEBUG);
  if (mode_ == "editgame") {
    update_playerinfo();
    gui_.issue("edit-game", json::array(),
               {{"rules", gui_.config("game/rules")}, {"komi", gui_.config("game/komi")}});
    return changed;
  }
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

}  // namespace dovella
