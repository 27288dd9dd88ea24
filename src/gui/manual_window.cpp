/*
 * Shows the user manual in a window of its own. The manual file is read, its keyboard marker line
 * is replaced by a Markdown table built from the theme's current key bindings, and the result is
 * rendered into a fresh QTextDocument. Rendering gives links the theme's link colour, lets code
 * lines wrap and names every heading by its anchor, and a contents tree is then built from those
 * headings. The single window lives in a guarded pointer: show_manual creates it the first time
 * and reloads it on each later call, and the language callback also reloads it. reload skips any
 * text identical to what is already shown, so the reader's place is kept.
 */
#include "manual_window.h"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QShortcut>
#include <QSplitter>
#include <QColor>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "lang.h"
#include "shortcuts.h"
#include "theme.h"
#include "utils.h"
#include "widget_kit.h"

namespace dovella {

namespace {

// The path is relative; reload resolves it with find_package_resource on every read.
constexpr std::string_view MANUAL_FILE = "dovella/manual/manual.md";

// One binding of the theme and what its keys do; `modifier` is the key held with them.
struct BindingEntry {
  const char* name;
  const KeyBinding* binding;
  const char* modifier;
  const char* action;  // catalogue key
};

// Built once, on first use. The table lists rows in this order, and one binding may appear twice
// with different modifiers (KEY_NAV_MISTAKE plain and with Shift+), giving two rows. The last
// field is passed to _ as it stands for every entry.
const std::vector<BindingEntry>& binding_entries() {
  using namespace Theme;
  static const std::vector<BindingEntry> entries = {
      {"KEY_NAV_PREV", &KEY_NAV_PREV, "", "menu:undo"},
      {"KEY_NAV_NEXT", &KEY_NAV_NEXT, "", "menu:redo"},
      {"KEY_NAV_GAME_START", &KEY_NAV_GAME_START, "", "menu:start"},
      {"KEY_NAV_GAME_END", &KEY_NAV_GAME_END, "", "menu:end"},
      {"KEY_NAV_MISTAKE", &KEY_NAV_MISTAKE, "", "menu:nextmistake"},
      {"KEY_NAV_MISTAKE", &KEY_NAV_MISTAKE, "Shift+", "menu:prevmistake"},
      {"KEY_NAV_BRANCH_UP", &KEY_NAV_BRANCH_UP, "", "menu:branchup"},
      {"KEY_NAV_BRANCH_DOWN", &KEY_NAV_BRANCH_DOWN, "", "menu:branchdown"},
      {"KEY_NAV_PREV_BRANCH", &KEY_NAV_PREV_BRANCH, "", "menu:branchpoint"},
      {"KEY_NAV_PREV_BRANCH", &KEY_NAV_PREV_BRANCH, "Shift+", "menu:mainline"},
      {"KEY_PASS", &KEY_PASS, "", "menu:pass"},
      {"KEY_AI_MOVE", &KEY_AI_MOVE, "", "menu:aimove"},
      {"KEY_ANALYSIS_CONTROLS_SHOW_CHILDREN", &KEY_ANALYSIS_CONTROLS_SHOW_CHILDREN, "", "analysis:nextmoves"},
      {"KEY_ANALYSIS_CONTROLS_EVAL", &KEY_ANALYSIS_CONTROLS_EVAL, "", "analysis:dots"},
      {"KEY_ANALYSIS_CONTROLS_HINTS", &KEY_ANALYSIS_CONTROLS_HINTS, "", "analysis:topmoves"},
      {"KEY_ANALYSIS_CONTROLS_POLICY", &KEY_ANALYSIS_CONTROLS_POLICY, "", "analysis:policy"},
      {"KEY_ANALYSIS_CONTROLS_OWNERSHIP", &KEY_ANALYSIS_CONTROLS_OWNERSHIP, "", "analysis:territory"},
      {"KEY_TOGGLE_CONTINUOUS_ANALYSIS", &KEY_TOGGLE_CONTINUOUS_ANALYSIS, "", "analysis:continuous"},
      {"KEY_ANALYZE_EXTRA_EXTRA", &KEY_ANALYZE_EXTRA_EXTRA, "", "analysis:extra"},
      {"KEY_ANALYZE_EXTRA_EQUALIZE", &KEY_ANALYZE_EXTRA_EQUALIZE, "", "analysis:equalize"},
      {"KEY_ANALYZE_EXTRA_SWEEP", &KEY_ANALYZE_EXTRA_SWEEP, "", "analysis:sweep"},
      {"KEY_ANALYZE_EXTRA_ALTERNATIVE", &KEY_ANALYZE_EXTRA_ALTERNATIVE, "", "analysis:alternatives"},
      {"KEY_SELECT_BOX", &KEY_SELECT_BOX, "", "analysis:region"},
      {"KEY_RESET_ANALYSIS", &KEY_RESET_ANALYSIS, "", "analysis:reset"},
      {"KEY_INSERT_MODE", &KEY_INSERT_MODE, "", "analysis:insert"},
      {"KEY_SELFPLAY_TO_END", &KEY_SELFPLAY_TO_END, "", "analysis:playtoend"},
      {"KEY_STOP_ANALYSIS", &KEY_STOP_ANALYSIS, "", "analysis:stop"},
      {"KEY_DEEPERANALYSIS_POPUP", &KEY_DEEPERANALYSIS_POPUP, "", "analysis:game"},
      {"KEY_REPORT_POPUP", &KEY_REPORT_POPUP, "", "analysis:report"},
      {"KEY_TSUMEGO_FRAME", &KEY_TSUMEGO_FRAME, "", "analysis:tsumegoframe"},
      {"KEY_NEW_GAME", &KEY_NEW_GAME, "Ctrl+", "menu:newgame"},
      {"KEY_LOAD_GAME", &KEY_LOAD_GAME, "Ctrl+", "menu:load"},
      {"KEY_SAVE_GAME", &KEY_SAVE_GAME, "Ctrl+", "menu:save"},
      {"KEY_SAVE_GAME_AS", &KEY_SAVE_GAME_AS, "Ctrl+", "menu:saveas"},
      {"KEY_COPY", &KEY_COPY, "Ctrl+", "menu:copy"},
      {"KEY_PASTE", &KEY_PASTE, "Ctrl+", "menu:paste"},
      {"KEY_MOVE_TREE_DELETE_SELECTED_NODE", &KEY_MOVE_TREE_DELETE_SELECTED_NODE, "Ctrl+", "Delete Node"},
      {"KEY_MOVE_TREE_MAKE_SELECTED_NODE_MAIN_BRANCH", &KEY_MOVE_TREE_MAKE_SELECTED_NODE_MAIN_BRANCH, "",
       "Make Main Branch"},
      {"KEY_MOVE_TREE_TOGGLE_SELECTED_NODE_COLLAPSE", &KEY_MOVE_TREE_TOGGLE_SELECTED_NODE_COLLAPSE, "",
       "Toggle Collapse Branch"},
      {"KEY_TOGGLE_MOVENUM", &KEY_TOGGLE_MOVENUM, "", "menu:movenumbers"},
      {"KEY_TOGGLE_COORDINATES", &KEY_TOGGLE_COORDINATES, "", "menu:coordinates"},
      {"KEY_ZEN", &KEY_ZEN, "", "menu:zen"},
      {"KEY_PAUSE_TIMER", &KEY_PAUSE_TIMER, "", "menu:pausetimer"},
      {"KEY_TIMER_POPUP", &KEY_TIMER_POPUP, "", "menu:clocksettings"},
      {"KEY_TEACHER_POPUP", &KEY_TEACHER_POPUP, "", "menu:teachsettings"},
      {"KEY_AI_POPUP", &KEY_AI_POPUP, "", "menu:aisettings"},
      {"KEY_CONFIG_POPUP", &KEY_CONFIG_POPUP, "", "menu:settings"},
      {"KEY_CONTRIBUTE_POPUP", &KEY_CONTRIBUTE_POPUP, "", "menu:distributed"},
      {"KEY_SUBMIT_POPUP", &KEY_SUBMIT_POPUP, "", "manual:confirm dialog"},
      {"KEY_STOP_CONTRIBUTING", &KEY_STOP_CONTRIBUTING, "", "manual:stop contributing"},
      {"KEY_PAUSE_CONTRIBUTE", &KEY_PAUSE_CONTRIBUTE, "", "manual:pause contributing"},
  };
  return entries;
}

// Keys the window reads itself, released on their own: no theme binding names them.
const KeyBinding TAB_ALONE = "tab";
const KeyBinding ALT_ALONE = "alt";

// Each key of the binding becomes the modifier followed by its key_label, so "Ctrl+" with a key
// labelled "S" gives "Ctrl+S". Labels keep the order of first appearance. The action is translated
// here, so the rows follow the language in force when they are built.
KeyboardRow make_row(std::string binding, const KeyBinding& keys, std::string_view modifier, const char* action) {
  std::vector<std::string> labels;
  for (const std::string& key : keys.keys()) {
    std::string label = std::string(modifier) + key_label(key);
    // "enter" and "numpadenter" are both Enter.
    if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(std::move(label));
  }
  std::string joined;
  // Labels are separated by ", ". A binding with no keys gives an empty string, which the table
  // shows as "-".
  for (const std::string& label : labels) joined += (joined.empty() ? "" : ", ") + label;
  return {std::move(binding), std::move(joined), _(action)};
}

// Text that Markdown shows as it is: a backtick or a bar in a key name must not start code
// or end a cell.
std::string markdown_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // Every ASCII punctuation character gets a backslash, so "Ctrl+S" becomes "Ctrl\+S". Bytes of
    // 0x80 and above, such as the UTF-8 of translated text, are copied untouched and never reach
    // ispunct.
    if (u < 0x80 && std::ispunct(u)) out += '\\';
    out += c;
  }
  return out;
}

