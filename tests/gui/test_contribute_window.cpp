// Contribution mode in the real window: the information panel tells how the contribution goes
// and which game is on the board, and the player plates name KataGo's networks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "controller.h"
#include "controls_panel.h"
#include "gui_support.h"
#include "main_window.h"
#include "widget_kit.h"

namespace dovella {
namespace {

namespace fs = std::filesystem;
using test::gui_app;
using test::process_until;

// Members are built in declaration order, so the application exists before the temporary home, and
// the home before the window that is given its path.
class ContributeWindowTest : public ::testing::Test {
 protected:
  ContributeWindowTest() : window(test::quiet_options(home.path())) { window.show(); }

  QApplication& app = gui_app();
  test::TempDir home;
  MainWindow window;
};

TEST_F(ContributeWindowTest, ThePanelShowsTheContributionAndTheNetworksPlaying) {
  const fs::path katago = home / "katago" / "katago";
  fs::create_directories(katago.parent_path());
  fs::copy_file(test::bin_dir() / "dovella-scripted-contribute", katago);
  std::ofstream(home / "contribute.cfg") << "script = games.script\n";
  // The script starts game g1 with Black's network named, plays two moves and reports one upload;
  // the panel texts below follow these events.
  std::ofstream(home / "games.script") << "game g1 black=kata1-b28c512nbt-s111-d222\n"
                                          "move g1 B E5\nmove g1 W C3\nout uploaded sgf g0\n";
  DovellaGui& gui = window.gui();
  // The contribution settings point at the copied program and the config written above, and allow
  // one game.
  gui.set_config("contribute", json{{"username", "tester"},
                                    {"password", "pw"},
                                    {"maxgames", 1},
                                    {"movespeed", 60.0},
                                    {"katago", katago.string()},
                                    {"config", (home / "contribute.cfg").string()}});
  window.start();
  gui.issue("katago-contribute");

  ControlsPanel& panel = *window.controls();
  // Waits up to 30 seconds for both the game and the upload count to appear, and prints the markup
  // on failure.
  ASSERT_TRUE(process_until(
      [&] {
        const std::string& text = panel.info->markup();
        return text.find("Showing game g1") != std::string::npos &&
               text.find("1 uploaded") != std::string::npos;
      },
      30))
      << panel.info->markup();
  // rfind from position 0 returns 0 only when the markup starts with these lines.
  EXPECT_EQ(panel.info->markup().rfind(
                "Contributing to distributed training\nGames: 1 uploaded, 1 in buffer, 0 shown\n", 0),
            0u)
      << panel.info->markup();
  EXPECT_EQ(gui.game()->root()->get_property("PB"), "kata1-b28c512nbt-s111-d222");
  // The plate keeps only the s-part of the network name: kata1-b28c512nbt-s111-d222 gives s111.
  EXPECT_EQ(panel.players.at("B")->label(), "s111");
  EXPECT_EQ(panel.players.at("W")->label(), "s9996604416");
}

}  // namespace
}  // namespace dovella
