// Finding networks and engines on disk, planning what to fetch, the distributed-training
// services, file transfers against a local HTTPS server and installing engine releases.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "downloads.h"
#include "http_fetch.h"
#include "https_server.h"
#include "lang.h"
#include "test_support.h"
#include "zip_writer.h"

namespace dovella {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using test::HttpsServer;

// The file name that the catalogue's "Recommended 18b model" address ends in. The scan test
// expects this network ahead of every other described one, and the shipped-catalogue test expects
// it to carry that description.
const char* const RECOMMENDED = "kata1-b18c384nbt-s9996604416-d4316597426.bin.gz";

// A catalogue shaped like the shipped one, with addresses that are never fetched here.
DownloadCatalogue catalogue() {
  // Only "models" and the distributed answers turn into download plans; "model_desc" just labels
  // files found on disk. The human-like address carries a query and the 40-block address ends in
  // .zip, yet the scan below still labels the matching .bin.gz files. "just-descriptions" has an
  // empty table, so planning for it yields an empty list rather than no value.
  return DownloadCatalogue::from_json(json::parse(R"json({
    "model_endpoints": {"Strongest distributed model": "https://example.org/api/networks/get_strongest/"},
    "models": {"old 15 block model": "https://example.org/g170e-b15c192-s1672170752-d466197061.txt.gz",
               "Human-like model": "https://example.org/rel/b18c384nbt-humanv0.bin.gz?raw=1"},
    "model_desc": {"Fat 40 block model": "https://example.org/g170e-b40c384x2-s2348692992-d1229892979.zip",
                   "Recommended 18b model": "https://example.org/kata1-b18c384nbt-s9996604416-d4316597426.bin.gz"},
    "katagos": {"linux": {"Eigen v1.16.5": "https://example.org/katago-v1.16.5-eigen-linux-x64.zip",
                          "OpenCL v1.16.5 (bigger boards)": "https://example.org/katago-v1.16.5-opencl-linux-x64+bs50.zip"},
                "win": {"Eigen v1.16.5": "https://example.org/katago-v1.16.5-eigen-windows-x64.zip"},
                "just-descriptions": {}}
  })json"));
}

// Creates the missing parent folders first, so any nested path can be written in one call. The
// stream is a temporary, so the file is closed before touch returns.
void touch(const fs::path& file, const std::string& content = "x") {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

struct LogLine {
  std::string message;
  double level;
};

// Log lines from any thread.
struct LogRecorder {
  // Guards lines, which the logger appends to from whichever thread logs. Tests read lines only
  // after the logging calls have returned.
  std::mutex mutex;
  std::vector<LogLine> lines;
  // The returned logger captures this, so the recorder has to outlive every copy of it handed to
  // the code under test.
  Logger logger() {
    return Logger{[this](std::string_view message, double level) {
      std::lock_guard lock(mutex);
      lines.push_back({std::string(message), level});
    }};
  }
};

// ------------------------------------------------------------------ scans

TEST(ModelScan, RecommendedFirstThenDescribedThenByTextWithoutPartialOrTemporaryFiles) {
  test::TempDir dir;
  const fs::path nets = dir / "nets";
  // Four of these eleven names are expected to be skipped: the one containing .tmp., the .part
  // file, the .txt note and the .zip. That leaves 7 networks. Described files come first, with the
  // recommended one at the front. The rest are ordered by description text, where uppercase sorts
  // before lowercase, so "old 15 block model" comes last. Undescribed files follow by path.
  for (const std::string name :
       {"zeta.bin.gz", RECOMMENDED, "alpha.txt.gz", "g170e-b15c192-s1672170752-d466197061.txt.gz",
        "g170e-b40c384x2-s2348692992-d1229892979.bin.gz", "b18c384nbt-humanv0.bin.gz", "strong.bin.gz",
        "kata.tmp.1.bin.gz", "late.bin.gz.part", "notes.txt", "net.zip"})
    touch(nets / name);
  touch(dir / "dl.tmp.x" / "hidden.bin.gz");  // a folder being written by the contribution
  // The doubled trailing slash is normalised away, since every expected path joins folder and file
  // with a single slash. No engine folders are given.
  FileFinder finder({nets.string() + "//"}, {}, dir / "data");

  // A distributed model labels the file named by the end of its address, so strong.bin.gz on disk
  // gets this description.
  const json dist_models = {{"Strongest distributed model", "https://example.org/x/strong.bin.gz"}};
  // The first argument is empty. The second names a network inside the dl.tmp.x folder, and that
  // file appears in neither expected list.
  ModelScan scan = finder.scan_models("", (dir / "dl.tmp.x" / "hidden.bin.gz").string(),
                                      model_descriptions(catalogue(), dist_models));

  const std::string n = nets.string() + "/";
  const std::string sep(DESCRIPTION_SEPARATOR);
  EXPECT_EQ(scan.model_files.entries,
            (std::vector<std::string>{
                "7 models available", "Recommended 18b model" + sep + n + RECOMMENDED,
                "Fat 40 block model" + sep + n + "g170e-b40c384x2-s2348692992-d1229892979.bin.gz",
                "Human-like model" + sep + n + "b18c384nbt-humanv0.bin.gz",
                "Strongest distributed model" + sep + n + "strong.bin.gz",
                "old 15 block model" + sep + n + "g170e-b15c192-s1672170752-d466197061.txt.gz",
                n + "alpha.txt.gz", n + "zeta.bin.gz"}));
  // value_keys runs parallel to entries: the heading maps to an empty key, and each file maps to
  // its bare path without the description.
  EXPECT_EQ(scan.model_files.value_keys,
            (std::vector<std::string>{
                "", n + RECOMMENDED, n + "g170e-b40c384x2-s2348692992-d1229892979.bin.gz",
                n + "b18c384nbt-humanv0.bin.gz", n + "strong.bin.gz",
                n + "g170e-b15c192-s1672170752-d466197061.txt.gz", n + "alpha.txt.gz", n + "zeta.bin.gz"}));
  EXPECT_EQ(scan.model_files.text, "7 models available");
  EXPECT_EQ(scan.humanlike_model_files.entries,
            (std::vector<std::string>{"1 models available",
                                      "Human-like model" + sep + n + "b18c384nbt-humanv0.bin.gz"}));
  EXPECT_EQ(scan.humanlike_model_files.value_keys,
            (std::vector<std::string>{"", n + "b18c384nbt-humanv0.bin.gz"}));
}

TEST(ModelScan, FoldersAreNormalisedScannedOnceAndRememberedWhenTheyYieldFiles) {
  test::TempDir dir;
  touch(dir / "a" / "one.bin.gz");
  touch(dir / "b" / "two.bin.gz");
  // A network in the contribution's model folder under the data folder is found, although that
  // folder is not among the given paths.
  touch(dir / "data" / "katago_contribute" / "kata1" / "models" / "contrib.bin.gz");
  fs::create_directories(dir / "empty");
  const fs::path data = dir / "data";
  // The same folder three ways, a missing path, an empty setting and a folder without networks.
  FileFinder finder({(dir / "a").string(), (dir / "a").string() + "\\", (dir / "a" / "one.bin.gz").string(),
                     (dir / "missing" / "x.bin.gz").string(), "", (dir / "empty").string()},
                    {}, data);
  // The first argument is a file outside every given folder. It is listed, and its folder joins
  // the search paths.
  ModelScan scan = finder.scan_models((dir / "b" / "two.bin.gz").string(), "", {});

  // one.bin.gz appears once, although folder a is given three times, the third time as the file
  // itself. The missing path, the empty setting and the empty folder contribute nothing.
  EXPECT_EQ(
      scan.model_files.value_keys,
      (std::vector<std::string>{"", (dir / "a" / "one.bin.gz").string(), (dir / "b" / "two.bin.gz").string(),
                                (data / "katago_contribute/kata1/models/contrib.bin.gz").string()}));
  // The model field's folder and the contribution's folder are searched from now on.
  const std::vector<std::string>& paths = finder.paths();
  EXPECT_EQ(std::count(paths.begin(), paths.end(), (dir / "b").string()), 1);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), (data / "katago_contribute/kata1/models").string()), 1);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), (dir / "empty").string()), 1);  // given, kept
  const std::size_t grown = paths.size();
  finder.scan_models((dir / "b").string(), "", {});
  EXPECT_EQ(finder.paths().size(), grown);
}

