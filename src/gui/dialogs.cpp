#include "dialogs.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QMessageBox>
#include <QSpinBox>

#include <algorithm>

#include "controller.h"
#include "lang.h"
#include "widget_kit.h"

namespace dovella {

namespace {

std::string hyphenated(std::string name) {
  std::replace(name.begin(), name.end(), '_', '-');
  return name;
}

QDialog* new_game_dialog(DovellaGui& gui, QWidget* window) {
  auto* dialog = new QDialog(window);
  dialog->setWindowTitle(qs(_("New Game title")));
  auto* form = new QFormLayout(dialog);
  auto* size = new QSpinBox;
  size->setRange(2, 52);
  size->setValue(gui.config_value<int>("game/size", 19));
  auto* handicap = new QSpinBox;
  handicap->setRange(0, 9);
  handicap->setValue(gui.config_value<int>("game/handicap", 0));
  auto* komi = new QDoubleSpinBox;
  komi->setRange(-150, 150);
  komi->setSingleStep(0.5);
  komi->setDecimals(1);
  komi->setValue(gui.config_value<double>("game/komi", 6.5));
  auto* colour = new QComboBox;
  colour->addItems({qs(_("color B")), qs(_("color W"))});
  auto* opponent = new QComboBox;
  opponent->addItem(qs(_(AI_DEFAULT)), qs(std::string(AI_DEFAULT)));
  opponent->addItem(qs(_(PLAYER_HUMAN)), QString());
  form->addRow(qs(_("game/size")), size);
  form->addRow(qs(_("game/handicap")), handicap);
  form->addRow(qs(_("game/komi")), komi);
  form->addRow(qs(_("newgame:youplay")), colour);
  form->addRow(qs(_("newgame:opponent")), opponent);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  form->addRow(buttons);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  QObject::connect(dialog, &QDialog::accepted, dialog, [=, &gui] {
    gui.set_config("game/size", size->value());
    gui.set_config("game/handicap", handicap->value());
    gui.set_config("game/komi", komi->value());
    gui.save_config("game");
    const std::string me = colour->currentIndex() == 0 ? "B" : "W";
    const std::string other = me == "B" ? "W" : "B";
    const std::string strategy = opponent->currentData().toString().toStdString();
    gui.update_player(me, PLAYER_HUMAN, PLAYING_NORMAL);
    if (strategy.empty())
      gui.update_player(other, PLAYER_HUMAN, PLAYING_NORMAL);
    else
      gui.update_player(other, PLAYER_AI, strategy);
    gui.issue("new-game");
  });
  return dialog;
}

}  // namespace

// --- dialogs, until the full ones exist ---

QDialog* make_dialog(DovellaGui& gui, QWidget* window, const DialogRequest& request) {
  const std::string name = hyphenated(request.name);
  const QString title = qs(_(request.title_key) + request.title_suffix);
  if (name == "new-game-popup") return new_game_dialog(gui, window);
  if (name == "analyze-sgf-popup" || name == "save-game-as-popup") {
    const bool save = name == "save-game-as-popup";
    const std::string folder = request.args.value("folder", std::string("."));
    auto* dialog = new QFileDialog(window, title, qs(folder),
                                   qs(_("Game records")) + QStringLiteral(" (*.sgf *.ngf *.gib);;") + qs(_("All files")) + QStringLiteral(" (*)"));
    dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (save) dialog->selectFile(qs(request.args.value("filename", std::string())));
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [&gui, save, folder](const QString& file) {
      if (save)
        gui.save_game_as(file.toStdString(), folder);
      else
        gui.load_dialog_choice(file.toStdString(), false, true);
    });
    return dialog;
  }
  if (name == "engine-recovery-popup") {
    auto* box = new QMessageBox(QMessageBox::Warning, title,
                                qs(request.args.value("error_message", std::string("The engine stopped."))),
                                QMessageBox::Retry | QMessageBox::Close, window);
    QObject::connect(box, &QMessageBox::buttonClicked, box, [&gui, box](QAbstractButton* button) {
      if (box->standardButton(button) == QMessageBox::Retry) gui.restart_engine();
    });
    return box;
  }
  return nullptr;
}
}  // namespace dovella
