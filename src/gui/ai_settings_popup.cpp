/*
 * Lets the user pick one computer-player strategy, read its help text, and edit its stored options
 * in a two-column grid, with a strength estimate that is recomputed on every edit. The constructor
 * builds the fixed parts: the strategy row, the help label, an empty grid, a rule, the estimate
 * row and the buttons. build_ai_options then fills the grid, and runs again each time the selected
 * strategy changes. Each option widget is named "ai/<strategy>/<option>", and
 * estimate_rank_from_options reads the values back through collect_properties by that prefix.
 * Saving goes through the base class and then asks the gui to recompute the players' ranks.
 */
#include "ai_settings_popup.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

#include "ai/ai.h"
#include "ai/rank_estimation.h"
#include "constants.h"
#include "controller.h"
#include "lang.h"
#include "widget_kit.h"

namespace dovella {

using json = nlohmann::ordered_json;

namespace {

// Minimum height of every grid row, option rows and padding rows alike.
constexpr int ROW_HEIGHT = 58;

// Key options are those listed in AI_KEY_PROPERTIES; they sort first and get bold labels.
bool is_key_option(std::string_view option) {
  return std::ranges::find(AI_KEY_PROPERTIES, option) != AI_KEY_PROPERTIES.end();
}

// A choice's label with every "[key]" replaced by the key's catalogue text ("4[strength:kyu]"
// reads "4k").
std::string translated_brackets(const std::string& label) {
  std::string out;
  std::size_t at = 0;
  while (at < label.size()) {
    const std::size_t open = label.find('[', at);
    // With no '[' left, close is npos too and the loop ends. A '[' with no ']' also ends it, so
    // that text is appended untranslated. For "4[strength:kyu]", open=1 and close=14, out becomes
    // "4" plus the translation, and at=15 ends the loop.
    const std::size_t close = open == std::string::npos ? open : label.find(']', open);
    if (close == std::string::npos) break;
    out += label.substr(at, open - at) + _(label.substr(open + 1, close - open - 1));
    at = close + 1;
  }
  return out + label.substr(std::min(at, label.size()));
}

// One entry per choice, in the choices' order; a choice with no label gets an empty string.
std::vector<SelectionSlider::Entry> slider_entries(const AIOption& option) {
  std::vector<SelectionSlider::Entry> entries;
  for (const AIOptionChoice& choice : option.choices)
    entries.emplace_back(choice.value, choice.label ? translated_brackets(*choice.label) : std::string());
  return entries;
}

// The strategy a player already plays with (other than the default one), else the one the
// dialog starts on.
std::string preselected_strategy(const DovellaGui& gui) {
  // Black is checked before White, so Black's strategy wins when both qualify. AI_DEFAULT and
  // strategies missing from the recommended list fall through to AI_CONFIG_DEFAULT.
  for (const char* bw : {"B", "W"}) {
    const std::string strategy = gui.player_info(bw).strategy();
    const bool offered =
        std::ranges::find(AI_STRATEGIES_RECOMMENDED_ORDER, strategy) != AI_STRATEGIES_RECOMMENDED_ORDER.end();
    if (strategy != AI_DEFAULT && offered) return strategy;
  }
  return std::string(AI_CONFIG_DEFAULT);
}

}  // namespace

ConfigAIPopup::ConfigAIPopup(DovellaGui& gui, QWidget* parent)
    : QuickConfigGui(gui, parent),
      ai_select(new LabelledSpinner(std::string())),
      help_label(new QLabel),
      estimated_rank_label(new QLabel) {
  auto* column = new QVBoxLayout(this);
  column->setSpacing(12);

  auto* strategy_row = new QHBoxLayout;
  strategy_row->addWidget(translated_label("ai strategy"));
  strategy_row->addWidget(ai_select, 1);
  column->addLayout(strategy_row);
  std::vector<std::string> strategies(AI_STRATEGIES_RECOMMENDED_ORDER.begin(),
                                      AI_STRATEGIES_RECOMMENDED_ORDER.end());
  ai_select->set_keys(strategies);
  // The keys are set first so that the preselected strategy is one of the spinner's entries.
  ai_select->set_input_value(preselected_strategy(gui));

  help_label->setWordWrap(true);
  help_label->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  // Three lines are reserved so that short help texts do not shrink the dialog.
  help_label->setMinimumHeight(3 * help_label->fontMetrics().lineSpacing());
  help_label->setStyleSheet(QStringLiteral("color: %1;").arg(css(colours::LIGHT_GREY)));
  column->addWidget(help_label);

  auto* grid_holder = new QWidget;
  options_grid = new QGridLayout(grid_holder);
  options_grid->setContentsMargins(0, 0, 0, 0);
  options_grid->setHorizontalSpacing(16);
  // The option names take 27.5 % of the width.
  options_grid->setColumnStretch(0, 11);
  options_grid->setColumnStretch(1, 29);
  column->addWidget(grid_holder);

  auto* rule = new QFrame;
  rule->setFrameShape(QFrame::HLine);
  rule->setStyleSheet(QStringLiteral("color: %1;").arg(css(Theme::LIGHTER_BACKGROUND_COLOR)));
  column->addWidget(rule);
  auto* estimate_row = new QHBoxLayout;
  estimate_row->addWidget(translated_label("estimated strength"));
  QFont rank_font = estimated_rank_label->font();
  rank_font.setBold(true);
  rank_font.setPointSizeF(rank_font.pointSizeF() * 1.5);
  estimated_rank_label->setFont(rank_font);
  estimate_row->addWidget(estimated_rank_label, 1);
  column->addLayout(estimate_row);
  column->addStretch(1);

  add_buttons(this, column, "update settings");

  // The help text is bound through bind_language so that it follows a change of language.
  bind_language(this, [this] { show_help(); });
  // Fills the grid once for the initial strategy, then again on every change of selection.
  build_ai_options(strategy());
  connect(ai_select, &QComboBox::currentIndexChanged, this, [this] { build_ai_options(strategy()); });
}

std::string ConfigAIPopup::strategy() const { return ai_select->input_value().get<std::string>(); }

void ConfigAIPopup::show_help() {
  std::string key = strategy();
  // An "ai:" key maps to its "aihelp:" counterpart, so "ai:x" becomes "aihelp:x"; any other key is
  // translated as it stands.
  if (key.starts_with("ai:")) key.replace(0, 3, "aihelp:");
  help_label->setText(qs(_(key)));
}

void ConfigAIPopup::build_ai_options(const std::string& strategy) {
  // Read before the grid is cleared. When the stored value is not an object, names stays empty and
  // only padding rows appear.
  const json stored = gui_.config("ai/" + strategy, json::object());
  // takeAt(0) until empty removes every item; the widget is deleted before its layout item, and
  // spacer items have no widget.
  while (QLayoutItem* item = options_grid->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  show_help();

  std::vector<std::string> names;
  if (stored.is_object())
    for (const auto& [name, value] : stored.items()) names.push_back(name);
  // Sorts on the pair (not key, name): key options come first, and each group is alphabetical.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return std::pair(!is_key_option(a), a) < std::pair(!is_key_option(b), b);
  });