TEST(ModelScan, TheProgramsOwnNetworksAreShownWithThePackageName) {
  const fs::path shipped = find_package_resource("dovella/models/g170-b6c96-s175395328-d26788732.bin.gz");
  // The test runs only where the packaged resources exist. The package-relative setting is kept in
  // the value key rather than being made absolute.
  if (!fs::exists(shipped)) GTEST_SKIP() << "no package data folder";
  test::TempDir dir;
  FileFinder finder({"dovella/models/"}, {}, dir / "data");
  ModelScan scan = finder.scan_models("", "", {});
  EXPECT_EQ(scan.model_files.value_keys,
            (std::vector<std::string>{"", "dovella/models/g170-b6c96-s175395328-d26788732.bin.gz"}));
}

TEST(KatagoScan, DescribedFirstBs29LastInEachGroupArchivesAndPartialFilesLeftOut) {
  test::TempDir dir;
  const fs::path bin = dir / "bin";
  // The .zip, the .zip.part, notkatago and the katago-folder directory are left out. That leaves
  // five programs here plus the one in other, 6 in all. The windows .exe gets its label from the
  // win table, so release names are matched with .zip and .exe set aside.
  for (const std::string name : {"katago", "katago-bs29", "katago-v1.16.5-opencl-linux-x64+bs50",
                                 "katago-v1.16.5-eigen-linux-x64", "katago-v1.16.5-eigen-windows-x64.exe",
                                 "katago-v1.16.5-eigen-linux-x64.zip", "katago-v2.zip.part", "notkatago"})
    touch(bin / name);
  fs::create_directories(bin / "katago-folder");
  DownloadCatalogue known = catalogue();
  // The expected order puts this bs29 release after the OpenCL entry, although its description
  // sorts first. The undescribed katago-bs29 likewise follows katago.
  known.katagos["linux"].push_back({"Big boards bs29", "https://example.org/katago-bs29-linux.zip"});
  touch(dir / "other" / "katago-bs29-linux");
  FileFinder finder({}, {bin.string()}, dir / "data");

  KatagoScan scan =
      finder.scan_katas((dir / "other" / "katago-bs29-linux").string(), katago_descriptions(known));

  const std::string b = bin.string() + "/";
  const std::string sep(DESCRIPTION_SEPARATOR);
  // The heading's count leaves out the built-in engine line, which, like the heading, has an empty
  // value key.
  EXPECT_EQ(scan.katago_files.entries,
            (std::vector<std::string>{
                "6 KataGo executables available", "Dovella's built-in engine",
                "Eigen v1.16.5" + sep + b + "katago-v1.16.5-eigen-linux-x64",
                "Eigen v1.16.5" + sep + b + "katago-v1.16.5-eigen-windows-x64.exe",
                "OpenCL v1.16.5 (bigger boards)" + sep + b + "katago-v1.16.5-opencl-linux-x64+bs50",
                "Big boards bs29" + sep + (dir / "other" / "katago-bs29-linux").string(), b + "katago",
                b + "katago-bs29"}));
  EXPECT_EQ(scan.katago_files.value_keys.size(), scan.katago_files.entries.size());
  EXPECT_EQ(scan.katago_files.value_keys[0], "");
  EXPECT_EQ(scan.katago_files.value_keys[1], "");
  EXPECT_EQ(scan.katago_files.value_keys[2], b + "katago-v1.16.5-eigen-linux-x64");
  EXPECT_EQ(scan.katago_files.text, "6 KataGo executables available");
  // Engine folders are searched for networks too (releases often sit beside one).
  EXPECT_NE(std::find(finder.paths().begin(), finder.paths().end(), bin.string()), finder.paths().end());
}

