#pragma once

#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "theme.h"

class QComboBox;
class QHBoxLayout;
class QTimer;
class QVBoxLayout;

// The small widgets the panel beside the board and the dialogs are built from: toggle
// buttons, players' name plates, the statistics box, table cells, a scrollable text with
// links and a panel that folds up.
namespace dovella {

QString qs(const std::string& text);
QString css(const Colour& colour);

// The comment markup ([b], [i], [u], [color=rrggbb], [ref=...]) as HTML, with every other
// character escaped. Each reference becomes a link "ref:N", N its index in `refs`.
QString markup_to_html(const std::string& markup, std::vector<std::string>& refs);

// Starts a single-shot trigger unless it is already running, from any thread: a burst of
// pulls before it fires runs its target once. A pull from another thread is dropped when
// `owner` (the timer's owner) is gone by the time it arrives.
void pull_trigger(QTimer& timer, QObject* owner);

// Runs `retranslate` now and after every language switch while `owner` exists.
void bind_language(QObject* owner, std::function<void()> retranslate);

// The font family of a font file the catalogue names: the file itself when the data folder
// ships it, else the system's family of that design, else another installed font for the
// same script; empty when there is none.
QString font_family(const std::string& font_file);

// A flat button that stays pressed while active, outlined in its own colour when it is.
class ToggleButton : public QPushButton {
  Q_OBJECT

 public:
  explicit ToggleButton(const QString& text = {}, const Colour& active_outline = colours::WHITE,
                        QWidget* parent = nullptr);
  void set_active_outline(const Colour& colour);
};

// One player's name plate: a stone with the prisoners taken, the name or kind of player
// with the rank, lit while the player is to move. Without a capture count (the game report's
// plates) the stone stays blank.
class PlayerInfo : public QWidget {
  Q_OBJECT

 public:
  explicit PlayerInfo(std::string player, QWidget* parent = nullptr);

  void set_player(const std::string& player_type, const std::string& player_subtype, const std::string& name,
                  const std::string& rank);
  void set_captures(std::optional<int> captures);
  void set_active(bool active);

  // The text of the plate (name or kind of player, rank), as painted.
  QString label() const { return label_; }
  std::optional<int> captures() const { return captures_; }
  bool active() const { return active_; }

  QSize sizeHint() const override { return {150, 56}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void relabel();

  std::string player_, player_type_, player_subtype_, name_, rank_;
  QString label_;
  std::optional<int> captures_ = 0;
  bool active_ = false;
};

// One cell of a table: centred light text on a background, with lines along the sides
// named in `outlines` ("left", "right", "bottom") and, when `line_width` is above 0, a frame
// all round. The text is in the interface font of the current language unless a font file
// is named.
class TableCellLabel : public QLabel {
  Q_OBJECT

 public:
  explicit TableCellLabel(const QString& text = {}, QWidget* parent = nullptr);

  void set_background_color(const Colour& colour);
  const Colour& background_color() const { return background_color_; }
  void set_line_width(double width);
  double line_width() const { return line_width_; }
  // Outlines set here stay whatever kind of cell this is.
  void set_outlines(std::vector<std::string> sides);
  const std::vector<std::string>& outlines() const { return outlines_; }
  void set_outline_color(const Colour& colour);
  const Colour& outline_color() const { return outline_color_; }
  void set_outline_width(double width);
  double outline_width() const { return outline_width_; }
  // A font file as the catalogue names them; absent follows the language.
  void set_font_name(std::optional<std::string> font_name);

 protected:
  void paintEvent(QPaintEvent* event) override;
  // Drawn over the background, under the text.
  virtual void paint_under_text(QPainter&) {}
  // The outlines of a kind of cell, unless some were set.
  void set_default_outlines(std::vector<std::string> sides);
  // Every property of a cell shows in its drawing.
  template <class T>
  void assign(T& property, T value) {
    property = std::move(value);
    update();
  }

 private:
  void apply_font();

  Colour background_color_{0, 0, 0, 0};
  double line_width_ = 0;
  std::vector<std::string> outlines_;
  bool outlines_given_ = false;
  Colour outline_color_ = Theme::LINE_COLOR;
  double outline_width_ = 1.1;
  std::optional<std::string> font_name_;
};

// A table cell with a bar under its text that grows from `side` ("left" or "right") to
// value / scale of the cell's width. Its outline faces the other side unless outlines are
// set.
class TableStatLabel : public TableCellLabel {
  Q_OBJECT

