// Every real game record of the shared corpus: read, write, read again gives the same tree;
// every move decodes, except in the files listed with the error they must give.
#include <gtest/gtest.h>

#include <map>

#include "game.h"
#include "sgf_parser/sgf.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace dovella;

namespace {

// Files of the corpus whose moves do not decode, with the error they give.
const std::map<std::string, std::string> EXPECTED_MOVE_ERRORS = {
    {"invalid-coordinate-backtick_comma-komi_MN_gib2sgf-0.1.0-output.sgf",
     "invalid SGF coordinate 'f`'"},
};

// Compares two trees node by node, without recursion; returns the first difference.
std::string tree_difference(const SGFNode& a, const SGFNode& b) {
  std::vector<std::pair<const SGFNode*, const SGFNode*>> todo{{&a, &b}};
  while (!todo.empty()) {
    auto [x, y] = todo.back();
    todo.pop_back();
    if (x->properties().size() != y->properties().size())
      return "property count differs at depth " + std::to_string(x->depth());
    for (std::size_t i = 0; i < x->properties().size(); ++i) {
      const Property& p = x->properties()[i];
      const Property& q = y->properties()[i];
      if (p.id != q.id || p.values != q.values) return "property " + p.id + " differs at depth " + std::to_string(x->depth());
    }
    if (x->children().size() != y->children().size())
      return "children differ at depth " + std::to_string(x->depth());
    for (std::size_t i = 0; i < x->children().size(); ++i)
      todo.emplace_back(x->children()[i].get(), y->children()[i].get());
  }
  return "";
}

std::vector<fs::path> corpus_files(const fs::path& shared) {
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(shared / "corpus"))
    if (e.is_regular_file() && e.path().filename() != "README.md") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

TEST(SgfCorpus, EveryRecordRoundTripsAndDecodes) {
  DOVELLA_REQUIRE_SHARED(shared);
  SGF reader;
  std::size_t count = 0;
  for (const auto& file : corpus_files(shared)) {
    SCOPED_TRACE(file.string());
    std::unique_ptr<SGFNode> tree;
    try {
      tree = reader.parse_file(file);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "read failed: " << e.what();
      continue;
    }
    std::string written = tree->sgf();
    auto again = reader.parse_sgf(written);
    EXPECT_EQ(tree_difference(*tree, *again), "");
    EXPECT_EQ(again->sgf(), written);

    std::string move_error;
    try {
      for (SGFNode* node : tree->nodes_in_tree()) {
        node->moves();
        node->move_with_placements();
        node->clear_placements();
      }
    } catch (const std::exception& e) {
      move_error = e.what();
    }
    auto expected = EXPECTED_MOVE_ERRORS.find(file.filename().string());
    EXPECT_EQ(move_error, expected == EXPECTED_MOVE_ERRORS.end() ? "" : expected->second);
    ++count;
  }
  EXPECT_GT(count, 0u);
}

TEST(SgfCorpus, EncodingsOfRealFiles) {
  DOVELLA_REQUIRE_SHARED(shared);
  const fs::path edge = shared / "corpus" / "sgf-edge";
  struct Case {
    const char* file;
    const char* property;
    const char* expected;
  } cases[] = {
      // GB2312 without CA: the detector's guess becomes GBK.
      {"long-game_400-moves_HA9_gb2312-name-no-CA_glgo.sgf", "PW", "\xE7\x99\xBD"},
      // GB2312 declared in CA.
      {"gb2312_CA-declared_multigo-style-GC_free-text-RE-TM.sgf", "RE", "\xE9\xBB\x91\xE8\x83\x9C"},
      // Fox client records: UTF-8, with the komi set by the rules.
      {"fox_AP-foxwq_duplicate-AP-property_utf8_game1.sgf", "KM", "7.5"},
      // A name cut inside a UTF-8 sequence loses only the broken bytes.
      {"fox-via-yuanyu_declared-UTF8_truncated-multibyte-names_KM750.sgf", "PB",
       "\xE4\xBD\xA0\xE8\x8B\xA5\xE6\x9C\x89"},
  };
  for (const auto& c : cases) {
    if (!fs::exists(edge / c.file)) continue;  // some records are kept aside
    auto root = SGF().parse_file(edge / c.file);
    EXPECT_EQ(root->get_property(c.property, ""), c.expected) << c.file;
  }
}

namespace {

// Records whose stored lines break the rules, with the failure their replay must give.
const std::map<std::string, std::string> EXPECTED_REPLAY_FAILURES = {
    // A converter bug put moves on the wrong points long before its off-board coordinate.
    {"invalid-coordinate-backtick_comma-komi_MN_gib2sgf-0.1.0-output.sgf",
     "Unexpected illegal move (Single stone suicide)"},
    // The format's own example shows a suicide move, illegal under the default Japanese rules.
    {"ff4_ex__spec-example_2-gametrees_variations_compressed-pointlists_AE_PL_annotations.sgf",
     "Unexpected illegal move (Suicide)"},
    // A server record that repeats a move on a point that is already taken.
    {"2016.09.04 \xE6\x89\xAB\xE5\x9C\xB0\xE5\x83\xA7" "2016 vs syknyk (43772425).sgf",
     "Unexpected illegal move (Space occupied)"},
};

}  // namespace

// Every line of every record (each path from the root to a leaf) replays under the rules.
TEST(GameCorpus, EveryLineReplaysWithoutAnIllegalMove) {
  DOVELLA_REQUIRE_SHARED(shared);
  DovellaBase base(DovellaBase::shipped_defaults());
  std::map<std::string, std::string> failures;
  for (const auto& file : corpus_files(shared)) {
    try {
      BaseGame game(base, DovellaSGF().parse_file(file));
      for (SGFNode* node : game.root()->nodes_in_tree())
        if (node->children().empty()) game.set_current_node(static_cast<GameNode*>(node));
    } catch (const std::exception& e) {
      failures[file.filename().string()] = e.what();
    }
  }
  EXPECT_EQ(failures, EXPECTED_REPLAY_FAILURES);
}
