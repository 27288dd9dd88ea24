#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QLineEdit;

// The slider of the settings dialogs: it picks one entry of a list of (value, label) pairs by
// dragging, the wheel or the arrow keys, and shows the entry's label on a card above the
// thumb while it is dragged. The arithmetic lives in slider_scale.h.
namespace dovella {

class SelectionSlider : public QWidget {
  Q_OBJECT

 public:
  using Entry = std::pair<double, std::string>;

  explicit SelectionSlider(QWidget* parent = nullptr);
  ~SelectionSlider() override;

  // An empty list stands for one entry (0, ""). The index is kept, held to the new range.
  void set_values(std::vector<Entry> values);
  const std::vector<Entry>& values() const { return values_; }

  std::size_t index() const { return index_; }
  // Held to the range; reports nothing.
  void set_index(long long index);
  double value() const { return values_[index_].first; }
  // The entry's label, or its value as a plain number when it has none.
  QString label() const;

  // Moves to the entry whose value is nearest (the lower one on a tie); reports nothing.
  void set_value(double value);
  // Moves to the entry under a pointer at `pointer_x` (this widget's coordinates) and reports
  // the value through on_change.
  void set_from_pos(double pointer_x);

  // Along the track from 0 to 1, and in pixels of this widget.
  double normalized_pos() const;
  double px_pos() const;
  // True while the thumb is dragged.
  bool active() const { return active_; }
  // The label card, while it shows; tests read its text and place.
  const QWidget* hint_card() const;

  static constexpr double PADDING = 16;

  // Every change the user makes (press, drag, wheel, keys), with the new value.
  std::function<void(double)> on_change;
  // The end of a drag, with the value chosen.
  std::function<void(double)> on_select;

  QSize sizeHint() const override { return {200, 40}; }
  QSize minimumSizeHint() const override { return {2 * static_cast<int>(PADDING) + 40, 28}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void step(long long steps);
  void set_active(bool active);
  void place_hint();

  std::vector<Entry> values_{{0.0, std::string()}};
  std::size_t index_ = 0;
  bool active_ = false;
  int wheel_angle_ = 0;  // eighths of a degree not yet turned into a step
  QPointer<QWidget> hint_card_;
};

// A selection slider with a text box beside it, the body of the settings dialogs' slider
// input: the box shows the value of the entry the slider lands on, and takes any number
// typed, which moves the slider to the nearest entry but is kept as typed.
class SelectionSliderBox : public QWidget {
  Q_OBJECT

 public:
  explicit SelectionSliderBox(QWidget* parent = nullptr);

  void set_values(std::vector<SelectionSlider::Entry> values) { slider->set_values(std::move(values)); }
  // The slider moves to the entry nearest the value; the box shows the value itself.
  void set_value(double value);
  // The box read as a number when it is not empty, else the slider's value; absent when the
  // box holds something that is not a number.
  std::optional<double> input_value() const;
  // The box as typed.
  QString raw_input_value() const;

  // Every change of the box, by the slider or by typing.
  std::function<void()> on_change;

  SelectionSlider* slider;
  QLineEdit* text_box;

 private:
  void show_text(const QString& text);
};

}  // namespace dovella
