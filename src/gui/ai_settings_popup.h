#pragma once

#include <set>
#include <string>

#include "quick_config.h"

class QGridLayout;
class QLabel;

// The computer players' settings: one strategy at a time, its options (sliders over the
// values each one offers, check boxes, free numbers), what the strategy does, and how strong
// it plays with the options as they stand, estimated live while they are edited.
namespace dovella {

class ConfigAIPopup : public QuickConfigGui {
  Q_OBJECT
 public:
  explicit ConfigAIPopup(DovellaGui& gui, QWidget* parent = nullptr);

  // Shows the options of a strategy as stored in the configuration, in place of the last ones.
  void build_ai_options(const std::string& strategy);
  // The strength of the selected strategy with the options as they stand; "??" when one of
  // them cannot be read.
  void estimate_rank_from_options();
  // Stores the options, then the players' strength estimates follow them.
  std::set<std::string> update_config(bool save_to_file = true, bool close_popup = true) override;

  // The strategy shown.
  std::string strategy() const;

  LabelledSpinner* ai_select;
  QGridLayout* options_grid;
  QLabel* help_label;
  QLabel* estimated_rank_label;
  // The rows the grid keeps room for, so that it does not jump between strategies.
  int max_options = 6;

 private:
  void show_help();
};

}  // namespace dovella
