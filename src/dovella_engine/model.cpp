/*
 * Turns a KataGo binary network file into a Model. read_gzip inflates the whole file into one
 * string. Reader walks that string as whitespace-separated tokens with raw float blocks between
 * them. ModelParser pulls the header, trunk, policy head and value head in the fixed order the
 * file lays them out. Each layer reader checks that its input width equals the width the previous
 * layer produced, so a mismatch stops loading with a ModelError naming the layer. Batch norms are
 * folded into a per-channel scale and bias as they are read, and the file must end right after the
 * value head.
 */
#include "dovella_engine/model.h"

#include <zlib.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace dovella::engine {
namespace {

// parse refuses versions outside 8 to 16 before it reads any layer.
constexpr int OLDEST_VERSION = 8;
constexpr int NEWEST_VERSION = 16;

// Reads the whole file in 64 KiB chunks until gzread returns 0. A negative return closes the
// handle before throwing, and a file that yields no bytes at all is refused rather than handed to
// the parser.
std::string read_gzip(const std::string& path) {
  gzFile f = gzopen(path.c_str(), "rb");
  if (!f) throw ModelError("cannot open model file " + path);
  std::string out;
  char chunk[1 << 16];
  for (;;) {
    const int n = gzread(f, chunk, sizeof chunk);
    if (n < 0) {
      gzclose(f);
      throw ModelError("model file " + path + " is not a readable gzip stream");
    }
    if (n == 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
  }
  gzclose(f);
  if (out.empty()) throw ModelError("model file " + path + " is empty");
  return out;
}

// Whitespace-separated tokens interleaved with binary float blocks.
class Reader {
 public:
  // Keeps only a reference to the bytes, so they must outlive the Reader. The label is copied and
  // put into every error message.
  Reader(const std::string& bytes, std::string label) : s_(bytes), label_(std::move(label)) {}

  [[noreturn]] void fail(const std::string& what) const {
    throw ModelError("model " + label_ + ": " + what);
  }

  // Skips leading whitespace, then takes characters up to the next whitespace or the end. Taking
  // no characters at all means the file is shorter than the layout requires.
  std::string token() {
    while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    const std::size_t start = pos_;
    while (pos_ < s_.size() && !std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    if (start == pos_) fail("file ends early");
    return s_.substr(start, pos_ - start);
  }

  int integer(const std::string& what) { return parsed<int>(what, "an integer"); }
  float number(const std::string& what) { return parsed<float>(what, "a number"); }

  // Reads n floats. It skips up to 100 bytes looking for '@', demands the five-byte marker @BIN@,
  // then copies 4 * n bytes as they lie into native floats. A 3x3 convolution from 256 to 256
  // channels, for example, takes 589824 floats or 2359296 bytes. Any NaN or infinity rejects the
  // layer, so the weights handed on are all finite.
  std::vector<float> floats(std::size_t n, const std::string& layer) {
    // The block starts after the next '@'; its payload may hold any byte.
    std::size_t skipped = 0;
    while (pos_ < s_.size() && s_[pos_] != '@') {
      if (++skipped > 100) fail("no float block where layer " + layer + " needs one");
      ++pos_;
    }
    if (s_.compare(pos_, 5, "@BIN@") != 0) fail("bad float block in layer " + layer);
    pos_ += 5;
    if (s_.size() - pos_ < 4 * n) fail("file ends inside layer " + layer);
    std::vector<float> out(n);
    std::memcpy(out.data(), s_.data() + pos_, 4 * n);
    pos_ += 4 * n;
    for (float v : out)
      if (!std::isfinite(v)) fail("layer " + layer + " holds a value that is not finite");
    return out;
  }

  // Moves the position past trailing whitespace as it checks, so a later token() would start
  // beyond it. It is called once, after the value head.
  bool at_end() {
    while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    return pos_ == s_.size();
  }

  const std::string& label() const { return label_; }

 private:
  // Reads one token and accepts it only if std::stoi or std::stof consumes all of it. '12' gives
  // 12, while '12x' stops after two characters and fails. A token that is not numeric or is out of
  // range makes the library throw, and that is caught and turned into the same error.
  template <typename T>
  T parsed(const std::string& what, const char* kind) {
    const std::string t = token();
    try {
      std::size_t used = 0;
      const T v = std::is_integral_v<T> ? static_cast<T>(std::stoi(t, &used)) : static_cast<T>(std::stof(t, &used));
      if (used == t.size()) return v;
    } catch (const std::exception&) {
    }
    fail("expected " + std::string(kind) + " for " + what + ", found '" + t + "'");
  }

  const std::string& s_;
  std::string label_;
  // Index of the next unread byte. Tokens and float blocks share it, so reads must follow the
  // file's order exactly.
  std::size_t pos_ = 0;
};

// Fills a Model from a Reader, with each private reader consuming one record. The order of calls
// is the file's own layout, so no call may be reordered or skipped.
class ModelParser {
 public:
  ModelParser(Reader& r, Model& m) : r_(r), m_(m) {}

  void parse() {
    // The first token is the model's name. The version follows and gates every optional field
    // below.
    m_.name = r_.token();
    m_.version = r_.integer("the model version");
    if (m_.version < OLDEST_VERSION || m_.version > NEWEST_VERSION)
      r_.fail("model version " + std::to_string(m_.version) +
              " is not supported (this engine reads versions " + std::to_string(OLDEST_VERSION) +
              " to " + std::to_string(NEWEST_VERSION) + ")");
    m_.spatial_inputs = r_.integer("the spatial input channels");
    m_.global_inputs = r_.integer("the global input channels");
    // These input widths are fixed whatever the version, and input_conv and input_global are later
    // checked against them.
    if (m_.spatial_inputs != 22 || m_.global_inputs != 19)
      r_.fail("expected 22 spatial and 19 global inputs, found " + std::to_string(m_.spatial_inputs) +
              " and " + std::to_string(m_.global_inputs));
    // From version 13 the header carries seven multipliers. The first is read and dropped, and the
    // other six replace the defaults set in Model, so older files keep those defaults.
    if (m_.version >= 13) {
      r_.number("a multiplier");  // for the td-score outputs, which are not read
      m_.score_mean_mult = r_.number("a multiplier");
      m_.score_stdev_mult = r_.number("a multiplier");
      m_.lead_mult = r_.number("a multiplier");
      m_.var_time_mult = r_.number("a multiplier");
      m_.st_wl_error_mult = r_.number("a multiplier");
      m_.st_score_error_mult = r_.number("a multiplier");
    }
    // Version 15 adds a metadata encoder version, which must be 0, followed by seven integers that
    // are read and ignored.
    if (m_.version >= 15) {
      if (r_.integer("the metadata encoder version") != 0)
        r_.fail("networks with an SGF-metadata encoder (human-style nets) are not supported");
      r_.integer("preferPassAlive");
      for (int i = 0; i < 6; ++i) r_.integer("a reserved field");
    }
    parse_trunk();
    parse_policy_head();
    parse_value_head();
    // Anything but whitespace after the value head means the layout was misread or the file holds
    // layers this parser does not know.
    if (!r_.at_end()) r_.fail("unexpected data after the value head");
  }

 private:
  void expect(bool ok, const std::string& what) {
    if (!ok) r_.fail(what);
  }

  // Reads a convolution record: name, kernel height and width, input and output channels, two
  // dilations, then ky * kx * in * out weights. The kernel must be odd in both directions and
  // undilated. in must equal the width handed in, and out must lie in 1 to 4096.
  ConvLayer conv(int in) {
    ConvLayer c;
    const std::string name = r_.token();
    c.kernel_y = r_.integer(name);
    c.kernel_x = r_.integer(name);
    c.in = r_.integer(name);
    c.out = r_.integer(name);
    const int dil_y = r_.integer(name);
    const int dil_x = r_.integer(name);
    expect(c.kernel_y > 0 && c.kernel_x > 0 && c.kernel_y % 2 == 1 && c.kernel_x % 2 == 1,
           "layer " + name + " has an even or empty kernel");
    expect(dil_y == 1 && dil_x == 1, "layer " + name + " uses dilation, which is not supported");
    expect(c.in == in, "layer " + name + " reads " + std::to_string(c.in) + " channels, expected " +
                           std::to_string(in));
    expect(c.out > 0 && c.out <= 4096, "layer " + name + " has a bad channel count");
    c.w = r_.floats(static_cast<std::size_t>(c.kernel_y) * c.kernel_x * c.in * c.out, name);
    return c;
  }

  // Before version 11 the record is a name only and the activation is always ReLU. From 11 a kind
  // token follows, and any kind other than the four listed fails.
  Activation activation() {
    const std::string name = r_.token();
    if (m_.version < 11) return Activation::RELU;
    const std::string kind = r_.token();
    if (kind == "ACTIVATION_IDENTITY") return Activation::IDENTITY;
    if (kind == "ACTIVATION_RELU") return Activation::RELU;
    if (kind == "ACTIVATION_MISH") return Activation::MISH;
    if (kind == "ACTIVATION_SILU") return Activation::SILU;
    r_.fail("layer " + name + " has an unknown activation " + kind);
  }

  // A batch norm record and the activation record that always follows it.
  NormLayer norm(int channels) {
    // Folds mean, variance, epsilon, scale and bias into scale' = scale / sqrt(variance + epsilon)
    // and bias' = bias - scale' * mean. With mean 1, variance 3, epsilon 1, scale 2 and bias 0.5,
    // scale' is 1 and bias' is -0.5. So x = 3 gives 2.5, the same as 2 * (3 - 1) / 2 + 0.5.
    NormLayer n;
    const std::string name = r_.token();
    n.channels = r_.integer(name);
    const float epsilon = r_.number(name);
    const int has_scale = r_.integer(name);
    const int has_bias = r_.integer(name);
    expect(n.channels == channels, "layer " + name + " has " + std::to_string(n.channels) +
                                       " channels, expected " + std::to_string(channels));
    // A positive epsilon keeps the square root below above zero even where a variance is 0.
    expect(epsilon > 0, "layer " + name + " has a non-positive epsilon");
    const auto c = static_cast<std::size_t>(channels);
    const auto mean = r_.floats(c, name);
    const auto variance = r_.floats(c, name);
    // A missing scale or bias record defaults to 1 or 0, so folding it changes nothing.
    const auto scale = has_scale ? r_.floats(c, name) : std::vector<float>(c, 1.0f);
    const auto bias = has_bias ? r_.floats(c, name) : std::vector<float>(c, 0.0f);
    n.scale.resize(c);
    n.bias.resize(c);
    for (std::size_t i = 0; i < c; ++i) {
      n.scale[i] = scale[i] / std::sqrt(variance[i] + epsilon);
      n.bias[i] = bias[i] - n.scale[i] * mean[i];
    }
    n.act = activation();
    return n;
  }

  // Reads a dense layer record: name, in, out, then in * out weights. in must equal the width
  // handed in, and out must lie in 1 to 4096.
  MatMulLayer matmul(int in) {
    MatMulLayer m;
    const std::string name = r_.token();
    m.in = r_.integer(name);
    m.out = r_.integer(name);
    expect(m.in == in, "layer " + name + " reads " + std::to_string(m.in) + " values, expected " +
                           std::to_string(in));
    expect(m.out > 0 && m.out <= 4096, "layer " + name + " has a bad output count");
    m.w = r_.floats(static_cast<std::size_t>(m.in) * m.out, name);
    return m;
  }

  // Reads a bias record whose stated width must equal channels before its floats are taken.
  std::vector<float> bias(int channels) {
    const std::string name = r_.token();
    expect(r_.integer(name) == channels, "layer " + name + " has the wrong width");
    return r_.floats(static_cast<std::size_t>(channels), name);
  }

  // Reads one block: a kind token, a name, then the layers in the order that kind lays them out.
  // Whatever the kind, the final convolution must map back to the width the block was entered
  // with, so blocks can follow each other at one width.
  Block block(int channels) {
    Block b;
    const std::string kind = r_.token();
    const std::string name = r_.token();
    if (kind == "ordinary_block") {
      b.kind = Block::Kind::ORDINARY;
      b.pre = norm(channels);
      b.conv = conv(channels);
      b.mid = norm(b.conv.out);
      b.final = conv(b.conv.out);
    } else if (kind == "gpool_block") {
      b.kind = Block::Kind::GPOOL;
      b.pre = norm(channels);
      b.conv = conv(channels);
      // The pooling branch reads the block's input width, not conv.out. Its bias layer takes three
      // values per pooled channel, so 64 pooled channels mean a 192-wide input.
      b.gpool_conv = conv(channels);
      b.gpool_norm = norm(b.gpool_conv.out);
      b.gpool_to_bias = matmul(3 * b.gpool_conv.out);
      expect(b.gpool_to_bias.out == b.conv.out, "block " + name + ": pooled bias width mismatch");
      b.mid = norm(b.conv.out);
      b.final = conv(b.conv.out);
    } else if (kind == "nested_bottleneck_block") {
      b.kind = Block::Kind::NESTED;
      // A nested block states its inner block count first. Each inner block is parsed recursively
      // at the width conv produced, and may itself be nested.
      const int count = r_.integer(name);
      expect(count >= 1 && count <= 64, "block " + name + " has a bad inner block count");
      b.pre = norm(channels);
      b.conv = conv(channels);
      for (int i = 0; i < count; ++i) b.inner.push_back(block(b.conv.out));
      b.mid = norm(b.conv.out);
      b.final = conv(b.conv.out);
    } else {
      r_.fail("block kind " + kind + " is not supported");
    }
    expect(b.final.out == channels, "block " + name + " does not return to " +
                                        std::to_string(channels) + " channels");
    return b;
  }

  // Reads the trunk header, then the input convolution and the global input layer, the blocks at
  // trunk width and the closing norm.
  void parse_trunk() {
    r_.token();  // "trunk"
    const int blocks = r_.integer("the block count");
    m_.trunk_channels = r_.integer("the trunk width");
    // The four widths after the trunk width are read and not used.
    for (int i = 0; i < 4; ++i) r_.integer("a trunk width");
    if (m_.version >= 15) {
      // From version 15 the trunk norm kind must be 0, and five reserved integers follow.
      if (r_.integer("the trunk norm kind") != 0) r_.fail("RMS-normalised trunks are not supported");
      for (int i = 0; i < 5; ++i) r_.integer("a reserved field");
    }
    expect(blocks >= 1 && blocks <= 256, "bad block count");
    // Both input layers must produce trunk_channels, so the first block receives the width it is
    // checked against.
    m_.input_conv = conv(m_.spatial_inputs);
    expect(m_.input_conv.out == m_.trunk_channels, "the first convolution does not match the trunk");
    m_.input_global = matmul(m_.global_inputs);
    expect(m_.input_global.out == m_.trunk_channels, "the global input does not match the trunk");
    for (int i = 0; i < blocks; ++i) m_.blocks.push_back(block(m_.trunk_channels));
    m_.trunk_tip = norm(m_.trunk_channels);
  }

  void parse_policy_head() {
    r_.token();  // head name
    const int c = m_.trunk_channels;
    // Version 16 files carry 4 policy channels, versions 12 to 15 carry 2 and older ones 1.
    // p2_conv and the pass layer must both end at that count.
    m_.policy_channels = m_.version >= 16 ? 4 : m_.version >= 12 ? 2 : 1;
    m_.p1_conv = conv(c);
    m_.g1_conv = conv(c);
    m_.g1_norm = norm(m_.g1_conv.out);
    // gpool_to_bias and gpool_to_pass both read three values per g1 channel, and the bias layer
    // must match p1_conv's width.
    m_.gpool_to_bias = matmul(3 * m_.g1_conv.out);
    expect(m_.gpool_to_bias.out == m_.p1_conv.out, "policy head: pooled bias width mismatch");
    m_.p1_norm = norm(m_.p1_conv.out);
    m_.p2_conv = conv(m_.p1_conv.out);
    expect(m_.p2_conv.out == m_.policy_channels, "policy head: unexpected policy channel count");
    m_.gpool_to_pass = matmul(3 * m_.g1_conv.out);
    // From version 15 the pass path is two dense layers with a bias and an activation between
    // them. Before that, one layer maps straight to the policy channels.
    if (m_.version >= 15) {
      m_.pass_bias = bias(m_.gpool_to_pass.out);
      m_.pass_act = activation();
      m_.gpool_to_pass2 = matmul(m_.gpool_to_pass.out);
      expect(m_.gpool_to_pass2.out == m_.policy_channels, "policy head: unexpected pass outputs");
    } else {
      expect(m_.gpool_to_pass.out == m_.policy_channels, "policy head: unexpected pass outputs");
    }
  }

  // Reads the value head. v1 conv and norm come first, then a pooled hidden layer of width
  // v2_mul.out. After that come three value outputs, the score outputs, and a one-channel
  // ownership convolution that reads v1's width.
  void parse_value_head() {
    r_.token();  // head name
    m_.v1_conv = conv(m_.trunk_channels);
    m_.v1_norm = norm(m_.v1_conv.out);
    m_.v2_mul = matmul(3 * m_.v1_conv.out);
    m_.v2_bias = bias(m_.v2_mul.out);
    m_.v2_act = activation();
    m_.v3_mul = matmul(m_.v2_mul.out);
    expect(m_.v3_mul.out == 3, "value head: expected 3 value outputs");
    m_.v3_bias = bias(3);
    m_.sv3_mul = matmul(m_.v2_mul.out);
    // Version 8 files carry 4 score outputs and version 9 and later carry 6. Model::score_outputs
    // reports whichever count was read.
    const int scores = m_.version >= 9 ? 6 : 4;
    expect(m_.sv3_mul.out == scores, "value head: expected " + std::to_string(scores) + " score outputs");
    m_.sv3_bias = bias(scores);
    m_.ownership_conv = conv(m_.v1_conv.out);
    expect(m_.ownership_conv.out == 1, "value head: the ownership layer must have one output");
  }

  Reader& r_;
  Model& m_;
};

}  // namespace

// The Reader borrows bytes only while parse runs. The finished Model is handed out as const and
// shared.
std::shared_ptr<const Model> parse_model(const std::string& bytes, const std::string& label) {
  auto m = std::make_shared<Model>();
  Reader r(bytes, label);
  ModelParser(r, *m).parse();
  return m;
}

std::shared_ptr<const Model> load_model(const std::string& path) {
  // Accepts paths that end in .gz or contain .bin, as long as they do not contain .txt. net.bin.gz
  // and net.gz load, while net.txt.gz and a bare name like model are refused with a message
  // pointing to binary networks.
  const bool gz = path.size() >= 3 && path.compare(path.size() - 3, 3, ".gz") == 0;
  const bool bin = path.find(".bin") != std::string::npos;
  if (path.size() >= 4 && (path.find(".txt") != std::string::npos || (!bin && !gz)))
    throw ModelError("model " + path + ": only binary networks (.bin.gz) are supported");
  // gzread passes an uncompressed file through unchanged.
  return parse_model(read_gzip(path), path);
}

}  // namespace dovella::engine
