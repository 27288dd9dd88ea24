/*
 * Implements the panel's small widgets and the helpers they share: string and colour conversion,
 * comment markup to HTML, language binding and a cached font-family lookup. Texts that depend on
 * the language are set inside bind_language callbacks, which run once at construction and again on
 * each switch until the widget is destroyed. Table cells share one paint order: background, the
 * paint_under_text hook (the bar of TableStatLabel), the QLabel text, then the frame and side
 * lines. CollapsablePanel keeps its state as a string and rebuilds visibility from it; option
 * reports pass through trigger_select and go out only while the panel is open.
 */
#include "widget_kit.h"

#include <QComboBox>

#include <QFile>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "constants.h"
#include "controls_state.h"
#include "draw_kit.h"
#include "lang.h"
#include "utils.h"

namespace dovella {

QString qs(const std::string& text) { return QString::fromStdString(text); }

QString css(const Colour& colour) {
  const QColor c = to_qcolor(colour);
  // Channels go out as 0–255 integers and alpha as a fraction, which is the form CSS rgba expects.
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

// ------------------------------------------------------------------ markup

QString markup_to_html(const std::string& markup, std::vector<std::string>& refs) {
  // refs is cleared first, so the link indices start at 0 on each call and match the vector the
  // caller keeps.
  refs.clear();
  QString html;
  std::size_t i = 0;
  auto append_text = [&](std::string_view text) {
    html += QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toHtmlEscaped();
  };
  while (i < markup.size()) {
    const std::size_t open = markup.find('[', i);
    const std::size_t close = open == std::string::npos ? std::string::npos : markup.find(']', open);
    // A '[' with no later ']' ends the loop: everything from i on is escaped as plain text, so "a
    // [b" shows literally.
    if (close == std::string::npos) {
      append_text(std::string_view(markup).substr(i));
      break;
    }
    append_text(std::string_view(markup).substr(i, open - i));
    // The tag is everything between the brackets, and a second '[' inside it is not searched for,
    // so "[[b]" reads the tag "[b" and is shown as text.
    const std::string tag = markup.substr(open + 1, close - open - 1);
    if (tag == "b" || tag == "i" || tag == "u" || tag == "/b" || tag == "/i" || tag == "/u") {
      html += QStringLiteral("<%1>").arg(qs(tag));
    } else if (tag.starts_with("color=")) {
      std::string colour = tag.substr(6);
      // Colours may be given with or without '#'; an unparsable one still opens a span, with
      // color:inherit, so a later [/color] has a span to close.
      if (!colour.starts_with('#')) colour.insert(colour.begin(), '#');
      const QColor c(qs(colour));
      html += QStringLiteral("<span style=\"color:%1\">").arg(c.isValid() ? c.name() : QStringLiteral("inherit"));
    } else if (tag == "/color") {
      html += QStringLiteral("</span>");
    } else if (tag.starts_with("ref=")) {
      // The link carries only the index, so a reference of any text fits in a URL;
      // ScrollableLabel::ref_of maps the index back.
      refs.push_back(tag.substr(4));
      html += QStringLiteral("<a href=\"ref:%1\" style=\"text-decoration:none;color:inherit\">").arg(refs.size() - 1);
    } else if (tag == "/ref") {
      html += QStringLiteral("</a>");
    } else {
      append_text(std::string_view(markup).substr(open, close - open + 1));  // not markup: shown as it is
    }
    i = close + 1;
  }
  // Newlines become <br> after escaping, since HTML would otherwise fold them into spaces.
  html.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
  return html;
}

// ------------------------------------------------------------------ language

void pull_trigger(QTimer& timer, QObject* owner) {
  // Testing isActive inside the lambda, on the owner's thread, means a running timer is never
  // restarted, so repeated pulls do not push its firing later.
  auto pull = [&timer] {
    if (!timer.isActive()) timer.start();
  };
  // QTimer has to be started from its own thread, so a pull from another thread is queued to
  // owner's thread instead of being run here.
  if (QThread::currentThread() == owner->thread())
    pull();
  else
    QMetaObject::invokeMethod(owner, pull, Qt::QueuedConnection);
}

void bind_language(QObject* owner, std::function<void()> retranslate) {
  // The QPointer turns null when owner is destroyed, so a language switch arriving after that
  // throws WidgetGone instead of running retranslate.
  QPointer<QObject> guard(owner);
  const Lang::Handle handle = i18n().fbind([guard, retranslate = std::move(retranslate)](const Lang&) {
    if (!guard) throw WidgetGone();
    retranslate();
  });
  // The handle is captured by value because the local is gone by the time destroyed fires;
  // unbinding there ends the callback together with its owner.
  QObject::connect(owner, &QObject::destroyed, [handle] { i18n().funbind(handle); });
}

QString font_family(const std::string& font_file) {
  // Results are cached per file name, empty ones included, so each font file is registered and
  // searched for at most once.
  static std::map<std::string, QString> families;
  if (auto it = families.find(font_file); it != families.end()) return it->second;
  QString family;
  const QString shipped = qs(find_package_resource("dovella/fonts/" + font_file));
  if (QFile::exists(shipped)) {
    // addApplicationFont returns -1 on failure; otherwise the first family the file declares is
    // used.
    const int id = QFontDatabase::addApplicationFont(shipped);
    if (id >= 0 && !QFontDatabase::applicationFontFamilies(id).isEmpty())
      family = QFontDatabase::applicationFontFamilies(id).front();
  }
  if (family.isEmpty()) {
    // The system's packages carry the same designs under their family names (Debian's
    // fonts-noto-cjk has every CJK region in one collection). Without them, any installed
    // font for the script is better than empty boxes.
    struct SystemFont {
      const char* prefix;
      std::initializer_list<const char*> names;
      QFontDatabase::WritingSystem script;
    };
    static const SystemFont SYSTEM[] = {
        {"NotoSansJP", {"Noto Sans CJK JP", "Noto Sans JP"}, QFontDatabase::Japanese},
        {"NotoSansCJKjp", {"Noto Sans CJK JP", "Noto Sans JP"}, QFontDatabase::Japanese},
        {"NotoSansCJKsc", {"Noto Sans CJK SC", "Noto Sans SC"}, QFontDatabase::SimplifiedChinese},
        {"NotoSansCJKtc", {"Noto Sans CJK TC", "Noto Sans TC"}, QFontDatabase::TraditionalChinese},
        {"NotoSansCJKkr", {"Noto Sans CJK KR", "Noto Sans KR"}, QFontDatabase::Korean},
        {"NotoSansKR", {"Noto Sans CJK KR", "Noto Sans KR"}, QFontDatabase::Korean},
        {"NotoSans-", {"Noto Sans"}, QFontDatabase::Any}};
    // Only the first entry whose prefix matches is tried, because of the break below. For example,
    // "NotoSansCJKsc-Regular.otf" tries the two SC names and then any Simplified Chinese font,
    // while a "NotoSans-" file has no script fallback because its script is Any.
    for (const SystemFont& font : SYSTEM) {
      if (!font_file.starts_with(font.prefix)) continue;
      for (const char* name : font.names)
        if (QFontDatabase::hasFamily(QString::fromLatin1(name))) {
          family = QString::fromLatin1(name);
          break;
        }
      if (family.isEmpty() && font.script != QFontDatabase::Any) {
        const QStringList others = QFontDatabase::families(font.script);
        if (!others.isEmpty()) family = others.front();
      }
      break;
    }
  }
  // A family the database does not know is dropped, so callers get either a family that can be
  // used or an empty string.
  if (!family.isEmpty() && !QFontDatabase::hasFamily(family)) family.clear();
  families[font_file] = family;
  return family;
}

// ------------------------------------------------------------------ toggle button

ToggleButton::ToggleButton(const QString& text, const Colour& active_outline, QWidget* parent)
    : QPushButton(text, parent) {
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);  // keys belong to the board and the window
  set_active_outline(active_outline);
}

void ToggleButton::set_active_outline(const Colour& colour) {
  // The checked background is the outline colour's channels at alpha 0.3.
  const Colour wash(colour[0], colour[1], colour[2], 0.3);
  // Qt's style sheets know classes by their unqualified Qt names only: the button's own sheet
  // speaks of QPushButton.
  setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid transparent;"
                               " border-radius: 4px; padding: 4px 8px; }"
                               "QPushButton:checked { color: %3; background: %4; border: 1px solid %5; }"
                               "QPushButton:hover { border: 1px solid %1; }")
                    .arg(css(colours::LIGHT_GREY), css(Theme::BOX_BACKGROUND_COLOR), css(Theme::TEXT_COLOR),
                         css(wash), css(colour)));
}