// Carriage returns are trimmed too: the file is read in binary and getline splits only at '\n', so
// CRLF lines keep a trailing '\r'. A line of only blanks gives an empty string.
std::string trimmed(std::string_view line) {
  const auto first = line.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = line.find_last_not_of(" \t\r");
  return std::string(line.substr(first, last - first + 1));
}

}  // namespace

// The two fixed keys come last and have an empty binding name.
std::vector<KeyboardRow> keyboard_rows() {
  std::vector<KeyboardRow> rows;
  for (const BindingEntry& e : binding_entries())
    rows.push_back(make_row(e.name, *e.binding, e.modifier, e.action));
  rows.push_back(make_row({}, TAB_ALONE, "", "menu:switchmode"));
  rows.push_back(make_row({}, ALT_ALONE, "", "manual:menu bar"));
  return rows;
}

// The header cells are translated and escaped like the rows.
std::string keyboard_table_markdown() {
  std::string table = "| " + markdown_escaped(_("manual:key")) + " | " + markdown_escaped(_("manual:action")) +
                      " |\n| --- | --- |\n";
  for (const KeyboardRow& row : keyboard_rows())
    table += "| " + (row.keys.empty() ? std::string("-") : markdown_escaped(row.keys)) + " | " +
             markdown_escaped(row.action) + " |\n";
  return table;
}

