#pragma once

#include <QString>

#include <string>

#include "quick_config.h"

class QLabel;
class QPushButton;

// The dialog that opens when the engine fails: what happened, where to change the engine or
// its address, where to find help, and a button that starts the engine again.
namespace dovella {

class EngineRecoveryPopup : public QuickConfigGui {
  Q_OBJECT
 public:
  // `engine_type` is "local" or "remote"; `code` names the failure ("KATAGO-EXE", an exit
  // status, "REMOTE-CONNECT", ...).
  EngineRecoveryPopup(DovellaGui& gui, std::string error_message, std::string code,
                      std::string engine_type = "local", QWidget* parent = nullptr);

  const std::string error_message;
  const std::string code;
  const std::string engine_type;
  // Three paragraphs separated by blank lines, as rich text: what failed, where to change
  // it (a link to "engine_settings") and where to find help (a link to "engine_help").
  const QString recovery_message;

  // Closes the dialog; the engine restarts on the next turn of the event loop, so the
  // dialog is gone first.
  void retry();
  // "engine_settings" closes the dialog for the general settings; "engine_help" opens the
  // manual at its section on connecting KataGo.
  void follow_link(const QString& reference);

  QLabel* message_label;
  QPushButton* retry_button;

 private:
  QString _build_message() const;
};

}  // namespace dovella
