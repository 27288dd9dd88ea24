#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Short sounds (stones, captures, the byo-yomi countdown) loaded once before the window
// exists and played from memory. Without a working audio output every call does nothing.
namespace dovella {

struct SoundOptions {
  // Where a failure to start audio is reported; standard error when unset.
  std::function<void(std::string_view)> warn;
  // Opening the audio system can hang forever on machines without working audio, so it is
  // first tried in a child process that may take this long.
  double probe_timeout_seconds = 3.0;
  // What the child process tries: true when there is an audio output. The default asks Qt
  // Multimedia for the outputs; tests put a stand-in here.
  std::function<bool()> probe;
};

// Loads every .wav, .ogg and .mp3 file of the folder, under its file name. Call once on the
// interface thread after the QApplication exists and before other threads play sounds.
void preload_sounds(const std::filesystem::path& folder, const SoundOptions& options = {});

// Plays a loaded sound from its start at a volume from 0 to 1. Callable from any thread:
// the sound starts on the interface thread. Does nothing when audio is unavailable, the
// sound switch is off or the file was not loaded.
void play_sound(const std::string& file, double volume = 1.0);
// Stops a loaded sound. Callable from any thread.
void stop_sound(const std::string& file);

// The timer/sound setting, read at every play; sounds stay silent until it is set.
void set_sound_switch(std::function<bool()> enabled);

bool audio_available();
// The names of the loaded sounds, sorted.
std::vector<std::string> loaded_sounds();

}  // namespace dovella