// Lines are compared after trimming, so an indented marker or one ending in CRLF still matches,
// and every occurrence is replaced. The table is surrounded by blank lines so Markdown reads it as
// a block of its own. Each output line ends in '\n', including the last.
std::string expand_manual(std::string_view markdown) {
  std::string out;
  std::istringstream in{std::string(markdown)};
  for (std::string line; std::getline(in, line);) {
    if (trimmed(line) == KEYBOARD_TABLE_MARKER)
      out += "\n" + keyboard_table_markdown() + "\n";
    else
      out += line + "\n";
  }
  return out;
}

// Letters and digits are tested by Unicode, so accented letters stay. Each space becomes a hyphen
// without collapsing, so "a  b" gives "a--b".
QString heading_anchor(const QString& heading) {
  QString anchor;
  for (const QChar c : heading.trimmed().toLower()) {
    if (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_'))
      anchor += c;
    else if (c.isSpace())
      anchor += QLatin1Char('-');
  }
  return anchor;
}

// The widgets are created without parents and become children of this window through the layouts
// and the splitter. Qt::Window makes the widget a top-level window even when it is given a parent.
ManualWindow::ManualWindow(QWidget* parent)
    : QWidget(parent),
      contents(new QTreeWidget),
      text(new QTextBrowser),
      search(new QLineEdit),
      search_status(new QLabel),
      contents_label_(new QLabel) {
  setWindowFlag(Qt::Window);
  // Reading the manual must not keep the program running once the main window is closed.
  setAttribute(Qt::WA_QuitOnClose, false);
  resize(900, 720);

  contents->setHeaderHidden(true);
  contents->setColumnCount(1);
  // A click and an activation (Enter or double click) both scroll to the anchor that
  // build_contents stored under Qt::UserRole.
  connect(contents, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
    show_section(item->data(0, Qt::UserRole).toString());
  });
  connect(contents, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) {
    show_section(item->data(0, Qt::UserRole).toString());
  });
  auto* side = new QWidget;
  auto* side_column = new QVBoxLayout(side);
  side_column->setContentsMargins(0, 0, 0, 0);
  side_column->addWidget(contents_label_);
  side_column->addWidget(contents, 1);

  // Links between sections scroll to their heading; links to web pages open the browser.
  text->setOpenExternalLinks(true);
  search->setClearButtonEnabled(true);
  search_status->hide();
  auto* main = new QWidget;
  auto* main_column = new QVBoxLayout(main);
  main_column->setContentsMargins(0, 0, 0, 0);
  auto* search_row = new QHBoxLayout;
  search_row->addWidget(search, 1);
  search_row->addWidget(search_status);
  main_column->addLayout(search_row);
  main_column->addWidget(text, 1);

  auto* splitter = new QSplitter;
  splitter->addWidget(side);
  splitter->addWidget(main);
  splitter->setStretchFactor(1, 1);
  // The two widths add up to the window's 900; the stretch factor gives any extra width to the
  // text.
  splitter->setSizes({230, 670});
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(splitter);

  auto* find = new QShortcut(QKeySequence::Find, this);
  connect(find, &QShortcut::activated, this, [this] {
    search->setFocus(Qt::ShortcutFocusReason);
    search->selectAll();
  });
  connect(search, &QLineEdit::returnPressed, this, [this] { find_next(false); });
  // WidgetShortcut limits Shift+Return to the search field while it has the focus. Plain Return
  // reaches find_next through returnPressed.
  auto* previous = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_Return), search);
  previous->setContext(Qt::WidgetShortcut);
  connect(previous, &QShortcut::activated, this, [this] { find_next(true); });
  // Typing searches on from where the last match began, so the match grows with the text.
  connect(search, &QLineEdit::textEdited, this, [this] {
    // Collapsing the selection to its start makes the search test the same spot first. For
    // example, with "a" matched at position 10, typing "ab" tries position 10 again before moving
    // on.
    QTextCursor cursor = text->textCursor();
    cursor.setPosition(cursor.selectionStart());
    text->setTextCursor(cursor);
    find_next(false);
  });

  // The labels and the keyboard table's action texts both depend on the language, so the language
  // callback redoes both.
  bind_language(this, [this] {
    retranslate();
    reload();
  });
}