TEST(ModelScan, TheCountFollowsTheLanguage) {
  test::TempDir dir;
  touch(dir / "one.bin.gz");
  FileFinder finder({dir.path().string()}, {}, dir / "data");
  i18n().switch_lang("jp");
  const std::string heading = finder.scan_models("", "", {}).model_files.text;
  // The language is switched back before the check, so a failing assertion cannot leave Japanese
  // text for the tests that run after this one.
  i18n().switch_lang("en");
  EXPECT_EQ(heading, "利用できるモデル: 1個");
}

// ------------------------------------------------------------------ planning

TEST(DownloadPlans, ModelsNoEntryShowsGoOnceToTheDataFolderThroughAPartFile) {
  LogRecorder log;
  const fs::path data = "/home/u/.dovella";
  // One answer names a file. One has no file name and is logged and skipped. The third ends in the
  // same file name as the catalogue's old 15 block model, so that file is planned only once, under
  // the catalogue's description.
  const json dist_models = {
      {"Strongest distributed model", "https://example.org/n/strong.bin.gz"},
      {"Broken service answer", "https://example.org/n/"},
      {"Latest distributed model", "https://mirror.example.org/g170e-b15c192-s1672170752-d466197061.txt.gz"}};
  // The human-like network is already shown from a different folder, so it is not planned.
  // Presence is matched by file name, not by full path.
  const std::vector<std::string> shown = {"Human-like model  -  /elsewhere/b18c384nbt-humanv0.bin.gz"};

  // Described-only networks such as the recommended one are never planned.
  std::vector<PlannedDownload> plans = missing_models(catalogue(), dist_models, shown, data, log.logger());

  ASSERT_EQ(plans.size(), 2u);
  EXPECT_EQ(plans[0].description, "old 15 block model");
  EXPECT_EQ(plans[0].file, data / "g170e-b15c192-s1672170752-d466197061.txt.gz");
  EXPECT_EQ(plans[0].part(), data / "g170e-b15c192-s1672170752-d466197061.txt.gz.part");
  EXPECT_EQ(plans[1].description, "Strongest distributed model");
  EXPECT_EQ(plans[1].file, data / "strong.bin.gz");
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].message,
            "Not downloading Broken service answer: https://example.org/n/ does not end in a file name");
}

