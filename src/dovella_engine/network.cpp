/*
 * Runs the network's forward pass on the CPU for a batch of positions, and turns one raw output
 * into an Evaluation. evaluate copies each input through its symmetry into a padded matrix with
 * one row per point, held in the caller's NetWorkspace. It then runs the input convolution, the
 * residual blocks and the policy and value heads, and reads the outputs back through the same
 * symmetry. Every convolution reads a buffer whose off-board rows are zero, which prepare, the
 * input copy and norm_act ensure. postprocess is separate: it works on one NetOutput together with
 * its position's legality and rules.
 */
#include "dovella_engine/network.h"

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace dovella::engine {

using Matrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using ConstMap = Eigen::Map<const Matrix>;

// Activations live in a (rows x channels) matrix: every position of the batch
// occupies a (height + 2) x (width + 2) block of rows whose border rows are
// kept at zero, with spare zero rows before and after the batch. A kernel tap
// (dy, dx) is then one product of a row-shifted block with its weight slice.
struct NetWorkspace {
  // Shape this workspace was last prepared for; prepare() rebuilds the layout only when batch,
  // width or height change.
  int batch = 0;
  int width = 0;
  int height = 0;
  int padded_width = 0;
  int block = 0;   // rows per position
  int margin = 0;  // spare rows before and after the batch
  int rows = 0;    // batch * block
  std::vector<std::uint8_t> on_board;  // per row of the batch
  std::vector<int> board_rows;          // row offsets of the board points of one position
  // Each buffer has margin + rows + margin rows; resize() sets its shape and zeroes both margins
  // on every use, and each layer writes the body.
  Matrix input, trunk, a, b, c, g, pooled;
  Eigen::VectorXf scratch;
};

namespace {

// Largest kernel side the layout supports: a 5x5 tap reaches two rows and two columns away, which
// is what the margin set by prepare() covers. The Network constructor rejects larger kernels.
constexpr int MAX_KERNEL = 5;

// Scalar activation, used wherever a layer's activation is not handled by a vectorised path.
float activate(float x, Activation act) {
  switch (act) {
    case Activation::RELU:
      return x > 0.0f ? x : 0.0f;
    case Activation::MISH: {
      // Softplus with its exponent capped at 20 so exp cannot overflow; past 20 the linear term
      // takes over, as log1p(exp(x)) is then x to float precision.
      const float sp = std::log1p(std::exp(std::min(x, 20.0f))) + std::max(x - 20.0f, 0.0f);
      return x * std::tanh(sp);
    }
    case Activation::SILU:
      return x / (1.0f + std::exp(-x));
    case Activation::IDENTITY:
      break;
  }
  return x;
}

// Example: a 19x19 board gives padded_width 21, 441 rows per position and a margin of 44. That
// margin is exactly the largest 5x5 tap shift (2 * 21 + 2), so shifted reads around the first and
// last positions stay inside the buffer.
void prepare(NetWorkspace& ws, int batch, int width, int height) {
  if (ws.batch == batch && ws.width == width && ws.height == height) return;
  ws.batch = batch;
  ws.width = width;
  ws.height = height;
  ws.padded_width = width + 2;
  ws.block = (width + 2) * (height + 2);
  ws.margin = 2 * ws.padded_width + 2;
  ws.rows = batch * ws.block;
  ws.on_board.assign(static_cast<std::size_t>(ws.rows), 0);
  ws.board_rows.clear();
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) ws.board_rows.push_back((y + 1) * ws.padded_width + x + 1);
  // on_board is 1 on the board rows of every position and 0 on borders; norm_act uses it to zero
  // the border again.
  for (int i = 0; i < batch; ++i)
    for (int r : ws.board_rows) ws.on_board[static_cast<std::size_t>(i * ws.block + r)] = 1;
}

// Rows of the batch inside a buffer with margins.
auto body(Matrix& m, const NetWorkspace& ws) { return m.middleRows(ws.margin, ws.rows); }

// Reallocates only on a shape change. The margins are zeroed on every call because shifted reads
// of the body reach into them; the body is left as it was.
void resize(Matrix& m, const NetWorkspace& ws, int channels) {
  const Eigen::Index rows = ws.rows + 2 * ws.margin;
  if (m.rows() != rows || m.cols() != channels) m.resize(rows, channels);
  m.topRows(ws.margin).setZero();
  m.bottomRows(ws.margin).setZero();
}

// out = conv(in), or out += conv(in) when accumulate.
void convolve(const ConvLayer& conv, Matrix& in, Matrix& out, const NetWorkspace& ws, bool accumulate) {
  // Without accumulate the output starts at zero. With it the taps add onto out's current body,
  // which is how a block's final convolution adds its residual into the trunk.
  if (!accumulate) {
    resize(out, ws, conv.out);
    body(out, ws).setZero();
  }
  const int cy = conv.kernel_y / 2, cx = conv.kernel_x / 2;
  for (int ky = 0; ky < conv.kernel_y; ++ky)
    for (int kx = 0; kx < conv.kernel_x; ++kx) {
      // Row offset of the tap, since one grid row is padded_width matrix rows. Example: on 19x19
      // the tap (ky 0, kx 2) of a 3x3 kernel shifts by -21 + 1 = -20 rows.
      const int shift = (ky - cy) * ws.padded_width + (kx - cx);
      // Weights are stored tap by tap, each tap a row-major in x out slice.
      const ConstMap w(conv.w.data() + static_cast<std::ptrdiff_t>(ky * conv.kernel_x + kx) * conv.in * conv.out,
                       conv.in, conv.out);
      // Border rows of out receive values too. They do no harm because every later reader goes
      // through norm_act first, which zeroes them.
      body(out, ws).noalias() += in.middleRows(ws.margin + shift, ws.rows) * w;
    }
}

// out = act(scale * in + bias), zero off the board.
void norm_act(const NormLayer& n, const Matrix& in, Matrix& out, const NetWorkspace& ws) {
  resize(out, ws, n.channels);
  const Eigen::Map<const Eigen::RowVectorXf> scale(n.scale.data(), n.channels);
  const Eigen::Map<const Eigen::RowVectorXf> bias(n.bias.data(), n.channels);
  for (int r = 0; r < ws.rows; ++r) {
    auto dst = out.row(ws.margin + r);
    // Border rows are forced to zero, so the next convolution sees zero padding.
    if (!ws.on_board[static_cast<std::size_t>(r)]) {
      dst.setZero();
      continue;
    }
    dst = in.row(ws.margin + r).cwiseProduct(scale) + bias;
    // ReLU is vectorised; any other non-identity activation goes through activate one value at a
    // time.
    if (n.act == Activation::RELU) {
      dst = dst.cwiseMax(0.0f);
    } else if (n.act != Activation::IDENTITY) {
      for (int c = 0; c < n.channels; ++c) dst(c) = activate(dst(c), n.act);
    }
  }
}

// Pools each position's channels into 3 * channels values: mean, mean scaled
// by board size, and max (or, for the value head, mean scaled again).
void pool(const Matrix& in, Matrix& out, const NetWorkspace& ws, bool value_head) {
  const int channels = static_cast<int>(in.cols());
  out.resize(ws.batch, 3 * channels);
  // Only board_rows are summed, so n is the point count. Example: on 19x19, s = 19, so k1 = 0.5
  // and k2 = 0.25 - 0.1 = 0.15; on 9x9, k1 = -0.5 and k2 = 0.15.
  const float n = static_cast<float>(ws.width * ws.height);
  const float s = std::sqrt(n);
  const float k1 = (s - 14.0f) * 0.1f;
  const float k2 = (s - 14.0f) * (s - 14.0f) * 0.01f - 0.1f;
  Eigen::RowVectorXf sum(channels), max(channels);
  for (int i = 0; i < ws.batch; ++i) {
    sum.setZero();
    // Starts below any activation so that the first board point sets the maximum.
    max.setConstant(-1e30f);
    for (int r : ws.board_rows) {
      const auto row = in.row(ws.margin + i * ws.block + r);
      sum += row;
      max = max.cwiseMax(row);
    }
    const Eigen::RowVectorXf mean = sum / n;
    out.row(i).segment(0, channels) = mean;
    out.row(i).segment(channels, channels) = mean * k1;
    if (value_head) {
      out.row(i).segment(2 * channels, channels) = mean * k2;
    } else {
      out.row(i).segment(2 * channels, channels) = max;
    }
  }
}

// Adds per-position channel biases (batch x channels) to every board point.
void add_bias(Matrix& m, const Matrix& bias, const NetWorkspace& ws) {
  // Covers the whole block, border rows included; those rows are zeroed again by the norm_act that
  // always follows.
  for (int i = 0; i < ws.batch; ++i)
    for (int r = 0; r < ws.block; ++r) m.row(ws.margin + i * ws.block + r) += bias.row(i);
}

// Plain product of a batch x in matrix with the layer's in x out weights; callers add any bias
// themselves.
Matrix dense(const Matrix& in, const MatMulLayer& layer) {
  return in * ConstMap(layer.w.data(), layer.in, layer.out);
}

void run_block(const Block& blk, Matrix& trunk, NetWorkspace& ws, int depth);

// Residual blocks nest; each level needs its own scratch tensors.
struct Scratch {
  Matrix a, b, g, inner;
};

// One set of scratch tensors per nesting depth and per thread, so threads evaluating with their
// own workspaces do not share them.
std::vector<Scratch>& scratch_levels() {
  thread_local std::vector<Scratch> levels;
  return levels;
}

// trunk += final(mid(conv(pre(trunk)))), where pre and mid are norm_act steps. Between the two
// convolutions a global-pooling block adds per-channel biases, and a nested block runs its inner
// blocks.
void run_block(const Block& blk, Matrix& trunk, NetWorkspace& ws, int depth) {
  auto& levels = scratch_levels();
  if (levels.size() <= static_cast<std::size_t>(depth)) levels.resize(static_cast<std::size_t>(depth) + 1);
  Scratch& s = levels[static_cast<std::size_t>(depth)];
  norm_act(blk.pre, trunk, s.a, ws);
  convolve(blk.conv, s.a, s.b, ws, false);
  if (blk.kind == Block::Kind::GPOOL) {
    convolve(blk.gpool_conv, s.a, s.g, ws, false);
    norm_act(blk.gpool_norm, s.g, s.g, ws);
    Matrix pooled;
    pool(s.g, pooled, ws, false);
    add_bias(s.b, dense(pooled, blk.gpool_to_bias), ws);
  } else if (blk.kind == Block::Kind::NESTED) {
    // The inner blocks treat s.b as their trunk and add into it in place, one depth further down.
    for (const Block& inner : blk.inner) run_block(inner, s.b, ws, depth + 1);
  }
  norm_act(blk.mid, s.b, s.a, ws);
  // Accumulating into trunk forms the residual connection.
  convolve(blk.final, s.a, trunk, ws, true);
}

// Symmetry s maps (x, y) of a width x height board to the returned index of
// the transformed board.
int sym_index(int x, int y, int width, int height, int s) {
  // Bit 2 flips x, bit 1 flips y, and bit 4 transposes after the flips. Example on 19x19 with s =
  // 4: (3, 0) maps to 3 * 19 + 0 = 57, which is point (0, 3) of the transposed board.
  if (s & 2) x = width - 1 - x;
  if (s & 1) y = height - 1 - y;
  if (s & 4) return x * height + y;  // transposed: height wide
  return y * width + x;
}

}  // namespace