 public:
  explicit TableStatLabel(const QString& text = {}, QWidget* parent = nullptr);

  void set_side(const std::string& side);
  const std::string& side() const { return side_; }
  void set_value(double value);
  double value() const { return value_; }
  void set_scale(double scale);
  double scale() const { return scale_; }
  void set_bar_color(const Colour& colour);
  const Colour& bar_color() const { return bar_color_; }
  // The bar's share of the width, 0 to 1.
  double bar_fraction() const;

 protected:
  void paint_under_text(QPainter& painter) override;

 private:
  std::string side_{"right"};
  double value_ = 0;
  double scale_ = 100;
  Colour bar_color_{0, 0, 0, 1};
};

// A table cell underlined along its bottom.
class TableHeaderLabel : public TableCellLabel {
  Q_OBJECT

 public:
  explicit TableHeaderLabel(const QString& text = {}, QWidget* parent = nullptr);
};

// Score, win rate and points lost of the move under discussion.
class StatsBox : public QWidget {
  Q_OBJECT

 public:
  explicit StatsBox(QWidget* parent = nullptr);
  void set_stats(const std::string& score, const std::string& winrate, std::optional<double> points_lost,
                 const std::string& player);

  QString score() const;
  QString winrate() const;
  QString points_lost() const;

 private:
  QLabel* value(int row);
  std::vector<QLabel*> titles_, values_;
};

// A read-only text that scrolls, shows the comment markup and reports its links: pressed,
// and hovered (an empty reference when the pointer leaves a link).
class ScrollableLabel : public QTextBrowser {
  Q_OBJECT

 public:
  explicit ScrollableLabel(QWidget* parent = nullptr);
  void set_markup(const std::string& markup);
  const std::string& markup() const { return markup_; }
  const std::vector<std::string>& refs() const { return refs_; }

  std::function<void(const std::string& ref)> on_ref_press;
  std::function<void(const std::string& ref)> on_ref_hover;

 private:
  std::string ref_of(const QUrl& url) const;

  std::string markup_;
  std::vector<std::string> refs_;
};

// A panel with a header of option tabs that folds up to its header. The tabs' texts are the
// translated "tab:" keys of the options.
class CollapsablePanel : public QWidget {
  Q_OBJECT

 public:
  CollapsablePanel(std::vector<std::string> options, std::vector<Colour> option_colors,
                   QWidget* parent = nullptr);

  void add_widget(QWidget* widget, int stretch = 0);
  // "open", "close" or "toggle".
  void set_state(const std::string& state);
  const std::string& state() const { return state_; }
  std::map<std::string, bool> option_state() const;
  void set_option_state(const std::map<std::string, bool>& states);
  // Tab i was pressed (or, without an index, the states were set): reports the options.
  void trigger_select(std::optional<std::size_t> index = std::nullopt);

  ToggleButton* tab(std::size_t i) const { return tabs_.at(i); }
  QPushButton* fold_button() const { return fold_button_; }

  // The options' states, reported while the panel is open.
  std::function<void(const std::map<std::string, bool>&)> on_option_state;
  std::function<void()> on_state;

 private:
  void rebuild();

  std::vector<std::string> options_;
  std::vector<ToggleButton*> tabs_;
  QLabel* closed_label_;
  QPushButton* fold_button_;
  QWidget* contents_;
  QVBoxLayout* contents_layout_;
  std::string state_{"open"};
};

// One colour's player: a person (playing normally or being taught) or the computer with one
// of its strategies, in the recommended order. Each selector's texts follow the language.
class PlayerSetup : public QWidget {
  Q_OBJECT

 public:
  explicit PlayerSetup(std::string player, QWidget* parent = nullptr);

  // {"player_type": ..., "player_subtype": ...}: the strategy for the computer, the kind of
  // game for a person.
  std::pair<std::string, std::string> player_type_dump() const;
  // Shows a type and subtype; an unknown subtype leaves that selector as it was.
  void update_widget(const std::string& player_type, const std::string& player_subtype);

  const std::string player;
  QComboBox* player_type;
  QComboBox* player_subtype_ai;
  QComboBox* player_subtype_human;

 private:
  void show_subtype();
};

}  // namespace dovella
