#pragma once

#include <QApplication>

#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace dovella {

// "Exception {type}: '{what}'" and the stack where it was caught.
std::string describe_failure(const std::exception& e);
// The interrupt's stack dump: "TRACEBACKS", then "# ThreadID: {id}" and one
// "\tFile: {file}, line {line}, in {name}" line per frame of the interface thread.
std::string stack_dump();

// The application object. A failure thrown from an event handler is reported and passed
// over, so one faulty callback never takes the program down.
class DovellaApplication : public QApplication {
  Q_OBJECT

 public:
  DovellaApplication(int& argc, char** argv);
  ~DovellaApplication() override;

  bool notify(QObject* receiver, QEvent* event) override;

  // Where failures go; standard error while unset (before the controller exists).
  std::function<void(const std::string& text)> report_failure;

  // A dark scheme from the theme's colours, so that dialogs and menus match the panels. Call
  // after the theme overrides are loaded.
  void apply_theme_palette();

  // Runs `handler` on the interface thread whenever the process gets SIGINT.
  void on_interrupt(std::function<void()> handler);

 private:
  std::function<void()> interrupt_handler_;
};

}  // namespace dovella