TEST(DownloadPlans, EnginesOfThePlatformWithTheirProgramNames) {
  LogRecorder log;
  const fs::path data = "/d";
  // The linux Eigen release is already shown, so only the OpenCL one is planned. The download is
  // the .zip named by the address, and the program is that name without .zip.
  auto linux_plans =
      missing_katagos(catalogue(), "linux", {"x  -  /d/katago-v1.16.5-eigen-linux-x64"}, data, log.logger());
  ASSERT_TRUE(linux_plans);
  ASSERT_EQ(linux_plans->size(), 1u);
  EXPECT_EQ(linux_plans->front().file, data / "katago-v1.16.5-opencl-linux-x64+bs50.zip");
  EXPECT_EQ(linux_plans->front().program, data / "katago-v1.16.5-opencl-linux-x64+bs50");

  auto windows_plans = missing_katagos(catalogue(), "win", {}, data, log.logger());
  ASSERT_TRUE(windows_plans);
  ASSERT_EQ(windows_plans->size(), 1u);
  EXPECT_EQ(windows_plans->front().program, data / "katago-v1.16.5-eigen-windows-x64.exe");

  // A known platform with an empty table yields an empty list. A platform absent from the
  // catalogue yields no value at all.
  auto described_only = missing_katagos(catalogue(), "just-descriptions", {}, data, log.logger());
  ASSERT_TRUE(described_only);
  EXPECT_TRUE(described_only->empty());
  EXPECT_FALSE(missing_katagos(catalogue(), "plan9", {}, data, log.logger()).has_value());
}

