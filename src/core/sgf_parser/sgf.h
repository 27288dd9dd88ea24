#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "errors.h"
#include "sgf_parser/sgf_node.h"

namespace dovella {

// Reads game records into trees. The kind of node it builds is the reader's own: a plain SGF
// reader makes SGFNodes, a reader set up with another factory makes that kind for every node
// (children are made by the nodes themselves through make_node).
class SGF {
 public:
  using RootFactory = std::function<std::unique_ptr<SGFNode>()>;
  static constexpr std::string_view DEFAULT_ENCODING = "UTF-8";

  explicit SGF(RootFactory make_root = [] { return std::make_unique<SGFNode>(); })
      : make_root_(std::move(make_root)) {}
  virtual ~SGF() = default;

  // SGF text (UTF-8) to a tree. Only the first game tree is read. Throws ParseError.
  std::unique_ptr<SGFNode> parse_sgf(std::string_view text) const;
  // A file of SGF, NGF or GIB, chosen by the file name; the text encoding is detected unless
  // given. Throws ParseError for bad records and std::runtime_error when the file can't be read.
  std::unique_ptr<SGFNode> parse_file(const std::filesystem::path& path,
                                      const std::optional<std::string>& encoding = std::nullopt) const;
  // What parse_file does with the file's bytes once read: `name` only chooses the format.
  std::unique_ptr<SGFNode> parse_bytes(std::string_view name, const std::string& bytes,
                                       const std::optional<std::string>& encoding = std::nullopt) const;
  // Records of two Go servers' own formats, already decoded to UTF-8. Throw ParseError.
  std::unique_ptr<SGFNode> parse_ngf(std::string_view text) const;
  std::unique_ptr<SGFNode> parse_gib(std::string_view text) const;

 protected:
  std::unique_ptr<SGFNode> new_root() const { return make_root_(); }

 private:
  RootFactory make_root_;
};

}  // namespace dovella
