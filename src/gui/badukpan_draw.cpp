// The three drawing layers of the board view.
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <tuple>

#include "badukpan.h"
#include "draw_kit.h"
#include "lang.h"

namespace dovella {

namespace {

using Grid = std::vector<std::vector<double>>;

// Looks up a key and hands back a reference to the stored value, or to a shared static null when
// the key is absent, so callers never copy the section and the returned reference never dangles.
const json& member(const json& section, const char* key) {
  static const json none;
  auto it = section.find(key);
  return it != section.end() ? *it : none;
}

// Reads a setting as T: an absent key, a null value or a value of the wrong type (for example a
// string where numbers are expected) falls back, because get<T> throws json::exception and the
// catch swallows it.
template <class T>
T value_or(const json& section, const char* key, T fallback) {
  const json& v = member(section, key);
  try {
    if (!v.is_null()) return v.get<T>();
  } catch (const json::exception&) {
  }
  return fallback;
}

// Formats one number through a printf format: 3.14159 gives "3.1", and with "%+.1f%%" the value
// -2.5 gives "-2.5%".
std::string one_decimal(double v, const char* format = "%.1f") {
  char buf[32];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// Turns a GTP move into board indices only when it has coordinates inside nx by ny; parse failures
// and moves without coordinates give nullopt, so callers can pass the result straight to pos.
std::optional<std::array<int, 2>> point_of(const std::string& gtp, int nx, int ny) {
  try {
    Move m = Move::from_gtp(gtp);
    if (m.coords && m.coords->first >= 0 && m.coords->second >= 0 && m.coords->first < nx &&
        m.coords->second < ny)
      return std::array<int, 2>{m.coords->first, m.coords->second};
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

}  // namespace

// Paints one layer of a board widget: board coordinates in, Qt pixels out.
class BoardPainter {
 public:
  // Holds references to the widget's geometry_ and display_, so it must be built after geometry_
  // is computed and used only within one redraw; each draw_* method makes a fresh one on its own
  // layer.
  BoardPainter(BadukPanWidget& widget, QImage& layer)
      : w_(widget), g_(widget.geometry_), d_(widget.display_), kit_(layer, widget.height()) {}

  // board, contents and hover are the only entry points; each paints one layer, from draw_board,
  // draw_board_contents and draw_hover_contents.
  void board();
  void contents();
  void hover();

 private:
  // The evaluation palette follows the trainer's "theme" setting, with "theme:normal" when it is
  // missing or unreadable.
  const std::vector<Colour>& eval_colours() const {
    return dovella::eval_colours(value_or<std::string>(d_.trainer, "theme", "theme:normal"));
  }
  std::optional<Colour> eval_color(double points_lost, const std::vector<bool>* flags) const;
  void stone(int x, int y, const std::string& player, double alpha = 1, std::optional<Colour> innercol = {},
             std::optional<Colour> evalcol = {}, double evalscale = 1, double scale = 1,
             std::optional<double> ownership = {}, std::optional<double> loss = {}, int depth = 0);
  void territory(const Grid& grid, std::optional<Colour> loss_colour);
  void territory_colour(const Grid& grid, std::optional<Colour> loss_colour);
  void stones(const std::optional<Grid>& ownership, bool ownership_from_parent,
              const std::optional<Grid>& loss);
  void colour_test_pattern();
  void policy();
  void hints();
  void children_marks(std::optional<std::array<int, 2>> top_move);
  void roi_box(const std::array<int, 4>& region, double width);
  void pv(const std::vector<std::string>& moves, GameNode* start, double up_to);
  void pass_circle();
  // Reads the precomputed gridpos table without a bounds check, so callers must pass on-board
  // indices (point_of and the loops over nx and ny ensure this).
  const PixelPoint& pos(int x, int y) const { return g_.pos(x, y); }
  // Left, bottom, width and height of the board's wood: the grid and its margins.
  std::array<double, 4> wood() const {
    // With coordinates on, margins are 1.5 and 0.75, so a 19-line board spans 20.25 grid sizes,
    // starting 1.5 grid sizes before the first line.
    const double gs = g_.grid_size;
    return {g_.xs.front() - gs * g_.margins[0], g_.ys.front() - gs * g_.margins[0], gs * g_.spaces_x,
            gs * g_.spaces_y};
  }

  // Not const because the painter writes results back to the widget: the pass policy colour and
  // the list of PV moves that hovering can show.
  BadukPanWidget& w_;
  const BoardGeometry& g_;
  const BoardDisplay& d_;
  DrawKit kit_;
};

// ------------------------------------------------------------------ board layer

void BoardPainter::board() {
  // Callers guarantee game_ is set and the geometry is valid before any layer is painted.
  const Game& game = *w_.game_;
  const double gs = g_.grid_size;
  // The wood reaches exactly to the margins.
  const Colour tint = game.insert_mode ? Theme::INSERT_BOARD_COLOR_TINT : Theme::BOARD_COLOR_TINT;
  const auto [left, bottom, width, height] = wood();
  kit_.textured_rect(Theme::BOARD_TEXTURE, left, bottom, width, height, tint);

  kit_.lines(g_.xs, g_.ys, Theme::LINE_COLOR);
  // star_lines gives the line indices on each axis; every pairing of an x index with a y index is
  // a star point, so 19x19 gets nine.
  for (int sx : star_lines(g_.nx))
    for (int sy : star_lines(g_.ny)) kit_.circle(pos(sx, sy), gs * Theme::STARPOINT_SIZE, Theme::LINE_COLOR);

  // Without coordinates the margins are too narrow for labels, so only the lines and star points
  // are drawn.
  if (!w_.draw_coords_enabled_) return;
  const Colour label{0.25, 0.25, 0.25};
  // Column labels sit 0.75 grid sizes below the first row and row labels 0.75 to the left of the
  // first column; the text depends on the rotation, so a turned board keeps labels that match its
  // points.
  for (std::size_t i = 0; i < g_.xs.size(); ++i)
    kit_.text(x_coordinate_text(static_cast<int>(i), g_.nx, g_.ny, g_.rotation),
              {g_.xs[i], g_.ys.front() - 0.75 * gs}, gs / 1.5, label);
  for (std::size_t i = 0; i < g_.ys.size(); ++i)
    kit_.text(y_coordinate_text(static_cast<int>(i), g_.nx, g_.ny, g_.rotation),
              {g_.xs.front() - 0.75 * gs, g_.ys[i]}, gs / 1.5, label);
}

// Geometry is recomputed from the whole widget size only here; the contents and hover layers reuse
// it and skip painting when the board size no longer matches it.
void BadukPanWidget::draw_board() {
  reset_layer(board_layer_, nullptr, palette().color(QPalette::Window));
  if (game_) {
    auto [nx, ny] = game_->board_size();
    geometry_ =
        compute_board_geometry(0, 0, width(), height(), nx, ny, draw_coords_enabled_, rotation_degree_);
    if (geometry_.valid()) BoardPainter(*this, board_layer_).board();
  }
  update();
}

// ------------------------------------------------------------------ stones

std::optional<Colour> BoardPainter::eval_color(double points_lost, const std::vector<bool>* flags) const {
  // An empty threshold list becomes {0} so evaluation_class always has something to compare
  // against.
  auto thresholds = value_or<std::vector<double>>(d_.trainer, "eval_thresholds", {12, 6, 3, 1.5, 0.5, 0});
  if (thresholds.empty()) thresholds = {0};
  const int cls = GameNode::evaluation_class(points_lost, thresholds);
  const auto& colours = eval_colours();
  // A class outside the palette gets no dot at all, rather than an out-of-range colour.
  if (cls < 0 || static_cast<std::size_t>(cls) >= colours.size()) return std::nullopt;
  // A flag list turns off single classes; classes past the end of the list stay visible.
  if (flags && static_cast<std::size_t>(cls) < flags->size() && !(*flags)[static_cast<std::size_t>(cls)])
    return std::nullopt;
  return colours[static_cast<std::size_t>(cls)];
}

void BoardPainter::stone(int x, int y, const std::string& player, double alpha,
                         std::optional<Colour> innercol, std::optional<Colour> evalcol, double evalscale,
                         double scale, std::optional<double> ownership, std::optional<double> loss,
                         int depth) {
  // Ownership sets the stone's opacity unless territory is shown as marks. A stone on its owner's
  // side goes from STONE_MIN_ALPHA up to fully opaque as |ownership| grows (halfway at 0.5); a
  // stone on the opponent's side stays at the minimum.
  const PixelPoint& c = pos(x, y);
  const double r = g_.stone_size * scale;
  std::string owner = "B";
  if (ownership) {
    owner = *ownership > 0 ? "B" : "W";
    if (Theme::TERRITORY_DISPLAY != "marks")
      alpha = player == owner ? Theme::STONE_MIN_ALPHA + (1 - Theme::STONE_MIN_ALPHA) * std::abs(*ownership)
                              : Theme::STONE_MIN_ALPHA;
  }
  kit_.texture(Theme::STONE_TEXTURE[player], c, r, Colour{1, 1, 1, alpha});

  // "all" marks every stone; "weak" marks only stones whose colour differs from the owner.
  const bool marks = Theme::STONE_MARKS == "all" || (Theme::STONE_MARKS == "weak" && player != owner);
  if ((ownership || loss) && marks) {
    Colour fill, outline;
    double side;
    // Ownership marks are filled with the owner's colour and outlined in the average of both stone
    // colours, so they show on either stone. Loss marks use palette entry 1, and their size stops
    // growing once the loss reaches 1.
    if (ownership) {
      const Colour& mine = Theme::STONE_COLORS[owner];
      const Colour& other = Theme::STONE_COLORS[Move::opponent_player(owner)];
      fill = Colour{mine.r(), mine.g(), mine.b(), 1};
      outline = Colour{(mine.r() + other.r()) / 2, (mine.g() + other.g()) / 2, (mine.b() + other.b()) / 2, 1};
      side = Theme::MARK_SIZE * std::abs(*ownership) * g_.stone_size * 2;
    } else {
      const Colour& lc = eval_colours()[1];
      fill = outline = Colour{lc.r(), lc.g(), lc.b(), 1};
      side = Theme::MARK_SIZE * std::min(1.0, *loss) * g_.stone_size * 2;
    }
    kit_.square(c, side / 2, fill, outline);
  }
  // The dot grows with the square root of evalscale, so a scale of 0.25 already reaches halfway
  // between the smallest and largest size.
  if (evalcol) {
    const double half =
        g_.stone_size * (Theme::EVAL_DOT_MIN_SIZE +
                         std::sqrt(evalscale) * (Theme::EVAL_DOT_MAX_SIZE - Theme::EVAL_DOT_MIN_SIZE));
    kit_.texture(Theme::EVAL_DOT_TEXTURE, c, half, *evalcol);
  }
  // The last-move ring is drawn at 80% of the stone radius and uses the colour passed in.
  if (innercol) kit_.texture(Theme::LAST_MOVE_TEXTURE, c, r * 0.8, *innercol);
  // A depth of 0 means no move number is drawn.
  if (depth) kit_.text(std::to_string(depth), c, g_.stone_size * 0.9, Theme::NUMBER_COLOR);
}

// Walks from the current node up to the root. occupied holds the stones still on the board, and
// drawn makes sure each point is painted once, by the newest node that put a stone there; older
// stones at a point that was captured and filled again are skipped.
void BoardPainter::stones(const std::optional<Grid>& ownership, bool ownership_from_parent,
                          const std::optional<Grid>& loss) {
  const Game& game = *w_.game_;
  GameNode* current = game.current_node();
  std::map<std::pair<int, int>, std::string> occupied;
  for (const Move& m : game.stones())
    if (m.coords) occupied[*m.coords] = m.player;

  const bool show_ai = value_or<bool>(d_.trainer, "eval_show_ai", false);
  const int show_last = value_or<int>(d_.trainer, "eval_on_show_last", 3);
  const auto show_dots = value_or<std::vector<bool>>(d_.trainer, "show_dots", {});
  const std::optional<Move> current_move = current->move();

  std::set<std::pair<int, int>> drawn;
  const GameNode* child = nullptr;
  // i counts steps back from the current node (0 is the current node), and child is the node one
  // step nearer the current node, whose parent_realized_points_lost measures this node's move.
  int i = 0;
  for (GameNode* node = current; node; child = node, node = node->parent(), ++i) {
    std::vector<std::pair<Move, bool>> placed;  // (stone still on the board, is a move)
    for (const Move& m : *node->moves())
      if (m.coords && occupied.contains(*m.coords) && drawn.insert(*m.coords).second)
        placed.emplace_back(m, true);
    for (Move& m : node->placements())
      if (m.coords && occupied.contains(*m.coords) && drawn.insert(*m.coords).second)
        placed.emplace_back(std::move(m), false);
    // Nodes whose stones have all been captured or covered by later stones add nothing.
    if (placed.empty()) continue;
    const std::optional<double> lost = node->points_lost();
    const double scale = evaluation_scale(lost, child ? child->parent_realized_points_lost() : std::nullopt);
    for (const auto& [m, is_move] : placed) {
      const auto [x, y] = *m.coords;
      std::optional<Colour> dot;
      // Dots appear only with evaluation on, a known loss, within the last show_last nodes (the
      // default 3 means i = 0, 1, 2), and for human players unless eval_show_ai is set.
      if (d_.eval && lost && i < show_last && (show_ai || d_.human[m.player]))
        dot = eval_color(*lost, show_dots.empty() ? nullptr : &show_dots);
      std::optional<Colour> inner;
      // Only the current node's real move gets the last-move marker, in the opponent's colour so
      // it stands out on the stone; setup stones get none.
      if (i == 0 && is_move) inner = Theme::STONE_COLORS[m.opponent()];
      std::optional<double> own, lossv;
      // Ownership taken from the parent was computed before the current move, so that move's stone
      // is drawn without an ownership value.
      const bool own_move_on_parent = ownership_from_parent && node == current && current_move == m;
      // Grids are indexed [y][x].
      if (ownership && !own_move_on_parent)
        own = (*ownership)[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
      if (loss) lossv = (*loss)[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
      stone(x, y, m.player, 1, inner, dot, scale, 1, own, lossv, d_.show_move_num ? node->depth() : 0);
    }
  }
}

// A debug chart with four columns, needing at least four columns on the board: row y gets a loss
// of 16*y/ny (row 18 of 19 gives about 15.2), and columns 0 and 2 grow the dot from scale 0 at the
// bottom to 1 at the top, while columns 1 and 3 add an inner marker.
void BoardPainter::colour_test_pattern() {
  for (int y = 0; y < g_.ny && g_.nx >= 4; ++y) {
    const auto c = eval_color(16.0 * y / g_.ny, nullptr);
    const double s = g_.ny > 1 ? static_cast<double>(y) / (g_.ny - 1) : 1.0;
    stone(0, y, "B", 1, std::nullopt, c, s);
    stone(1, y, "B", 1, Theme::STONE_COLORS["W"], c);
    stone(2, y, "W", 1, std::nullopt, c, s);
    stone(3, y, "W", 1, Theme::STONE_COLORS["B"], c);
  }
}

// ------------------------------------------------------------------ territory

void BoardPainter::territory(const Grid& grid, std::optional<Colour> loss_colour) {
  // In marks mode each point with |v| of at least 0.01 gets a square sized by |v|, capped at 1; a
  // loss colour replaces the owner colour.
  if (Theme::TERRITORY_DISPLAY != "marks") return territory_colour(grid, loss_colour);
  for (int y = 0; y < g_.ny; ++y)
    for (int x = 0; x < g_.nx; ++x) {
      const double v = grid[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
      if (std::abs(v) < 0.01) continue;
      const Colour& c = loss_colour ? *loss_colour : Theme::STONE_COLORS[v > 0 ? "B" : "W"];
      kit_.square(pos(x, y), Theme::MARK_SIZE * std::min(1.0, std::abs(v)) * g_.stone_size,
                  Colour{c.r(), c.g(), c.b(), 1});
    }
}

// One pixel per point plus a transparent border, laid out as the board is displayed and
// stretched so that every pixel centres on its point; smooth magnification blends them.
void BoardPainter::territory_colour(const Grid& grid, std::optional<Colour> loss_colour) {
  // The columns and rows are counted as displayed, so after a quarter turn of a non-square board
  // they are the swapped counts.
  const int columns = static_cast<int>(g_.xs.size()), rows = static_cast<int>(g_.ys.size());
  QImage image(columns + 2, rows + 2, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  const bool blocks = Theme::TERRITORY_DISPLAY == "blocks";
  // In blocks mode alpha becomes 0 or 1 at BLOCKS_THRESHOLD, and OWNERSHIP_GAMMA then reshapes it.
  // A loss colour takes HINTS_ALPHA times alpha, while ownership colours scale their own alpha.
  auto pixel = [&](double v, double alpha) {
    if (blocks) alpha = alpha > Theme::BLOCKS_THRESHOLD ? 1 : 0;
    alpha = std::pow(alpha, 1 / Theme::OWNERSHIP_GAMMA);
    Colour c = loss_colour
                   ? Colour{loss_colour->r(), loss_colour->g(), loss_colour->b(), Theme::HINTS_ALPHA * alpha}
                   : Theme::OWNERSHIP_COLORS[v > 0 ? "B" : "W"];
    if (!loss_colour) c = Colour{c.r(), c.g(), c.b(), c.a() * alpha};
    auto byte = [](double f) { return std::clamp(static_cast<int>(f * 255), 0, 255); };
    return qRgba(byte(c.r()), byte(c.g()), byte(c.b()), byte(c.a()));
  };
  // Display (column, row from the bottom) of each board point; the border copies its
  // neighbour's owner at alpha 0 so that a smooth edge fades in the right colour.
  for (int y = 0; y < g_.ny; ++y)
    for (int x = 0; x < g_.nx; ++x) {
      const double v = grid[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
      // Image rows run from the top and display rows from the bottom, so display row r lands at
      // image row rows - r (r = 0 gives row rows, the last row before the border); +1 skips the
      // left border.
      const auto [c, r] = g_.displayed(x, y);
      image.setPixel(c + 1, rows - r, pixel(v, std::min(1.0, std::abs(v))));
    }
  // Border pixels copy the colour of the nearest inside pixel (corners clamp on both axes) at
  // alpha 0.
  for (int r = 0; r < rows + 2; ++r)
    for (int c = 0; c < columns + 2; ++c) {
      if (c > 0 && r > 0 && c <= columns && r <= rows) continue;
      const int nc = std::clamp(c, 1, columns), nr = std::clamp(r, 1, rows);
      const QRgb near = image.pixel(nc, nr);
      image.setPixel(c, r, qRgba(qRed(near), qGreen(near), qBlue(near), 0));
    }
  // The image starts 1.5 grid sizes before the first line and each pixel is one grid size wide, so
  // pixel 1 spans from half a grid size before the first line to half a grid size after it,
  // centred on that line.
  const double gs = g_.grid_size;
  const bool smooth = Theme::TERRITORY_DISPLAY != "blocks" && Theme::TERRITORY_DISPLAY != "shaded";
  // The fade around the edge lines stays on the wood: the margin without coordinates is
  // narrower than the fade.
  const auto [left, bottom, width, height] = wood();
  // Save and restore keep the clip from cutting off anything drawn after the territory.
  kit_.painter().save();
  kit_.clip(left, bottom, width, height);
  kit_.image(image, g_.xs.front() - 1.5 * gs, g_.ys.front() - 1.5 * gs, (columns + 2) * gs, (rows + 2) * gs,
             smooth);
  kit_.painter().restore();
}

// ------------------------------------------------------------------ contents layer

void BoardPainter::contents() {
  const Game& game = *w_.game_;
  GameNode* node = game.current_node();
  GameNode* parent = node->parent();
  const BoardSize size = game.board_size();

  // When the current node has no ownership, the parent's is used, and from_parent tells stones to
  // leave the newest move unshaded.
  auto ownership = node->ownership();
  const bool from_parent = !ownership && parent && parent->ownership();
  if (from_parent) ownership = parent->ownership();
  std::optional<Grid> own_grid, loss_grid;
  if (d_.ownership && ownership) {
    const GameNode* last = node->children().empty() ? nullptr : node->child(node->children().size() - 1);
    // In teaching mode, when the last child move was taken back and has ownership, the loss that
    // move caused is shown instead. s picks the side that lost: for a white move (s = 1),
    // ownership going from 0.4 to 0.9 gives 0.5, while a drop gives 0, because of the max with 0.
    if (last && d_.status_level == STATUS_TEACHING && last->auto_undo.value_or(false) && last->ownership()) {
      const Grid mine = var_to_grid(*ownership, size), theirs = var_to_grid(*last->ownership(), size);
      const double s = last->move() && last->move()->player == "B" ? -1 : 1;
      // The loss grid has the same shape as the current ownership grid.
      loss_grid = Grid(mine.size(), std::vector<double>(mine.empty() ? 0 : mine[0].size()));
      for (std::size_t y = 0; y < mine.size(); ++y)
        for (std::size_t x = 0; x < mine[y].size(); ++x)
          (*loss_grid)[y][x] = std::max(0.0, s * (theirs[y][x] - mine[y][x]));
      territory(*loss_grid, eval_colours()[1]);
    } else {
      own_grid = var_to_grid(*ownership, size);
      territory(*own_grid, std::nullopt);
    }
  }
  // At most one of the two grids is set, so stones get either ownership or loss marks.
  stones(own_grid, from_parent, loss_grid);
  if (node->is_root() && d_.debug_level >= 3) colour_test_pattern();
  // The policy is painted last, over the stones.
  policy();
}

void BoardPainter::policy() {
  GameNode* node = w_.game_->current_node();
  auto values = node->policy();
  // The parent's policy is used only when both the last and the next player are AI.
  if (!values && node->parent() && node->parent()->policy() && d_.last_player_ai && d_.next_player_ai)
    values = node->parent()->policy();
  // The pass colour is cleared first and set again only when a policy is drawn and its pass entry
  // has a colour class.
  w_.pass_policy_colour_.reset();
  if (!d_.policy || !values || values->empty()) return;
  const auto& colours = eval_colours();
  // The maximum includes the final pass entry, so when pass is the top choice no point gets the
  // top ring.
  const double best = *std::max_element(values->begin(), values->end());
  const Grid grid = var_to_grid(*values, {g_.nx, g_.ny});
  for (int y = g_.ny - 1; y >= 0; --y)
    for (int x = 0; x < g_.nx; ++x) {
      const double p = grid[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
      // Negative entries are skipped entirely.
      if (p < 0) continue;
      const PixelPoint& c = pos(x, y);
      // Values of 0.0001 (0.01%) or below get only a small disc, with no backing and no text.
      const bool shown = p > 0.0001;
      if (shown) kit_.circle(c, g_.stone_size * Theme::HINT_SCALE * 0.98, Theme::APPROX_BOARD_COLOR);
      // Colour classes are capped at 5; for example 0.05 gives log10 of about -1.3, truncated to
      // -1, so class 4.
      const Colour& col = colours[static_cast<std::size_t>(std::min(5, policy_colour_class(p)))];
      kit_.circle(c, Theme::HINT_SCALE * g_.stone_size * (shown ? 0.95 : 0.5),
                  Colour{col.r(), col.g(), col.b(), Theme::POLICY_ALPHA});
      if (shown) kit_.text(policy_text(p), c, g_.grid_size / 4, Theme::HINT_TEXT_COLOR);
      // Exact equality with the maximum, so every tied point gets the ring.
      if (p == best) {
        const Colour& b = Theme::TOP_MOVE_BORDER_COLOR;
        kit_.ring(c, g_.stone_size - 1.2, 2, Colour{b.r(), b.g(), b.b(), Theme::POLICY_ALPHA});
      }
    }
  // The last policy value is the pass entry. 0.02 gives class 5 - 1 = 4, while values of about
  // 1e-5 or less give negative classes and leave the button without a colour.
  if (const int cls = pass_policy_colour_class(values->back()); cls >= 0) {
    const Colour& col = colours[static_cast<std::size_t>(std::min(5, cls))];
    w_.pass_policy_colour_ =
        QColor::fromRgbF(static_cast<float>(col.r()), static_cast<float>(col.g()),
                         static_cast<float>(col.b()), static_cast<float>(Theme::GHOST_ALPHA));
  }
}

// The contents layer is built on top of the board layer, so its image holds both.
void BadukPanWidget::draw_board_contents() {
  reset_layer(contents_layer_, &board_layer_);
  pass_policy_colour_.reset();
  if (game_ && geometry_.valid()) {
    auto [nx, ny] = game_->board_size();
    // When the board size has changed since draw_board last ran, the contents are not painted
    // until the geometry is recomputed.
    if (geometry_.nx == nx && geometry_.ny == ny) {
      BoardPainter(*this, contents_layer_).contents();
      redraw_hover_contents_trigger();
    }
  }
  update();
}

// ------------------------------------------------------------------ hover layer

void BoardPainter::hints() {
  // Collects the moves already played from this node, and separately those that were taken back
  // (auto_undo).
  const Game& game = *w_.game_;
  GameNode* node = game.current_node();
  std::vector<json> candidates;
  std::set<std::string> children_moves, taken_back;
  for (const auto& child : node->children()) {
    auto* c = static_cast<GameNode*>(child.get());
    if (auto m = c->move()) {
      children_moves.insert(m->gtp());
      if (c->auto_undo.value_or(false)) taken_back.insert(m->gtp());
    }
  }
  // Full hints need hints on, policy off and a game without a result; otherwise teaching mode
  // still shows the analysis for moves that were taken back.
  if (d_.hints && !d_.policy && !game.end_result()) {
    candidates = node->candidate_moves();
  } else if (d_.status_level == STATUS_TEACHING) {
    for (json& c : node->candidate_moves())
      if (taken_back.contains(value_or<std::string>(c, "move", ""))) candidates.push_back(std::move(c));
  }

  const int low_visits = value_or<int>(d_.trainer, "low_visits", 25);
  const bool extra_precision = value_or<bool>(d_.trainer, "extra_precision", false);
  // Up to two text lines per hint, one from each setting; names not in this list are ignored.
  static const std::set<std::string> known{"top_move_score", "top_move_delta_score", "top_move_winrate",
                                           "top_move_delta_winrate", "top_move_visits"};
  std::vector<std::string> options;
  for (const char* key : {"top_moves_show", "top_moves_show_secondary"}) {
    const std::string option = value_or<std::string>(d_.trainer, key, "");
    if (known.contains(option)) options.push_back(option);
  }
  // The player sign turns score lead and win rate into the view of the player to move.
  const double sign = GameNode::player_sign(node->next_player());

  std::optional<std::array<int, 2>> top_move;
  for (const json& c : candidates) {
    const std::string move = value_or<std::string>(c, "move", "");
    const auto point = point_of(move, g_.nx, g_.ny);
    if (!point) continue;
    const bool best = value_or<int>(c, "order", 99) == 0;
    double scale = Theme::HINT_SCALE, alpha = Theme::HINTS_ALPHA;
    bool text_on = true;
    // Hints with fewer than low_visits visits (25 by default) are drawn small, faint and without
    // text, unless they are the best move or already in the tree.
    if (value_or<double>(c, "visits", 0) < low_visits && !best && !children_moves.contains(move)) {
      scale = Theme::UNCERTAIN_HINT_SCALE;
      text_on = false;
      alpha = Theme::HINTS_LO_ALPHA;
    }
    // A scale of 0 or less hides the hint; it then also gets no PV entry.
    if (scale <= 0) continue;
    // PV entries are kept on the widget so that hovering over a hint can show or animate its line.
    if (c.contains("pv"))
      w_.active_pv_moves_.push_back({*point, value_or<std::vector<std::string>>(c, "pv", {}), node});
    else
      w_.log("PV missing for move_dict " + c.dump(), OUTPUT_DEBUG);

    const PixelPoint& at = pos((*point)[0], (*point)[1]);
    const bool with_text = text_on && !options.empty();
    if (with_text) kit_.circle(at, g_.stone_size * scale * 0.98, Theme::APPROX_BOARD_COLOR);
    // Hints whose loss has no colour class are drawn in the hint text colour.
    const Colour col =
        eval_color(value_or<double>(c, "pointsLost", 0), nullptr).value_or(Theme::HINT_TEXT_COLOR);
    kit_.texture(Theme::TOP_MOVE_TEXTURE, at, g_.stone_size * scale,
                 Colour{col.r(), col.g(), col.b(), alpha});
    if (with_text) {
      std::vector<std::string> lines;
      for (const std::string& option : options) {
        // Example: pointsLost 1.2 shows "-1.2"; for white to move, a win rate of 0.62 shows 38.0;
        // winrateLost 0.031 shows "-3.1%".
        if (option == "top_move_score")
          lines.push_back(one_decimal(value_or<double>(c, "scoreLead", 0) * sign));
        else if (option == "top_move_delta_score")
          lines.push_back(format_loss(-value_or<double>(c, "pointsLost", 0), extra_precision));
        else if (option == "top_move_winrate") {
          const double wr = value_or<double>(c, "winrate", 0.5);
          lines.push_back(one_decimal(100 * (sign > 0 ? wr : 1 - wr)));
        } else if (option == "top_move_delta_winrate")
          lines.push_back(one_decimal(-100 * value_or<double>(c, "winrateLost", 0), "%+.1f%%"));
        else
          lines.push_back(format_visits(value_or<long long>(c, "visits", 0)));
      }
      kit_.text_lines(lines, at, {std::round(g_.grid_size / 3), std::round(g_.grid_size / 3.33)}, 0.85,
                      Theme::HINT_TEXT_COLOR, true, 2 * g_.stone_size * scale * 0.9);
    }
    // The best move gets a border ring, and its point is passed on so children_marks draws it
    // differently.
    if (best) {
      kit_.ring(at, g_.stone_size - 1.2, 1.2, Theme::TOP_MOVE_BORDER_COLOR);
      top_move = point;
    }
  }
  if (d_.show_children) children_marks(top_move);
}

// Each child move on the board gets a dashed ring. Analysed children also register a PV made of
// the move followed by the first candidate's line, so hovering them can show that line.
void BoardPainter::children_marks(std::optional<std::array<int, 2>> top_move) {
  GameNode* node = w_.game_->current_node();
  for (const auto& ptr : node->children()) {
    auto* child = static_cast<GameNode*>(ptr.get());
    const auto move = child->move();
    if (!move || !move->coords) continue;
    const auto point = point_of(move->gtp(), g_.nx, g_.ny);
    if (!point) continue;
    if (child->analysis_exists()) {
      std::vector<std::string> line{move->gtp()};
      const auto candidates = child->candidate_moves();
      if (!candidates.empty())
        for (const std::string& m : value_or<std::vector<std::string>>(candidates.front(), "pv", {}))
          line.push_back(m);
      w_.active_pv_moves_.push_back({*point, std::move(line), node});
    }
    const PixelPoint& at = pos((*point)[0], (*point)[1]);
    const double radius = g_.stone_size - 1.2;
    double dash = 10;
    // The top hint already has its border ring, so it gets only short dashes; other children get a
    // contrast ring under longer dashes. Dashes start every 30 degrees.
    if (point != top_move) {
      kit_.ring(at, radius, 1.2, Theme::NEXT_MOVE_DASH_CONTRAST_COLORS[move->player]);
      dash = 18;
    }
    for (int a = 0; a < 360; a += 30) kit_.arc(at, radius, 1.2, a, dash, Theme::STONE_COLORS[move->player]);
  }
}

// The region is (x1, x2, y1, y2); if any corner is off the board, nothing is drawn. Either corner
// order works, and the box reaches a third of a grid size past the outer points.
void BoardPainter::roi_box(const std::array<int, 4>& region, double width) {
  const auto [x1, x2, y1, y2] = region;
  if (std::max(x1, x2) >= g_.nx || std::max(y1, y2) >= g_.ny || std::min({x1, x2, y1, y2}) < 0) return;
  const PixelPoint a = pos(x1, y1), b = pos(x2, y2);
  const double third = g_.grid_size / 3;
  kit_.rect_outline(std::min(a.x, b.x) - third, std::min(a.y, b.y) - third, std::abs(a.x - b.x) + 2 * third,
                    std::abs(a.y - b.y) + 2 * third, width, Theme::REGION_BORDER_COLOR);
}

// Colours alternate from the start node's next player; a pass is drawn beside the pass button, and
// without a button rect the pass is skipped but still counts.
void BoardPainter::pv(const std::vector<std::string>& moves, GameNode* start, double up_to) {
  GameNode* current = w_.game_->current_node();
  std::string player = start->next_player();
  // When the line starts further back than the current node or its parent, stones played since
  // then are covered, walking up until the start node or a node without a move.
  if (start != current && start->parent() != current) {
    // Stones played after the start position disappear under board colour.
    for (GameNode* n = current; n && n->move() && n != start; n = n->parent())
      if (auto m = n->move(); m && m->coords && m->coords->first < g_.nx && m->coords->second < g_.ny)
        kit_.circle(pos(m->coords->first, m->coords->second), g_.stone_size, Colour{0.85, 0.68, 0.4, 0.8});
  }
  // up_to may be fractional while animating: 2.5 shows moves 0, 1 and 2.
  for (std::size_t i = 0; i < moves.size() && static_cast<double>(i) <= up_to; ++i) {
    std::optional<PixelPoint> centre;
    double radius = g_.stone_size;
    if (moves[i] == "pass") {
      if (const auto& button = w_.pass_button_rect_) {
        radius = button->height() / 2;
        // The disc is placed just right of the button, and its y is flipped with the widget height
        // to match board coordinates.
        centre = PixelPoint{button->right() + radius, w_.height() - button->center().y()};
      }
    } else if (auto point = point_of(moves[i], g_.nx, g_.ny)) {
      centre = pos((*point)[0], (*point)[1]);
    }
    if (centre) {
      kit_.texture(Theme::STONE_TEXTURE[player], {centre->x - 0.5, centre->y + 0.5}, radius + 0.5,
                   Colour{1, 1, 1, 1});
      kit_.text(std::to_string(i + 1), *centre, g_.grid_size * (radius / g_.stone_size) / 1.45,
                Theme::PV_TEXT_COLORS[player]);
    }
    player = Move::opponent_player(player);
  }
}

// The circle appears only after a pass or when the game has a result; a result also pauses the
// timer through the hook when one is set.
void BoardPainter::pass_circle() {
  const Game& game = *w_.game_;
  const auto result = game.end_result();
  if (!game.current_node()->is_pass() && !result) return;
  if (result && w_.hooks_.pause_timer) w_.hooks_.pause_timer();
  const double diameter = 0.227 * std::min(w_.width(), w_.height());
  // Centred on the middle lines of the unrotated layout, with a diameter of 22.7% of the widget's
  // shorter side.
  const PixelPoint centre{g_.initial_x[static_cast<std::size_t>(g_.nx / 2)],
                          g_.initial_y[static_cast<std::size_t>(g_.ny / 2)]};
  kit_.circle(centre, diameter / 2, Theme::PASS_CIRCLE_COLOR);
  kit_.text(result ? *result : _("board-pass"), centre, 0.25 * diameter, Theme::PASS_CIRCLE_TEXT_COLOR,
            false);
}

// The PV list is cleared before hints refill it. While a region is being selected only that box is
// shown (width 2); otherwise the ghost stone, the animated PV and the stored region (width 1.25)
// are drawn. The pass circle always goes on top.
void BoardPainter::hover() {
  w_.active_pv_moves_.clear();
  hints();
  if (w_.selecting_region_of_interest && w_.region_of_interest.size() == 4) {
    const auto& r = w_.region_of_interest;
    roi_box({r[0], r[1], r[2], r[3]}, 2);
  } else {
    if (w_.ghost_stone)
      stone((*w_.ghost_stone)[0], (*w_.ghost_stone)[1], w_.game_->current_node()->next_player(),
            Theme::GHOST_ALPHA);
    if (w_.animating_pv_) pv(w_.animating_pv_->pv, w_.animating_pv_->start, w_.get_animate_pv_index());
    if (auto region = w_.game_->region_of_interest()) roi_box(*region, 1.25);
  }
  pass_circle();
}

// The hover layer starts empty, so it only adds to the contents below it and can be redrawn on its
// own as the mouse moves.
void BadukPanWidget::draw_hover_contents() {
  reset_layer(hover_layer_);
  if (game_ && geometry_.valid()) {
    auto [nx, ny] = game_->board_size();
    if (geometry_.nx == nx && geometry_.ny == ny) BoardPainter(*this, hover_layer_).hover();
  }
  update();
}

}  // namespace dovella
