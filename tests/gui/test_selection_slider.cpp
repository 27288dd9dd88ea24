// The selection slider of the settings dialogs: dragging, the wheel and the keys, what it
// reports, the label card while dragging, its drawing, and the text box beside it.
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>

#include "draw_kit.h"
#include "gui_support.h"
#include "selection_slider.h"

namespace dovella {
namespace {

std::vector<SelectionSlider::Entry> numbered(int count) {
  std::vector<SelectionSlider::Entry> out;
  for (int i = 0; i < count; ++i) out.emplace_back(i * 0.5, "step " + std::to_string(i));
  return out;
}

void mouse(QWidget* widget, QEvent::Type type, double x) {
  const QPointF local(x, widget->height() / 2.0);
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent event(type, local, widget->mapToGlobal(local), button, held, Qt::NoModifier);
  QApplication::sendEvent(widget, &event);
}

void wheel(QWidget* widget, QPoint angle, bool inverted = false) {
  const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
  QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), angle, Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, inverted);
  QApplication::sendEvent(widget, &event);
}

void press(QWidget* widget, int key, const QString& text = {}) {
  QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(widget, &event);
}

// A slider 232 pixels wide in a window, so its track runs from 16 to 216 (200 pixels), with
// everything it reports recorded.
class SelectionSliderTest : public ::testing::Test {
 protected:
  SelectionSliderTest() {
    window.resize(400, 200);
    slider = new SelectionSlider(&window);
    slider->setGeometry(50, 120, 232, 40);
    slider->set_values(numbered(51));
    slider->on_change = [this](double v) { changes.push_back(v); };
    slider->on_select = [this](double v) { selects.push_back(v); };
    window.show();
  }

  QApplication& app = test::gui_app();  // before any widget
  QWidget window;
  SelectionSlider* slider;
  std::vector<double> changes, selects;
};

TEST_F(SelectionSliderTest, DraggingPicksTheEntryUnderThePointerAndReleasingChoosesIt) {
  mouse(slider, QEvent::MouseButtonPress, 36);  // 10 % of the track
  EXPECT_EQ(slider->index(), 5u);
  EXPECT_TRUE(slider->active());
  ASSERT_NE(slider->hint_card(), nullptr);
  EXPECT_TRUE(slider->hint_card()->isVisible());
  // The card sits above the thumb, in the window, and names the entry.
  const QRect card = slider->hint_card()->geometry();
  EXPECT_LT(card.bottom(), slider->geometry().center().y());
  EXPECT_NEAR(card.center().x(), slider->mapTo(&window, QPoint(36, 0)).x(), 2);

  mouse(slider, QEvent::MouseMove, 216);
  EXPECT_EQ(slider->index(), 50u);
  EXPECT_GT(slider->hint_card()->geometry().center().x(), card.center().x());
  mouse(slider, QEvent::MouseMove, -40);  // dragged past the start
  EXPECT_EQ(slider->index(), 0u);
  EXPECT_TRUE(selects.empty());
  mouse(slider, QEvent::MouseButtonRelease, 116);  // half way along
  EXPECT_EQ(slider->index(), 25u);
  EXPECT_FALSE(slider->active());
  EXPECT_EQ(slider->hint_card(), nullptr);
  EXPECT_EQ(changes, (std::vector<double>{2.5, 25, 0, 12.5}));
  EXPECT_EQ(selects, std::vector<double>{12.5});

  // A move without a press changes nothing.
  mouse(slider, QEvent::MouseMove, 36);
  EXPECT_EQ(slider->index(), 25u);
  EXPECT_EQ(changes.size(), 4u);
}

TEST_F(SelectionSliderTest, WheelAndKeysMoveOneEntryAtATimeWithinTheList) {
  slider->set_index(10);
  wheel(slider, {0, 120});  // away from the user: up the list
  EXPECT_EQ(slider->index(), 11u);
  wheel(slider, {0, -240});
  EXPECT_EQ(slider->index(), 9u);
  wheel(slider, {0, 60});  // half a notch of a touchpad moves nothing yet
  EXPECT_EQ(slider->index(), 9u);
  wheel(slider, {0, 60});
  EXPECT_EQ(slider->index(), 10u);
  wheel(slider, {-120, 0});  // sideways to the right
  EXPECT_EQ(slider->index(), 11u);
  wheel(slider, {0, 120}, true);  // natural scrolling turns the wheel round
  EXPECT_EQ(slider->index(), 10u);
  EXPECT_EQ(changes, (std::vector<double>{5.5, 4.5, 5, 5.5, 5}));
  EXPECT_TRUE(selects.empty());

  press(slider, Qt::Key_Right);
  EXPECT_EQ(slider->index(), 11u);
  press(slider, Qt::Key_Left);
  press(slider, Qt::Key_Down);
  EXPECT_EQ(slider->index(), 9u);
  press(slider, Qt::Key_PageUp);
  EXPECT_EQ(slider->index(), 14u);  // a tenth of the entries
  press(slider, Qt::Key_End);
  EXPECT_EQ(slider->index(), 50u);
  changes.clear();
  press(slider, Qt::Key_Up);
  wheel(slider, {0, 120});
  EXPECT_EQ(slider->index(), 50u);
  EXPECT_TRUE(changes.empty());  // nothing moved at the end, nothing reported
  press(slider, Qt::Key_Home);
  EXPECT_EQ(slider->index(), 0u);
}