void ManualWindow::retranslate() {
  setWindowTitle(qs(_("manual:title")));
  contents_label_->setText(qs(_("manual:contents")));
  search->setPlaceholderText(qs(_("manual:find")));
  search_status->setText(qs(_("manual:no match")));
}

void ManualWindow::reload() {
  const std::string path = find_package_resource(MANUAL_FILE);
  std::ifstream in(path, std::ios::binary);
  // Clearing shown_markdown_ makes sure a later successful read is never taken as unchanged text,
  // which would leave the error message showing.
  if (!in) {
    text->setPlainText(qs(tr_format("manual:missing", {{"path", path}})));
    shown_markdown_.clear();
    contents->clear();
    return;
  }
  std::ostringstream file;
  file << in.rdbuf();
  // The comparison uses the expanded text, so a rebound key or a new language counts as a change
  // even when the file is the same.
  const std::string markdown = expand_manual(file.str());
  // Unchanged, the manual stays where the reader left it.
  if (markdown == shown_markdown_) return;
  shown_markdown_ = markdown;

  // The page is made in a document of its own and then shown whole: changing the shown
  // document piece by piece would lay the page out again after every change.
  auto* page = new QTextDocument(this);
  page->setDefaultFont(text->font());
  page->setMarkdown(qs(markdown));
  // The colour is read from Theme on each reload.
  const QColor link_colour(QString::fromStdString(Theme::INFO_PV_COLOR));
  for (QTextBlock block = page->begin(); block.isValid(); block = block.next()) {
    QTextCursor cursor(block);
    // Long lines of the examples wrap instead of widening the page.
    if (block.blockFormat().nonBreakableLines()) {
      QTextBlockFormat wrapping;
      wrapping.setNonBreakableLines(false);
      cursor.mergeBlockFormat(wrapping);
    }
    // Links in the program's link colour, which reads on the dark background. (Recolouring
    // changes the fragments, so they are listed first.)
    std::vector<std::pair<int, int>> links;
    for (auto it = block.begin(); !it.atEnd(); ++it)
      if (!it.fragment().charFormat().anchorHref().isEmpty())
        links.emplace_back(it.fragment().position(), it.fragment().length());
    for (auto [position, length] : links) {
      QTextCursor span(page);
      span.setPosition(position);
      span.setPosition(position + length, QTextCursor::KeepAnchor);
      QTextCharFormat colour;
      colour.setForeground(link_colour);
      span.mergeCharFormat(colour);
    }
    // Every heading is named by its anchor, so links inside the manual and show_section find it.
    if (block.blockFormat().headingLevel() == 0) continue;
    cursor.setPosition(block.position());
    // block.length() counts the block's trailing separator, so subtracting one selects just the
    // heading text.
    cursor.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
    QTextCharFormat anchor;
    anchor.setAnchor(true);
    // The same heading_anchor is used here, in build_contents and in show_section, so all three
    // agree on each heading's name.
    anchor.setAnchorNames({heading_anchor(block.text())});
    cursor.mergeCharFormat(anchor);
  }
  // The browser deletes the first document, its own, when it is replaced; the later ones are
  // this window's.
  QTextDocument* previous = text->document()->parent() == this ? text->document() : nullptr;
  text->setDocument(page);
  // On the first reload previous is null and nothing is deleted.
  delete previous;
  // The contents must be built after setDocument, because they are read from the browser's current
  // document.
  build_contents();
}

