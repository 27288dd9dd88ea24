// The download lines and the model and engine downloads of the settings dialogs, against a
// local HTTPS server: what the lines say, what lands in the data folder, what is logged, and
// what the lists show afterwards.
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <mutex>

#include "base_dovella.h"
#include "download_panel.h"
#include "gui_support.h"
#include "https_server.h"
#include "progress_loader.h"
#include "zip_writer.h"

namespace dovella {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using test::HttpsServer;
using test::process_until;

// The limit handed to every process_until wait in this file; a wait that runs past it returns
// false and the surrounding ASSERT or EXPECT fails.
constexpr double DEADLINE = 30.0;

// One recorded call to log: the message is copied out of the string_view and the level is kept
// exactly as passed, so tests can compare both with ==.
struct LogLine {
  std::string message;
  double level;
};

// The configuration and the log of a program whose data folder is a fresh temporary one.
class RecordingBase : public DovellaBase {
 public:
  // The folder given here is the one the tests later read back as home, so configuration and
  // downloads of each test land in its own temporary folder.
  explicit RecordingBase(const fs::path& folder) : DovellaBase(test::quiet_options(folder)) {}
  // Records every message instead of printing it, appending under mutex_, the same lock lines
  // takes, so a copy is never taken in the middle of an append.
  void log(std::string_view message, double level) override {
    std::lock_guard lock(mutex_);
    lines_.push_back({std::string(message), level});
  }
  // Returns a copy made under the lock, so logged and starting_with search a snapshot while
  // logging may go on.
  std::vector<LogLine> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Exact match on both message and level; the level comparison is exact because log stores the
  // OUTPUT_* value unchanged.
  bool logged(const std::string& message, double level) const {
    for (const LogLine& line : lines())
      if (line.message == message && line.level == level) return true;
    return false;
  }
  // The first recorded line whose message begins with start, or nullopt; used where the rest of a
  // message (a protocol line, an error detail) varies from run to run.
  std::optional<LogLine> starting_with(const std::string& start) const {
    for (const LogLine& line : lines())
      if (line.message.starts_with(start)) return line;
    return std::nullopt;
  }