double Evaluation::score_stdev() const {
  // Variance computed as E[s^2] - E[s]^2, clamped at zero so that rounding cannot make it
  // negative.
  return std::sqrt(std::max(0.0, white_score_mean_sq - white_score_mean * white_score_mean));
}

Network::Network(std::shared_ptr<const Model> model) : model_(std::move(model)) {
  // A kernel larger than MAX_KERNEL would read past the margins that prepare() lays out.
  const auto check = [](const ConvLayer& c) {
    if (c.kernel_y > MAX_KERNEL || c.kernel_x > MAX_KERNEL)
      throw ModelError("convolutions larger than 5x5 are not supported");
  };
  check(model_->input_conv);
  for (const Block& b : model_->blocks) {
    check(b.conv);
    check(b.final);
    for (const Block& inner : b.inner) {
      check(inner.conv);
      check(inner.final);
    }
  }
}

Network::~Network() = default;

// Returns an unprepared workspace; the first evaluate lays it out.
WorkspacePtr Network::make_workspace() const { return WorkspacePtr(new NetWorkspace()); }

void NetWorkspaceDeleter::operator()(NetWorkspace* w) const { delete w; }

void Network::evaluate(const std::vector<const NetInput*>& inputs, const std::vector<int>& symmetries,
                       std::vector<NetOutput>& outputs, NetWorkspace& ws) const {
  const Model& m = *model_;
  const int batch = static_cast<int>(inputs.size());
  // Outputs are sized before the empty-batch return, so an empty batch yields an empty vector.
  outputs.resize(inputs.size());
  if (batch == 0) return;
  const int w0 = inputs[0]->width, h0 = inputs[0]->height;
  for (const NetInput* in : inputs)
    if (in->width != w0 || in->height != h0) throw std::invalid_argument("a batch must share one board size");
  // Transposing symmetries swap the sides; a batch mixing them on a
  // rectangular board is evaluated in two parts.
  if (w0 != h0) {
    bool mixed = false;
    // The batch counts as mixed when any symmetry's transpose bit differs from the first one's.
    for (int s : symmetries) mixed = mixed || ((s & 4) != (symmetries[0] & 4));
    if (mixed) {
      // Each input is then evaluated alone with its own symmetry, and the outputs keep input
      // order.
      for (std::size_t i = 0; i < inputs.size(); ++i) {
        std::vector<NetOutput> one;
        evaluate({inputs[i]}, {symmetries[i]}, one, ws);
        outputs[i] = std::move(one[0]);
      }
      return;
    }
  }
  // The layout uses the transformed board's shape; n stays the untransformed point count, which
  // both shapes share.
  const bool transposed = (symmetries[0] & 4) != 0;
  const int width = transposed ? h0 : w0, height = transposed ? w0 : h0;
  const int n = w0 * h0;
  prepare(ws, batch, width, height);

  resize(ws.input, ws, SPATIAL_FEATURES);
  // Zeroing the body clears border rows left over from an earlier call, since only board rows are
  // written below.
  body(ws.input, ws).setZero();
  Matrix global(batch, GLOBAL_FEATURES);
  for (int i = 0; i < batch; ++i) {
    const NetInput& in = *inputs[static_cast<std::size_t>(i)];
    const int s = symmetries[static_cast<std::size_t>(i)];
    for (int y = 0; y < h0; ++y)
      for (int x = 0; x < w0; ++x) {
        // Writing input point (x, y) to the row of its transformed index applies the symmetry;
        // spatial features are channel-major, at c * n + y * w0 + x.
        const int row = ws.margin + i * ws.block + ws.board_rows[static_cast<std::size_t>(sym_index(x, y, w0, h0, s))];
        for (int c = 0; c < SPATIAL_FEATURES; ++c)
          ws.input(row, c) = in.spatial[static_cast<std::size_t>(c * n + y * w0 + x)];
      }
    for (int c = 0; c < GLOBAL_FEATURES; ++c) global(i, c) = in.global[static_cast<std::size_t>(c)];
  }

  convolve(m.input_conv, ws.input, ws.trunk, ws, false);
  // Global features become one bias per channel for each position, spread over that position's
  // rows.
  add_bias(ws.trunk, dense(global, m.input_global), ws);
  for (const Block& blk : m.blocks) run_block(blk, ws.trunk, ws, 0);
  norm_act(m.trunk_tip, ws.trunk, ws.a, ws);  // ws.a is the trunk's output from here on

  // Policy head.
  convolve(m.p1_conv, ws.a, ws.b, ws, false);
  convolve(m.g1_conv, ws.a, ws.g, ws, false);
  norm_act(m.g1_norm, ws.g, ws.g, ws);
  pool(ws.g, ws.pooled, ws, false);
  add_bias(ws.b, dense(ws.pooled, m.gpool_to_bias), ws);
  norm_act(m.p1_norm, ws.b, ws.b, ws);
  convolve(m.p2_conv, ws.b, ws.c, ws, false);
  // The pass logit comes from the pooled policy features; for model version 15 and later, a hidden
  // layer with bias and activation precedes the final product.
  Matrix pass = dense(ws.pooled, m.gpool_to_pass);
  if (m.version >= 15) {
    for (int i = 0; i < batch; ++i)
      for (int c = 0; c < static_cast<int>(pass.cols()); ++c)
        pass(i, c) = activate(pass(i, c) + m.pass_bias[static_cast<std::size_t>(c)], m.pass_act);
    pass = dense(pass, m.gpool_to_pass2);
  }

  // Value head.
  convolve(m.v1_conv, ws.a, ws.g, ws, false);
  norm_act(m.v1_norm, ws.g, ws.g, ws);
  Matrix vpool;
  // The value head pools with the value-head variant: the mean and two board-size-scaled means.
  pool(ws.g, vpool, ws, true);
  Matrix v2 = dense(vpool, m.v2_mul);
  for (int i = 0; i < batch; ++i)
    for (int c = 0; c < static_cast<int>(v2.cols()); ++c)
      v2(i, c) = activate(v2(i, c) + m.v2_bias[static_cast<std::size_t>(c)], m.v2_act);
  const Matrix v3 = dense(v2, m.v3_mul);
  const Matrix sv3 = dense(v2, m.sv3_mul);
  // Ownership is computed from the value head's features, not from the trunk.
  convolve(m.ownership_conv, ws.g, ws.b, ws, false);

  for (int i = 0; i < batch; ++i) {
    NetOutput& out = outputs[static_cast<std::size_t>(i)];
    const int s = symmetries[static_cast<std::size_t>(i)];
    out.policy.resize(static_cast<std::size_t>(n));
    out.ownership.resize(static_cast<std::size_t>(n));
    for (int y = 0; y < h0; ++y)
      for (int x = 0; x < w0; ++x) {
        // Reading through the same index undoes the symmetry, so outputs come back in the input's
        // own point order; channel 0 holds the logit.
        const int row = ws.margin + i * ws.block + ws.board_rows[static_cast<std::size_t>(sym_index(x, y, w0, h0, s))];
        out.policy[static_cast<std::size_t>(y * w0 + x)] = ws.c(row, 0);
        out.ownership[static_cast<std::size_t>(y * w0 + x)] = ws.b(row, 0);
      }
    out.pass = pass(i, 0);
    // Value and score biases are added here, since dense() adds none.
    for (int c = 0; c < 3; ++c) out.value[c] = v3(i, c) + m.v3_bias[static_cast<std::size_t>(c)];
    for (int c = 0; c < m.score_outputs(); ++c)
      out.score[c] = sv3(i, c) + m.sv3_bias[static_cast<std::size_t>(c)];
  }
}

