#pragma once

#include <sys/types.h>

#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace dovella {

class ProcessError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A child process with pipes to its standard input, output and error. Reading blocks the
// calling thread; writing and the liveness checks may come from any thread.
class ChildProcess {
 public:
  // Starts argv[0] (searched on PATH when it has no folder), or the command text through the
  // shell. Throws ProcessError with the system's reason when it cannot be started.
  static std::unique_ptr<ChildProcess> start(const std::vector<std::string>& argv);
  static std::unique_ptr<ChildProcess> start_shell(const std::string& command);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Writes the text and flushes; throws ProcessError when the pipe is closed.
  void write(std::string_view text);
  // One line of standard output or error without its line feed; absent at end of stream.
  std::optional<std::string> read_stdout_line() { return read_line(out_fd_, out_buffer_); }
  std::optional<std::string> read_stderr_line() { return read_line(err_fd_, err_buffer_); }
  void close_stdin();

  // The exit status once the process has ended (the signal number + 128 for a signal).
  std::optional<int> exit_status();
  bool running() { return !exit_status().has_value(); }
  // Gives a process whose output has ended up to `limit_ms` to exit, so that its status is known.
  void wait_for_exit(int limit_ms = 1000);
  // Asks the process to end (SIGTERM); after the grace period it is killed.
  void terminate(int grace_ms = 2000);
  pid_t pid() const { return pid_; }

 private:
  ChildProcess() = default;
  static std::unique_ptr<ChildProcess> spawn(const std::vector<std::string>& argv);
  std::optional<std::string> read_line(int fd, std::string& buffer);

  pid_t pid_ = -1;
  int in_fd_ = -1, out_fd_ = -1, err_fd_ = -1;
  std::string out_buffer_, err_buffer_;
  std::mutex write_mutex_;
  std::mutex status_mutex_;
  std::optional<int> status_;
};

// The process an engine runs, shared with the engine's threads. It is taken out once, by
// whoever stops it or finds it dead first, so that its end is reported once.
class ProcessSlot {
 public:
  std::shared_ptr<ChildProcess> get() const;
  void put(std::shared_ptr<ChildProcess> process);
  // Empties the slot when it still holds `process`; true for the one caller that did.
  bool take(const std::shared_ptr<ChildProcess>& process);

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<ChildProcess> process_;
};

// The command as logged: ['katago', 'analysis', ...].
std::string argument_list(const std::vector<std::string>& argv);

// Joins each thread, detaching the calling thread's own (an engine thread stopping its engine).
void join_threads(std::initializer_list<std::thread*> threads);

}  // namespace dovella
