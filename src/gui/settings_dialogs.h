#pragma once

#include <set>
#include <string>

#include "quick_config.h"

class QGridLayout;

// The settings forms that the dialogs show.
namespace dovella {

// The game clock: main time, byo-yomi, minimum time per move, sounds. Confirming starts
// both players and the current move afresh.
class ConfigTimerPopup : public QuickConfigGui {
  Q_OBJECT
 public:
  explicit ConfigTimerPopup(DovellaGui& gui, QWidget* parent = nullptr);
  std::set<std::string> update_config(bool save_to_file = true, bool close_popup = true) override;
};

// The teaching settings: the colour scheme and, per evaluation class, its threshold, the
// take-backs offered, and whether its dots are shown and saved.
class ConfigTeacherPopup : public QuickConfigGui {
  Q_OBJECT
 public:
  explicit ConfigTeacherPopup(DovellaGui& gui, QWidget* parent = nullptr);
  std::set<std::string> update_config(bool save_to_file = true, bool close_popup = true) override;
  // Rows from the configuration: one per class, the smallest threshold first.
  void build();

  LabelledSpinner* themes_spinner;
  QGridLayout* options_grid;

 private:
  QWidget* grid_holder_;
};

}  // namespace dovella
