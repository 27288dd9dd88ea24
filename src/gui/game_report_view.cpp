/*
 * Builds the game report: two player plates, one toggle per game phase and a grid comparing Black
 * and White. Each rebuild makes a fresh table from game_report over the configured loss thresholds
 * and the chosen depth filter, then swaps it in for the old one. Rebuilds are asked for through a
 * zero-interval single-shot timer, from the language binding, a phase click, set_depth_filter or
 * being shown. After each rebuild a one-second single-shot timer is armed while the engine is
 * working and the widget is visible, so figures keep filling in; hiding or an idle engine stops
 * it.
 */
#include "game_report_view.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "controller.h"
#include "controls_state.h"
#include "draw_kit.h"
#include "engine/engine.h"
#include "lang.h"
#include "utils.h"
#include "widget_kit.h"

namespace dovella {

namespace {

// Used when the configuration has no thresholds or an empty list; six thresholds give six loss
// classes and six histogram rows.
const std::vector<double> DEFAULT_THRESHOLDS{12, 6, 3, 1.5, 0.5, 0};
constexpr int BUSY_REFRESH_MS = 1000;
constexpr int CELL_FONT_PIXELS = 15;

// One row of key figures.
struct StatRow {
  const char* name;  // "stat:" + name is its title
  // A pointer to a ReportSummary member, so one loop reads each figure from either player's
  // summary.
  double ReportSummary::*statistic;
  int decimals;
  bool percentage;
  // For example a mean point loss of 2.5 against a scale of 5 fills half its bar.
  double scale;  // the value of a full bar
  bool more_is_better;
};

// Figures marked as percentages are fractions: scale 1 is a full bar, and the text shows 100 times
// the value, so 0.42 reads "42.0%".
constexpr StatRow STAT_ROWS[] = {
    {"accuracy", &ReportSummary::accuracy, 1, false, 100, true},
    {"meanpointloss", &ReportSummary::mean_ptloss, 2, false, 5, false},
    {"aitopmove", &ReportSummary::ai_top_move, 1, true, 1, true},
    {"aitop5", &ReportSummary::ai_top5_move, 1, true, 1, true},
};

// The colour of histogram entry `entry` (0: the smallest losses): the colour the board gives a
// move of that class, darkened to carry light text. The board's classes run the other way,
// from the largest losses up. A class the scheme has no colour for gets a neutral one.
Colour class_colour(const std::vector<Colour>& scheme, std::size_t entries, std::size_t entry) {
  // The table lists entries in the reverse of the board's order: with 6 thresholds entry 0 maps to
  // board class 5, and entry 5 to board class 0.
  const std::size_t board_class = entries - 1 - entry;
  if (board_class >= scheme.size()) return Theme::LIGHTER_BACKGROUND_COLOR;
  const Colour& c = scheme[board_class];
  // Each channel is scaled to 75% and alpha is forced to fully opaque.
  return {c.r() * 0.75, c.g() * 0.75, c.b() * 0.75, 1};
}

TableStatLabel* bar_cell(const QString& text, const std::string& side, double value, double scale,
                         const Colour& bar) {
  auto* cell = new TableStatLabel(text);
  cell->set_side(side);
  cell->set_value(value);
  cell->set_scale(scale);
  cell->set_bar_color(bar);
  cell->set_background_color(Theme::BOX_BACKGROUND_COLOR);
  return cell;
}

TableCellLabel* title_cell(const QString& text, const Colour& background) {
  auto* cell = new TableCellLabel(text);
  cell->set_background_color(background);
  return cell;
}

TableHeaderLabel* header_cell(const QString& text) {
  auto* cell = new TableHeaderLabel(text);
  cell->set_background_color(Theme::BACKGROUND_COLOR);
  QFont f = cell->font();
  f.setBold(true);
  cell->setFont(f);
  return cell;
}

}  // namespace

GameReportPopup::GameReportPopup(DovellaGui& gui, QWidget* parent) : QWidget(parent), gui_(gui) {
  setObjectName(QStringLiteral("game_report"));
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QStringLiteral("#game_report { background: %1; }").arg(css(Theme::BACKGROUND_COLOR)));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(8, 8, 8, 8);
  column->setSpacing(6);

