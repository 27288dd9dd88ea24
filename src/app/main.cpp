// dovella: the application window. Its options are those of USAGE below.
#include <QTimer>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controller.h"
#include "dovella_app.h"
#include "draw_kit.h"
#include "lang.h"
#include "main_window.h"
#include "sound.h"
#include "theme.h"
#include "utils.h"

#if defined(__SANITIZE_ADDRESS__)
// Fontconfig keeps its configuration until the process ends; that is not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }
#endif

namespace fs = std::filesystem;
using namespace dovella;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int SCREENSHOT_POLL_MS = 250;
constexpr int SCREENSHOT_SETTLE_MS = 600;  // lets the coalesced board redraws land
constexpr double SCREENSHOT_TIMEOUT_S = 300;
const QSize SCREENSHOT_SIZE(1240, 880);

constexpr const char* USAGE =
    "Usage: dovella [OPTIONS] [GAME_FILE...] [CONFIG.json]\n"
    "\n"
    "Opens the Dovella window to play, study and review games of Go with the KataGo analysis\n"
    "engine (or the built-in engine when no KataGo is set up).\n"
    "\n"
    "  GAME_FILE              a game record (.sgf, .ngf or .gib) to open and analyse\n"
    "  CONFIG.json            a configuration file to use instead of ~/.dovella/config.json\n"
    "                         (the first argument, its name ending in config.json)\n"
    "  --screenshot FILE      save a picture of the window as PNG once the shown move is\n"
    "                         analysed, then quit\n"
    "  --screenshot-move N    go N moves into the opened game before the picture\n"
    "  --quit-after SECONDS   close the window after that many seconds, as the user would\n"
    "  --timing               print the milliseconds from start to the first painted board\n"
    "  -h, --help             print this help and exit\n"
    "  -V, --version          print the version and exit\n"
    "\n"
    "Environment: DOVELLA_DATA_DIR overrides the data folder (share/dovella beside the\n"
    "program); QT_QPA_PLATFORM=offscreen runs the window without a display.\n"
    "\n"
    "Dovella needs a graphical display. For use without one, dovella-cli reads, converts,\n"
    "analyses and reports on game records (dovella-cli --help).\n";

constexpr const char* NO_DISPLAY =
    "dovella: no graphical display found. Dovella is a desktop program and needs one (an X11 or\n"
    "Wayland session, with DISPLAY or WAYLAND_DISPLAY set).\n"
    "For use without a display, dovella-cli reads, converts, analyses and reports on game\n"
    "records: see dovella-cli --help.\n";

// Whether the toolkit has a display to open: a platform named by QT_QPA_PLATFORM that needs
// none (offscreen, vnc, eglfs...), or the session's X11 or Wayland display.
bool display_available() {
  const auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
  };
  if (set("QT_QPA_PLATFORM")) {
    const std::string platform = std::getenv("QT_QPA_PLATFORM");
    if (platform.starts_with("xcb")) return set("DISPLAY");
    if (platform.starts_with("wayland")) return set("WAYLAND_DISPLAY");
    return true;
  }
  return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

// A display that is named but cannot be opened makes the toolkit give up with a fatal message
// of its own (and a core dump); during start-up that becomes the plain explanation above.
QtMessageHandler toolkit_messages = nullptr;
void startup_messages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg && text.contains(QStringLiteral("platform plugin"))) {
    std::cerr << NO_DISPLAY << std::flush;
    _exit(1);
  }
  if (toolkit_messages)
    toolkit_messages(type, context, text);
  else
    std::cerr << text.toStdString() << '\n';
}

struct AppOptions {
  bool help = false;
  bool version = false;
  std::optional<std::string> screenshot;
  int screenshot_move = 0;
  std::optional<double> quit_after;
  bool timing = false;
  std::vector<std::string> rest;  // for the controller: game files, a configuration file
};

AppOptions parse_options(int argc, char** argv) {
  AppOptions o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "-h" || a == "--help")
      o.help = true;
    else if (a == "-V" || a == "--version")
      o.version = true;
    else if (a == "--screenshot" && has_value)
      o.screenshot = argv[++i];
    else if (a == "--screenshot-move" && has_value)
      o.screenshot_move = std::atoi(argv[++i]);
    else if (a == "--quit-after" && has_value)
      o.quit_after = std::atof(argv[++i]);
    else if (a == "--timing")
      o.timing = true;
    else
      o.rest.push_back(a);
  }
  return o;
}

void log_loaded_game(DovellaGui& gui) {
  auto game = gui.game();
  if (!game || !game->sgf_filename) return;
  auto [w, h] = game->board_size();
  const GameNode* root = game->root();
  gui.log("Loaded " + *game->sgf_filename + ": " + std::to_string(w) + "x" + std::to_string(h) + ", " +
          root->get_property("PB", "?") + " (B) vs " + root->get_property("PW", "?") + " (W), result " +
          root->get_property("RE", "-"));
}

