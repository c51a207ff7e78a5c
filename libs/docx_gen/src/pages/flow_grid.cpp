// Side-by-side text frames laid out on a grid and written as a borderless table.
#include "docx/pages/flow_grid.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "docx/context/text_writer.h"
#include "docx/composition/compose.h"
#include "docx/pages/flow_objects.h"
#include "support/numbers.h"
#include "context/util.h"

namespace docx {

namespace {

constexpr double kTolerance = 1.0;

struct FrameRun {
  std::string frame;
  uint64_t page = 0;
  udm::Box bbox{};  // x, y, width, height
  size_t first = 0, end = 0;
  bool eligible = true;
  double left() const { return bbox[0]; }
  double right() const { return bbox[0] + bbox[2]; }
  double top() const { return bbox[1]; }
  double bottom() const { return bbox[1] + bbox[3]; }
};

double overlap(double a0, double a1, double b0, double b1) { return std::fmin(a1, b1) - std::fmax(a0, b0); }
double h_overlap(const FrameRun& a, const FrameRun& b) { return overlap(a.left(), a.right(), b.left(), b.right()); }
double v_overlap(const FrameRun& a, const FrameRun& b) { return overlap(a.top(), a.bottom(), b.top(), b.bottom()); }

// Sorted values, each kept only when it lies more than the tolerance beyond the last kept one.
std::vector<double> thinned(std::vector<double> values) {
  sort_f64_values(values);
  std::vector<double> out;
  for (double v : values)
    if (out.empty() || v > out.back() + kTolerance) out.push_back(v);
  return out;
}

std::vector<double> edge_list(const std::vector<const FrameRun*>& runs) {
  std::vector<double> edges;
  for (const FrameRun* r : runs) {
    edges.push_back(r->left());
    edges.push_back(r->right());
  }
  return thinned(std::move(edges));
}

double top_of(const std::vector<const FrameRun*>& runs) {
  std::vector<double> tops;
  for (const FrameRun* r : runs) tops.push_back(r->top());
  return group_top(tops);
}

double bottom_of(const std::vector<const FrameRun*>& runs) {
  double b = -INFINITY;
  for (const FrameRun* r : runs) b = std::fmax(b, r->bottom());
  return b;
}

// Whether two members overlap by more than the tolerance both ways. overlap() is the least of
// the four differences of the edges, so two members overlap when each difference is more than
// the tolerance. A sweep in order of left edge keeps the members it met that still reach past
// the next one's left edge; of those, the lowest bottom among the members whose top is above the
// next one's bottom tells whether any overlaps it down the page.
bool members_overlap(const std::vector<const FrameRun*>& group) {
  auto nan_edge = [](const FrameRun* r) {
    return std::isnan(r->left()) || std::isnan(r->right()) || std::isnan(r->top()) || std::isnan(r->bottom());
  };
  if (std::any_of(group.begin(), group.end(), nan_edge)) {  // fmin and fmax pass over a NaN: each pair as it is
    for (size_t i = 0; i < group.size(); ++i)
      for (size_t j = i + 1; j < group.size(); ++j)
        if (h_overlap(*group[i], *group[j]) > kTolerance && v_overlap(*group[i], *group[j]) > kTolerance) return true;
    return false;
  }
  std::vector<const FrameRun*> runs;  // those that can overlap anything
  for (const FrameRun* r : group)
    if (r->right() - r->left() > kTolerance && r->bottom() - r->top() > kTolerance) runs.push_back(r);
  const size_t n = runs.size();
  std::vector<size_t> by_left(n), by_top(n), place(n);
  for (size_t i = 0; i < n; ++i) by_left[i] = by_top[i] = i;
  std::sort(by_left.begin(), by_left.end(), [&](size_t a, size_t b) { return runs[a]->left() < runs[b]->left(); });
  std::sort(by_top.begin(), by_top.end(), [&](size_t a, size_t b) { return runs[a]->top() < runs[b]->top(); });
  std::vector<double> tops(n);
  for (size_t k = 0; k < n; ++k) tops[k] = runs[by_top[k]]->top(), place[by_top[k]] = k;
  // The bottoms of the members kept, at their places in order of top; a tree of maxima.
  std::vector<double> lowest(2 * n, -INFINITY);
  auto set = [&](size_t k, double v) {
    for (lowest[k += n] = v; k > 1; k /= 2) lowest[k / 2] = std::fmax(lowest[k], lowest[k ^ 1]);
  };
  auto lowest_before = [&](size_t end) {
    double m = -INFINITY;
    for (size_t lo = n, hi = end + n; lo < hi; lo /= 2, hi /= 2) {
      if (lo & 1) m = std::fmax(m, lowest[lo++]);
      if (hi & 1) m = std::fmax(m, lowest[--hi]);
    }
    return m;
  };
  auto later_right = [&](size_t a, size_t b) { return runs[a]->right() > runs[b]->right(); };
  std::vector<size_t> kept;  // a heap, the least right edge on top
  for (size_t j : by_left) {
    const FrameRun& r = *runs[j];
    while (!kept.empty() && !(runs[kept.front()]->right() - r.left() > kTolerance)) {
      set(place[kept.front()], -INFINITY);
      std::pop_heap(kept.begin(), kept.end(), later_right);
      kept.pop_back();
    }
    const double bottom = r.bottom(), top = r.top();
    const size_t above = static_cast<size_t>(
        std::partition_point(tops.begin(), tops.end(), [&](double t) { return bottom - t > kTolerance; }) - tops.begin());
    if (lowest_before(above) - top > kTolerance) return true;
    set(place[j], bottom);
    kept.push_back(j);
    std::push_heap(kept.begin(), kept.end(), later_right);
  }
  return false;
}

bool group_is_clear(const std::vector<const FrameRun*>& group, const std::vector<const FrameRun*>& page_runs) {
  FrameRun box;
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  std::set<std::string, std::less<>> ids;
  for (const FrameRun* r : group) {
    x0 = std::fmin(x0, r->left()), y0 = std::fmin(y0, r->top());
    x1 = std::fmax(x1, r->right()), y1 = std::fmax(y1, r->bottom());
    ids.insert(r->frame);
  }
  box.bbox = {x0, y0, x1 - x0, y1 - y0};
  for (const FrameRun* r : page_runs)
    if (!ids.contains(r->frame) && h_overlap(*r, box) > kTolerance && v_overlap(*r, box) > kTolerance) return false;
  return !members_overlap(group);
}

// The grid of one vetted group, or nothing when its frames do not tile a grid.
std::optional<FlowGrid> lay_out(const std::vector<const FrameRun*>& group) {
  const std::vector<double> edges = edge_list(group);
  std::vector<double> tops;
  for (const FrameRun* r : group) tops.push_back(r->top());
  const std::vector<double> row_tops = thinned(std::move(tops));
  FlowGrid grid;
  for (size_t k = 1; k < edges.size(); ++k) grid.column_widths.push_back(edges[k] - edges[k - 1]);
  for (size_t k = 0; k < row_tops.size(); ++k)
    grid.row_heights.push_back(k + 1 < row_tops.size() ? row_tops[k + 1] - row_tops[k] : bottom_of(group) - row_tops[k]);
  const size_t columns = std::max<size_t>(edges.size() > 0 ? edges.size() - 1 : 0, 1);
  std::vector<std::vector<bool>> taken(row_tops.size(), std::vector<bool>(columns, false));
  auto last_at_or_below = [](const std::vector<double>& marks, double v) {
    size_t k = 0;
    for (size_t i = 0; i < marks.size(); ++i)
      if (v >= marks[i] - kTolerance) k = i;
    return k;
  };
  for (const FrameRun* r : group) {
    size_t first_col = last_at_or_below(edges, r->left()), end_col = last_at_or_below(edges, r->right());
    if (end_col <= first_col) return std::nullopt;
    size_t first_row = last_at_or_below(row_tops, r->top());
    size_t below = 0;
    for (double t : row_tops) below += t < r->bottom() - kTolerance;
    size_t end_row = std::max(below, first_row + 1);
    for (size_t row = first_row; row < end_row; ++row)
      for (size_t col = first_col; col < end_col; ++col) {
        if (row >= taken.size() || col >= columns || taken[row][col]) return std::nullopt;
        taken[row][col] = true;
      }
    grid.cells.push_back({r->frame, r->first, r->end, first_row, first_col, end_row - first_row, end_col - first_col});
  }
  sort_grid_frames(grid.cells, [](const GridCell& c) { return std::pair<uint64_t, uint64_t>(c.row, c.column); });
  grid.page_index = group.front()->page;
  return grid;
}

}  // namespace

FlowGrids build_flow_grid(const std::vector<udm::Block>& blocks) {
  FlowGrids out;
  // 1. Runs of consecutive blocks of one frame.
  std::vector<FrameRun> runs;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const udm::PropertyMap& ext = blocks[i].meta().ext;
    auto frame = ext.text("frame");
    if (!frame) continue;
    bool eligible = !ext.contains("frame_chain") && !ext.contains("columns") && !body::is_vertical_story(blocks[i]);
    if (!runs.empty() && runs.back().frame == *frame && runs.back().end == i) {
      runs.back().end = i + 1;
      runs.back().eligible = runs.back().eligible && eligible;
      continue;
    }
    auto page = ext_page_index(ext);
    auto box = ext_bbox(ext);
    if (!page || !box) continue;
    runs.push_back({std::string(*frame), *page, *box, i, i + 1, eligible});
  }
  // 2. A frame met in two stretches of the list is split in the flow.
  std::unordered_map<std::string, size_t> counts;
  for (const FrameRun& r : runs) ++counts[r.frame];
  for (FrameRun& r : runs)
    if (counts[r.frame] > 1) r.eligible = false;
  // 3. Pages, ascending.
  std::map<uint64_t, std::vector<size_t>> pages;
  for (size_t i = 0; i < runs.size(); ++i) pages[runs[i].page].push_back(i);
  for (const auto& [page, members] : pages) {
    std::vector<const FrameRun*> page_runs;
    for (size_t i : members) page_runs.push_back(&runs[i]);
    // 4. Frames side by side: their extents overlap vertically, not horizontally.
    std::vector<size_t> parent(members.size());
    for (size_t i = 0; i < parent.size(); ++i) parent[i] = i;
    auto find = [&](size_t i) {
      size_t root = i;
      while (parent[root] != root) root = parent[root];
      parent[i] = root;
      return root;
    };
    for (size_t i = 0; i < members.size(); ++i)
      for (size_t j = i + 1; j < members.size(); ++j)
        if (v_overlap(*page_runs[i], *page_runs[j]) > kTolerance && h_overlap(*page_runs[i], *page_runs[j]) <= kTolerance) {
          size_t ri = find(i), rj = find(j);
          parent[ri] = rj;
        }
    std::vector<std::vector<size_t>> by_root;
    std::unordered_map<size_t, size_t> slot;
    for (size_t i = 0; i < members.size(); ++i) {
      auto [it, fresh] = slot.try_emplace(find(i), by_root.size());
      if (fresh) by_root.emplace_back();
      by_root[it->second].push_back(i);
    }
    std::vector<std::vector<size_t>> groups;
    for (std::vector<size_t>& g : by_root)
      if (g.size() > 1) groups.push_back(std::move(g));
    // 5. By first run, then by topmost edge.
    sort_frame_groups_by_first(groups);
    auto refs = [&](const std::vector<size_t>& g) {
      std::vector<const FrameRun*> out;
      for (size_t i : g) out.push_back(page_runs[i]);
      return out;
    };
    sort_frame_groups_by_top(groups, [&](const std::vector<size_t>& g) {
      std::vector<double> tops;
      for (size_t i : g) tops.push_back(page_runs[i]->top());
      return tops;
    });
    // 6. Groups stacked on the same columns merge into one.
    std::vector<std::vector<const FrameRun*>> accepted;
    for (const std::vector<size_t>& g : groups) {
      std::vector<const FrameRun*> group = refs(g);
      if (!accepted.empty()) {
        std::vector<const FrameRun*>& p = accepted.back();
        std::vector<double> pe = edge_list(p), ge = edge_list(group);
        bool same_edges = pe.size() == ge.size();
        for (size_t k = 0; same_edges && k < pe.size(); ++k) same_edges = std::fabs(pe[k] - ge[k]) <= kTolerance;
        auto all_eligible = [](const std::vector<const FrameRun*>& rs) {
          return std::all_of(rs.begin(), rs.end(), [](const FrameRun* r) { return r->eligible; });
        };
        std::vector<const FrameRun*> merged = p;
        merged.insert(merged.end(), group.begin(), group.end());
        if (same_edges && top_of(group) >= bottom_of(p) - kTolerance && all_eligible(p) && all_eligible(group) &&
            group_is_clear(merged, page_runs)) {
          p = std::move(merged);
          continue;
        }
      }
      accepted.push_back(std::move(group));
    }
    // 7 to 9. Vetting, the grid, the record.
    for (const std::vector<const FrameRun*>& group : accepted) {
      if (!std::all_of(group.begin(), group.end(), [](const FrameRun* r) { return r->eligible; })) {
        ++out.ineligible;
        out.ineligible_frames += group.size();
        continue;
      }
      std::optional<FlowGrid> grid = group_is_clear(group, page_runs) ? lay_out(group) : std::nullopt;
      if (!grid) {
        ++out.off_grid;
        out.off_grid_frames += group.size();
        continue;
      }
      size_t start = grid->cells.front().first;
      for (const GridCell& c : grid->cells) {
        start = std::min(start, c.first);
        for (size_t i = c.first; i < c.end; ++i) out.covered.insert(i);
      }
      out.starts.emplace(start, out.grids.size());
      out.grids.push_back(std::move(*grid));
    }
  }
  return out;
}