// ------------------------------------------------------------------ player plate

PlayerInfo::PlayerInfo(std::string player, QWidget* parent) : QWidget(parent), player_(std::move(player)) {
  setMinimumHeight(44);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // bind_language runs relabel at once, so the label exists before the first paint, and it runs
  // relabel again after each language switch.
  bind_language(this, [this] { relabel(); });
}

void PlayerInfo::set_player(const std::string& player_type, const std::string& player_subtype,
                            const std::string& name, const std::string& rank) {
  // Unchanged values skip both the relabel and the repaint.
  if (player_type == player_type_ && player_subtype == player_subtype_ && name == name_ && rank == rank_) return;
  player_type_ = player_type;
  player_subtype_ = player_subtype;
  name_ = name;
  rank_ = rank;
  relabel();
}

void PlayerInfo::relabel() {
  label_ = qs(plate_label(player_type_, player_subtype_, name_, rank_));
  setToolTip(label_);
  update();
}

void PlayerInfo::set_captures(std::optional<int> captures) {
  if (captures == captures_) return;
  captures_ = captures;
  update();
}

void PlayerInfo::set_active(bool active) {
  if (active == active_) return;
  active_ = active;
  update();
}

void PlayerInfo::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
  // The plate of the player to move gets a 2 px outline in the tab colour and the lighter fill;
  // other plates have no outline.
  p.setPen(active_ ? QPen(to_qcolor(Theme::PLAY_ANALYZE_TAB_COLOR), 2) : QPen(Qt::NoPen));
  p.setBrush(to_qcolor(active_ ? Theme::LIGHTER_BACKGROUND_COLOR : Theme::BOX_BACKGROUND_COLOR));
  p.drawRoundedRect(box, 6, 6);

  const bool black = player_ == "B";
  // The stone is 10 px shorter than the box but at most 36 px: a 44 px widget gives a box of 42
  // and a stone of 32.
  const double d = std::min(box.height() - 10, 36.0);
  const QRectF stone(box.left() + 8, box.center().y() - d / 2, d, d);
  p.setPen(QPen(to_qcolor(colours::GREY), 1));
  p.setBrush(black ? QColor(20, 20, 20) : QColor(240, 240, 240));
  p.drawEllipse(stone);
  QFont f = font();
  f.setBold(true);
  // The count is 45% of the stone size and at least 8 px, so a 32 px stone gets 14 px digits.
  f.setPixelSize(std::max(8, static_cast<int>(d * 0.45)));
  p.setFont(f);
  p.setPen(to_qcolor(black ? Theme::CIRCLE_TEXT_COLORS.B : Theme::CIRCLE_TEXT_COLORS.W));
  // Without a capture count the stone is drawn but left blank.
  if (captures_) p.drawText(stone, Qt::AlignCenter, QString::number(*captures_));

  f.setBold(active_);
  // The label is 30% of the box height, clamped to 9–14 px, and is cut with an ellipsis to fit the
  // room right of the stone.
  f.setPixelSize(std::max(9, std::min(14, static_cast<int>(box.height() * 0.3))));
  p.setFont(f);
  p.setPen(to_qcolor(Theme::TEXT_COLOR));
  const QRectF text(stone.right() + 8, box.top(), box.right() - stone.right() - 12, box.height());
  p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
             p.fontMetrics().elidedText(label_, Qt::ElideRight, static_cast<int>(text.width())));
}

