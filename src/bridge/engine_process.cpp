#include "engine_process.h"

#include <chrono>

namespace dovella::bridge {

EngineProcess::EngineProcess(const std::vector<std::string>& command, Handlers handlers)
    : process_(ChildProcess::start(command)), handlers_(std::move(handlers)) {
  reader_ = std::thread([this] {
    while (auto line = process_->read_stdout_line()) handlers_.answer(std::move(*line));
    // The end of the output is the end of the engine; give it a moment to say its status.
    std::optional<int> status;
    for (int i = 0; i < 100 && !(status = process_->exit_status()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    handlers_.exit(status.value_or(-1));
  });
  error_reader_ = std::thread([this] {
    while (auto line = process_->read_stderr_line()) handlers_.log(std::move(*line));
  });
  writer_ = std::thread([this] {
    while (!stopping_) {
      auto line = to_engine_.pop(std::chrono::milliseconds(100));
      if (!line) continue;
      try {
        process_->write(*line + "\n");
      } catch (const ProcessError&) {
        return;  // the engine is gone: the reader reports it
      }
    }
  });
}

EngineProcess::~EngineProcess() {
  stop();
  for (std::thread* t : {&writer_, &reader_, &error_reader_})
    if (t->joinable()) t->join();
}

void EngineProcess::stop() {
  if (stopping_.exchange(true)) return;
  process_->close_stdin();
  process_->terminate();
}

}  // namespace dovella::bridge