namespace {

struct CellLook {
  std::optional<std::string> fill, border;
  long long border_size = 2;
  std::array<double, 4> insets{};  // top, left, bottom, right
  std::optional<std::string_view> valign;
};

long long border_eighths(double weight) { return std::clamp<long long>(support::round_half_away<long long>(weight * 8), 2, 96); }

CellLook cell_look(body::Ctx& ctx, const std::string& frame) {
  CellLook look;
  const udm::TextFramePrefs* prefs = nullptr;
  for (const udm::Section& s : ctx.doc.sections)
    if (auto it = s.text_frames.find(frame); it != s.text_frames.end()) {
      prefs = &it->second;
      break;
    }
  if (prefs) {
    if (prefs->fill_color && !prefs->fill_color->starts_with("Gradient/"))
      look.fill = body::swatch_hex(ctx, *prefs->fill_color, prefs->fill_tint);
    if (prefs->stroke_weight > 0 && prefs->stroke_color && !prefs->stroke_color->starts_with("Gradient/")) {
      look.border = body::swatch_hex(ctx, *prefs->stroke_color, prefs->stroke_tint);
      if (look.border) look.border_size = border_eighths(prefs->stroke_weight);
    }
    look.insets = prefs->inset;
    if (prefs->vertical_justification == "CenterAlign") look.valign = "center";
    else if (prefs->vertical_justification == "BottomAlign") look.valign = "bottom";
  }
  if (auto it = ctx.frame_table.find(frame); it != ctx.frame_table.end()) {
    const body::BackingShape& backdrop = it->second;
    if (!look.fill && backdrop.fill) look.fill = body::swatch_hex(ctx, backdrop.fill->swatch, backdrop.fill->tint);
    if (!look.border && backdrop.stroke) {
      look.border = body::swatch_hex(ctx, backdrop.stroke->swatch, backdrop.stroke->tint);
      if (look.border) look.border_size = border_eighths(backdrop.stroke->weight);
    }
    if (ctx.backdrops_counted.insert(frame).second) {
      ++ctx.flow_counters.frames_kept;
      if (backdrop.approximated) ++ctx.flow_counters.frames_approximated;
    }
  }
  return look;
}

}  // namespace

