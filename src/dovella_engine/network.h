#pragma once

// The forward pass of a KataGo network on the CPU, and the post-processing
// that turns its raw outputs into move probabilities, win/loss/score figures
// and ownership from White's side. Positions are evaluated in batches laid out
// on a padded grid, so each convolution tap is a single matrix product (Eigen).

#include <memory>
#include <vector>

#include "dovella_engine/features.h"
#include "dovella_engine/model.h"

namespace dovella::engine {

// Raw outputs for the player to move, rows from the top.
struct NetOutput {
  std::vector<float> policy;  // width * height logits
  float pass = 0.0f;
  float value[3] = {0, 0, 0};  // win, loss, no-result logits
  float score[6] = {0, 0, 0, 0, 0, 0};
  std::vector<float> ownership;  // before tanh
};

// One evaluation after post-processing. Values and ownership are White's.
struct Evaluation {
  // width * height probabilities then pass; -1 where the move is illegal.
  std::vector<float> policy;
  double white_win = 0.5;
  double white_loss = 0.5;
  double no_result = 0.0;
  double white_score_mean = 0.0;
  double white_score_mean_sq = 0.0;
  double white_lead = 0.0;
  std::vector<float> white_ownership;
  double score_stdev() const;
  double white_winrate() const { return 0.5 + 0.5 * (white_win - white_loss); }
};

// Buffers one thread reuses between evaluations.
struct NetWorkspace;
struct NetWorkspaceDeleter {
  void operator()(NetWorkspace* w) const;
};
using WorkspacePtr = std::unique_ptr<NetWorkspace, NetWorkspaceDeleter>;

class Network {
 public:
  explicit Network(std::shared_ptr<const Model> model);
  ~Network();

  const Model& model() const { return *model_; }

  // Evaluates a batch of positions of one board size; symmetries[i] (0-7, see
  // the features) is applied to inputs[i] and undone on its outputs. Thread
  // safe as long as each thread passes its own workspace.
  void evaluate(const std::vector<const NetInput*>& inputs, const std::vector<int>& symmetries,
                std::vector<NetOutput>& outputs, NetWorkspace& workspace) const;

  WorkspacePtr make_workspace() const;

 private:
  std::shared_ptr<const Model> model_;
};

// Softmax over the legal moves with pass capped at 95% (KataGo's passing
// hack), value softmax and score scaling, all turned to White's side.
Evaluation postprocess(const Model& model, const NetPosition& position, const NetOutput& raw);

}  // namespace dovella::engine