// ------------------------------------------------------------------ table cells

TableCellLabel::TableCellLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setAlignment(Qt::AlignCenter);
  setMargin(4);
  setMinimumWidth(0);
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);  // the table decides the widths
  QPalette palette = this->palette();
  palette.setColor(QPalette::WindowText, to_qcolor(Theme::TEXT_COLOR));
  setPalette(palette);
  // apply_font runs at once and after each language switch, so a cell without its own font file
  // follows the language's font.
  bind_language(this, [this] { apply_font(); });
}

void TableCellLabel::apply_font() {
  const QString family = font_family(font_name_ ? *font_name_ : i18n().font_name());
  // When no family is found the current font is kept; when the family is already in use, setFont
  // is skipped.
  if (family.isEmpty() || font().family() == family) return;
  QFont f = font();
  f.setFamily(family);
  setFont(f);
}

void TableCellLabel::set_font_name(std::optional<std::string> font_name) {
  font_name_ = std::move(font_name);
  apply_font();
}

void TableCellLabel::set_background_color(const Colour& colour) { assign(background_color_, colour); }

void TableCellLabel::set_line_width(double width) { assign(line_width_, width); }

void TableCellLabel::set_outlines(std::vector<std::string> sides) {
  // Marking the outlines as given stops later set_default_outlines calls, such as the one in
  // TableStatLabel::set_side, from replacing them.
  outlines_given_ = true;
  outlines_ = std::move(sides);
  update();
}