  auto* plates = new QHBoxLayout;
  plates->setSpacing(8);
  // One plate per colour, keyed "B" and "W", which refresh later looks up with at().
  for (const char* bw : {"B", "W"}) {
    player_infos[bw] = new PlayerInfo(bw);
    plates->addWidget(player_infos[bw]);
  }
  column->addLayout(plates);

  auto* phases = new QHBoxLayout;
  phases->setSpacing(6);
  auto* group = new QButtonGroup(this);
  group->setExclusive(true);
  for (const ReportPhase& phase : report_phases()) {
    auto* button = new ToggleButton({}, Theme::PLAY_ANALYZE_TAB_COLOR);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The "all" phase starts checked; the exclusive group keeps at most one button checked after
    // that.
    button->setChecked(phase.name == "all");
    group->addButton(button);
    phases->addWidget(button);
    phase_buttons.push_back(button);
    // Each button captures its own phase's filter by value, so a click needs no lookup.
    connect(button, &QPushButton::clicked, this, [this, filter = phase.filter] { set_depth_filter(filter); });
  }
  column->addLayout(phases);

  stats = new QWidget;
  stats_layout_ = new QVBoxLayout(stats);
  stats_layout_->setContentsMargins(0, 0, 0, 0);
  column->addWidget(stats, 1);

  refresh_trigger_.setSingleShot(true);
  // Interval 0 fires on the next turn of the event loop, after the current handler returns.
  refresh_trigger_.setInterval(0);
  connect(&refresh_trigger_, &QTimer::timeout, this, [this] { refresh(); });
  busy_timer_.setSingleShot(true);
  busy_timer_.setInterval(BUSY_REFRESH_MS);
  connect(&busy_timer_, &QTimer::timeout, this, [this] { refresh(); });

  // Runs at once, which also asks for the first table.
  bind_language(this, [this] {
    const auto& all = report_phases();
    for (std::size_t i = 0; i < all.size(); ++i)
      phase_buttons[i]->setText(qs(_("report:" + std::string(all[i].name))));
    pull_trigger(refresh_trigger_, this);
  });
}

void GameReportPopup::set_depth_filter(std::optional<DepthFilter> filter) {
  depth_filter_ = filter;
  // A filter set from outside shows on its button too.
  const auto& phases = report_phases();
  for (std::size_t i = 0; i < phases.size(); ++i)
    if (phases[i].filter == filter) phase_buttons[i]->setChecked(true);
  pull_trigger(refresh_trigger_, this);
}

void GameReportPopup::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  pull_trigger(refresh_trigger_, this);
}

void GameReportPopup::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Stopping here ends polling while hidden; showEvent asks for a fresh table that brings it up to
  // date.
  busy_timer_.stop();
}

void GameReportPopup::refresh() {
  // A trigger still pending would rebuild again straight away, so it is cancelled here.
  refresh_trigger_.stop();
  QWidget* table = build_table();
  // The new table is complete before it replaces the old one, so nothing half-built shows.
  stats->setUpdatesEnabled(false);
  if (table_) {
    // replaceWidget hands back the layout item that held the old table, and that item is deleted;
    // the old widget is deleted separately on the next line.
    delete stats_layout_->replaceWidget(table_, table);  // the old table's layout item
    delete table_;
  } else {
    stats_layout_->addWidget(table);
  }
  table_ = table;
  table_->show();
  stats->setUpdatesEnabled(true);

  for (const char* bw : {"B", "W"}) {
    const Player p = gui_.player_info(bw);
    PlayerInfo* plate = player_infos.at(bw);
    plate->set_player(p.player_type, p.player_subtype, p.name.value_or(""), plate_rank(p));
    // The report passes no capture count, so the plates show none.
    plate->set_captures(std::nullopt);
  }

  const auto engine = gui_.engine();
  // Polling continues only while an engine exists, is not idle and the report is visible; any
  // other state stops the timer.
  if (engine && !engine->is_idle() && isVisible())
    busy_timer_.start();
  else
    busy_timer_.stop();
}