TEST(DownloadCatalogue, TheShippedAddressesEndInTheKnownFileNames) {
  DovellaBase base(DovellaBase::shipped_defaults());
  DownloadCatalogue shipped = DownloadCatalogue::from_config(base);
  // Joins each description with the file name that url_file_name takes from its address, so order
  // and naming are checked together.
  auto names = [](const KnownDownloads& table) {
    std::vector<std::string> out;
    for (const KnownDownload& known : table)
      out.push_back(known.description + "=" + url_file_name(known.url));
    return out;
  };
  EXPECT_EQ(names(shipped.models),
            (std::vector<std::string>{"old 15 block model=g170e-b15c192-s1672170752-d466197061.txt.gz",
                                      "Human-like model=b18c384nbt-humanv0.bin.gz"}));
  EXPECT_EQ(model_descriptions(shipped, json::object()).at(RECOMMENDED), "Recommended 18b model");
  ASSERT_EQ(shipped.model_endpoints.size(), 2u);
  EXPECT_TRUE(shipped.model_endpoints[0].url.ends_with("/api/networks/newest_training/"));
  EXPECT_TRUE(shipped.model_endpoints[1].url.ends_with("/api/networks/get_strongest/"));
  EXPECT_EQ(names(shipped.katagos.at("linux")).back(),
            "OpenCL v1.16.5 (bigger boards)=katago-v1.16.5-opencl-linux-x64+bs50.zip");
  EXPECT_EQ(names(shipped.katagos.at("win")).front(), "OpenCL v1.16.5=katago-v1.16.5-opencl-windows-x64.zip");
  for (const auto& [platform, table] : shipped.katagos)
    for (const KnownDownload& known : table) EXPECT_TRUE(known.url.starts_with("https://")) << known.url;
}

// ------------------------------------------------------------------ distributed-training services

TEST(DistModels, AnswersReplaceStoredAddressesAndFailuresKeepThemWithOneInfoLineEach) {
  HttpsServer server;
  // newest_training answers with a model_file address. get_strongest fails with status 500.
  // /api/networks/other/ has no route, and the expected log shows the server answering it with
  // 404.
  server.route("/api/networks/newest_training/",
               {.body = R"({"model_file": "https://example.org/new.bin.gz"})"});
  server.route("/api/networks/get_strongest/", {.status = 500, .body = "busy"});
  const KnownDownloads endpoints = {
      {"Latest distributed model", server.url("/api/networks/newest_training/")},
      {"Strongest distributed model", server.url("/api/networks/get_strongest/")},
      {"Third service", server.url("/api/networks/other/")}};
  // Retired service matches no endpoint and is dropped. Strongest survives its service's failure,
  // and Latest is replaced by the fresh answer.
  const json stored = {{"Strongest distributed model", "https://example.org/strong.bin.gz"},
                       {"Retired service", "https://example.org/old.bin.gz"},
                       {"Latest distributed model", "https://example.org/previous.bin.gz"}};
  LogRecorder log;
  // https_only plus the server's own authority file let the requests reach the test server with
  // its certificate verified.
  HttpFetchOptions options;
  options.https_only = true;
  options.ca_file = server.ca_file();

  json result = fetch_dist_models(endpoints, stored, options, log.logger());

  // Strongest comes before Latest, the order they have in the stored object. Third service is
  // absent because it failed with nothing stored.
  EXPECT_EQ(result, json({{"Strongest distributed model", "https://example.org/strong.bin.gz"},
                          {"Latest distributed model", "https://example.org/new.bin.gz"}}));
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[0].message, "Failed to retrieve info for model: Request to " +
                                      server.url("/api/networks/get_strongest/") +
                                      " returned code 500 != 200: busy");
  EXPECT_EQ(log.lines[0].level, OUTPUT_INFO);
  EXPECT_TRUE(log.lines[1].message.starts_with("Failed to retrieve info for model: Request to " +
                                               server.url("/api/networks/other/") + " returned code 404"));
}

TEST(DistModels, BothServicesUnreachableKeepTheStoredAddresses) {
  std::string closed;
  {
    HttpsServer gone;  // its port is free again once it has stopped
    closed = gone.url("/api/networks/");
  }
  // Both addresses point at a port nothing listens on, so each request fails before any HTTP
  // answer.
  const KnownDownloads endpoints = {{"Latest distributed model", closed + "newest_training/"},
                                    {"Strongest distributed model", closed + "get_strongest/"}};
  const json stored = {{"Latest distributed model", "https://example.org/a.bin.gz"},
                       {"Strongest distributed model", "https://example.org/b.bin.gz"}};
  LogRecorder log;
  EXPECT_EQ(fetch_dist_models(endpoints, stored, {}, log.logger()), stored);
  ASSERT_EQ(log.lines.size(), 2u);
  for (const LogLine& line : log.lines) {
    EXPECT_TRUE(
        line.message.starts_with("Failed to retrieve info for model: Could not download https://127.0.0.1:"))
        << line.message;
    EXPECT_EQ(line.level, OUTPUT_INFO);
  }
}

TEST(HttpRequest, VerifiesTheServerAndKeepsToHttpsWhenAsked) {
  HttpsServer server;
  server.route("/a", {.body = "hello"});
  server.route("/to-http", {.status = 302, .headers = {{"Location", "http://127.0.0.1:1/a"}}});
  HttpFetchOptions trusted;
  trusted.https_only = true;
  trusted.ca_file = server.ca_file();
  EXPECT_EQ(http_request(server.url("/a"), trusted).body, "hello");
  // The system's authorities do not know the test authority.
  EXPECT_THROW(http_request(server.url("/a")), HttpFetchError);
  // With https_only set, both following a redirect to http and asking for an http address directly
  // throw.
  EXPECT_THROW(http_request(server.url("/to-http"), trusted), HttpFetchError);
  EXPECT_THROW(http_request("http://127.0.0.1:1/a", trusted), HttpFetchError);
}

// ------------------------------------------------------------------ file transfers

// A FileDownload's reports, waited for with a deadline.
struct Transfer {
  // mutex guards outcome and progress, which the download's callbacks write from another thread.
  // cv wakes wait() on each report.
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<DownloadOutcome> outcome;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;

  // The callbacks capture this, so each Transfer is declared before its FileDownload and is
  // therefore destroyed after it.
  FileDownload::Progress on_progress() {
    return [this](std::uint64_t current, std::uint64_t total) {
      std::lock_guard lock(mutex);
      progress.emplace_back(current, total);
      cv.notify_all();
    };
  }
  FileDownload::Done on_done() {
    return [this](const DownloadOutcome& result) {
      std::lock_guard lock(mutex);
      outcome = result;
      cv.notify_all();
    };
  }
  // Waits up to 30 seconds, checking condition under the lock, and returns false on timeout
  // instead of hanging the test.
  bool wait(const std::function<bool()>& condition) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(30), condition);
  }
  // Uses EXPECT because ASSERT cannot appear in a function returning a value. On timeout it
  // returns a default outcome, so the caller's checks fail instead.
  DownloadOutcome finish() {
    EXPECT_TRUE(wait([this] { return outcome.has_value(); })) << "the download never ended";
    return outcome.value_or(DownloadOutcome{});
  }
};

