/*
 * Turns a controller's dialog request into a QDialog parented to the window, choosing by the
 * request's name with underscores turned into hyphens. Most names wrap a form built elsewhere in
 * settings_dialog or game_file_dialog. The report wraps a GameReportPopup in a bare dialog. The
 * re-analysis and tsumego-frame forms are built here with FormDialog, which reads its widgets only
 * when the dialog is accepted and then sends a command through gui.issue. The load dialog is made
 * once per window and found again on later requests, and any name not matched yields null.
 */
#include "dialogs.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGraphicsOpacityEffect>
#include <QFormLayout>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

#include "ai_settings_popup.h"
#include "controller.h"
#include "engine_recovery_popup.h"
#include "game_analysis.h"
#include "game_file_dialogs.h"
#include "game_report_view.h"
#include "settings_dialogs.h"
#include "lang.h"
#include "main_window.h"
#include "widget_kit.h"

namespace dovella {

namespace {

// The comparisons in make_dialog are written with hyphens, so "game_analysis_popup" becomes
// "game-analysis-popup" before it is matched.
std::string hyphenated(std::string name) {
  std::replace(name.begin(), name.end(), '_', '-');
  return name;
}

// A dialog of labelled fields: the caller adds its rows, then `finish` adds the buttons. The
// confirm button carries `confirm_key`'s text (OK when there is none) and runs `on_accept`
// (Enter confirms as well).
struct FormDialog {
  // Parented to the caller's window, so Qt deletes it with that window unless it is deleted
  // earlier.
  QDialog* dialog;
  // The dialog's own layout: every row the caller adds, and finally the buttons, go here.
  QFormLayout* form;

  FormDialog(QWidget* window, const char* confirm_key, std::function<void()> on_accept)
      : dialog(new QDialog(window)), form(new QFormLayout(dialog)), confirm_key_(confirm_key) {
    // Bound to the dialog's accepted signal rather than to a button, so OK and Enter both run
    // on_accept; the dialog is the context, so the connection ends with it.
    QObject::connect(dialog, &QDialog::accepted, dialog, std::move(on_accept));
  }
  QDialog* finish() {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    // With a null key the confirm button keeps Qt's own OK text.
    if (confirm_key_) buttons->button(QDialogButtonBox::Ok)->setText(qs(_(confirm_key_)));
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // The buttons become the last row, so every field must be added before finish is called.
    form->addRow(buttons);
    return dialog;
  }

