/*
 * Checks how preload_sounds, audio_available and play_sound behave when a folder holds no audio,
 * when the audio probe hangs, and when sounds are played from another thread or by an unknown
 * name. Each test first makes the GUI application through test::gui_app, then preloads a folder,
 * and only afterwards asks audio_available or plays sounds.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "gui_support.h"
#include "sound.h"

namespace dovella {
namespace {

TEST(Sounds, AFolderWithoutAudioFilesLeavesSoundsOffSilently) {
  test::gui_app();
  test::TempDir folder;
  std::ofstream(folder / "readme.txt") << "no sounds here";
  std::vector<std::string> warnings;
  SoundOptions options;
  options.warn = [&](std::string_view w) { warnings.emplace_back(w); };
  preload_sounds(folder.path(), options);
  EXPECT_FALSE(audio_available());
  EXPECT_TRUE(warnings.empty());
}

TEST(Sounds, AHangingAudioSystemIsGivenUpWithAWarning) {
  test::gui_app();
  test::TempDir folder;
  std::ofstream(folder / "stone1.wav") << "RIFF";
  std::vector<std::string> warnings;
  const auto start = std::chrono::steady_clock::now();
  preload_sounds(folder.path(), {.warn = [&](std::string_view w) { warnings.emplace_back(w); },
                                 .probe_timeout_seconds = 0.3,
                                 .probe = [] {
                                   std::this_thread::sleep_for(std::chrono::seconds(30));
                                   return true;
                                 }});
  // The probe sleeps for 30 seconds, so finishing in under 10 shows that preloading stopped
  // waiting after the 0.3 second timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_FALSE(audio_available());
  ASSERT_EQ(warnings.size(), 1u);
  // rfind from position 0 matches only at the start, so this checks the warning begins with that
  // prefix.
  EXPECT_EQ(warnings[0].rfind("Warning: Audio unavailable (", 0), 0u) << warnings[0];
  EXPECT_NE(warnings[0].find("). Sounds disabled."), std::string::npos) << warnings[0];
}

// Whether or not this machine has audio, playing from any thread, unknown files and
// stopping never fail.
TEST(Sounds, PlayingWithoutAudioOrFromAnotherThreadDoesNothingHarmful) {
  test::gui_app();
  preload_sounds(test::bin_dir().parent_path() / "share" / "dovella" / "sounds");
  set_sound_switch([] { return true; });
  play_sound("stone1.wav", 0.5);
  play_sound("not-loaded.wav");
  std::thread([] { play_sound("capturing.wav"); }).join();
  stop_sound("stone1.wav");
  QCoreApplication::processEvents();
  if (audio_available()) {
    EXPECT_FALSE(loaded_sounds().empty());
  }
  // Clearing the switch keeps it from carrying over into later tests.
  set_sound_switch(nullptr);
}

}  // namespace
}  // namespace dovella
