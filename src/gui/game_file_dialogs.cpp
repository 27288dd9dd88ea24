/*
 * Builds the load and save dialogs for game records around the program's FileBrowser. A
 * GameFilePopup holds the browser and sits inside a GameFileFrame, which turns Enter into a press
 * of the browser's select button instead of closing. The browser's on_submit hook calls load or
 * save; these close the frame through close_chosen and then hand the file to the controller.
 * Saving first checks whether the target exists and, if it does, asks in a message box and writes
 * only when Replace is clicked. The load form re-reads its favourite folders each time it is
 * shown.
 */
#include "game_file_dialogs.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "controller.h"
#include "file_browser.h"
#include "file_listing.h"
#include "lang.h"
#include "widget_kit.h"

namespace dovella {

namespace fs = std::filesystem;

namespace {

QString qpath(const fs::path& path) { return QString::fromStdString(path.string()); }

}  // namespace

// --- frame ---

GameFileFrame::GameFileFrame(QWidget* parent, FileBrowser* browser) : QDialog(parent), browser_(browser) {}

// Accepting never closes the frame here; the frame is closed only by close_chosen, once the
// browser has submitted a name it allows.
void GameFileFrame::accept() { browser_->button_clicked(); }

void GameFileFrame::keyPressEvent(QKeyEvent* event) {
  // Keys the browser's own fields leave alone, such as Enter on a tick box, choose too.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

GameFileFrame* game_file_dialog(DovellaGui& gui, QWidget* window, const std::string& title, QSize size,
                                GameFilePopup* contents) {
  // The frame is given the contents' browser so that its accept can press that browser's select
  // button.
  auto* frame = new GameFileFrame(window, contents->filesel);
  frame_form(gui, window, frame, title, size, contents);
  frame->layout()->setContentsMargins(0, 0, 0, 0);
  return frame;
}

// --- shared ---

GameFilePopup::GameFilePopup(DovellaGui& gui, const char* select_key, bool must_exist, QWidget* parent)
    : QuickConfigGui(gui, parent), filesel(new FileBrowser), column_(new QVBoxLayout(this)) {
  column_->setContentsMargins(0, 0, 0, 0);
  column_->addWidget(filesel, 1);
  filesel->set_filters(GAME_RECORD_FILTERS);
  filesel->set_must_exist(must_exist);
  filesel->set_select_key(select_key);
  // Favourites are the last load and save folders read from the configuration, each empty when
  // unset.
  refresh_favourites();
}

void GameFilePopup::refresh_favourites() {
  filesel->set_favorites(game_record_favourites(gui_.config_value<std::string>("general/sgf_load", ""),
                                                gui_.config_value<std::string>("general/sgf_save", "")));
}

void GameFilePopup::close_chosen() {
  // `popup` may be a GameFileFrame, which needs close_chosen because its own accept only presses
  // the select button; any other dialog is accepted directly, and with no dialog nothing happens.
  if (auto* frame = qobject_cast<GameFileFrame*>(popup))
    frame->close_chosen();
  else if (popup)
    popup->accept();
}

// --- load ---

LoadSGFPopup::LoadSGFPopup(DovellaGui& gui, QWidget* parent)
    : GameFilePopup(gui, "Load File", true, parent),
      fast(new LabelledCheckBox("")),
      rewind(new LabelledCheckBox("")) {
  // The load browser opens in the last folder loaded from, or the working folder when none is
  // configured.
  filesel->set_folder(dialog_start_folder(gui.config_value<std::string>("general/sgf_load", ".")));
  rewind->setChecked(true);  // as a game given on the command line opens
  auto* ticks = new QHBoxLayout;
  ticks->setContentsMargins(6, 0, 6, 6);
  ticks->addWidget(fast);
  ticks->addWidget(rewind);
  ticks->addStretch(1);
  column_->addLayout(ticks);
  bind_language(this, [this] {
    fast->setText(qs(_("loadsgf:fast")));
    rewind->setText(qs(_("loadsgf:rewind")));
  });
  // The browser calls this only with a name it accepted, since must_exist was set for loading.
  filesel->on_submit = [this](const fs::path& file) { load(file); };
}

void LoadSGFPopup::showEvent(QShowEvent* event) {
  // A save since the last opening may have moved the last save folder.
  refresh_favourites();
  GameFilePopup::showEvent(event);
}

void LoadSGFPopup::load(const fs::path& file) {
  // The form's own inputs, without writing the file. The frame is closed apart: accepting it
  // means choosing, so update_config may not close it.
  update_config(false, false);
  close_chosen();
  gui_.load_dialog_choice(file, fast->isChecked(), rewind->isChecked());
}

// --- save ---

SaveSGFPopup::SaveSGFPopup(DovellaGui& gui, std::string suggested, QWidget* parent)
    : GameFilePopup(gui, "Save File", false, parent), suggested_filename(std::move(suggested)) {
  // Set before set_folder, so the first move into a folder also fills the name field; the next
  // line covers the case where no change is reported.
  filesel->on_folder_changed = [this](const fs::path& folder) {
    filesel->set_filename(qpath(folder / suggested_filename));
  };
  filesel->set_folder(dialog_start_folder(gui.config_value<std::string>("general/sgf_save", "."), "."));
  // The browser may have been in that folder already, which is no change.
  filesel->set_filename(qpath(filesel->folder() / suggested_filename));
  filesel->on_submit = [this](const fs::path& file) { save(file); };
}

void SaveSGFPopup::save(const fs::path& file) {
  // Existence is checked on the path save_target derives from the typed name and the browser's
  // folder, the same pair write later passes to the controller.
  const fs::path target = DovellaGui::save_target(file.string(), filesel->folder());
  // With the error_code overload, a failed check reads as "does not exist" and throws nothing, so
  // the save goes ahead without asking.
  std::error_code error;
  if (!fs::exists(target, error)) {
    write(file);
    return;
  }
  auto* ask = new QMessageBox(QMessageBox::Warning, qs(_("save sgf title")),
                              qs(tr_format("savesgf:overwrite", {{"file", target.filename().string()},
                                                                 {"folder", target.parent_path().string()}})),
                              QMessageBox::NoButton, this);
  QPushButton* replace = ask->addButton(qs(_("savesgf:replace")), QMessageBox::AcceptRole);
  // Cancel is the default button, so Enter in the box leaves the existing file alone.
  ask->setDefaultButton(ask->addButton(qs(_("savesgf:cancel")), QMessageBox::RejectRole));
  ask->setAttribute(Qt::WA_DeleteOnClose);
  // Only a click on Replace writes; Cancel or closing the box drops the save and leaves the dialog
  // open for another name.
  connect(ask, &QMessageBox::buttonClicked, this, [this, file, replace](QAbstractButton* button) {
    if (button == replace) write(file);
  });
  // open() returns at once, so save returns before the answer and writing happens later, in the
  // buttonClicked slot.
  ask->open();
}

void SaveSGFPopup::write(const fs::path& file) {
  // The frame is closed before the controller saves.
  close_chosen();
  gui_.save_game_as(file.string(), filesel->folder());
}

}  // namespace dovella
