/*
 * Starts a program with its three standard streams on pipes, feeds it text, reads its output line
 * by line and ends it together with everything in its process group. spawn wires up the pipes and
 * the new group. write and close_stdin share write_mutex_, so a close never lands in the middle of
 * a write. exit_status caches the reaped status under status_mutex_, so running(), terminate and
 * wait_for_exit can be called from several threads. ProcessSlot holds a shared process so that at
 * most one caller takes it out, and two helpers format commands for logs and join threads.
 */
#include "engine/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

namespace dovella {

namespace {

// Resets the descriptor to -1, so a second close, as in the destructor after close_stdin, does
// nothing.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv) {
  // Checked here because spawn reads args[0]; start_shell always passes three arguments.
  if (argv.empty()) throw ProcessError("empty command");
  return spawn(argv);
}

std::unique_ptr<ChildProcess> ChildProcess::start_shell(const std::string& command) {
  return spawn({"/bin/sh", "-c", command});
}

std::unique_ptr<ChildProcess> ChildProcess::spawn(const std::vector<std::string>& argv) {
  // A pipe whose reader has gone must give an error on write, not end the program.
  static const bool sigpipe_ignored = [] {
    ::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)sigpipe_ignored;

  int in[2], out[2], err[2];
  // O_CLOEXEC keeps these ends out of any later child; the dup2 actions below still give this
  // child working copies on 0, 1 and 2, because dup2 clears the flag on the new descriptor.
  if (::pipe2(in, O_CLOEXEC) != 0) throw ProcessError(std::strerror(errno));
  if (::pipe2(out, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(in[0]), ::close(in[1]);
    throw ProcessError(std::strerror(e));
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
    throw ProcessError(std::strerror(e));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);

  // Its own process group: a command run through the shell is ended together with the shell.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child the leader of a new group whose id equals its pid, which is what
  // kill(-pid_) signals later.
  posix_spawnattr_setpgroup(&attributes, 0);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // The child's ends are closed in the parent before rc is looked at, so that end of stream
  // arrives when the child, not this process, closes its output.
  if (rc != 0) {
    ::close(in[1]), ::close(out[0]), ::close(err[0]);
    throw ProcessError(std::strerror(rc));
  }
  // new is used because the constructor is private.
  std::unique_ptr<ChildProcess> p(new ChildProcess());
  p->pid_ = pid;
  p->in_fd_ = in[1];
  p->out_fd_ = out[0];
  p->err_fd_ = err[0];
  return p;
}

ChildProcess::~ChildProcess() {
  // A process still alive at destruction gets half a second before SIGKILL; the descriptors are
  // closed afterwards.
  if (running()) terminate(500);
  close_fd(in_fd_);
  close_fd(out_fd_);
  close_fd(err_fd_);
}

void ChildProcess::write(std::string_view text) {
  std::lock_guard lock(write_mutex_);
  // After close_stdin, writes throw instead of using descriptor -1.
  if (in_fd_ < 0) throw ProcessError("standard input is closed");
  while (!text.empty()) {
    // Loops because write may take only part of the text; with SIGPIPE ignored, a child that
    // closed its input makes this fail with EPIPE, thrown as ProcessError.
    ssize_t n = ::write(in_fd_, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw ProcessError(std::strerror(errno));
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void ChildProcess::close_stdin() {
  std::lock_guard lock(write_mutex_);
  close_fd(in_fd_);
}

std::optional<std::string> ChildProcess::read_line(int fd, std::string& buffer) {
  for (;;) {
    // Lines left in the buffer by an earlier read are returned first, so one read holding several
    // lines serves several calls.
    auto nl = buffer.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      return line;
    }
    char chunk[65536];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw ProcessError(std::strerror(errno));
    }
    if (n == 0) {
      // At end of stream a last line without a line feed is still returned; only an empty buffer
      // gives nullopt.
      if (buffer.empty()) return std::nullopt;
      std::string line = std::move(buffer);
      buffer.clear();
      return line;
    }
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

std::optional<int> ChildProcess::exit_status() {
  std::lock_guard lock(status_mutex_);
  // The cached status answers later calls without waitpid, which would fail once the child has
  // been reaped.
  if (status_) return status_;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    // Example: exit(3) gives 3; death by SIGKILL (9) gives 137.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  } else if (r < 0 && errno == ECHILD) {
    // ECHILD means there is no child to wait for; -1 is cached, so running() turns false and
    // waiting loops end.
    status_ = -1;
  }
  return status_;
}

void ChildProcess::terminate(int grace_ms) {
  // Even when the leader has already exited, SIGKILL to the group clears processes it started,
  // such as a command run by the shell.
  if (!running()) {
    ::kill(-pid_, SIGKILL);  // whatever the shell left behind
    return;
  }
  ::kill(-pid_, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(grace_ms);
  while (running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // After the grace period the group is killed; the loop below waits until the leader is reaped,
  // and then the group gets a final SIGKILL.
  if (running()) ::kill(-pid_, SIGKILL);
  while (running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ::kill(-pid_, SIGKILL);
}

void ChildProcess::wait_for_exit(int limit_ms) {
  // Polls every 20 ms and returns early once the process has ended; it never signals the process.
  for (int waited = 0; waited < limit_ms && running(); waited += 20)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

std::shared_ptr<ChildProcess> ProcessSlot::get() const {
  std::lock_guard lock(mutex_);
  return process_;
}

void ProcessSlot::put(std::shared_ptr<ChildProcess> process) {
  std::lock_guard lock(mutex_);
  process_ = std::move(process);
}

bool ProcessSlot::take(const std::shared_ptr<ChildProcess>& process) {
  std::lock_guard lock(mutex_);
  // A null pointer, or a process already replaced or taken, leaves the slot alone; of two threads
  // racing on the same process, one gets true.
  if (!process || process_ != process) return false;
  process_.reset();
  return true;
}

std::string argument_list(const std::vector<std::string>& argv) {
  std::string out = "[";
  // Example: {"katago", "analysis"} gives "['katago', 'analysis']".
  for (std::size_t i = 0; i < argv.size(); ++i) out += (i ? ", '" : "'") + argv[i] + "'";
  return out + "]";
}

void join_threads(std::initializer_list<std::thread*> threads) {
  for (std::thread* t : threads) {
    if (!t->joinable()) continue;
    // A thread cannot join itself, so the calling thread's own thread is detached and finishes on
    // its own.
    if (t->get_id() == std::this_thread::get_id())
      t->detach();
    else
      t->join();
  }
}

}  // namespace dovella
