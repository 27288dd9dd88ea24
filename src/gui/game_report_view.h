#pragma once

#include <QTimer>
#include <QWidget>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ai/game_report.h"

class QVBoxLayout;

// The contents of the game report dialog: both players' plates, one button per phase of the
// game and a table that sets the two players side by side, their key figures as bars growing
// outwards from the middle column and their moves counted by how many points each lost.
// It only reads the game (under the tree's lock) and asks the engine whether it is busy;
// while it is, the table is rebuilt every second so the figures fill in as answers arrive.
namespace dovella {

class DovellaGui;
class PlayerInfo;
class ToggleButton;

class GameReportPopup : public QWidget {
  Q_OBJECT

 public:
  explicit GameReportPopup(DovellaGui& gui, QWidget* parent = nullptr);

  // Limits the report to a phase of the game (absent: the whole game); the table follows on
  // the next turn of the event loop.
  void set_depth_filter(std::optional<DepthFilter> filter);
  const std::optional<DepthFilter>& depth_filter() const { return depth_filter_; }

  // Rebuilds the table and the plates from the game as it is now, and comes back in a
  // second while the engine is still working.
  void refresh();

  // Receives the table; its only child is the table shown.
  QWidget* stats;
  // "B" and "W".
  std::map<std::string, PlayerInfo*> player_infos;
  // One per phase of report_phases(), in that order; exactly one is checked.
  std::vector<ToggleButton*> phase_buttons;

 protected:
  // A hidden report stops following the engine; shown again, it catches up.
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QWidget* build_table();

  DovellaGui& gui_;
  std::optional<DepthFilter> depth_filter_;
  QVBoxLayout* stats_layout_;
  QWidget* table_ = nullptr;
  QTimer refresh_trigger_;  // the next turn of the event loop
  QTimer busy_timer_;       // a second later, while the engine works
};

}  // namespace dovella