// Waits until the game is analysed and drawn, saves the window's picture and closes.
void take_screenshot_when_analysed(MainWindow& window, const std::string& file) {
  const auto started = Clock::now();
  auto* poll = new QTimer(&window);
  poll->setInterval(SCREENSHOT_POLL_MS);
  QObject::connect(poll, &QTimer::timeout, &window, [&window, poll, file, started] {
    // A reviewed game: the shown move and every other one analysed, so the strip has figures.
    auto game = window.gui().game();
    auto engine = window.gui().engine();
    const bool analysed = game && game->current_node()->analysis_complete() && engine && engine->is_idle();
    const double waited = std::chrono::duration<double>(Clock::now() - started).count();
    if (!analysed && waited < SCREENSHOT_TIMEOUT_S) return;
    if (!analysed) std::cerr << "Warning: the move was not analysed in time; taking the picture anyway\n";
    poll->stop();
    window.gui().update_state(true);
    QTimer::singleShot(SCREENSHOT_SETTLE_MS, &window, [&window, file] {
      const bool saved = window.grab().save(QString::fromStdString(file));
      window.gui().log(saved ? "Saved screenshot " + file : "Could not save screenshot " + file,
                       saved ? OUTPUT_INFO : OUTPUT_ERROR);
      window.request_close();
    });
  });
  poll->start();
}

}  // namespace

int main(int argc, char** argv) {
  const auto process_start = Clock::now();
  // The toolkit only speaks up about problems unless the environment asks for more.
  if (!std::getenv("QT_LOGGING_RULES")) setenv("QT_LOGGING_RULES", "*.debug=false\n*.info=false", 0);
  // No simulated multi-touch points from the mouse.
  QCoreApplication::setAttribute(Qt::AA_SynthesizeTouchForUnhandledMouseEvents, false);
  AppOptions options = parse_options(argc, argv);
  if (options.help) {
    std::cout << USAGE;
    return 0;
  }
  if (options.version) {
    std::cout << "dovella " << PROGRAM_VERSION << '\n';
    return 0;
  }
  if (!display_available()) {
    std::cerr << NO_DISPLAY;
    return 1;
  }

  toolkit_messages = qInstallMessageHandler(startup_messages);
  DovellaApplication app(argc, argv);
  qInstallMessageHandler(toolkit_messages);
  app.setApplicationName(QStringLiteral("Dovella"));
  app.setApplicationVersion(QString::fromUtf8(PROGRAM_VERSION.data(), PROGRAM_VERSION.size()));
  // The desktop matches the window to its menu entry and icon by this name.
  app.setDesktopFileName(QStringLiteral("org.dovella.Dovella"));
  std::unique_ptr<MainWindow> window;
  // Ctrl-C takes the window's normal close path, so the state is saved as on any close.
  app.on_interrupt([&window] {
    if (!window) std::exit(130);  // still starting: nothing to save yet
    if (window->gui().debug_level() >= OUTPUT_DEBUG) std::cout << stack_dump() << std::flush;
    window->request_close();
  });
  // Loading sounds can hang on machines without audio: preload_sounds guards it, and it must
  // run before the window and any other thread exist.
  preload_sounds(find_package_resource("dovella/sounds"));
  app.apply_theme_palette();

  apply_theme_overrides(expand_user(DovellaBase::DATA_FOLDER),
                        [](std::string_view line) { std::cout << line << '\n'; });
  if (const std::string font = find_package_resource("dovella/fonts/" + Theme::DEFAULT_FONT);
      fs::exists(font))
    Theme::DEFAULT_FONT = font;
  i18n().set_default_font(Theme::DEFAULT_FONT);

  try {
    window = std::make_unique<MainWindow>(DovellaBase::Options{.force_package_config = false,
                                                               .debug_level = std::nullopt,
                                                               .args = options.rest,
                                                               .data_folder = std::nullopt,
                                                               .package_config_file = std::nullopt});
  } catch (const ConfigLoadError&) {
    return 1;  // the configuration loader has said why
  }
  DovellaGui& gui = window->gui();
  set_sound_switch([&gui] { return gui.config_value<bool>("timer/sound", false); });
  app.report_failure = [&gui](const std::string& text) { gui.log(text, OUTPUT_ERROR); };
  if (options.timing) {
    window->on_first_paint = [process_start] {
      const auto ms = std::chrono::duration<double, std::milli>(Clock::now() - process_start).count();
      std::cout << "First frame painted " << static_cast<long>(ms) << " ms after start" << std::endl;
    };
  }

  // Pictures for the documentation have the same size whatever the monitors are.
  if (options.screenshot) window->resize(SCREENSHOT_SIZE);
  window->show();
  window->start();
  log_loaded_game(gui);
  if (options.screenshot) {
    if (options.screenshot_move > 0) gui.issue("redo", {options.screenshot_move});
    take_screenshot_when_analysed(*window, *options.screenshot);
  }
  if (options.quit_after)
    QTimer::singleShot(static_cast<int>(*options.quit_after * 1000), window.get(),
                       [&window] { window->request_close(); });

  const int status = app.exec();
  app.report_failure = nullptr;
  window.reset();  // stops the engine and the message loop before the application goes
  return status;
}
