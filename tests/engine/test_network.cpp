/*
 * Checks that the bundled network file loads with the expected layer structure, that damaged
 * copies are refused with messages naming the fault, and that evaluations with it match KataGo's
 * recorded answers. The model is loaded once and shared through shipped_model. decompressed
 * supplies the file's raw bytes, which the refusal test cuts and splices before passing them to
 * parse_model. compare_vectors runs each vector line through parse_request, net_position_at,
 * features, evaluate and postprocess, and collects per-output differences into a Compared that
 * report prints.
 */
#include "dovella_engine/network.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "dovella_engine/protocol.h"
#include "test_support.h"

namespace dovella::engine {
namespace {

const char* NET_NAME = "g170-b6c96-s175395328-d26788732.bin.gz";

std::filesystem::path shipped_net() {
  return std::filesystem::path(DOVELLA_SOURCE_DIR) / "data" / "models" / NET_NAME;
}

std::shared_ptr<const Model> shipped_model() {
  // A function-local static, so the file is parsed on the first call only and every later call
  // returns the same shared model.
  static const std::shared_ptr<const Model> model = load_model(shipped_net().string());
  return model;
}

std::string decompressed(const std::filesystem::path& path) {
  gzFile f = gzopen(path.c_str(), "rb");
  std::string out;
  char chunk[1 << 16];
  // Reads the whole gzip stream in 65536-byte chunks; gzread returns 0 at the end of the stream
  // and a negative value on error, and either one ends the loop.
  for (int n; (n = gzread(f, chunk, sizeof chunk)) > 0;) out.append(chunk, static_cast<std::size_t>(n));
  gzclose(f);
  return out;
}

TEST(Model, ShippedNetworkHasTheDocumentedShape) {
  const auto m = shipped_model();
  EXPECT_EQ(m->name, "g170-b6c96-s175395328-d26788732");
  EXPECT_EQ(m->version, 8);
  EXPECT_EQ(m->trunk_channels, 96);
  ASSERT_EQ(m->blocks.size(), 6u);
  const std::vector<Block::Kind> kinds = {Block::Kind::ORDINARY, Block::Kind::ORDINARY,
                                          Block::Kind::GPOOL,    Block::Kind::ORDINARY,
                                          Block::Kind::GPOOL,    Block::Kind::ORDINARY};
  for (std::size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(m->blocks[i].kind, kinds[i]) << i;
  EXPECT_EQ(m->input_conv.kernel_y, 5);
  EXPECT_EQ(m->blocks[2].gpool_conv.out, 32);
  EXPECT_EQ(m->score_outputs(), 4);
}

TEST(Model, BrokenFilesAreRefusedWithTheirFault) {
  // The faulty inputs are built from the real file's text, so each cut lands inside genuine layer
  // data.
  const std::string good = decompressed(shipped_net());
  const auto error_of = [](const std::string& bytes) -> std::string {
    try {
      parse_model(bytes, "test.bin");
    } catch (const ModelError& e) {
      return e.what();
    }
    return "";
  };
  const std::string header = "g170-b6c96-s175395328-d26788732\n8\n";
  // The header is the name line and then the version line; this guard makes sure the slicing below
  // starts right after them.
  ASSERT_EQ(good.compare(0, header.size(), header), 0);
  struct Case {
    std::string bytes;
    std::string message;
  };
  // In order: the header and the six bytes after it are swapped for a version-18 header in front
  // of the real body; a version-5 header has no body; half the file and its first 90 bytes end
  // inside layers, the second inside the one named conv1; a trailing line follows the value head;
  // and an empty input.
  const std::vector<Case> cases = {
      {"g170\n18\n22\n19\n" + good.substr(header.size() + 6), "model version 18 is not supported"},
      {"g170\n5\n22\n14\n", "model version 5 is not supported"},
      {good.substr(0, good.size() / 2), "file ends inside layer"},
      {good.substr(0, 90), "file ends inside layer conv1"},
      {good + "extra\n", "unexpected data after the value head"},
      {"", "file ends early"},
  };
  for (const Case& c : cases) {
    const std::string error = error_of(c.bytes);
    // A substring match, so "file ends inside layer" accepts whatever layer name the message goes
    // on to give.
    EXPECT_NE(error.find(c.message), std::string::npos) << "got: " << error;
  }
  try {
    load_model("/nonexistent/net.bin.gz");
    // Reached only if load_model returned instead of throwing ModelError.
    ADD_FAILURE() << "a missing file loaded";
  } catch (const ModelError& e) {
    EXPECT_NE(std::string(e.what()).find("cannot open"), std::string::npos) << e.what();
  }
}

// Worst and mean absolute difference of one output over all vectors.
struct Agreement {
  double worst = 0.0;
  double sum = 0.0;
  long count = 0;
  // Keeps the largest and the running total of |a - b|. For example, add(0.3, 0.25) then add(0.1,
  // 0.2) gives worst 0.1, sum 0.15 and count 2, so report shows a mean of 0.075.
  void add(double a, double b) {
    worst = std::max(worst, std::fabs(a - b));
    sum += std::fabs(a - b);
    ++count;
  }
};

struct Compared {
  // Keyed by output name; std::map keeps the names sorted, so report lists them in alphabetical
  // order.
  std::map<std::string, Agreement> agreement;
  int lines = 0;
};

// Evaluates each line of a vector file as the analysis engine's root would, and
// checks every output against KataGo's answer within the stated tolerances.
void compare_vectors(const std::filesystem::path& file, Compared& out) {
  std::ifstream in(file);
  // A failed ASSERT here returns only from compare_vectors; the calling test then fails on its
  // line count.
  ASSERT_TRUE(in) << file;
  // One network and one workspace serve every line of the file.
  Network net(shipped_model());
  auto ws = net.make_workspace();
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    // Each line holds a "query", KataGo's "answer" and, in the symmetry file, a "symmetry" number.
    const Json j = Json::parse(line);
    const Json& answer = j["answer"];
    const Request request = parse_request(j["query"].dump());
    ASSERT_TRUE(request.query) << line.substr(0, 200);
    const Query& q = *request.query;
    SCOPED_TRACE(q.id + (j.contains("symmetry") ? " symmetry " + j["symmetry"].dump() : ""));
    // The position after all of the query's moves, which is the search root.
    const NetPosition pos = net_position_at(q, static_cast<int>(q.moves.size()));
    NetInput input;
    // Five moves of history are fed unless the query asks to ignore the history before the root.
    pos.features(input, q.ignore_pre_root_history ? 0 : 5, true);
    std::vector<NetOutput> raw;
    // A batch of one input, evaluated under the line's symmetry, or symmetry 0 when the line has
    // none.
    net.evaluate({&input}, {j.value("symmetry", 0)}, raw, *ws);
    const Evaluation e = postprocess(net.model(), pos, raw[0]);
    ++out.lines;

    const Json& root = answer["rootInfo"];
    EXPECT_EQ(root["currentPlayer"], pos.to_move() == BLACK ? "B" : "W");
    const auto check = [&](const std::string& name, double mine, double theirs, double tolerance) {
      out.agreement[name].add(mine, theirs);
      EXPECT_NEAR(mine, theirs, tolerance) << name;
    };
    // The answers are from Black's side.
    check("winrate", 0.5 - 0.5 * (e.white_win - e.white_loss), root["rawWinrate"].get<double>(), 1e-5);
    // Lead and score are negated to put them on Black's side.
    check("lead", -e.white_lead, root["rawLead"].get<double>(), 1e-3);
    check("score", -e.white_score_mean, root["rawScoreSelfplay"].get<double>(), 1e-3);
    check("score stdev", e.score_stdev(), root["rawScoreSelfplayStdev"].get<double>(), 1e-3);
    check("no result", e.no_result, root["rawNoResultProb"].get<double>(), 1e-6);
    const Json& policy = answer["policy"];
    ASSERT_EQ(policy.size(), e.policy.size());
    int wrong_legality = 0;
    for (std::size_t i = 0; i < e.policy.size(); ++i) {
      const double theirs = policy[i].get<double>();
      // A negative value marks an illegal point. Points whose legality differs are counted instead
      // of compared numerically, and illegal points in both are skipped.
      if ((theirs < 0) != (e.policy[i] < 0)) {
        ++wrong_legality;
        continue;
      }
      if (theirs < 0) continue;
      out.agreement["policy"].add(e.policy[i], theirs);
      // Allows 0.1% relative error for probabilities above 1e-4, never less than 1e-5: theirs 0.2
      // allows 2e-4, and theirs 5e-5 allows 1e-5.
      EXPECT_NEAR(e.policy[i], theirs, std::max(1e-5, theirs > 1e-4 ? 1e-3 * theirs : 0.0)) << "policy " << i;
    }
    EXPECT_EQ(wrong_legality, 0) << "illegal points differ";
    const Json& own = answer["ownership"];
    ASSERT_EQ(own.size(), e.white_ownership.size());
    for (std::size_t i = 0; i < own.size(); ++i) {
      // Negated so that positive means Black, as in KataGo's answer.
      out.agreement["ownership"].add(-e.white_ownership[i], own[i].get<double>());
      EXPECT_NEAR(-e.white_ownership[i], own[i].get<double>(), 2e-5) << "ownership " << i;
    }
  }
}

void report(const char* title, const Compared& c) {
  // Printed for reading in the test log; it does not affect the result.
  std::printf("%s: %d positions\n", title, c.lines);
  for (const auto& [name, a] : c.agreement)
    std::printf("  %-12s worst %.2g  mean %.2g\n", name.c_str(), a.worst, a.sum / static_cast<double>(a.count));
}

TEST(NetworkVectors, MatchKataGoOnEveryVectorAndSymmetry) {
  DOVELLA_REQUIRE_SHARED(shared);
  const struct {
    const char* file;
    int lines;
  } files[] = {{"vectors.jsonl", 50}, {"vectors_symmetry.jsonl", 40}};
  for (const auto& f : files) {
    Compared c;
    // The vector files are read from the katago-network folder under `shared`.
    compare_vectors(shared / "katago-network" / f.file, c);
    report(f.file, c);
    // The exact line counts make a truncated or empty vector file fail instead of passing
    // vacuously.
    EXPECT_EQ(c.lines, f.lines) << f.file;
  }
}

}  // namespace
}  // namespace dovella::engine
