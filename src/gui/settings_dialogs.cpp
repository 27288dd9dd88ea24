#include "settings_dialogs.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "controller.h"
#include "lang.h"
#include "theme.h"
#include "widget_kit.h"

namespace dovella {

using json = nlohmann::ordered_json;

namespace {

// OK and Cancel under a form; OK confirms it (Enter too), showing what cannot be read.
void add_buttons(QuickConfigGui* form, QBoxLayout* column) {
  column->addWidget(form->error_label);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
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
  const auto& colours = Theme::EVAL_COLORS.contains(theme) ? Theme::EVAL_COLORS.at(theme)
                                                           : Theme::EVAL_COLORS.schemes().front().second;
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

}  // namespace dovella
