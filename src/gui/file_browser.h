#pragma once

#include <QTreeWidget>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "file_listing.h"

class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QSplitter;

// The body of the load and save dialogs: places on the left, the current folder's files on
// the right (folders first, then the newest file first), a name field and a select button.
// What is listed and what the select button does are decided in file_listing.h; these
// widgets show it and pass the user's gestures on.
namespace dovella {

// The places beside the file list: favourites, libraries and the computer's roots under a
// "Locations" root that cannot be chosen. Each place has a path; opening one lists its
// sub-folders, one level at a time.
class LinkTree : public QTreeWidget {
  Q_OBJECT

 public:
  explicit LinkTree(QWidget* parent = nullptr);

  // Builds the three headings and fills them.
  void fill_tree();
  // The favourites heading: Desktop and Downloads, then `favourites`, those that exist.
  void reload_favs(const std::vector<Place>& favourites);
  // Brings the computer's roots up to date, keeping the entries that are still there.
  void reload_drives();
  // Marks the place whose path is `folder`, if one is listed.
  void mark(const std::filesystem::path& folder);

  QTreeWidgetItem* favorites_heading() const { return favorites_; }
  QTreeWidgetItem* libraries_heading() const { return libraries_; }
  QTreeWidgetItem* computer_heading() const { return computer_; }
  // The path of an entry; empty for the root and the headings.
  static std::filesystem::path path_of(const QTreeWidgetItem* item);

  // A place was chosen.
  std::function<void(const std::filesystem::path&)> on_place;

 private:
  QTreeWidgetItem* add_place(QTreeWidgetItem* heading, const Place& place);
  void populate(QTreeWidgetItem* item);
  void retranslate();

  QTreeWidgetItem* root_ = nullptr;
  QTreeWidgetItem* favorites_ = nullptr;
  QTreeWidgetItem* libraries_ = nullptr;
  QTreeWidgetItem* computer_ = nullptr;
  std::filesystem::path home_;
};

// The current folder as a row of pieces, each leading to its folder when clicked; the first
// pieces give way to "…" when the row is too narrow. Shows why a folder could not be opened
// in place of the pieces until the next folder opens.
class PathBar : public QWidget {
  Q_OBJECT

 public:
  explicit PathBar(QWidget* parent = nullptr);

  void set_folder(const std::filesystem::path& folder);
  void show_error(const QString& message);
  const QString& error() const { return error_; }

  // The pieces that show, with where they are drawn.
  struct Crumb {
    QRectF rect;
    QString text;
    std::filesystem::path path;
  };
  std::vector<Crumb> crumbs() const;

  std::function<void(const std::filesystem::path&)> on_folder;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  int crumb_at(QPointF point) const;
  // The current folder's piece stands out in bold.
  QFont current_font() const;

  std::vector<PathSegment> segments_;
  QString error_;
  int hovered_ = -1;
};

class FileBrowser : public QWidget {
  Q_OBJECT

 public:
  explicit FileBrowser(QWidget* parent = nullptr);

  // What each entry of the list carries besides its name: its path, its kind and, for files,
  // the size as text.
  enum Role { PATH_ROLE = Qt::UserRole, KIND_ROLE, SIZE_ROLE };
  enum Kind { PARENT_ENTRY, FOLDER_ENTRY, FILE_ENTRY };

  // Lists a folder; false, with the reason in the path bar, when it cannot be read (the
  // browser then stays where it was).
  bool set_folder(const std::filesystem::path& folder);
  const std::filesystem::path& folder() const { return folder_; }
  // Lists the current folder again, keeping the selection.
  void reload();

  // File name patterns ("*.sgf"); each also takes its upper-case form. Folders always show.
  void set_filters(std::vector<std::string> filters);
  // Whether the select button wants an existing file (loading) or any name (saving).
  void set_must_exist(bool must_exist) { must_exist_ = must_exist; }
  // The catalogue key of the select button's text ("Ok" until set).
  void set_select_key(std::string key);
  // Places added under the favourites; labels may be catalogue keys.
  void set_favorites(const std::vector<Place>& favourites);

  // The name field: a name in the current folder or a path; `selected_path` resolves it.
  void set_filename(const QString& name);
  QString filename() const;
  std::filesystem::path selected_path() const;

  // The select button: a folder named in the name field is opened; otherwise an acceptable
  // name (any name, or an existing file when one must exist) is submitted.
  void button_clicked();

  // A file was chosen: by the select button, a double click or Enter in the list.
  std::function<void(const std::filesystem::path&)> on_submit;
  // Escape was pressed; when unset, Escape goes on to the dialog.
  std::function<void()> on_cancel;
  // Another folder is listed (after the name field was cleared).
  std::function<void(const std::filesystem::path&)> on_folder_changed;

  // The named parts.
  LinkTree* link_tree;
  PathBar* path_bar;
  QListWidget* list_view;
  QLineEdit* file_text;
  QPushButton* select_button;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void fill_list(const std::vector<FileEntry>& entries);
  void open_item(QListWidgetItem* item);
  void go_up();
  void selection_changed();
  void name_edited(const QString& text);
  void set_name_error(bool error);
  QListWidgetItem* item_for(const std::filesystem::path& path) const;

  std::filesystem::path folder_;
  ListingOptions options_;
  std::string select_key_ = "Ok";
  bool must_exist_ = false;
  bool following_name_ = false;  // the list follows the typed name: leave the field alone
  bool sized_ = false;
  QSplitter* splitter_;
};

}  // namespace dovella