TEST_F(SelectionSliderTest, SetValueTakesTheNearestEntryQuietly) {
  slider->set_values({{0.25, ""}, {0.3, ""}, {0.35, "[high]"}});
  slider->set_value(0.33);
  EXPECT_EQ(slider->value(), 0.35);
  EXPECT_EQ(slider->label().toStdString(), "[high]");
  slider->set_values({{0, ""}, {0.5, ""}, {1, ""}});
  EXPECT_EQ(slider->index(), 2u);  // held to the shorter list
  slider->set_value(0.25);
  EXPECT_EQ(slider->value(), 0.0);
  EXPECT_EQ(slider->label().toStdString(), "0");  // no label: the value as it is written
  slider->set_index(1);
  EXPECT_EQ(slider->label().toStdString(), "0.5");
  EXPECT_EQ(slider->toolTip().toStdString(), "0.5");
  EXPECT_TRUE(changes.empty());
  slider->set_values({});
  EXPECT_EQ(slider->values().size(), 1u);
  EXPECT_EQ(slider->value(), 0.0);
  EXPECT_EQ(slider->normalized_pos(), 0.0);
}

TEST_F(SelectionSliderTest, ADisabledSliderIgnoresThePointerAndTheWheel) {
  slider->setEnabled(false);
  mouse(slider, QEvent::MouseButtonPress, 200);
  wheel(slider, {0, 120});
  EXPECT_EQ(slider->index(), 0u);
  EXPECT_FALSE(slider->active());
  EXPECT_TRUE(changes.empty());
}

bool near_colour(QColor a, QColor b) {
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) <= 12;
}

// The thumb's height: the run of thumb-coloured pixels down the column through its centre.
int thumb_height(const QImage& image, int x, QColor thumb) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) count += near_colour(image.pixelColor(x, y), thumb);
  return count;
}

TEST_F(SelectionSliderTest, TheTrackFillsUpToTheThumbWhichGrowsWhileDragged) {
  const QColor thumb = to_qcolor(Colour(0.5, 0.5, 0.5));
  slider->set_index(15);  // 30 %: px_pos 76
  ASSERT_DOUBLE_EQ(slider->px_pos(), 76);
  QImage image = slider->grab().toImage();
  const int centre = slider->height() / 2;
  // Filled from the start of the track to the thumb, plain track beyond it.
  for (int x : {20, 40, 60}) EXPECT_TRUE(near_colour(image.pixelColor(x, centre), thumb)) << x;
  for (int x : {100, 150, 210}) {
    EXPECT_FALSE(near_colour(image.pixelColor(x, centre), thumb)) << x;
    EXPECT_NE(image.pixelColor(x, centre), image.pixelColor(x, 2)) << "track missing at " << x;
  }
  EXPECT_FALSE(near_colour(image.pixelColor(8, centre), thumb));  // the padding stays clear
  EXPECT_NEAR(thumb_height(image, 76, thumb), 16, 2);

  mouse(slider, QEvent::MouseButtonPress, 76);
  image = slider->grab().toImage();
  EXPECT_NEAR(thumb_height(image, 76, thumb), 24, 2);
  mouse(slider, QEvent::MouseButtonRelease, 76);
}

// ------------------------------------------------------------------ with a text box

TEST(SelectionSliderBox, TheBoxKeepsWhatIsTypedAndFollowsTheSlider) {
  test::gui_app();
  SelectionSliderBox input;
  input.resize(300, 40);
  input.show();
  input.set_values({{0.25, ""}, {0.3, ""}, {0.35, ""}});
  int changes = 0;
  input.on_change = [&] { ++changes; };

  input.set_value(0.33);
  EXPECT_EQ(input.slider->value(), 0.35);
  EXPECT_EQ(input.raw_input_value().toStdString(), "0.33");
  EXPECT_EQ(input.input_value(), 0.33);  // between two entries, as typed
  EXPECT_EQ(changes, 0);

  QLineEdit* box = input.text_box;
  box->selectAll();
  for (QChar c : QStringLiteral("0.26")) press(box, 0, QString(c));
  EXPECT_EQ(input.input_value(), 0.26);
  EXPECT_EQ(input.slider->value(), 0.25);
  EXPECT_EQ(changes, 4);  // every keystroke, so the rank estimate can follow

  press(box, 0, QStringLiteral("x"));
  EXPECT_EQ(input.input_value(), std::nullopt);
  EXPECT_TRUE(box->property("error").toBool());
  EXPECT_EQ(input.slider->value(), 0.25);

  mouse(input.slider, QEvent::MouseButtonPress, input.slider->width() / 2.0);
  mouse(input.slider, QEvent::MouseButtonRelease, input.slider->width() / 2.0);
  EXPECT_EQ(input.raw_input_value().toStdString(), "0.3");
  EXPECT_FALSE(box->property("error").toBool());
  EXPECT_EQ(input.input_value(), 0.3);

  box->clear();  // an empty box stands for the slider's entry
  EXPECT_EQ(input.input_value(), 0.3);
}

}  // namespace
}  // namespace dovella