// The softmax runs only over legal points and pass, with the largest of their logits subtracted
// first so that exp cannot overflow.
Evaluation postprocess(const Model& model, const NetPosition& position, const NetOutput& raw) {
  const Board& b = position.board();
  const int w = b.width(), h = b.height(), n = w * h;
  Evaluation e;
  // Illegal points are left at -1.
  e.policy.assign(static_cast<std::size_t>(n + 1), -1.0f);
  float max_logit = raw.pass;
  std::vector<std::uint8_t> legal(static_cast<std::size_t>(n), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int i = y * w + x;
      if (!position.is_legal(b.point(x, y))) continue;
      legal[static_cast<std::size_t>(i)] = 1;
      max_logit = std::max(max_logit, raw.policy[static_cast<std::size_t>(i)]);
    }
  float sum = 0.0f;
  for (int i = 0; i < n; ++i) {
    if (!legal[static_cast<std::size_t>(i)]) continue;
    const float v = std::exp(raw.policy[static_cast<std::size_t>(i)] - max_logit);
    e.policy[static_cast<std::size_t>(i)] = v;
    sum += v;
  }
  // The pass is capped at 95% so that a confident pass never hides every move.
  const float pass = std::max(1e-20f, std::min(std::exp(raw.pass - max_logit), 19.0f * sum));
  const float total = sum + pass;
  for (int i = 0; i < n; ++i)
    if (legal[static_cast<std::size_t>(i)]) e.policy[static_cast<std::size_t>(i)] /= total;
  e.policy[static_cast<std::size_t>(n)] = pass / total;

  double v[3] = {raw.value[0], raw.value[1], raw.value[2]};
  const NetRules& rules = position.rules();
  // Under a non-simple ko rule with area scoring, the no-result logit is pushed far down before
  // the softmax and set to exactly zero after it, so win and loss share all the probability.
  if (rules.ko != NetRules::Ko::SIMPLE && !rules.territory) v[2] -= 100000.0;
  const double vmax = std::max({v[0], v[1], v[2]});
  double p[3], psum = 0.0;
  for (int i = 0; i < 3; ++i) psum += p[i] = std::exp(v[i] - vmax);
  for (double& x : p) x /= psum;
  if (rules.ko != NetRules::Ko::SIMPLE && !rules.territory) p[2] = 0.0;
  // Returns x itself above 40, where log1p(exp(x)) equals x to double precision.
  const auto softplus = [](double x) { return x > 40.0 ? x : std::log1p(std::exp(x)); };
  double score_mean = model.score_mean_mult * static_cast<double>(raw.score[0]);
  const double score_stdev = model.score_stdev_mult * softplus(raw.score[1]);
  double lead = model.lead_mult * static_cast<double>(raw.score[2]);
  // Second moment of the score, mean^2 + stdev^2. The means and this moment are all scaled by the
  // chance of a result, so a no-result counts as a score of zero.
  double mean_sq = score_mean * score_mean + score_stdev * score_stdev;
  score_mean *= 1.0 - p[2];
  mean_sq *= 1.0 - p[2];
  lead *= 1.0 - p[2];
  // Raw figures are the mover's. With White to move they are kept; otherwise win and loss swap and
  // the means and ownership change sign, while the squared moment keeps its sign.
  const bool white = position.to_move() == WHITE;
  // Stored in single precision, as KataGo does.
  const auto f32 = [](double x) { return static_cast<double>(static_cast<float>(x)); };
  e.white_win = f32(white ? p[0] : p[1]);
  e.white_loss = f32(white ? p[1] : p[0]);
  e.no_result = f32(p[2]);
  e.white_score_mean = f32(white ? score_mean : -score_mean);
  e.white_score_mean_sq = f32(mean_sq);
  e.white_lead = f32(white ? lead : -lead);
  e.white_ownership.resize(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const float o = std::tanh(raw.ownership[static_cast<std::size_t>(i)]);
    e.white_ownership[static_cast<std::size_t>(i)] = white ? o : -o;
  }
  return e;
}

}  // namespace dovella::engine