TEST(FileDownload, EndsAsTheAnswerSaysAndKeepsAFileOnlyWhenComplete) {
  HttpsServer server;
  const std::string body(250000, 'n');
  server.route("/net.bin.gz", {.body = body});
  server.route("/unsized.bin.gz", {.body = body, .announce_length = false});
  server.route("/moved", {.status = 302, .body = "see there", .headers = {{"Location", "/net.bin.gz"}}});
  server.route("/cut.bin.gz", {.body = body, .cut_after = 100000});
  struct Case {
    std::string path;
    bool trusted;
    DownloadOutcome::Kind kind;
    long status;
    bool file_kept;
  };
  // A truncated body still reports status 200, but it fails and loses its file. An untrusted
  // certificate fails before any status arrives, so status stays 0. The 302 and 404 answers end
  // without a file.
  for (const Case& c :
       std::vector<Case>{{"/net.bin.gz", true, DownloadOutcome::Kind::complete, 200, true},
                         {"/unsized.bin.gz", true, DownloadOutcome::Kind::complete, 200, true},
                         {"/moved", true, DownloadOutcome::Kind::redirect, 302, false},
                         {"/missing.bin.gz", true, DownloadOutcome::Kind::http_error, 404, false},
                         {"/cut.bin.gz", true, DownloadOutcome::Kind::failed, 200, false},
                         {"/net.bin.gz", false, DownloadOutcome::Kind::failed, 0, false}}) {
    SCOPED_TRACE(c.path + (c.trusted ? "" : " (untrusted)"));
    test::TempDir dir;
    const fs::path file = dir / "x.part";
    Transfer transfer;
    FileDownloadOptions options;
    if (c.trusted) options.ca_file = server.ca_file();
    FileDownload download(server.url(c.path), file, options, transfer.on_progress(), transfer.on_done());
    const DownloadOutcome outcome = transfer.finish();
    EXPECT_EQ(outcome.kind, c.kind) << outcome.error;
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(fs::exists(file), c.file_kept);
    if (c.file_kept) {
      EXPECT_EQ(test::read_file(file), body);
    }
    if (c.kind == DownloadOutcome::Kind::failed) {
      EXPECT_FALSE(outcome.error.empty());
    }
    if (c.kind == DownloadOutcome::Kind::redirect) {
      EXPECT_EQ(outcome.location, server.url("/net.bin.gz"));
      EXPECT_TRUE(outcome.headers.starts_with("HTTP/1.1 302 Found\r\n")) << outcome.headers;
    }
  }
}