  // One callback shared by every option widget, so any edit refreshes the estimate.
  const auto estimate = [this] { estimate_rank_from_options(); };
  int row = 0;
  for (const std::string& name : names) {
    const std::string property = "ai/" + strategy + "/" + name;
    const json& value = stored[name];
    const bool key_option = is_key_option(name);
    auto* label = new QLabel(qs(name));
    QFont font = label->font();
    font.setBold(key_option);
    label->setFont(font);
    options_grid->addWidget(label, row, 0, Qt::AlignVCenter | Qt::AlignLeft);

    // Boolean options get a check box, and other known options a slider over their choices,
    // emphasised for key options. Names absent from AI_OPTION_VALUES get a free float field.
    const auto option = AI_OPTION_VALUES.find(name);
    if (option != AI_OPTION_VALUES.end() && option->second.boolean) {
      auto* box = new LabelledCheckBox(property);
      box->set_input_value(value);
      connect(box, &QCheckBox::toggled, this, estimate);
      options_grid->addWidget(box, row, 1, Qt::AlignCenter);
    } else if (option != AI_OPTION_VALUES.end()) {
      auto* slider = new LabelledSelectionSlider(property, slider_entries(option->second), key_option);
      slider->set_input_value(value);
      slider->on_change = estimate;
      options_grid->addWidget(slider, row, 1, Qt::AlignVCenter);
    } else {
      auto* field = new LabelledFloatInput(property);
      field->set_input_value(value);
      field->setFixedWidth(120);
      field->setAlignment(Qt::AlignCenter);
      connect(field, &QLineEdit::textChanged, this, estimate);
      options_grid->addWidget(field, row, 1, Qt::AlignCenter);
    }
    options_grid->setRowMinimumHeight(row++, ROW_HEIGHT);
  }
  // Empty rows keep the grid as high as it is with the most options.
  for (; row < max_options; ++row) {
    // With max_options 6 and two options, rows 2 to 5 get blank widgets in both columns.
    for (int column : {0, 1}) options_grid->addWidget(new QWidget, row, column);
    options_grid->setRowMinimumHeight(row, ROW_HEIGHT);
  }
  // Runs after the widgets hold the stored values, so the first estimate matches them.
  estimate_rank_from_options();
}

void ConfigAIPopup::estimate_rank_from_options() {
  // Only this strategy's properties count, with the prefix stripped: "ai/x/strength" becomes
  // "strength".
  const std::string prefix = "ai/" + strategy() + "/";
  json options = json::object();
  try {
    for (auto& [key, value] : collect_properties(this))
      if (key.starts_with(prefix)) options[key.substr(prefix.size())] = std::move(value);
  } catch (const InputParseError&) {
    estimated_rank_label->setText(QStringLiteral("??"));
    return;
  }
  estimated_rank_label->setText(qs(rank_label(ai_rank_estimation(strategy(), options))));
}

std::set<std::string> ConfigAIPopup::update_config(bool save_to_file, bool close_popup) {
  // Ranks are recomputed after the base class stores the values, so they use the new options.
  auto changed = QuickConfigGui::update_config(save_to_file, close_popup);
  gui_.update_calculated_ranks();
  return changed;
}

}  // namespace dovella