void TableCellLabel::set_default_outlines(std::vector<std::string> sides) {
  if (outlines_given_) return;
  outlines_ = std::move(sides);
  update();
}

void TableCellLabel::set_outline_color(const Colour& colour) { assign(outline_color_, colour); }

void TableCellLabel::set_outline_width(double width) { assign(outline_width_, width); }

void TableCellLabel::paintEvent(QPaintEvent* event) {
  {
    // This painter is closed at the end of the block, before QLabel::paintEvent paints, so the
    // background and any bar lie under the text and the lines drawn below go over it.
    QPainter p(this);
    p.fillRect(rect(), to_qcolor(background_color_));
    paint_under_text(p);
  }
  QLabel::paintEvent(event);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box(rect());
  const QColor line = to_qcolor(outline_color_);
  if (line_width_ > 0) {
    // The frame is inset by half the pen width so the whole stroke stays inside the cell.
    const double half = line_width_ / 2;
    p.setPen(QPen(line, line_width_));
    p.setBrush(Qt::NoBrush);
    p.drawRect(box.adjusted(half, half, -half, -half));
  }
  // Each line lies inside the cell, so neighbouring cells never paint over it.
  const double w = outline_width_;
  // Any side name other than left, right or bottom draws nothing.
  for (const std::string& side : outlines_) {
    if (side == "left")
      p.fillRect(QRectF(box.left(), box.top(), w, box.height()), line);
    else if (side == "right")
      p.fillRect(QRectF(box.right() - w, box.top(), w, box.height()), line);
    else if (side == "bottom")
      p.fillRect(QRectF(box.left(), box.bottom() - w, box.width(), w), line);
  }
}

TableStatLabel::TableStatLabel(const QString& text, QWidget* parent) : TableCellLabel(text, parent) {
  // A stat cell starts with its bar growing from the right and its default line on the left.
  set_side(side_);
}

void TableStatLabel::set_side(const std::string& side) {
  side_ = side;
  // The line goes on the side opposite the bar: "right" gets "left", and every other value gets
  // "right".
  set_default_outlines({side_ == "right" ? "left" : "right"});
  update();
}

void TableStatLabel::set_value(double value) { assign(value_, value); }

void TableStatLabel::set_scale(double scale) { assign(scale_, scale); }

void TableStatLabel::set_bar_color(const Colour& colour) { assign(bar_color_, colour); }

