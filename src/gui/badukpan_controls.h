#pragma once

#include <QColor>
#include <QPushButton>
#include <QWidget>

#include <map>
#include <optional>
#include <string>

#include "theme.h"

namespace dovella {

// The pass button; it also shows the network's policy for passing as a disc.
class PassButton : public QPushButton {
  Q_OBJECT

 public:
  using QPushButton::QPushButton;
  void set_policy_colour(std::optional<QColor> colour) {
    policy_colour_ = colour;
    update();
  }
  const std::optional<QColor>& policy_colour() const { return policy_colour_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<QColor> policy_colour_;
};

// The strip under the board: the pass button, the two players' circles with their
// captures, and the engine status light.
class BadukPanControls : public QWidget {
  Q_OBJECT

 public:
  explicit BadukPanControls(QWidget* parent = nullptr);

  PassButton* pass_btn;

  // Set by the controller after each state update. The pondering value grows while the
  // engine ponders (a turning arc around the light) and is -1 otherwise.
  void set_engine_status(const Colour& colour, int pondering, int queries_remaining);
  // "B" or "W" to move, and the stones each colour has lost.
  void set_players(const std::string& next_player, const std::map<std::string, int>& captures);

  Colour engine_status_col = Theme::ENGINE_DOWN_COLOR;
  int engine_status_pondering = -1;
  int queries_remaining = 0;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::string next_player_ = "B";
  std::map<std::string, int> captures_{{"B", 0}, {"W", 0}};
};

}  // namespace dovella
