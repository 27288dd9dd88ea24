#pragma once

// A KataGo network as read from its `.bin.gz` file: the layers of the trunk and
// the two heads, with every batch norm already folded into one scale and bias
// per channel. Loading checks that the channel counts chain, so the forward pass
// can trust the shapes. Model versions 8 to 16 load (all read the same input
// features); older and newer ones are refused with their version named.

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace dovella::engine {

// Raised for a file that cannot be read as a supported network; the message
// says what is wrong and is shown on the engine's start-up lines.
class ModelError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Activation { IDENTITY, RELU, MISH, SILU };

// Weights stored as w[ky][kx][in][out]: the output channel varies fastest.
struct ConvLayer {
  int kernel_y = 1;
  int kernel_x = 1;
  int in = 0;
  int out = 0;
  std::vector<float> w;
};

// A batch norm in its inference form, y = act(scale * x + bias).
struct NormLayer {
  int channels = 0;
  std::vector<float> scale;
  std::vector<float> bias;
  Activation act = Activation::RELU;
};

// Weights stored as w[in][out].
struct MatMulLayer {
  int in = 0;
  int out = 0;
  std::vector<float> w;
};

struct Block {
  enum class Kind { ORDINARY, GPOOL, NESTED };
  Kind kind = Kind::ORDINARY;
  // Ordinary: pre -> conv -> mid -> final. Global pooling adds gpool_conv,
  // gpool_norm and gpool_to_bias beside conv. Nested: pre -> conv (down) ->
  // inner blocks -> mid -> final (up).
  NormLayer pre;
  ConvLayer conv;
  ConvLayer gpool_conv;
  NormLayer gpool_norm;
  MatMulLayer gpool_to_bias;
  std::vector<Block> inner;
  NormLayer mid;
  ConvLayer final;
};

struct Model {
  std::string name;
  int version = 0;
  int spatial_inputs = 0;
  int global_inputs = 0;
  int trunk_channels = 0;
  // Multipliers of the raw score outputs: score mean, stdev, lead, variance of
  // time left, short-term win/loss error, short-term score error.
  float score_mean_mult = 20.0f;
  float score_stdev_mult = 20.0f;
  float lead_mult = 20.0f;
  float var_time_mult = 40.0f;
  float st_wl_error_mult = 0.25f;
  float st_score_error_mult = 30.0f;

  ConvLayer input_conv;
  MatMulLayer input_global;
  std::vector<Block> blocks;
  NormLayer trunk_tip;

  // Policy head; policy channels beyond the first two are not used.
  ConvLayer p1_conv;
  ConvLayer g1_conv;
  NormLayer g1_norm;
  MatMulLayer gpool_to_bias;
  NormLayer p1_norm;
  ConvLayer p2_conv;
  MatMulLayer gpool_to_pass;
  // Only from version 15: a hidden layer before the pass logit.
  std::vector<float> pass_bias;
  Activation pass_act = Activation::RELU;
  MatMulLayer gpool_to_pass2;
  int policy_channels = 1;

  // Value head.
  ConvLayer v1_conv;
  NormLayer v1_norm;
  MatMulLayer v2_mul;
  std::vector<float> v2_bias;
  Activation v2_act = Activation::RELU;
  MatMulLayer v3_mul;
  std::vector<float> v3_bias;
  MatMulLayer sv3_mul;
  std::vector<float> sv3_bias;
  ConvLayer ownership_conv;

  // Number of score outputs of the value head (4 for version 8, 6 later).
  int score_outputs() const { return sv3_mul.out; }
};

// Reads a `.bin.gz` (or uncompressed `.bin`) network. Throws ModelError.
std::shared_ptr<const Model> load_model(const std::string& path);

// Parses a decompressed network held in memory; `label` names it in errors.
std::shared_ptr<const Model> parse_model(const std::string& bytes, const std::string& label);

}  // namespace dovella::engine