double TableStatLabel::bar_fraction() const {
  // The conditions are negated so that NaN also gives 0; value 30 on scale 100 gives 0.3, and 150
  // is capped at 1.
  if (!(scale_ > 0) || !(value_ > 0)) return 0;
  return std::min(1.0, value_ / scale_);
}

void TableStatLabel::paint_under_text(QPainter& painter) {
  const double width = this->width() * bar_fraction();
  if (width <= 0) return;
  // A bar from the right is anchored to the right edge: in a cell 200 wide with fraction 0.3 it
  // spans x from 140 to 200.
  const double left = side_ == "right" ? this->width() - width : 0;
  painter.fillRect(QRectF(left, 0, width, height()), to_qcolor(bar_color_));
}

TableHeaderLabel::TableHeaderLabel(const QString& text, QWidget* parent) : TableCellLabel(text, parent) {
  set_default_outlines({"bottom"});
}

// ------------------------------------------------------------------ statistics box

StatsBox::StatsBox(QWidget* parent) : QWidget(parent) {
  setAutoFillBackground(false);
  setObjectName(QStringLiteral("stats"));
  setStyleSheet(QStringLiteral("#stats { background: %1; border-radius: 6px; }").arg(css(Theme::BOX_BACKGROUND_COLOR)));
  // Without WA_StyledBackground a plain QWidget would not paint the style sheet's background and
  // rounded corners.
  setAttribute(Qt::WA_StyledBackground);
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(10, 6, 10, 6);
  grid->setVerticalSpacing(2);
  // The rows are score, win rate and points lost, each value in its row's theme colour; the titles
  // are filled by the language binding below.
  const Colour* colours[] = {&Theme::SCORE_COLOR, &Theme::WINRATE_COLOR, &Theme::POINTLOSS_COLOR};
  for (int row = 0; row < 3; ++row) {
    auto* title = new QLabel;
    auto* value = new QLabel(QStringLiteral("…"));
    title->setStyleSheet(QStringLiteral("color: %1;").arg(css(Theme::TEXT_COLOR)));
    value->setStyleSheet(QStringLiteral("color: %1; font-weight: bold;").arg(css(*colours[row])));
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(title, row, 0);
    grid->addWidget(value, row, 1);
    titles_.push_back(title);
    values_.push_back(value);
  }
  bind_language(this, [this] {
    const char* keys[] = {"stats:score", "stats:winrate", "stats:pointslost"};
    for (int row = 0; row < 3; ++row) titles_[row]->setText(qs(_(keys[row])));
  });
}

void StatsBox::set_stats(const std::string& score, const std::string& winrate, std::optional<double> points_lost,
                         const std::string&) {
  // An empty string shows an ellipsis, and so does an absent points-lost value.
  values_[0]->setText(score.empty() ? QStringLiteral("…") : qs(score));
  values_[1]->setText(winrate.empty() ? QStringLiteral("…") : qs(winrate));
  // Negative losses are shown as 0; for example, -0.3 is formatted as 0.
  values_[2]->setText(points_lost ? qs(format_fixed(std::max(0.0, *points_lost), 1)) : QStringLiteral("…"));
}

QString StatsBox::score() const { return values_[0]->text(); }
QString StatsBox::winrate() const { return values_[1]->text(); }
QString StatsBox::points_lost() const { return values_[2]->text(); }

// ------------------------------------------------------------------ scrollable text

ScrollableLabel::ScrollableLabel(QWidget* parent) : QTextBrowser(parent) {
  // The browser never follows links itself; anchorClicked still fires and hands the link to
  // on_ref_press.
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::NoFocus);
  setStyleSheet(QStringLiteral("QTextBrowser { background: %1; color: %2; border-radius: 4px; padding: 2px; }")
                    .arg(css(Theme::BOX_BACKGROUND_COLOR), css(Theme::TEXT_COLOR)));
  connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
    if (on_ref_press) on_ref_press(ref_of(url));
  });
  // highlighted is overloaded, so qOverload picks its QUrl form; the empty URL sent when the
  // pointer leaves a link maps to an empty reference.
  connect(this, qOverload<const QUrl&>(&QTextBrowser::highlighted), this, [this](const QUrl& url) {
    if (on_ref_hover) on_ref_hover(ref_of(url));
  });
}