TEST(FileDownload, ReportsBytesAgainstTheAnnouncedTotalInChunks) {
  HttpsServer server;
  server.route("/sized", {.body = std::string(300000, 's')});
  server.route("/unsized", {.body = std::string(300000, 'u'), .announce_length = false});
  // The unsized route announces no length, which shows as a total of 0 in the final report.
  for (const auto& [path, total] :
       {std::pair<std::string, std::uint64_t>{"/sized", 300000}, {"/unsized", 0}}) {
    test::TempDir dir;
    Transfer transfer;
    FileDownload download(server.url(path), dir / "f", {.ca_file = server.ca_file()}, transfer.on_progress(),
                          transfer.on_done());
    EXPECT_EQ(transfer.finish().kind, DownloadOutcome::Kind::complete);
    ASSERT_FALSE(transfer.progress.empty());
    EXPECT_EQ(transfer.progress.back(), std::make_pair(std::uint64_t{300000}, total)) << path;
    // Reports strictly increase, and each step adds at most 102400 bytes, so a 300000-byte body
    // gives at least three reports.
    std::uint64_t before = 0;
    for (const auto& [current, announced] : transfer.progress) {
      EXPECT_GT(current, before);
      EXPECT_LE(current - before, 102400u);
      before = current;
    }
  }
}

TEST(FileDownload, CancelStopsAWaitingTransferAndRemovesItsFile) {
  HttpsServer server;
  // The server sends 50000 of the 200000 bytes and then stalls, so the transfer stays waiting
  // until cancelled.
  server.route("/slow", {.body = std::string(200000, 'w'), .stall_after = 50000});
  test::TempDir dir;
  const fs::path file = dir / "slow.part";
  Transfer transfer;
  FileDownload download(server.url("/slow"), file, {.ca_file = server.ca_file()}, transfer.on_progress(),
                        transfer.on_done());
  ASSERT_TRUE(
      transfer.wait([&] { return !transfer.progress.empty() && transfer.progress.back().first == 50000; }));
  EXPECT_TRUE(fs::exists(file));

  download.cancel();  // the server never sends the rest: only a prompt stop returns here

  EXPECT_EQ(transfer.finish().kind, DownloadOutcome::Kind::cancelled);
  EXPECT_FALSE(fs::exists(file));
  // A new download into the same file can start at once.
  server.route("/fast", {.body = "done"});
  Transfer again;
  // A null progress callback is accepted. Starting at once on the same path checks that the
  // cancelled transfer left nothing in the way.
  FileDownload next(server.url("/fast"), file, {.ca_file = server.ca_file()}, nullptr, again.on_done());
  EXPECT_EQ(again.finish().kind, DownloadOutcome::Kind::complete);
  EXPECT_EQ(test::read_file(file), "done");
}

// ------------------------------------------------------------------ engine releases

