/*
 * Reports failures and handles SIGINT for the Qt application. notify wraps every event delivery in
 * a try block, so an exception thrown by a handler becomes a text with the demangled type, the
 * message and the stack from backtrace. That text goes to report_failure, or to standard error
 * while report_failure is unset. SIGINT crosses a socket pair: the signal handler writes one byte
 * to one end, and a QSocketNotifier on the other end reads it on the interface thread and runs the
 * handler given to on_interrupt.
 */
#include "dovella_app.h"

#include <QPalette>
#include <QSocketNotifier>
#include <QStyleFactory>

#include <cxxabi.h>
#include <execinfo.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <typeinfo>
#include <vector>

#include "draw_kit.h"
#include "theme.h"

namespace dovella {

namespace {

constexpr int MAX_FRAMES = 64;
// Shared by the signal handler and the notifier; both ends stay -1 until on_interrupt makes the
// pair, and the destructor resets them to -1.
int interrupt_fds[2] = {-1, -1};

std::string demangle(const char* name) {
  int status = 0;
  // __cxa_demangle returns a malloc'd buffer that the unique_ptr frees; on failure (status not 0)
  // the raw name is returned unchanged, as for a plain C symbol.
  std::unique_ptr<char, decltype(&std::free)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                  &std::free);
  return status == 0 && out ? out.get() : name;
}

// One "\tFile: ..., line ..., in ..." line per frame of the calling thread.
std::string frames() {
  void* addresses[MAX_FRAMES];
  // Stacks deeper than 64 frames are cut.
  const int n = ::backtrace(addresses, MAX_FRAMES);
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(addresses, n), &std::free);
  std::string out;
  for (int i = 1; symbols && i < n; ++i) {  // frame 0 is this function
    std::string entry = symbols.get()[i];   // "module(name+offset) [address]"
    // For "app(_ZN3foo3barEv+0x1c) [0x4005]" the file is "app" and the text between '(' and '+' is
    // demangled; with "app(+0x1c)" there is no name, so "+0x1c" is kept as it stands.
    const auto open = entry.find('('), plus = entry.find('+', open), close = entry.find(')', open);
    std::string file = entry.substr(0, open);
    std::string name = "?";
    if (open != std::string::npos && plus != std::string::npos && plus > open + 1)
      name = demangle(entry.substr(open + 1, plus - open - 1).c_str());
    else if (close != std::string::npos)
      name = entry.substr(open + 1, close - open - 1);
    // backtrace yields no line numbers, so every line reads "line ?".
    out += "\tFile: " + file + ", line ?, in " + name + "\n";
  }
  return out;
}

void on_sigint(int) {
  const char byte = 1;
  // Only async-signal-safe work here: the interface thread does the rest.
  [[maybe_unused]] auto written = ::write(interrupt_fds[0], &byte, 1);
}

}  // namespace

std::string describe_failure(const std::exception& e) {
  // A std::runtime_error("boom") yields "Exception std::runtime_error: 'boom'" followed by the
  // frames.
  return "Exception " + demangle(typeid(e).name()) + ": '" + e.what() + "'\n" + frames();
}

std::string stack_dump() {
  // The id is the caller's kernel thread id, from the gettid system call.
  return "TRACEBACKS\n\n# ThreadID: " + std::to_string(::syscall(SYS_gettid)) + "\n" + frames();
}

DovellaApplication::DovellaApplication(int& argc, char** argv) : QApplication(argc, argv) {}

DovellaApplication::~DovellaApplication() {
  // Only when on_interrupt made the pair; SIGINT reverts to its default action before the sockets
  // close, so a later signal cannot write to a closed descriptor.
  if (interrupt_fds[0] >= 0) {
    ::signal(SIGINT, SIG_DFL);
    ::close(interrupt_fds[0]);
    ::close(interrupt_fds[1]);
    interrupt_fds[0] = interrupt_fds[1] = -1;
  }
}

bool DovellaApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    const std::string text = describe_failure(e);
    if (report_failure)
      report_failure(text);
    else
      std::cerr << text << std::flush;
  } catch (...) {
    const std::string text = "Exception of unknown type\n" + frames();
    if (report_failure)
      report_failure(text);
    else
      std::cerr << text << std::flush;
  }
  // Reached only after a throw; returning false marks the event as not handled.
  return false;  // passed over: the event loop goes on
}

void DovellaApplication::apply_theme_palette() {
  setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  // Roles not set below keep the values of a default-constructed QPalette.
  QPalette p;
  p.setColor(QPalette::Window, to_qcolor(Theme::BACKGROUND_COLOR));
  p.setColor(QPalette::WindowText, to_qcolor(Theme::TEXT_COLOR));
  p.setColor(QPalette::Base, to_qcolor(Theme::BOX_BACKGROUND_COLOR));
  p.setColor(QPalette::AlternateBase, to_qcolor(Theme::LIGHTER_BACKGROUND_COLOR));
  p.setColor(QPalette::Text, to_qcolor(Theme::TEXT_COLOR));
  p.setColor(QPalette::Button, to_qcolor(Theme::LIGHTER_BACKGROUND_COLOR));
  p.setColor(QPalette::ButtonText, to_qcolor(Theme::TEXT_COLOR));
  p.setColor(QPalette::ToolTipBase, to_qcolor(Theme::BOX_BACKGROUND_COLOR));
  p.setColor(QPalette::ToolTipText, to_qcolor(Theme::TEXT_COLOR));
  p.setColor(QPalette::Highlight, QColor(0x60, 0x7d, 0x8b));  // grey-blue, hue 200
  p.setColor(QPalette::HighlightedText, Qt::white);
  setPalette(p);
}

void DovellaApplication::on_interrupt(std::function<void()> handler) {
  interrupt_handler_ = std::move(handler);
  // Later calls only replace the handler; the pair, notifier and signal action are set up once.
  if (interrupt_fds[0] >= 0) return;
  // If the pair cannot be made, no signal action is installed and SIGINT keeps its previous
  // behaviour.
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, interrupt_fds) != 0) return;
  auto* notifier = new QSocketNotifier(interrupt_fds[1], QSocketNotifier::Read, this);
  connect(notifier, &QSocketNotifier::activated, this, [this] {
    char byte;
    // Each activation drains one byte, so each byte the signal handler wrote leads to one handler
    // call.
    [[maybe_unused]] auto got = ::read(interrupt_fds[1], &byte, 1);
    if (interrupt_handler_) interrupt_handler_();
  });
  struct sigaction action {};
  action.sa_handler = on_sigint;
  sigemptyset(&action.sa_mask);
  // System calls interrupted by the signal resume instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
}

}  // namespace dovella
