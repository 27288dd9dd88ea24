#include "main_window.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMimeData>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

#include "badukpan.h"
#include "badukpan_controls.h"
#include "controller.h"
#include "controls_panel.h"
#include "dialogs.h"
#include "lang.h"
#include "qt_view.h"
#include "theme.h"
#include "utils.h"
#include "widget_kit.h"

namespace dovella {

namespace {

constexpr int BASE_WIDTH = 1300, BASE_HEIGHT = 1000;
constexpr double UNKNOWN_MONITORS_FACTOR = 0.85;

std::string json_list(const std::vector<nlohmann::ordered_json>& values) {
  return nlohmann::ordered_json(values).dump();
}

}  // namespace

// --- window size and position ---

Monitors list_monitors() {
  const auto screens = QGuiApplication::screens();
  if (screens.isEmpty()) return std::nullopt;
  std::vector<QRect> rects;
  for (const QScreen* screen : screens) rects.push_back(screen->geometry());
  return rects;
}

bool is_valid_window_position(int left, int top, int width, int height, const Monitors& monitors) {
  if (!monitors) return true;
  return std::any_of(monitors->begin(), monitors->end(), [&](const QRect& m) {
    return left >= m.x() && left + width <= m.x() + m.width() && top >= m.y() &&
           top + height <= m.y() + m.height();
  });
}

WindowPlacement window_placement(const nlohmann::ordered_json& saved, const Monitors& monitors) {
  const auto ui_state = saved.is_object() ? saved : nlohmann::ordered_json::object();
  const bool restore = ui_state.value("restoresize", true);
  WindowPlacement placement;
  std::optional<int> left, top;
  if (restore) {
    const auto size = ui_state.value("size", nlohmann::ordered_json::array());
    if (size.is_array() && size.size() == 2 && size[0].is_number() && size[1].is_number())
      placement.size = QSize(size[0].get<int>(), size[1].get<int>());
    if (ui_state.contains("left") && ui_state["left"].is_number()) left = ui_state["left"].get<int>();
    if (ui_state.contains("top") && ui_state["top"].is_number()) top = ui_state["top"].get<int>();
  }
  if (!placement.size.isValid() || placement.size.isEmpty()) {
    double factor = 1.0;
    if (!monitors) {
      factor = UNKNOWN_MONITORS_FACTOR;
    } else {
      for (const QRect& m : *monitors)
        factor = std::min({factor, (m.height() - 100) / 1000.0, (m.width() - 100) / 1300.0});
    }
    placement.size = QSize(static_cast<int>(std::lround(BASE_WIDTH * factor)),
                           static_cast<int>(std::lround(BASE_HEIGHT * factor)));
  }
  if (left && top &&
      is_valid_window_position(*left, *top, placement.size.width(), placement.size.height(), monitors))
    placement.position = QPoint(*left, *top);
  return placement;
}

// --- the window ---

MainWindow::MainWindow(DovellaBase::Options options, QWidget* parent)
    : QMainWindow(parent), board_(new BadukPanWidget), board_controls_(new BadukPanControls) {
  setWindowTitle(QString::fromStdString("Dovella v" + std::string(VERSION)));
  setWindowIcon(QIcon(QString::fromStdString(find_package_resource("dovella/img/icon.ico"))));
  setAcceptDrops(true);

  view_ = std::make_unique<QtView>(board_, board_controls_);
  gui_ = std::make_unique<DovellaGui>(*view_, std::move(options));
  view_->attach(gui_.get());

  auto* central = new QWidget;
  auto* row = new QHBoxLayout(central);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto* board_column = new QVBoxLayout;
  board_column->setContentsMargins(0, 0, 0, 0);
  board_column->setSpacing(0);
  board_column->addWidget(board_, 1);
  board_controls_->setFixedHeight(static_cast<int>(Theme::CONTROLS_PANEL_MAX_HEIGHT * 0.7));
  board_column->addWidget(board_controls_);
  row->addLayout(board_column, 1);
  controls_ = new ControlsPanel(*gui_, board_);
  row->addWidget(controls_);
  setCentralWidget(central);
  controls_->add_menus(menuBar());
  controls_->on_language = [this](const std::string& language) { set_language(language); };
  QMenu* help = menuBar()->addMenu(QString());
  QAction* manual = help->addAction(QString(), this, [this] { webbrowser("homepage"); });
  QAction* engine_help = help->addAction(QString(), this, [this] { webbrowser("engine:help"); });
  QAction* support = help->addAction(QString(), this, [this] { webbrowser("support"); });
  bind_language(help, [=] {
    help->setTitle(qs(_("menubar:help")));
    manual->setText(qs(_("menu:manual")));
    engine_help->setText(qs(_("menu:enginehelp")));
    support->setText(qs(_("menu:support")));
  });
  QtView::Panels panels = controls_->panels();
  panels.make_dialog = [this](const DialogRequest& request) { return make_dialog(*gui_, this, request); };
  view_->set_panels(std::move(panels));

  connect(board_controls_->pass_btn, &QPushButton::clicked, this, [this] { gui_->issue("play"); });
  board_->installEventFilter(this);
  place_window();
}

MainWindow::~MainWindow() {
  // Engine and loop threads call back into the controller and the view until it stops.
  gui_->shutdown();
}

void MainWindow::place_window() {
  const auto ui_state = gui_->config("ui_state", nlohmann::ordered_json::object());
  const auto placement = window_placement(ui_state, list_monitors());
  std::vector<nlohmann::ordered_json> position{nullptr, nullptr};
  if (ui_state.is_object())
    position = {ui_state.value("left", nlohmann::ordered_json()),
                ui_state.value("top", nlohmann::ordered_json())};
  gui_->log("Setting window size to " + json_list({placement.size.width(), placement.size.height()}) +
                " and position to " + json_list(position),
            OUTPUT_DEBUG);
  resize(placement.size);
  if (placement.position) move(*placement.position);
}

void MainWindow::start() {
  set_language(gui_->config_value<std::string>("general/lang", std::string(DEFAULT_LANGUAGE)));
  gui_->start();
  controls_->load_ui_state();
}

void MainWindow::set_language(const std::string& language) {
  if (language == language_) return;
  language_ = language;
  gui_->log("Switching language to " + language, OUTPUT_INFO);
  try {
    i18n().switch_lang(language);
  } catch (const std::exception& e) {
    gui_->log("Could not switch to language " + language + ": " + e.what(), OUTPUT_ERROR);
  }
  apply_language_font();
  gui_->set_config("general/lang", language);
  gui_->save_config();
  if (gui_->game()) {
    gui_->update_state(false);
    view_->set_status("", STATUS_INFO, nullptr, false);
  }
}

void MainWindow::apply_language_font() {
  const QString family = font_family(i18n().font_name());
  QFont font = QApplication::font();
  if (!family.isEmpty() && font.family() != family) {
    font.setFamily(family);
    QApplication::setFont(font);
  }
}

void MainWindow::save_ui_state() {
  controls_->save_ui_state();
  gui_->set_config("ui_state/size", {width(), height()});
  gui_->set_config("ui_state/top", y());
  gui_->set_config("ui_state/left", x());
  gui_->save_config("ui_state");
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (!closed_) {
    closed_ = true;
    save_ui_state();
    // Pending queries are abandoned: the process ends with the window.
    if (auto engine = gui_->engine()) engine->shutdown(false);
  }
  event->accept();
}

std::optional<std::string> site_address(std::string_view key) {
  const std::string home(HOMEPAGE);
  if (key == "homepage") return home + "#manual";
  if (key == "support") return home + "#support";
  if (key == "engine:help") return home + "/blob/master/ENGINE.md";
  if (key == "contribute:signup") return std::string(TRAINING_SERVER) + "/accounts/signup/";
  return std::nullopt;
}

void MainWindow::webbrowser(std::string_view key) {
  if (auto address = site_address(key)) QDesktopServices::openUrl(QUrl(QString::fromStdString(*address)));
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
  // Escape belongs to the board and dialogs; it never closes the window.
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  const std::string name = event->key() == Qt::Key_Pause   ? "pause"
                           : event->key() == Qt::Key_F15   ? "f15"
                                                           : std::string();
  if (!name.empty() && Theme::KEY_PAUSE_TIMER.contains(name)) {
    controls_->set_timer_paused(!controls_->timer_paused());
    event->accept();
    return;
  }
  QMainWindow::keyPressEvent(event);
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
  for (const QUrl& url : event->mimeData()->urls()) {
    if (!url.isLocalFile()) continue;
    gui_->load_sgf_file(url.toLocalFile().toStdString());
    event->acceptProposedAction();
    return;
  }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == board_ && event->type() == QEvent::Paint && !painted_) {
    painted_ = true;
    if (on_first_paint) on_first_paint();
  }
  return QMainWindow::eventFilter(watched, event);
}

}  // namespace dovella