void ManualWindow::build_contents() {
  contents->clear();
  // The nearest open heading of each level, to hang sub-headings under.
  std::vector<std::pair<int, QTreeWidgetItem*>> open;
  for (QTextBlock block = text->document()->begin(); block.isValid(); block = block.next()) {
    const int level = block.blockFormat().headingLevel();
    // Only levels 1 to 3 enter the tree; deeper headings still get anchors but no entry.
    if (level == 0 || level > 3) continue;
    while (!open.empty() && open.back().first >= level) open.pop_back();
    auto* item = open.empty() ? new QTreeWidgetItem(contents) : new QTreeWidgetItem(open.back().second);
    item->setText(0, block.text());
    item->setData(0, Qt::UserRole, heading_anchor(block.text()));
    open.emplace_back(level, item);
  }
  contents->expandAll();
}

// The heading is looked up first so that an unknown anchor returns false instead of scrollToAnchor
// quietly doing nothing.
bool ManualWindow::show_section(const QString& anchor) {
  for (QTextBlock block = text->document()->begin(); block.isValid(); block = block.next()) {
    if (block.blockFormat().headingLevel() == 0 || heading_anchor(block.text()) != anchor) continue;
    text->scrollToAnchor(anchor);
    return true;
  }
  return false;
}

bool ManualWindow::find_next(bool backward) {
  const QString needle = search->text();
  if (needle.isEmpty()) {
    search_status->hide();
    return false;
  }
  // A forward search uses the default flags, which make find match regardless of case.
  const QTextDocument::FindFlags flags = backward ? QTextDocument::FindBackward : QTextDocument::FindFlags();
  bool found = text->find(needle, flags);
  // Going round the end: the cursor jumps to the start (or, going backward, the end) and find runs
  // once more. When both searches fail, the cursor stays at that edge.
  if (!found) {
    QTextCursor cursor = text->textCursor();
    cursor.movePosition(backward ? QTextCursor::End : QTextCursor::Start);
    text->setTextCursor(cursor);
    found = text->find(needle, flags);
  }
  search_status->setVisible(!found);
  return found;
}

namespace {
// The QPointer becomes null when the window is deleted, so manual_window returns null and the next
// show_manual builds a new window.
QPointer<ManualWindow> the_manual;
}  // namespace

ManualWindow* manual_window() { return the_manual.data(); }

ManualWindow* show_manual(QWidget* owner, std::string_view section) {
  if (!the_manual) {
    the_manual = new ManualWindow;
    if (owner) {
      ManualWindow* window = the_manual.data();
      // The connection's context is the window, so if the window goes first the connection goes
      // with it and the window is not deleted twice.
      QObject::connect(owner, &QObject::destroyed, window, [window] { delete window; });
    }
  } else {
    // A theme file or the language may have changed what the keyboard table says.
    the_manual->reload();
  }
  the_manual->show();
  the_manual->raise();
  the_manual->activateWindow();
  // The section is compared against heading anchors as given; an unknown section leaves the text
  // where it was.
  if (!section.empty()) the_manual->show_section(qs(std::string(section)));
  return the_manual.data();
}

}  // namespace dovella