std::string ScrollableLabel::ref_of(const QUrl& url) const {
  const QString text = url.toString();
  // Only "ref:N" links with N inside refs_ give a reference; any other URL, or an index out of
  // range, gives an empty string.
  if (!text.startsWith(QStringLiteral("ref:"))) return {};
  bool ok = false;
  const int index = text.mid(4).toInt(&ok);
  return ok && index >= 0 && index < static_cast<int>(refs_.size()) ? refs_[index] : std::string();
}

void ScrollableLabel::set_markup(const std::string& markup) {
  // Unchanged markup skips rebuilding the HTML and refs_.
  if (markup == markup_) return;
  markup_ = markup;
  // markup_to_html refills refs_ so that it stays in step with the links of the new HTML.
  setHtml(markup_to_html(markup, refs_));
}

// ------------------------------------------------------------------ collapsible panel

CollapsablePanel::CollapsablePanel(std::vector<std::string> options, std::vector<Colour> option_colors,
                                   QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  auto* header = new QHBoxLayout;
  header->setContentsMargins(1, 0, 0, 0);
  header->setSpacing(6);
  for (std::size_t i = 0; i < options_.size(); ++i) {
    // A tab with no colour given is outlined in white, and every tab starts checked.
    auto* tab = new ToggleButton({}, i < option_colors.size() ? option_colors[i] : colours::WHITE);
    tab->setChecked(true);
    connect(tab, &QPushButton::clicked, this, [this, i] { trigger_select(i); });
    header->addWidget(tab);
    tabs_.push_back(tab);
  }
  header->addStretch(1);
  closed_label_ = new QLabel;
  closed_label_->setStyleSheet(QStringLiteral("color: %1;").arg(css(colours::LIGHT_GREY)));
  header->addWidget(closed_label_);
  fold_button_ = new QPushButton;
  fold_button_->setFlat(true);
  fold_button_->setFocusPolicy(Qt::NoFocus);
  fold_button_->setCursor(Qt::PointingHandCursor);
  fold_button_->setFixedWidth(26);
  fold_button_->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; font-weight: bold; }")
                                  .arg(css(Theme::TEXT_COLOR)));
  connect(fold_button_, &QPushButton::clicked, this, [this] { set_state("toggle"); });
  header->addWidget(fold_button_);
  column->addLayout(header);
  contents_ = new QWidget;
  contents_layout_ = new QVBoxLayout(contents_);
  contents_layout_->setContentsMargins(0, 0, 0, 0);
  contents_layout_->setSpacing(4);
  column->addWidget(contents_, 1);
  bind_language(this, [this] {
    for (std::size_t i = 0; i < options_.size(); ++i) tabs_[i]->setText(qs(_("tab:" + options_[i])));
    closed_label_->setText(qs(_("Closed Panel")));
  });
  // rebuild applies the initial "open" state: tabs and contents visible, fold arrow pointing down.
  rebuild();
}

void CollapsablePanel::add_widget(QWidget* widget, int stretch) { contents_layout_->addWidget(widget, stretch); }

void CollapsablePanel::rebuild() {
  // When closed, only the "Closed Panel" label and the fold button show, and the fixed vertical
  // policy stops the panel from taking extra height.
  const bool open = state_ == "open";
  for (ToggleButton* tab : tabs_) tab->setVisible(open);
  closed_label_->setVisible(!open);
  contents_->setVisible(open);
  fold_button_->setText(open ? QStringLiteral("▾") : QStringLiteral("◂"));
  setSizePolicy(QSizePolicy::Preferred, open ? QSizePolicy::Expanding : QSizePolicy::Fixed);
  updateGeometry();
}