 private:
  // Only the pointer is kept and it is read in finish, so the key must still be alive then; both
  // callers here pass string literals.
  const char* confirm_key_;
};

// Re-analysis of the whole game, or of a range of moves, at a chosen number of visits.
QDialog* game_analysis_dialog(DovellaGui& gui, QWidget* window) {
  // current is the depth of the current node and last the depth at the end of the first-child line
  // below it; with no game both stay 0, so the range fields allow only 0.
  int current = 0, last = 0;
  if (auto game = gui.game()) {
    // The tree stays locked for the whole walk, so the depths come from one consistent tree.
    auto lock = game->lock_tree();
    const GameNode* node = game->current_node();
    current = node->depth();
    while (!node->children().empty()) node = node->ordered_game_children().front();
    // Following the first ordered child down to a leaf: at move 30 of a 120-move main line,
    // current = 30 and last = 120.
    last = node->depth();
  }
  auto* visits = new QSpinBox;
  visits->setRange(1, 10'000'000);
  visits->setSingleStep(100);
  // Twice the configured engine/max_visits, so 1000 when the setting is absent and its default of
  // 500 applies.
  visits->setValue(2 * gui.config_value<int>("engine/max_visits", 500));
  auto* mistakes_only = new QCheckBox;
  auto* move_range = new QCheckBox;
  auto* start_move = new QSpinBox;
  auto* end_move = new QSpinBox;
  for (QSpinBox* field : {start_move, end_move}) {
    // Both range fields span 0 to the line's end, start disabled and faded to 30% opacity, and
    // come back only while move_range is ticked.
    field->setRange(0, std::max(last, current));
    field->setEnabled(false);
    auto* fade = new QGraphicsOpacityEffect(field);
    fade->setOpacity(0.3);
    field->setGraphicsEffect(fade);
    // The field is the connection's context, so the lambda never runs after the field is gone.
    QObject::connect(move_range, &QCheckBox::toggled, field, [field, fade](bool on) {
      field->setEnabled(on);
      fade->setOpacity(on ? 1.0 : 0.3);
    });
  }
  // Set after setRange, so the value is not clamped to a spin box's default 0..99 range.
  start_move->setValue(current);
  // Each field's object name matches the keyword it feeds, so it can be found by name with
  // findChild.
  for (auto [field, name] : {std::pair<QWidget*, const char*>{visits, "visits"},
                             {mistakes_only, "mistakes_only"},
                             {move_range, "move_range"},
                             {start_move, "start_move"},
                             {end_move, "end_move"}})
    field->setObjectName(QString::fromLatin1(name));
  end_move->setValue(std::max(last, current));
  // Widget pointers are captured by value and gui by reference; the lambda runs on accept, while
  // the dialog and its fields still exist.
  FormDialog f(window, "reanalysis:analyze", [=, &gui] {
    json kwargs = {{"visits", visits->value()}, {"mistakes_only", mistakes_only->isChecked()}};
    // The range is added only when ticked, as [from, to]; otherwise the command carries just
    // visits and mistakes_only.
    if (move_range->isChecked()) kwargs["move_range"] = {start_move->value(), end_move->value()};
    gui.issue("analyze-extra", {"game"}, kwargs);
  });
  f.form->addRow(qs(_("reanalysis:visits")), visits);
  f.form->addRow(qs(_("reanalysis:mistakes only")), mistakes_only);
  f.form->addRow(qs(_("reanalysis:move range")), move_range);
  f.form->addRow(qs(_("reanalysis:from")), start_move);
  f.form->addRow(qs(_("reanalysis:to")), end_move);
  return f.finish();
}

// Framing the life-and-death problem on the board.
QDialog* tsumego_frame_dialog(DovellaGui& gui, QWidget* window) {
  auto* ko = new QCheckBox;
  auto* margin = new QSpinBox;
  // The margin may be 1 to 8 and starts at 4.
  margin->setRange(1, 8);
  margin->setValue(4);
  ko->setObjectName(QStringLiteral("ko"));
  margin->setObjectName(QStringLiteral("margin"));
  FormDialog f(window, "tsumego:frame", [=, &gui] {
    // No positional arguments: an empty JSON array, with the options as keywords.
    gui.issue("tsumego-frame", json::array(), {{"ko", ko->isChecked()}, {"margin", margin->value()}});
  });
  f.form->addRow(qs(_("tsumego:ko")), ko);
  f.form->addRow(qs(_("tsumego:margin")), margin);
  return f.finish();
}

}  // namespace

// --- dialogs, until the full ones exist ---

QDialog* make_dialog(DovellaGui& gui, QWidget* window, const DialogRequest& request) {
  const std::string name = hyphenated(request.name);
  // Only the report, the two short forms and the kept load dialog use this title; of the settings
  // dialogs, only the config form appends the suffix.
  const QString title = qs(_(request.title_key) + request.title_suffix);
  if (name == "new-game-popup")
    return settings_dialog(gui, window, _(request.title_key), QSize(request.width, request.height), new NewGamePopup(gui));
  if (name == "config-popup") {
    // When the window is a MainWindow, a language chosen in the config form is applied to it at
    // once; otherwise on_language keeps whatever the form set.
    auto* form = new ConfigPopup(gui);
    if (auto* main = qobject_cast<MainWindow*>(window))
      form->on_language = [main](const std::string& language) { main->set_language(language); };
    return settings_dialog(gui, window, _(request.title_key) + request.title_suffix,
                           QSize(request.width, request.height), form);
  }
  if (name == "contribute-popup")
    return settings_dialog(gui, window, _(request.title_key), QSize(request.width, request.height),
                           new ContributePopup(gui));
  if (name == "timer-popup" || name == "teacher-popup") {
    // The cast gives both arms of the conditional the common base type.
    QuickConfigGui* form = name == "timer-popup" ? static_cast<QuickConfigGui*>(new ConfigTimerPopup(gui))
                                                 : new ConfigTeacherPopup(gui);
    return settings_dialog(gui, window, _(request.title_key), QSize(request.width, request.height), form);
  }
  if (name == "ai-popup")
    return settings_dialog(gui, window, _(request.title_key), QSize(request.width, request.height), new ConfigAIPopup(gui));
  if (name == "report-popup") {
    auto* dialog = new QDialog(window);
    dialog->setWindowTitle(title);
    auto* box = new QVBoxLayout(dialog);
    // No margins, so the report fills the whole dialog.
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(new GameReportPopup(gui, dialog));
    dialog->resize(request.width, request.height);
    return dialog;
  }
  if (name == "game-analysis-popup" || name == "tsumego-frame-popup") {
    QDialog* dialog = name == "game-analysis-popup" ? game_analysis_dialog(gui, window) : tsumego_frame_dialog(gui, window);
    dialog->setWindowTitle(title);
    // These two short forms take half the requested height.
    dialog->resize(request.width, request.height / 2);
    return dialog;
  }
  if (name == "analyze-sgf-popup") {
    // One load dialog for the window's life: its ticks stay as the user left them.
    if (auto* kept = window ? window->findChild<LoadSGFPopup*>() : nullptr) {
      kept->popup->setWindowTitle(title);  // the language may have changed meanwhile
      return kept->popup;
    }
    QDialog* dialog = game_file_dialog(gui, window, _(request.title_key), QSize(request.width, request.height),
                                       new LoadSGFPopup(gui));
    // Without a window there is nothing to search later, so the dialog is not marked as kept.
    if (window) dialog->setProperty(KEPT_DIALOG, true);  // the window finds it again
    return dialog;
  }
  if (name == "save-game-as-popup")
    return game_file_dialog(gui, window, _(request.title_key), QSize(request.width, request.height),
                            new SaveSGFPopup(gui, request.args.value("filename", std::string())));
  if (name == "engine-recovery-popup") {
    // The code is a text ("KATAGO-EXE") or an exit status.
    const json code = request.args.value("code", json());
    auto* form = new EngineRecoveryPopup(gui, request.args.value("error_message", std::string()),
                                         code.is_string() ? code.get<std::string>() : code.is_null() ? "" : code.dump(),
                                         request.args.value("engine_type", std::string("local")));
    return settings_dialog(gui, window, _(request.title_key), QSize(request.width, request.height), form);
  }
  // Unknown names, and names with no dialog yet, give null.
  return nullptr;
}
}  // namespace dovella
