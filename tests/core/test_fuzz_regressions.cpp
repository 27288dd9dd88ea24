// Inputs the fuzzing targets of fuzz/ once failed on, kept in tests/data/fuzz/<target>/.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "game_node.h"
#include "test_support.h"

using namespace dovella;
namespace fs = std::filesystem;

namespace {

std::vector<fs::path> kept_inputs(const std::string& target) {
  std::vector<fs::path> out;
  const fs::path folder = fs::path(DOVELLA_TEST_DATA_DIR) / "fuzz" / target;
  if (fs::is_directory(folder))
    for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path());
  return out;
}

std::string bytes_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

// A record that reads writes back, and what it writes reads again and settles after one round,
// whatever its moves hold (the round trip the record target checks).
TEST(FuzzRegressions, RecordsThatReadWriteBackAndReadAgain) {
  const auto inputs = kept_inputs("read_record");
  ASSERT_FALSE(inputs.empty());
  for (const fs::path& file : inputs) {
    SCOPED_TRACE(file.filename().string());
    const std::string bytes = bytes_of(file);
    for (std::string_view name : {"game.sgf", "game.ngf", "game.gib"}) {
      std::unique_ptr<GameNode> root;
      try {
        root = DovellaSGF().parse_bytes(name, bytes);
      } catch (const std::exception&) {
        continue;
      }
      std::string written, second, third;
      ASSERT_NO_THROW(written = root->sgf(GameSgfOptions{}));
      ASSERT_NO_THROW(second = DovellaSGF().parse_sgf(written)->sgf(GameSgfOptions{}));
      ASSERT_NO_THROW(third = DovellaSGF().parse_sgf(second)->sgf(GameSgfOptions{}));
      EXPECT_EQ(third, second);
    }
  }
}

// A node holding only a comment stays a node of its own: the comment is not moved onto the
// next move when the record is read.
TEST(FuzzRegressions, CommentOnlyNodesKeepTheirPlace) {
  auto root = DovellaSGF().parse_bytes("game.sgf", bytes_of(fs::path(DOVELLA_TEST_DATA_DIR) / "fuzz" /
                                                            "read_record" / "comment_only_node.sgf"));
  const GameNode* comment = root->child(0)->child(0);
  EXPECT_EQ(comment->note, "a comment alone");
  EXPECT_TRUE(comment->properties().empty());
  ASSERT_EQ(comment->children().size(), 1u);
  EXPECT_EQ(comment->child(0)->get_property("B"), "qh");
  EXPECT_EQ(comment->child(0)->note, "j");
}

// An engine answer whose move ranks are out of any engine's range (one was 1e66, which no int
// holds): a rank past the unranked ones counts as unranked, one below the first as the first,
// and the kept inputs go through the answer's merge and the candidate ranking.
TEST(FuzzRegressions, AnswersWithRanksOutOfRangeAreRankedSafely) {
  const std::pair<const char*, int> cases[] = {{"1e66", ADDITIONAL_MOVE_ORDER}, {"-3", 0}, {"2", 2}};
  for (const auto& [order, ranked] : cases) {
    SCOPED_TRACE(order);
    GameNode root;
    GameNode* node = static_cast<GameNode*>(root.new_child(Move(Coords{3, 3}, "B")));
    const json answer = json::parse(std::string(R"({"id":"q","rootInfo":{"scoreLead":1,"winrate":0.5,"visits":9},)") +
                                    R"("moveInfos":[{"move":"D16","order":)" + order + R"(,"scoreLead":0.5,"visits":3}]})");
    // Twice: the second answer merges into the move's record from the first.
    node->set_analysis(answer, std::nullopt, false, std::nullopt, true);
    node->set_analysis(answer, std::nullopt, false, std::nullopt, false);
    const auto candidates = node->ranked_candidates(*node->analysis());
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0].order, ranked);
  }
  // As the answer target merges them: the first byte says how the answer was asked for, and
  // the same answer arrives twice, so that its moves merge into the ones already there.
  for (const fs::path& file : kept_inputs("katago_answer")) {
    SCOPED_TRACE(file.filename().string());
    const std::string bytes = bytes_of(file);
    const auto flags = static_cast<unsigned char>(bytes[0]);
    const json answer = json::parse(bytes.substr(1));
    GameNode root;
    GameNode* node = static_cast<GameNode*>(root.new_child(Move(Coords{3, 3}, "B")));
    std::optional<Move> refine;
    if (flags & 2) refine = Move(Coords{4, 4}, "W");
    node->set_analysis(answer, refine, flags & 8, std::nullopt, flags & 16);
    node->set_analysis(answer, std::nullopt, false, std::nullopt, false);
    EXPECT_FALSE(node->candidate_moves().empty());
  }
}