void CollapsablePanel::set_state(const std::string& state) {
  // "toggle" becomes the opposite of the current state, so while open it gives "close"; any result
  // other than open or close is ignored, with no rebuild and no callback.
  const std::string next = state == "toggle" ? (state_ == "open" ? "close" : "open") : state;
  if (next != "open" && next != "close") return;
  state_ = next;
  rebuild();
  // Reports are held back while the panel is closed, so opening sends the current option states
  // again; on_state runs on every accepted call, even when the state was already the same.
  if (state_ == "open") trigger_select();
  if (on_state) on_state();
}

std::map<std::string, bool> CollapsablePanel::option_state() const {
  std::map<std::string, bool> states;
  // This relies on tabs_ holding one tab per option, in the same order, as the constructor builds
  // them.
  for (std::size_t i = 0; i < options_.size(); ++i) states[options_[i]] = tabs_[i]->isChecked();
  return states;
}

void CollapsablePanel::set_option_state(const std::map<std::string, bool>& states) {
  for (std::size_t i = 0; i < options_.size(); ++i)
    if (auto it = states.find(options_[i]); it != states.end()) tabs_[i]->setChecked(it->second);
  trigger_select();
}

void CollapsablePanel::trigger_select(std::optional<std::size_t>) {
  // The tab's own check state already follows the click.
  if (state_ == "open" && on_option_state) on_option_state(option_state());
}

// --- player set-up ---

namespace {

// A drop-down whose entries are keys shown as their catalogue texts.
QComboBox* key_selector(const std::vector<std::string_view>& keys) {
  auto* box = new QComboBox;
  // Each item starts with empty text and keeps its key as item data; the binding below fills in
  // the translated texts.
  for (std::string_view key : keys) box->addItem(QString(), qs(std::string(key)));
  bind_language(box, [box] {
    for (int i = 0; i < box->count(); ++i) box->setItemText(i, qs(_(box->itemData(i).toString().toStdString())));
  });
  return box;
}

void select_key(QComboBox* box, const std::string& key) {
  // A key that is not among the items leaves the current selection unchanged.
  if (const int i = box->findData(qs(key)); i >= 0) box->setCurrentIndex(i);
}

std::string selected_key(const QComboBox* box) { return box->currentData().toString().toStdString(); }

}  // namespace

PlayerSetup::PlayerSetup(std::string colour, QWidget* parent)
    : QWidget(parent),
      player(std::move(colour)),
      player_type(key_selector({PLAYER_HUMAN, PLAYER_AI})),
      player_subtype_ai(key_selector({AI_STRATEGIES_RECOMMENDED_ORDER.begin(), AI_STRATEGIES_RECOMMENDED_ORDER.end()})),
      player_subtype_human(key_selector({PLAYING_NORMAL, PLAYING_TEACHING})) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(player_type);
  row->addWidget(player_subtype_ai, 1);
  row->addWidget(player_subtype_human, 1);
  // Changing the type switches which subtype selector is visible; the call below runs once at
  // construction so that only one of them shows from the start.
  connect(player_type, &QComboBox::currentIndexChanged, this, [this] { show_subtype(); });
  show_subtype();
}

std::pair<std::string, std::string> PlayerSetup::player_type_dump() const {
  const std::string type = selected_key(player_type);
  // Only the key of the selector that matches the chosen type is reported.
  return {type, selected_key(type == PLAYER_AI ? player_subtype_ai : player_subtype_human)};
}

void PlayerSetup::update_widget(const std::string& type, const std::string& subtype) {
  select_key(player_type, type);
  // The subtype is set in the selector of the given type, which may differ from the one shown
  // before this call.
  select_key(type == PLAYER_AI ? player_subtype_ai : player_subtype_human, subtype);
  show_subtype();
}

void PlayerSetup::show_subtype() {
  const bool ai = selected_key(player_type) == PLAYER_AI;
  player_subtype_ai->setVisible(ai);
  player_subtype_human->setVisible(!ai);
}

}  // namespace dovella
