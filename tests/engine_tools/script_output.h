// Output of the scripted stand-ins for KataGo: whole lines, flushed at once, never
// interleaved between threads.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace scripted {

inline std::mutex out_mutex;

inline void write_line(std::FILE* stream, const std::string& line) {
  std::lock_guard lock(out_mutex);
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}
inline void write_out(const std::string& line) { write_line(stdout, line); }
inline void write_err(const std::string& line) { write_line(stderr, line); }

// _Exit because a reader thread may sit in a blocking read; holding the lock keeps a
// half-written line from another thread out of the stream.
[[noreturn]] inline void exit_now(int status) {
  out_mutex.lock();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace scripted