void write_flow_grid(Xml& xml, body::Ctx& ctx, const std::vector<udm::Block>& blocks, const FlowGrid& grid) {
  // 1. The text area of the grid's page.
  const auto [text_w, text_h] = ctx.page_text_area(grid.page_index);
  // 2. Column widths, scaled down to the text area.
  double sum = 0;
  for (double w : grid.column_widths) sum += w;
  const double scale = sum > 0 && sum > text_w ? text_w / sum : 1.0;
  std::vector<long long> widths;
  for (double w : grid.column_widths) widths.push_back(std::max<long long>(column_twips(w * scale), 1));
  const long long total = width_sum(widths);
  // 3. Tally.
  ++ctx.flow_counters.grids;
  ctx.flow_counters.grid_frames += grid.cells.size();
  if (scale < 1.0) ++ctx.flow_counters.grids_scaled;
  // 4. The table.
  xml.open("w:tbl").open("w:tblPr").empty("w:tblW", {{"w:w", num(total)}, {"w:type", "dxa"}}).open("w:tblBorders");
  for (std::string_view side : {"w:top", "w:left", "w:bottom", "w:right", "w:insideH", "w:insideV"}) xml.empty(side, {{"w:val", "nil"}});
  xml.close("w:tblBorders").empty("w:tblLayout", {{"w:type", "fixed"}}).open("w:tblCellMar");
  for (std::string_view side : {"w:top", "w:left", "w:bottom", "w:right"}) xml.empty(side, {{"w:w", "0"}, {"w:type", "dxa"}});
  xml.close("w:tblCellMar").close("w:tblPr").open("w:tblGrid");
  for (long long w : widths) xml.empty("w:gridCol", {{"w:w", num(w)}});
  xml.close("w:tblGrid");
  // 5. Cell looks.
  std::vector<CellLook> looks;
  for (const GridCell& c : grid.cells) looks.push_back(cell_look(ctx, c.frame));
  // 6. Rows.
  const size_t columns = widths.size();
  auto covering = [&](size_t column, size_t row) -> std::optional<size_t> {
    for (size_t i = 0; i < grid.cells.size(); ++i) {
      const GridCell& c = grid.cells[i];
      if (c.column <= column && column < c.column + c.column_span && c.row <= row && row < c.row + c.row_span) return i;
    }
    return std::nullopt;
  };
  auto span_width = [&](size_t from, size_t span) { return width_sum(widths, from, span); };
  for (size_t r = 0; r < grid.row_heights.size(); ++r) {
    const double h = grid.row_heights[r];
    std::optional<double> v;
    for (size_t c = 0; c < columns;) {
      std::optional<size_t> cell;
      for (size_t i = 0; i < grid.cells.size() && !cell; ++i) {
        const GridCell& g = grid.cells[i];
        if (g.column == c && g.row <= r && r < g.row + g.row_span) cell = i;
      }
      if (!cell) {
        v = 0;
        ++c;
        continue;
      }
      const GridCell& g = grid.cells[*cell];
      if (g.row == r) {
        double sum_insets = looks[*cell].insets[0] + looks[*cell].insets[2];
        v = v ? std::min(*v, sum_insets) : sum_insets;
      }
      c += g.column_span;
    }
    xml.open("w:tr").open("w:trPr");
    if (h <= text_h) xml.empty("w:cantSplit");
    else ++ctx.flow_counters.rows_broken;
    xml.empty("w:trHeight", {{"w:val", num(twips(h - std::min(v.value_or(0), h)))}, {"w:hRule", "atLeast"}}).close("w:trPr");
    for (size_t c = 0; c < columns;) {
      std::optional<size_t> cell;
      for (size_t i = 0; i < grid.cells.size() && !cell; ++i) {
        const GridCell& g = grid.cells[i];
        if (g.column == c && g.row <= r && r < g.row + g.row_span) cell = i;
      }
      if (cell) {
        const GridCell& g = grid.cells[*cell];
        const CellLook& look = looks[*cell];
        std::optional<std::string_view> merge;
        if (g.row_span > 1) merge = r == g.row ? "restart" : "continue";
        body::write_grid_cell(xml, span_width(c, g.column_span), g.column_span, merge);
        xml.open("w:tcBorders");
        for (std::string_view side : {"w:top", "w:left", "w:bottom", "w:right"}) {
          if (look.border)
            xml.empty(side, {{"w:val", "single"}, {"w:sz", num(look.border_size)}, {"w:space", "0"}, {"w:color", *look.border}});
          else xml.empty(side, {{"w:val", "nil"}});
        }
        xml.close("w:tcBorders");
        if (look.fill) xml.empty("w:shd", {{"w:val", "clear"}, {"w:color", "auto"}, {"w:fill", *look.fill}});
        xml.open("w:tcMar");
        const std::array<std::pair<std::string_view, double>, 4> margins{
            std::pair{"w:top", look.insets[0]}, std::pair{"w:left", look.insets[1]}, std::pair{"w:bottom", look.insets[2]},
            std::pair{"w:right", look.insets[3]}};
        for (const auto& [side, inset] : margins) xml.empty(side, {{"w:w", num(unsigned_twips(inset))}, {"w:type", "dxa"}});
        xml.close("w:tcMar");
        if (look.valign) xml.empty("w:vAlign", {{"w:val", *look.valign}});
        xml.close("w:tcPr");
        if (r == g.row) {
          std::vector<udm::Block> content(blocks.begin() + static_cast<std::ptrdiff_t>(g.first),
                                          blocks.begin() + static_cast<std::ptrdiff_t>(g.end));
          bool saved = std::exchange(ctx.in_cell, true), saved_bare = std::exchange(ctx.in_bare_grid_cell, !look.fill);
          body::write_blocks(xml, ctx, content, true);
          ctx.in_cell = saved;
          ctx.in_bare_grid_cell = saved_bare;
        } else {
          body::write_spacer_paragraph(xml);
        }
        xml.close("w:tc");
        c += g.column_span;
      } else {
        size_t s = 1;
        while (c + s < columns && !covering(c + s, r)) ++s;
        body::write_grid_cell(xml, span_width(c, s), s, std::nullopt);
        xml.close("w:tcPr");
        body::write_spacer_paragraph(xml);
        xml.close("w:tc");
        c += s;
      }
    }
    xml.close("w:tr");
  }
  xml.close("w:tbl");
}

}  // namespace docx
