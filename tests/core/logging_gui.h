// The controller for tests that read its log: every line is kept, errors are still printed.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "controller.h"

namespace dovella::test {

// Log lines are kept under a mutex, so the controller's threads can log while a test reads;
// lines() returns a copy.
class LoggingGui : public DovellaGui {
 public:
  using DovellaGui::DovellaGui;
  // shutdown runs here because this class's members are destroyed before the base destructor runs;
  // threads still logging would otherwise reach a destroyed mutex_ and lines_.
  ~LoggingGui() override { shutdown(); }

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Counts lines that contain the fragment anywhere, not only lines equal to it.
  int times_logged(std::string_view fragment) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(lines_.begin(), lines_.end(), [&](const std::string& line) {
      return line.find(fragment) != std::string::npos;
    }));
  }
  bool logged(std::string_view fragment) const { return times_logged(fragment) > 0; }

 protected:
  void print_log(std::string_view message, double level) override {
    {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(message);
    }
    // Every line is kept, but only levels at or below OUTPUT_ERROR reach the base printer.
    if (level <= OUTPUT_ERROR) DovellaGui::print_log(message, level);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace dovella::test