 private:
  // Mutable so that the const readers lines, logged and starting_with can still lock it.
  mutable std::mutex mutex_;
  std::vector<LogLine> lines_;
};

// The progress lines a box holds, in order.
std::vector<ProgressLoader*> lines_in(QWidget* box) {
  std::vector<ProgressLoader*> out;
  // Walks the layout, not the child list, so the result follows layout order; items that are not
  // ProgressLoader widgets give null from qobject_cast and are skipped.
  for (int i = 0; i < box->layout()->count(); ++i)
    if (auto* loader = qobject_cast<ProgressLoader*>(box->layout()->itemAt(i)->widget()))
      out.push_back(loader);
  return out;
}

// Texts of the labels that are direct children of the box; FindDirectChildrenOnly leaves out any
// label inside a ProgressLoader, so only the box's own notes, such as "All models are
// downloaded.", are returned.
std::vector<std::string> notes_in(QWidget* box) {
  std::vector<std::string> out;
  for (QLabel* label : box->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
    out.push_back(label->text().toStdString());
  return out;
}

// Linear search for an exact, whole-string entry.
bool contains(const std::vector<std::string>& entries, const std::string& entry) {
  return std::find(entries.begin(), entries.end(), entry) != entries.end();
}

// ------------------------------------------------------------------ one line

class ProgressLoaderTest : public ::testing::Test {
 protected:
  // Gives container a vertical layout before any loader is made, since lines_in reads
  // container.layout() and would dereference null without one.
  ProgressLoaderTest() { new QVBoxLayout(&container); }
  // Builds a loader parented to container that writes to dir/"file.part" and trusts the local
  // server's certificate through ca_file; its callbacks record completion text, errors and
  // redirect count in the fixture's fields.
  ProgressLoader* start(const std::string& path, ProgressLoader::Texts texts = {}) {
    ProgressLoader::Callbacks callbacks;
    // The text is captured at completion because the finished loader then leaves the box and is
    // deleted, so the tests can only check it through completed_text.
    callbacks.download_complete = [this](ProgressLoader& loader) {
      completed_text = loader.text().toStdString();
    };
    callbacks.download_error = [this](ProgressLoader&, const std::string& error) { errors.push_back(error); };
    callbacks.download_redirected = [this](ProgressLoader&) { ++redirects; };
    return new ProgressLoader(&container, server.url(path), dir / "file.part", std::move(texts), callbacks,
                              {.ca_file = server.ca_file()});
  }

  // Members are built in declaration order, so the application exists before container, the first
  // widget.
  DovellaApplication& app = test::gui_app();  // before any widget
  HttpsServer server;
  test::TempDir dir;
  // Members are destroyed in reverse order, so container and any loaders parented to it go before
  // dir and server.
  QWidget container;
  std::optional<std::string> completed_text;
  std::vector<std::string> errors;
  int redirects = 0;
};

// /sized holds after 100000 of 200000 bytes, so while held the line must read 50.0% (100000 /
// 200000); /unsized sends no length and /small is only 9999 bytes, and both end showing 0.0%, with
// no halfway text to wait for.
TEST_F(ProgressLoaderTest, ShowsThePercentageWithOneDecimalAndNothingWhileTheSizeIsUnknownOrSmall) {
  const std::string body(200000, 'b');
  server.route("/sized", {.body = body, .stall_after = 100000});
  server.route("/unsized", {.body = body, .announce_length = false});
  server.route("/small", {.body = std::string(9999, 's')});
  struct Case {
    std::string path;
    std::optional<std::string> halfway;
    std::string at_the_end;
  };
  for (const Case& c : std::vector<Case>{{"/sized", "Downloading X: 50.0%", "Downloading X: 100.0%"},
                                         {"/unsized", std::nullopt, "Downloading X: 0.0%"},
                                         {"/small", std::nullopt, "Downloading X: 0.0%"}}) {
    SCOPED_TRACE(c.path);
    // Cleared per case so the wait below sees only this case's completion.
    completed_text.reset();
    // A QPointer becomes null once the loader is deleted, which is how the wait below tells that
    // the finished line has left its box.
    QPointer<ProgressLoader> loader =
        start(c.path, {.label_downloading_text = "Starting X", .downloading_text = "Downloading X: {}"});
    // Before any byte arrives the line shows the starting text, not the percentage template.
    EXPECT_EQ(loader->text(), "Starting X");
    if (c.halfway) {
      EXPECT_TRUE(process_until([&] { return loader->text().toStdString() == *c.halfway; }, DEADLINE))
          << loader->text().toStdString();
      // Lets the held /sized route send the rest of its body.
      server.release();
    }
    ASSERT_TRUE(process_until([&] { return completed_text.has_value() && !loader; }, DEADLINE));
    EXPECT_EQ(*completed_text, c.at_the_end);
    // All three bodies are written out whole; only /small differs in size, at 9999 bytes.
    EXPECT_EQ(test::read_file(dir / "file.part").size(), c.path == "/small" ? 9999u : body.size());
    EXPECT_TRUE(lines_in(&container).empty());  // a finished line leaves its box
  }
  EXPECT_TRUE(errors.empty());
}

// /hop redirects to the HTTPS /file and completes; /to-http points at plain HTTP and is refused
// with the 302 status in the text; /nowhere answers 301 with no Location and fails. Every case
// reports exactly one redirect.
TEST_F(ProgressLoaderTest, FollowsRedirectsToHttpsOnly) {
  server.route("/file", {.body = "network"});
  server.route("/hop", {.status = 302, .headers = {{"Location", server.url("/file")}}});
  server.route("/to-http", {.status = 302, .headers = {{"Location", "http://127.0.0.1:1/file"}}});
  server.route("/nowhere", {.status = 301});
  struct Case {
    std::string path;
    std::optional<std::string> error_text;
  };
  for (const Case& c :
       std::vector<Case>{{"/hop", std::nullopt},
                         {"/to-http",
                          "Downloading: Error: Refused redirect to http://127.0.0.1:1/file: only https is "
                          "allowed (302)"},
                         {"/nowhere", "Downloading: Error: Failure (301)"}}) {
    SCOPED_TRACE(c.path);
    redirects = 0;
    completed_text.reset();
    errors.clear();
    // Removes the previous case's file so the existence checks in the error cases see only what
    // this case left.
    fs::remove(dir / "file.part");
    QPointer<ProgressLoader> loader = start(c.path);
    // Waits for whichever outcome comes first, success or error.
    ASSERT_TRUE(process_until([&] { return completed_text || !errors.empty(); }, DEADLINE));
    EXPECT_EQ(redirects, 1);
    if (c.error_text) {
      EXPECT_EQ(loader->text().toStdString(), *c.error_text);
      EXPECT_FALSE(loader->running());
      EXPECT_EQ(lines_in(&container).back(), loader.data());  // an error stays in view
      EXPECT_FALSE(fs::exists(dir / "file.part"));
    } else {
      EXPECT_EQ(test::read_file(dir / "file.part"), "network");
      // The last request the server saw is the redirect's target, so the download really followed
      // the Location header.
      EXPECT_EQ(server.requests().back(), "/file");
    }
  }
}

TEST_F(ProgressLoaderTest, FadesInAfterASecondAndShowsCancelledWhenStopped) {
  // The route holds after 1000 of 100000 bytes, so the transfer is still running when it is
  // cancelled.
  server.route("/slow", {.body = std::string(100000, 'w'), .stall_after = 1000});
  ProgressLoader* loader = start("/slow");
  // A new line starts fully transparent.
  EXPECT_EQ(loader->opacity(), 0.0);
  ASSERT_TRUE(
      process_until([&] { return server.count("/slow") == 1 && fs::exists(dir / "file.part"); }, DEADLINE));
  EXPECT_EQ(lines_in(&container), std::vector<ProgressLoader*>{loader});
  EXPECT_TRUE(process_until([&] { return loader->opacity() == 1.0; }, DEADLINE));

  // No events are processed after cancel, so everything checked below, the text, the error
  // callback and the removed part file, happens before cancel returns.
  loader->cancel();

  EXPECT_EQ(loader->text(), "Downloading: Error: Cancelled");
  EXPECT_FALSE(loader->running());
  EXPECT_EQ(errors, std::vector<std::string>{"Cancelled"});
  EXPECT_FALSE(fs::exists(dir / "file.part"));
  // Unlike a finished line, a cancelled line stays in its box.
  EXPECT_EQ(lines_in(&container), std::vector<ProgressLoader*>{loader});
}

// ------------------------------------------------------------------ the dialogs' downloads

class DownloadPanelTest : public ::testing::Test {
 protected:
  // base is built on home, so the configuration file and the default data folder are both the
  // temporary home.
  DownloadPanelTest() : base(home.path()) {}

  // Replaces the downloads section of the configuration; it must run before make_panel so the
  // panel reads the new lists.
  void use_downloads(json downloads) {
    base.set_config(std::string(DOWNLOADS_SECTION), std::move(downloads));
  }
  // Replaces any earlier panel. With no data folder given, files land in home, as the at_home
  // checks show; the default platform "linux" matches the katagos key the tests configure.
  DownloadPanel& make_panel(const std::string& platform = "linux") {
    panel = std::make_unique<DownloadPanel>(
        base, &dialog,
        DownloadPanel::Options{
            .data_folder = std::nullopt, .ca_file = server.ca_file(), .platform = platform});
    return *panel;
  }
  QWidget* model_box() { return panel->download_progress_box(); }
  QWidget* katago_box() { return panel->katago_download_progress_box(); }
  std::string at_home(const std::string& name) const { return (home / name).string(); }
  // Also true for an empty box.
  bool no_line_running(QWidget* box) {
    for (ProgressLoader* loader : lines_in(box))
      if (loader->running()) return false;
    return true;
  }
  // The archive is written in scratch, not home, so building it leaves no file in the data folder
  // the tests inspect; its bytes become a route's body.
  std::string zip_body(const std::vector<std::pair<std::string, std::string>>& members) {
    const fs::path file = scratch / "release.zip";
    test::write_zip(file, members);
    return test::read_file(file);
  }

  // The application must exist before dialog, the first widget member.
  DovellaApplication& app = test::gui_app();  // before any widget
  HttpsServer server;
  test::TempDir home;
  test::TempDir scratch;
  RecordingBase base;
  QWidget dialog;
  // Declared last so it is destroyed first, before dialog, base, the folders and the server.
  std::unique_ptr<DownloadPanel> panel;
};

// Each endpoint answers JSON whose model_file names the file to fetch; the latest model's file
// sits behind a 302, so one download goes through a redirect.
TEST_F(DownloadPanelTest, ModelsArriveInTheDataFolderThroughRedirectsAndAreListed) {
  const std::string latest(30000, 'l'), strong(20000, 's'), small(15000, 'm');
  server.route("/api/networks/newest_training/",
               {.body = json{{"model_file", server.url("/moved/latest.bin.gz")}}.dump()});
  server.route("/api/networks/get_strongest/",
               {.body = json{{"model_file", server.url("/files/strong.bin.gz")}}.dump()});
  server.route("/moved/latest.bin.gz",
               {.status = 302, .headers = {{"Location", server.url("/files/latest.bin.gz")}}});
  server.route("/files/latest.bin.gz", {.body = latest});
  server.route("/files/strong.bin.gz", {.body = strong});
  server.route("/files/small.txt.gz", {.body = small});
  use_downloads({{"model_endpoints",
                  {{"Latest distributed model", server.url("/api/networks/newest_training/")},
                   {"Strongest distributed model", server.url("/api/networks/get_strongest/")}}},
                 {"models", {{"Small model", server.url("/files/small.txt.gz")}}}});
  // Counts models_changed signals from the connect onwards.
  int refreshed = 0;
  DownloadPanel& downloads = make_panel();
  QObject::connect(&downloads, &DownloadPanel::models_changed, [&] { ++refreshed; });
  // This first check is the first of the four counted changes.
  downloads.check_models();

  downloads.download_models();

  ASSERT_TRUE(process_until(
      [&] {
        return fs::exists(at_home("small.txt.gz")) && fs::exists(at_home("strong.bin.gz")) &&
               fs::exists(at_home("latest.bin.gz")) && lines_in(model_box()).empty();
      },
      DEADLINE));
  EXPECT_EQ(test::read_file(at_home("latest.bin.gz")), latest);
  EXPECT_EQ(test::read_file(at_home("strong.bin.gz")), strong);
  EXPECT_EQ(test::read_file(at_home("small.txt.gz")), small);
  // Files are written under a .part name and renamed on completion, so no .part name may remain.
  for (const auto& entry : fs::directory_iterator(home.path()))
    EXPECT_FALSE(entry.path().string().ends_with(".part")) << entry.path();

  // The recorded URL is the one the endpoint named, /moved/latest.bin.gz, not the redirect's
  // target; it is kept both in the live configuration and in config.json.
  const json dist_models = {{"Latest distributed model", server.url("/moved/latest.bin.gz")},
                            {"Strongest distributed model", server.url("/files/strong.bin.gz")}};
  EXPECT_EQ(base.config("dist_models"), dist_models);
  EXPECT_EQ(json::parse(test::read_file(home / "config.json"))["dist_models"], dist_models);

  EXPECT_TRUE(base.logged("Downloading Small model from " + server.url("/files/small.txt.gz") + " to " +
                              at_home("small.txt.gz.part"),
                          OUTPUT_INFO));
  EXPECT_TRUE(base.logged("Download of Small model complete -> " + at_home("small.txt.gz"), OUTPUT_INFO));
  // Matched by prefix because the rest of the redirect line varies; it is logged at debug level,
  // not info.
  std::optional<LogLine> redirect =
      base.starting_with("Download Latest distributed model redirected HTTP/1.1 302");
  ASSERT_TRUE(redirect);
  EXPECT_EQ(redirect->level, OUTPUT_DEBUG);

  EXPECT_EQ(refreshed, 4);  // the first look, then once per arrived file
  const std::vector<std::string>& entries = downloads.model_files().entries;
  EXPECT_TRUE(contains(entries, "Small model  -  " + at_home("small.txt.gz")));
  EXPECT_TRUE(contains(entries, "Latest distributed model  -  " + at_home("latest.bin.gz")));
  EXPECT_TRUE(contains(entries, "Strongest distributed model  -  " + at_home("strong.bin.gz")));

  // A dialog opened later finds every file there and fetches nothing.
  make_panel().download_models();
  ASSERT_TRUE(process_until([&] { return !notes_in(model_box()).empty(); }, DEADLINE));
  EXPECT_EQ(notes_in(model_box()), std::vector<std::string>{"All models are downloaded."});
  // Counts of 1 show that the first dialog's fetches are the only ones ever made.
  EXPECT_EQ(server.count("/files/small.txt.gz"), 1u);
  EXPECT_EQ(server.count("/files/latest.bin.gz"), 1u);
}

// Missing model has no route and gets 404; Cut model's connection is dropped after 30000 of 60000
// bytes, so it fails after a 200 status.
TEST_F(DownloadPanelTest, AFailedModelDownloadSaysWhyAndLeavesNothingUnderTheModelsName) {
  server.route("/files/cut.bin.gz", {.body = std::string(60000, 'c'), .cut_after = 30000});
  use_downloads({{"models",
                  {{"Missing model", server.url("/files/missing.bin.gz")},
                   {"Cut model", server.url("/files/cut.bin.gz")}}}});
  DownloadPanel& downloads = make_panel();
  downloads.check_models();

  downloads.download_models();

  // Failed lines stay in the box, so the wait is for two lines that have both stopped rather than
  // for an empty box.
  ASSERT_TRUE(process_until([&] { return lines_in(model_box()).size() == 2 && no_line_running(model_box()); },
                            DEADLINE));
  std::vector<ProgressLoader*> lines = lines_in(model_box());
  EXPECT_EQ(lines[0]->text(), "Downloading Missing model: Error: Failure (404)");
  EXPECT_TRUE(lines[1]->text().startsWith("Downloading Cut model: Error: "))
      << lines[1]->text().toStdString();
  EXPECT_TRUE(lines[1]->text().endsWith(" (200)")) << lines[1]->text().toStdString();
  EXPECT_TRUE(base.logged("Download of Missing model failed or cancelled (Failure (404))", OUTPUT_ERROR));
  EXPECT_TRUE(base.starting_with("Download of Cut model failed or cancelled ("));
  // Neither the final name nor the part file may remain for either model.
  for (const std::string name : {"missing.bin.gz", "cut.bin.gz", "missing.bin.gz.part", "cut.bin.gz.part"})
    EXPECT_FALSE(fs::exists(home / name)) << name;
  // A fresh check after the failure lists no entry for the cut model.
  downloads.check_models();
  for (const std::string& entry : downloads.model_files().entries)
    EXPECT_EQ(entry.find("cut"), std::string::npos);
}

// The data folder and its parent are both missing; the download creates them.
TEST_F(DownloadPanelTest, AMissingDataFolderIsMadeForTheFirstDownload) {
  server.route("/files/small.bin.gz", {.body = "net"});
  use_downloads({{"models", {{"Small model", server.url("/files/small.bin.gz")}}}});
  const fs::path data = home / "elsewhere" / "data";
  panel = std::make_unique<DownloadPanel>(
      base, &dialog,
      DownloadPanel::Options{.data_folder = data, .ca_file = server.ca_file(), .platform = std::nullopt});
  panel->download_models();
  ASSERT_TRUE(process_until([&] { return fs::exists(data / "small.bin.gz"); }, DEADLINE));
  EXPECT_EQ(test::read_file(data / "small.bin.gz"), "net");
  // value_keys hold the full path of each model file.
  EXPECT_TRUE(contains(panel->model_files().value_keys, (data / "small.bin.gz").string()));
}

// Slow model holds after 20000 of 40000 bytes, so a second press comes while it runs; the endpoint
// has no route, so its lookup fails with 404 and is logged at info level.
TEST_F(DownloadPanelTest, PressesWithinFiveSecondsAreOnePress) {
  server.route("/files/slow.bin.gz", {.body = std::string(40000, 's'), .stall_after = 20000});
  use_downloads(
      {{"model_endpoints", {{"Latest distributed model", server.url("/api/networks/newest_training/")}}},
       {"models", {{"Slow model", server.url("/files/slow.bin.gz")}}}});
  DownloadPanel& downloads = make_panel();
  downloads.download_models();
  ASSERT_TRUE(process_until([&] { return server.count("/files/slow.bin.gz") == 1; }, DEADLINE));
  ASSERT_EQ(lines_in(model_box()).size(), 1u);
  // Kept as a QPointer so that deletion of the line, which an accepted press would cause, shows as
  // null.
  QPointer<ProgressLoader> first = lines_in(model_box()).front();

  downloads.download_models();

  // An accepted press would have cancelled and removed the line at once.
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->running());
  server.release();
  ASSERT_TRUE(process_until([&] { return fs::exists(at_home("slow.bin.gz")); }, DEADLINE));
  // One request for each URL proves that the second press started nothing.
  EXPECT_EQ(server.count("/files/slow.bin.gz"), 1u);
  EXPECT_EQ(server.count("/api/networks/newest_training/"), 1u);
  EXPECT_TRUE(base.logged("Failed to retrieve info for model: Request to " +
                              server.url("/api/networks/newest_training/") +
                              " returned code 404 != 200: not found",
                          OUTPUT_INFO));
}

// The Eigen archive holds the program, a DLL and a readme: only the program and the DLL are
// unpacked, the program named after the archive's stem; the twin archive has two names starting
// with "katago", so it fails and is kept.
TEST_F(DownloadPanelTest, EngineReleasesAreUnpackedBesideTheDataAndABadOneIsKept) {
  server.route("/rel/katago-test-eigen-linux-x64.zip",
               {.body = zip_body({{"katago", "engine"}, {"cudnn64_8.dll", "dll"}, {"README.txt", "r"}})});
  server.route("/rel/katago-test-twin-linux-x64.zip",
               {.body = zip_body({{"katago", "a"}, {"katago-gpu", "b"}})});
  use_downloads({{"katagos",
                  {{"linux",
                    {{"Eigen test", server.url("/rel/katago-test-eigen-linux-x64.zip")},
                     {"Twin test", server.url("/rel/katago-test-twin-linux-x64.zip")}}}}}});
  DownloadPanel& downloads = make_panel();
  downloads.check_katas();

  downloads.download_katas();

  // This is logged when the download starts, so it is checked before any event is processed.
  EXPECT_TRUE(base.logged("Downloading binary Eigen test from " +
                              server.url("/rel/katago-test-eigen-linux-x64.zip") + " to " +
                              at_home("katago-test-eigen-linux-x64.zip"),
                          OUTPUT_INFO));
  const std::string twin_failure =
      "Download of katago binary Twin test complete, but could not move file: Zip file " +
      at_home("katago-test-twin-linux-x64.zip") +
      " does not contain exactly 1 file starting with 'katago' (contents: katago, "
      "katago-gpu)";
  ASSERT_TRUE(process_until(
      [&] { return lines_in(katago_box()).empty() && base.logged(twin_failure, OUTPUT_ERROR); }, DEADLINE));
  const fs::path program = home / "katago-test-eigen-linux-x64";
  EXPECT_TRUE(
      base.logged("Download of katago binary Eigen test complete -> " + program.string(), OUTPUT_INFO));
  EXPECT_EQ(test::read_file(program), "engine");
  // stat is used to read the permission bits of the unpacked program.
  struct stat info {};
  ASSERT_EQ(::stat(program.c_str(), &info), 0);
  // The unpacked program must be executable by owner and group.
  EXPECT_EQ(info.st_mode & (S_IXUSR | S_IXGRP), S_IXUSR | S_IXGRP);
  EXPECT_EQ(test::read_file(home / "cudnn64_8.dll"), "dll");
  EXPECT_FALSE(fs::exists(home / "README.txt"));
  EXPECT_FALSE(fs::exists(at_home("katago-test-eigen-linux-x64.zip")));
  EXPECT_TRUE(fs::exists(at_home("katago-test-twin-linux-x64.zip")));  // kept for a look
  EXPECT_FALSE(fs::exists(home / "katago-test-twin-linux-x64"));
  EXPECT_TRUE(contains(downloads.katago_files().entries, "Eigen test  -  " + program.string()));
  EXPECT_EQ(downloads.katago_files().value_keys[0], "");
  EXPECT_EQ(downloads.katago_files().value_keys[1], "");

  // Once every program of the platform is there, the button only says so.
  use_downloads(
      {{"katagos", {{"linux", {{"Eigen test", server.url("/rel/katago-test-eigen-linux-x64.zip")}}}}}});
  // With only the Eigen release configured and already present, nothing is fetched; the note is
  // there without processing events.
  downloads.download_katas();
  EXPECT_TRUE(lines_in(katago_box()).empty());
  EXPECT_EQ(notes_in(katago_box()), std::vector<std::string>{"All KataGo versions are downloaded."});
  EXPECT_EQ(server.count("/rel/katago-test-eigen-linux-x64.zip"), 1u);
}

// "plan9" has no key under katagos, so the panel only writes a note and makes no request at all.
TEST_F(DownloadPanelTest, APlatformWithoutReleasesOnlySaysSo) {
  use_downloads({{"katagos", {{"linux", {{"Eigen test", server.url("/rel/katago-eigen-linux-x64.zip")}}}}}});
  make_panel("plan9").download_katas();
  EXPECT_EQ(notes_in(katago_box()), std::vector<std::string>{"No binaries available for platform plan9"});
  EXPECT_TRUE(lines_in(katago_box()).empty());
  EXPECT_TRUE(server.requests().empty());
}

// The transfer holds after 10000 of 50000 bytes; a second press must delete the first line at once
// and start a fresh request, so the count reaches 2.
TEST_F(DownloadPanelTest, ANewPressCancelsTheRunningDownloadsAndClosingTheDialogStopsTheRest) {
  server.route("/rel/katago-slow-linux-x64.zip", {.body = std::string(50000, 'z'), .stall_after = 10000});
  use_downloads({{"katagos", {{"linux", {{"Slow engine", server.url("/rel/katago-slow-linux-x64.zip")}}}}}});
  const fs::path part = at_home("katago-slow-linux-x64.zip.part");
  DownloadPanel& downloads = make_panel();
  downloads.download_katas();
  ASSERT_TRUE(process_until([&] { return fs::exists(part); }, DEADLINE));
  QPointer<ProgressLoader> first = lines_in(katago_box()).front();

  downloads.download_katas();

  // No events were processed, so the cancelled line was deleted within the press itself.
  EXPECT_FALSE(first);
  EXPECT_TRUE(base.logged("Download of Slow engine failed or cancelled (Cancelled)", OUTPUT_ERROR));
  ASSERT_TRUE(process_until(
      [&] {
        return server.count("/rel/katago-slow-linux-x64.zip") == 2 && fs::exists(part) &&
               lines_in(katago_box()).size() == 1;
      },
      DEADLINE));

  panel.reset();  // the dialog goes while the server still holds the rest back

  // Destroying the panel removes the unfinished part file before reset returns.
  EXPECT_FALSE(fs::exists(part));
  QCoreApplication::processEvents();  // whatever the transfer had queued finds nothing
  // Nothing queued by the stopped transfer unpacks a program afterwards.
  EXPECT_FALSE(fs::exists(home / "katago-slow-linux-x64"));
}

}  // namespace
}  // namespace dovella
