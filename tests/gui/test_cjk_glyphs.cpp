// The window in every language draws each character with a font that has a glyph for it: the
// language's own font covers every text of its catalogue (the board's pass circle draws with
// it too) and every text the window's widgets show, so nothing renders as empty boxes. With
// DOVELLA_TOUR_DIR set, a picture of the window in each language is saved there.
#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGlyphRun>
#include <QLabel>
#include <QMenu>
#include <QRawFont>
#include <QTabBar>
#include <QTextDocument>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "controller.h"
#include "game_node.h"
#include "gui_support.h"
#include "lang.h"
#include "main_window.h"
#include "qt_view.h"
#include "utils.h"
#include "widget_kit.h"

namespace dovella {
namespace {

using test::gui_app;
using test::process_until;

// What is wrong with drawing `text` in `font`, or nothing: a character no installed font has
// a glyph for (drawn as an empty box), or a letter that the font itself lacks, which Qt would
// draw in a fallback font of another design (Korean in a Japanese font, traditional
// characters in simplified shapes). Signs such as arrows may come from a fallback font.
std::string glyph_problems(const QFont& font, QString text) {
  text.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\t'), QLatin1Char(' '));
  std::string out;
  const QRawFont own = QRawFont::fromFont(font);
  QString foreign;
  for (char32_t c : text.toUcs4())
    if (QChar::isLetter(c) && !own.supportsCharacter(c)) foreign += QString::fromUcs4(&c, 1);
  if (!foreign.isEmpty())
    out += "letters " + foreign.toStdString() + " not in " + own.familyName().toStdString() + "; ";

  QTextLayout layout(text, font);
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  for (const QGlyphRun& run : layout.glyphRuns())
    for (quint32 glyph : run.glyphIndexes())
      if (glyph == 0) {
        out += "an empty box in " + run.rawFont().familyName().toStdString() + "; ";
        break;
      }
  return out;
}

QString plain(const QString& text) {
  if (!Qt::mightBeRichText(text)) return text;
  QTextDocument document;
  document.setHtml(text);
  return document.toPlainText();
}

struct Shown {
  QString text;
  QFont font;
  QString where;
};

// Every text the window's widgets show, with the font each is drawn in, and the menus'
// titles and entries.
std::vector<Shown> shown_texts(QWidget& window) {
  std::vector<Shown> out;
  auto add = [&out](const QString& text, const QFont& font, const QObject* owner) {
    if (!text.isEmpty()) out.push_back({plain(text), font, owner->metaObject()->className()});
  };
  for (QAbstractButton* b : window.findChildren<QAbstractButton*>())
    if (b->isVisible()) add(b->text(), b->font(), b);
  for (QLabel* l : window.findChildren<QLabel*>())
    if (l->isVisible()) add(l->text(), l->font(), l);
  for (QComboBox* c : window.findChildren<QComboBox*>())
    if (c->isVisible())
      for (int i = 0; i < c->count(); ++i) add(c->itemText(i), c->font(), c);
  for (QTabBar* t : window.findChildren<QTabBar*>())
    if (t->isVisible())
      for (int i = 0; i < t->count(); ++i) add(t->tabText(i), t->font(), t);
  for (QMenu* m : window.findChildren<QMenu*>()) {
    add(m->title(), m->font(), m);
    for (QAction* a : m->actions())
      if (!a->isSeparator()) add(a->text(), m->font(), m);
  }
  return out;
}

class CjkGlyphs : public ::testing::Test {
 protected:
  CjkGlyphs() : window(test::quiet_options(home.path())) {
    window.resize(1240, 880);
    window.show();
    // A reviewed game whose last move is a pass, so that the board shows its pass circle.
    window.gui().new_game(DovellaSGF().parse_sgf(
        "(;GM[1]FF[4]SZ[19]KM[6.5]PB[Ann]PW[Bo];B[pd];W[dp];B[pp];W[dd];B[fq];W[cn];B[])"));
    auto game = window.gui().game();
    game->wait_for_initial_analysis();
    game->redo(7);
  }

  // What the message loop does after a language switch, without one running here.
  void redraw() {
    GuiState state;
    state.redraw_board = true;
    state.next_player = window.gui().game()->current_node()->next_player();
    window.view().refresh(state);
    process_until([] { return false; }, 0.3);
  }
  ~CjkGlyphs() override {
    if (i18n().lang() != "en") window.set_language("en");
  }

  void picture(const std::string& code) {
    if (const char* folder = std::getenv("DOVELLA_TOUR_DIR"))
      window.grab().save(QString::fromStdString(std::string(folder) + "/language-" + code + ".png"));
  }

  QApplication& app = gui_app();
  test::TempDir home;
  MainWindow window;
};

TEST_F(CjkGlyphs, EveryLanguageDrawsEveryTextWithRealGlyphs) {
  // The languages written in Chinese characters or Hangul, with the script their font is for.
  const std::map<std::string, QFontDatabase::WritingSystem> cjk = {{"jp", QFontDatabase::Japanese},
                                                                   {"cn", QFontDatabase::SimplifiedChinese},
                                                                   {"tw", QFontDatabase::TraditionalChinese},
                                                                   {"ko", QFontDatabase::Korean}};
  for (const auto& [language, native] : LANGUAGES) {
    const std::string code(language);
    SCOPED_TRACE(code);
    window.set_language(code);
    ASSERT_EQ(i18n().lang(), code);
    redraw();
    picture(code);

    const QString family = font_family(i18n().font_name());
    const QFont font = QApplication::font();
    if (auto it = cjk.find(code); it != cjk.end()) {
      // The language's own design, found on the system or shipped, not a stand-in.
      ASSERT_FALSE(family.isEmpty()) << "no font for " << i18n().font_name()
                                     << " (setup installs fonts-noto-cjk)";
      EXPECT_EQ(QFontInfo(font).family(), family);
      EXPECT_TRUE(QFontDatabase::writingSystems(family).contains(it->second)) << family.toStdString();
    }

    // Every text of the catalogue, and so the board's pass circle, which draws in this font.
    const MessageCatalogue catalogue =
        read_mo_file(find_package_resource("dovella/i18n/locales/" + code + "/LC_MESSAGES/dovella.mo"));
    ASSERT_GT(catalogue.size(), 300u);
    for (const auto& [key, text] : catalogue)
      EXPECT_EQ(glyph_problems(font, plain(qs(text))), "") << key << ": " << text;
    EXPECT_EQ(glyph_problems(QFont(), qs(_("board-pass"))), "");

    // Every text the window shows, in the font of the widget that shows it.
    const std::vector<Shown> shown = shown_texts(window);
    ASSERT_GT(shown.size(), 30u);
    int in_script = 0;
    for (const Shown& s : shown) {
      EXPECT_EQ(glyph_problems(s.font, s.text), "")
          << s.where.toStdString() << " \"" << s.text.toStdString() << "\"";
      for (char32_t c : s.text.toUcs4())
        if (QChar::isLetter(c) && c >= 0x1100) {  // Hangul, kana, Chinese characters
          ++in_script;
          break;
        }
    }
    // The window really is in the language: beside the languages' own names in the menu,
    // dozens of its texts are written in Chinese characters, kana or Hangul.
    if (cjk.contains(code)) {
      EXPECT_GT(in_script, 30) << "texts in the script";
    }
  }
}

}  // namespace
}  // namespace dovella