class InstallKatago : public ::testing::Test {
 protected:
  // Every path lives in the data folder of a per-test temporary folder. program() is the archive's
  // name without .zip.
  fs::path data() const { return dir_ / "data"; }
  fs::path archive() const { return data() / "katago-v1.16.5-eigen-linux-x64.zip"; }
  fs::path program() const { return data() / "katago-v1.16.5-eigen-linux-x64"; }
  void SetUp() override { fs::create_directories(data()); }
  // Expects the release to be refused with a message beginning `message`, nothing written
  // and the archive kept for a look.
  void expect_refused(const std::string& message) {
    // Any DownloadError counts as a refusal. Only the start of its message is compared, so
    // trailing details may vary.
    try {
      install_katago(archive(), program());
      ADD_FAILURE() << "installed";
    } catch (const DownloadError& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with(message)) << e.what();
    }
    EXPECT_TRUE(fs::exists(archive()));
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path()))
      left.push_back(fs::relative(entry.path(), dir_.path()).string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"data", "data/katago-v1.16.5-eigen-linux-x64.zip"}));
  }

  test::TempDir dir_;
};

TEST_F(InstallKatago, WritesTheProgramExecutableAndItsLibrariesThenDeletesTheArchive) {
  // The archive holds the program, a config, a library inside a subfolder with an uppercase
  // extension, and a library at the top level.
  test::write_zip(archive(), {{"katago", "#!/bin/sh\necho engine\n"},
                              {"default_gtp.cfg", "cfg"},
                              {"lib/OpenCL.DLL", "opencl"},
                              {"zlib1.dll", "zlib"}});
  install_katago(archive(), program());

  EXPECT_EQ(test::read_file(program()), "#!/bin/sh\necho engine\n");
  // stat reads the permission bits, which must make the program executable by its user and its
  // group.
  struct stat info {};
  ASSERT_EQ(::stat(program().c_str(), &info), 0);
  EXPECT_TRUE(info.st_mode & S_IXUSR);
  EXPECT_TRUE(info.st_mode & S_IXGRP);
  // Libraries land directly in the data folder with lib/ dropped, and .DLL in capitals counts as
  // one. The config is not extracted, and the archive is removed after success.
  EXPECT_EQ(test::read_file(data() / "OpenCL.DLL"), "opencl");
  EXPECT_EQ(test::read_file(data() / "zlib1.dll"), "zlib");
  EXPECT_FALSE(fs::exists(data() / "default_gtp.cfg"));
  EXPECT_FALSE(fs::exists(data() / "lib"));
  EXPECT_FALSE(fs::exists(archive()));
}

TEST_F(InstallKatago, AReleaseWithTwoProgramsIsRefusedWithItsContents) {
  // Two members start with katago, so the refusal lists every member in archive order.
  test::write_zip(archive(), {{"katago", "a"}, {"README", "r"}, {"katago-old", "b"}});
  expect_refused(
      "Zip file " + archive().string() +
      " does not contain exactly 1 file starting with 'katago' (contents: katago, README, katago-old)");
}

TEST_F(InstallKatago, MembersNamedOutsideTheFolderRefuseTheWholeArchive) {
  // Parent references, absolute paths with either separator and a drive letter each refuse the
  // archive, even though its katago member is fine. The archive is rewritten at the same path each
  // round.
  for (const std::string name :
       {"../katago", "katago/../../evil.dll", "/tmp/katago", "..\\x.dll", "C:\\katago"}) {
    SCOPED_TRACE(name);
    test::write_zip(archive(), {{"katago", "fine"}, {name, "escape"}});
    expect_refused("Zip file " + archive().string() + " has a member outside its folder: " + name);
  }
}

TEST_F(InstallKatago, AnUnreadableArchiveIsKept) {
  // Text that is not a zip archive. The open error is followed by a reason, so only its start is
  // compared.
  touch(archive(), "this is not a zip file");
  expect_refused("Could not open zip file " + archive().string() + ": ");
}

// A download that is not a .zip is renamed to the program path, leaving nothing at its old name.
TEST_F(InstallKatago, AnyOtherDownloadIsMovedIntoPlace) {
  touch(data() / "katago-nightly", "binary");
  install_katago(data() / "katago-nightly", data() / "katago");
  EXPECT_EQ(test::read_file(data() / "katago"), "binary");
  EXPECT_FALSE(fs::exists(data() / "katago-nightly"));
}

}  // namespace
}  // namespace dovella
