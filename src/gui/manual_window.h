#pragma once

#include <QString>
#include <QWidget>

#include <string>
#include <string_view>
#include <vector>

class QLabel;
class QLineEdit;
class QTextBrowser;
class QTreeWidget;

// The user manual, read from the data folder (dovella/manual/manual.md) and shown in a window
// of its own beside the board: a table of contents built from the headings, the text with
// working links between sections, and a search field (Ctrl+F). Its keyboard section is
// generated from the key bindings in force when the manual is shown, so a theme file that
// rebinds a key changes the manual too.
namespace dovella {

// The line of the manual that the keyboard table replaces.
inline constexpr std::string_view KEYBOARD_TABLE_MARKER = "<!-- keyboard-table -->";

// Headings the program opens the manual at.
inline constexpr std::string_view MANUAL_ENGINE_SECTION = "connecting-katago";
inline constexpr std::string_view MANUAL_TROUBLESHOOTING_SECTION = "troubleshooting";

// One line of the keyboard table.
struct KeyboardRow {
  std::string binding;  // the theme's name of the binding ("KEY_PASS"); empty for fixed keys
  std::string keys;     // as a menu shows them: "Left, Z", "Ctrl+S", "Shift+N"
  std::string action;   // the catalogue's text of what the keys do, in the current language
};

// Every key binding of the theme with what it does, in the order the manual lists them.
std::vector<KeyboardRow> keyboard_rows();

// The keyboard table as Markdown, with a header row.
std::string keyboard_table_markdown();

// The manual's Markdown with the marker line replaced by the keyboard table.
std::string expand_manual(std::string_view markdown);

// The anchor of a heading, as links inside the manual name it: lower case, spaces turned
// into hyphens, other punctuation dropped ("Hints, dots and territory" gives
// "hints-dots-and-territory").
QString heading_anchor(const QString& heading);

class ManualWindow : public QWidget {
  Q_OBJECT

 public:
  explicit ManualWindow(QWidget* parent = nullptr);

  // Reads the manual file again and renders it with the current bindings and language,
  // unless that gives the text already shown.
  void reload();
  // Scrolls the text to the heading with this anchor; false when no heading has it.
  bool show_section(const QString& anchor);
  // Selects the next (or previous) place where the search text occurs, going round the end;
  // false when it occurs nowhere.
  bool find_next(bool backward = false);

  QTreeWidget* contents;  // one entry per heading, sub-headings under their section
  QTextBrowser* text;
  QLineEdit* search;
  QLabel* search_status;  // says so when the search text occurs nowhere

 private:
  void build_contents();
  void retranslate();

  QLabel* contents_label_;
  std::string shown_markdown_;
};

// Shows the one manual window of the program, opened at the heading `section` when it is
// given, and brings it to the front. The window has no parent, so the main window's keys stay
// out of its search field, and it does not keep the program running; it goes when `owner`
// (the main window) does.
ManualWindow* show_manual(QWidget* owner, std::string_view section = {});

// The manual window when one is open, else null.
ManualWindow* manual_window();

}  // namespace dovella
