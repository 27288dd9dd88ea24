#pragma once

#include <QDialog>
#include <QSize>

#include <filesystem>
#include <string>

#include "quick_config.h"

class QVBoxLayout;

// The load and save dialogs: the program's own file browser in a settings form. The browser
// starts in the folder last loaded from or saved to, and both of those folders are among its
// favourites.
namespace dovella {

class FileBrowser;

// The frame of a load or save dialog. Accepting it (Enter, wherever the focus is) presses the
// browser's select button, which may refuse the name typed; the frame closes when its form
// has its file.
class GameFileFrame : public QDialog {
  Q_OBJECT
 public:
  GameFileFrame(QWidget* parent, FileBrowser* browser);
  void accept() override;
  // Closes the frame as accepted, once the form has its file.
  void close_chosen() { QDialog::accept(); }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  FileBrowser* browser_;
};

// What the load and save forms share: the browser `filesel` over game records, with the last
// load and save folders among its favourites.
class GameFilePopup : public QuickConfigGui {
  Q_OBJECT
 public:
  FileBrowser* filesel;

 protected:
  // `select_key` is the catalogue key of the select button; loading wants an existing file.
  GameFilePopup(DovellaGui& gui, const char* select_key, bool must_exist, QWidget* parent);
  // The favourites from the configuration as it is now.
  void refresh_favourites();
  // Closes the dialog around the form after a choice.
  void close_chosen();

  QVBoxLayout* column_;
};

// The load dialog. It is kept between openings, so its two ticks stay as the user left them:
// neither is a configuration setting.
class LoadSGFPopup : public GameFilePopup {
  Q_OBJECT
 public:
  explicit LoadSGFPopup(DovellaGui& gui, QWidget* parent = nullptr);

  // Analyse the loaded game fast; show its first position instead of its last.
  LabelledCheckBox* fast;
  LabelledCheckBox* rewind;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void load(const std::filesystem::path& file);
};

// The save dialog, made anew for each save with the file name the game suggests; the name
// field follows the browser into each folder with that name. Saving over a file asks first.
class SaveSGFPopup : public GameFilePopup {
  Q_OBJECT
 public:
  SaveSGFPopup(DovellaGui& gui, std::string suggested_filename, QWidget* parent = nullptr);

  const std::string suggested_filename;

 private:
  void save(const std::filesystem::path& file);
  void write(const std::filesystem::path& file);
};

// A load or save form in its frame: the translated title, the requested size capped to the
// main window, and the controller's state refreshed a second after it opens and closes.
GameFileFrame* game_file_dialog(DovellaGui& gui, QWidget* window, const std::string& title, QSize size,
                                GameFilePopup* contents);

}  // namespace dovella
