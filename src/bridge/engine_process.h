#pragma once

// The bridge's analysis engine: a child process with a thread for each of its streams. Lines
// are handed to the callbacks on those threads; the owner moves them where it works.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "blocking_queue.h"
#include "engine/child_process.h"

namespace dovella::bridge {

class EngineProcess {
 public:
  struct Handlers {
    std::function<void(std::string line)> answer;  // a line of standard output
    std::function<void(std::string line)> log;     // a line of standard error
    std::function<void(int status)> exit;          // once, when standard output has ended
  };

  // Starts the command; throws ProcessError when it cannot.
  EngineProcess(const std::vector<std::string>& command, Handlers handlers);
  // Stops the engine (it is asked first, then killed) and joins the threads.
  ~EngineProcess();
  EngineProcess(const EngineProcess&) = delete;
  EngineProcess& operator=(const EngineProcess&) = delete;

  // Queues a line for the engine's standard input; it never blocks the caller.
  void send(std::string line) { to_engine_.push(std::move(line)); }
  void stop();

 private:
  std::shared_ptr<ChildProcess> process_;
  Handlers handlers_;
  BlockingQueue<std::string> to_engine_;
  std::atomic<bool> stopping_{false};
  std::thread reader_, error_reader_, writer_;
};

}  // namespace dovella::bridge