QWidget* GameReportPopup::build_table() {
  auto thresholds = gui_.config_value<std::vector<double>>("trainer/eval_thresholds", DEFAULT_THRESHOLDS);
  if (thresholds.empty()) thresholds = DEFAULT_THRESHOLDS;
  GameReport report;
  if (const auto game = gui_.game()) {
    // The tree's lock is held only while the report is computed, not while widgets are built.
    const auto lock = game->lock_tree();
    report = game_report(*game, thresholds, depth_filter_);
  } else {
    // Without a game both histograms are zero-filled to the threshold count, so the loop below
    // still finds an entry for each class.
    report.black.histogram.assign(thresholds.size(), 0);
    report.white.histogram.assign(thresholds.size(), 0);
  }
  const std::vector<std::string> labels = report_class_labels(thresholds);
  const std::vector<Colour>& scheme =
      eval_colours(gui_.config_value<std::string>("trainer/theme", "theme:normal"));

  auto* table = new QWidget;
  table->setObjectName(QStringLiteral("report_table"));
  QFont font = table->font();
  font.setPixelSize(CELL_FONT_PIXELS);
  table->setFont(font);
  auto* grid = new QGridLayout(table);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(0);
  grid->setVerticalSpacing(2);
  int row = 0;
  auto add_row = [&](QWidget* black, QWidget* title, QWidget* white) {
    grid->addWidget(black, row, 0);
    grid->addWidget(title, row, 1);
    grid->addWidget(white, row, 2);
    grid->setRowStretch(row, 1);
    ++row;
  };

  add_row(header_cell({}), header_cell(qs(_("header:keystats"))), header_cell({}));
  for (const StatRow& stat : STAT_ROWS) {
    auto value_of = [&](const PlayerReport& side) {
      // A side with no summary reads as 0 for comparison and bar length, and its cell text stays
      // empty.
      return side.summary ? (*side.summary).*stat.statistic : 0.0;
    };
    const double values[] = {value_of(report.black), value_of(report.white)};
    QWidget* cells[2];
    for (int i = 0; i < 2; ++i) {
      const PlayerReport& side = i == 0 ? report.black : report.white;
      QString text;
      if (side.summary)
        text = stat.percentage ? qs(format_fixed(100 * values[i], stat.decimals) + "%")
                               : qs(format_fixed(values[i], stat.decimals));
      // Level figures count as better where more is better, as worse where less is.
      const bool better = (values[i] < values[1 - i]) != stat.more_is_better;
      // For accuracy 80 against 70, Black's test is (80 < 70) != true, so Black is better and
      // White worse; equal values make both better when more is better and both worse when less
      // is.
      cells[i] = bar_cell(text, i == 0 ? "left" : "right", values[i], stat.scale,
                          better ? Theme::STAT_BETTER_COLOR : Theme::STAT_WORSE_COLOR);
    }
    add_row(cells[0], title_cell(qs(_(std::string("stat:") + stat.name)), Theme::BOX_BACKGROUND_COLOR),
            cells[1]);
  }

  add_row(header_cell(qs(_("header:num moves"))), header_cell(qs(_("stats:pointslost"))),
          header_cell(qs(_("header:num moves"))));
  // The tiny addition keeps the bar scale from being zero for a side with no moves; with 40 moves,
  // a class of 10 fills about a quarter of the bar.
  const double black_moves = static_cast<double>(report.black.points_lost.size()) + 0.000001;
  const double white_moves = static_cast<double>(report.white.points_lost.size()) + 0.000001;
  for (std::size_t entry = 0; entry < thresholds.size(); ++entry) {
    const Colour colour = class_colour(scheme, thresholds.size(), entry);
    const int black = report.black.histogram[entry], white = report.white.histogram[entry];
    add_row(bar_cell(QString::number(black), "left", black, black_moves, colour),
            title_cell(qs(labels[entry]), colour),
            bar_cell(QString::number(white), "right", white, white_moves, colour));
  }
  // The three columns share the width equally.
  for (int c = 0; c < 3; ++c) grid->setColumnStretch(c, 1);
  return table;
}

}  // namespace dovella
