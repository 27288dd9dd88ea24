/*
 * Plays short sound files through QSoundEffect. preload_sounds must run first, on the interface
 * thread: it collects the .wav, .ogg and .mp3 files of one folder, checks for an audio output in a
 * child process with a time limit, and caches one effect per file name before audio_available_
 * turns true. play_sound and stop_sound return at once without audio and otherwise queue their
 * work onto the interface thread, where the effects live. A switch function, guarded by a mutex,
 * mutes playback without touching the cache.
 */
#include "sound.h"

#include <QCoreApplication>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QMetaObject>
#include <QSoundEffect>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace dovella {

namespace {

// Set only after the cache is filled, so a thread that reads true finds every effect in place.
std::atomic<bool> audio_available_{false};
// Filled on the interface thread before any other thread plays; read-only afterwards.
std::map<std::string, std::unique_ptr<QSoundEffect>, std::less<>> cached_sounds;
std::mutex switch_mutex;
// While no switch is set, sounds_enabled is false and nothing plays.
std::function<bool()> sound_switch;

bool sounds_enabled() {
  std::lock_guard lock(switch_mutex);
  return sound_switch && sound_switch();
}

void warn(const SoundOptions& options, const std::string& message) {
  if (options.warn)
    options.warn(message);
  else
    std::fprintf(stderr, "%s\n", message.c_str());
}

bool has_audio_output() { return !QMediaDevices::audioOutputs().isEmpty(); }

enum class Probe { available, unavailable, timed_out };

// Runs the probe in a child process and waits for it at most `timeout` seconds.
Probe probe_audio(const std::function<bool()>& probe, double timeout) {
#ifdef _WIN32
  // Without fork the probe runs in this process with no time limit.
  return probe() ? Probe::available : Probe::unavailable;
#else
  const pid_t child = fork();
  // When fork fails the probe runs here, unlimited; the child reports through its exit code, 0 for
  // available and 3 otherwise.
  if (child < 0) return probe() ? Probe::available : Probe::unavailable;
  if (child == 0) _exit(probe() ? 0 : 3);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
  int status = 0;
  // Polls every 20 ms; on the deadline the child is killed and reaped so no zombie remains.
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return Probe::timed_out;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A child ended by a signal or any nonzero code counts as unavailable.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Probe::available : Probe::unavailable;
#endif
}

// Runs fn on the interface thread: at once when already there, else queued.
void on_interface_thread(std::function<void()> fn) {
  QCoreApplication* app = QCoreApplication::instance();
  // Without an application object the work is dropped.
  if (!app) return;
  if (QThread::currentThread() == app->thread())
    fn();
  else
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

QSoundEffect* find_sound(std::string_view file) {
  auto it = cached_sounds.find(file);
  return it == cached_sounds.end() ? nullptr : it->second.get();
}

}  // namespace

void preload_sounds(const std::filesystem::path& folder, const SoundOptions& options) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  // The error_code form makes a missing or unreadable folder yield no files instead of throwing.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string ext = entry.path().extension().string();
    if (entry.is_regular_file() && (ext == ".wav" || ext == ".ogg" || ext == ".mp3")) files.push_back(entry.path());
  }
  if (files.empty()) return;
  // Sorting fixes which file the timeout warning names and the order effects are created in.
  std::sort(files.begin(), files.end());

  const double timeout = options.probe_timeout_seconds;
  switch (probe_audio(options.probe ? options.probe : has_audio_output, timeout)) {
    case Probe::timed_out: {
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%g", timeout);
      warn(options, std::string("Warning: Audio unavailable (loading ") + files.front().filename().string() +
                        " timed out after " + seconds + " seconds). Sounds disabled.");
      return;
    }
    case Probe::unavailable: return;  // no audio output: silently no sounds
    case Probe::available: break;
  }
  // Without an application no effect is created and audio stays unavailable.
  if (!QCoreApplication::instance()) return;
  for (const auto& file : files) {
    auto effect = std::make_unique<QSoundEffect>();
    effect->setSource(QUrl::fromLocalFile(QString::fromStdString(file.string())));
    // Keyed by file name alone, which is the name play_sound and stop_sound take.
    cached_sounds[file.filename().string()] = std::move(effect);
  }
  audio_available_ = true;
}

void play_sound(const std::string& file, double volume) {
  if (!audio_available_ || !sounds_enabled()) return;
  on_interface_thread([file, volume] {
    if (QSoundEffect* effect = find_sound(file)) {
      effect->stop();  // from its start, even when it is still playing
      // Volume is clamped to 0 to 1, so 1.4 plays at 1.0.
      effect->setVolume(static_cast<float>(std::clamp(volume, 0.0, 1.0)));
      effect->play();
    }
  });
}

void stop_sound(const std::string& file) {
  if (!audio_available_) return;
  on_interface_thread([file] {
    if (QSoundEffect* effect = find_sound(file)) effect->stop();
  });
}

void set_sound_switch(std::function<bool()> enabled) {
  std::lock_guard lock(switch_mutex);
  sound_switch = std::move(enabled);
}

bool audio_available() { return audio_available_; }

// Names come back in the map's sorted order; the list is empty when nothing was loaded.
std::vector<std::string> loaded_sounds() {
  std::vector<std::string> names;
  for (const auto& [name, effect] : cached_sounds) names.push_back(name);
  return names;
}

}  // namespace dovella
