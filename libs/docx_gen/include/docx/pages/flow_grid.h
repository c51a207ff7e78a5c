// Side-by-side text frames in flow mode: the runs of blocks of frames that stand next to each
// other on a page, laid out on a grid of columns and rows and written as a borderless table.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "docx/context/ctx.h"
#include "docx/context/xml.h"
#include "udm/document.h"

namespace docx {

struct GridCell {
  std::string frame;
  size_t first = 0, end = 0;  // the frame's blocks, end exclusive
  size_t row = 0, column = 0;
  size_t row_span = 1, column_span = 1;
};

struct FlowGrid {
  std::vector<double> column_widths;
  std::vector<double> row_heights;
  std::vector<GridCell> cells;  // by (row, column)
  uint64_t page_index = 0;
};

struct FlowGrids {
  std::vector<FlowGrid> grids;
  std::unordered_map<size_t, size_t> starts;  // smallest first block of a grid -> the grid
  std::unordered_set<size_t> covered;         // every block inside a grid
  uint64_t off_grid = 0, off_grid_frames = 0;      // groups that failed the geometric checks
  uint64_t ineligible = 0, ineligible_frames = 0;  // groups with a threaded, multi-column or vertical frame
};

// The grids of a block list written at the top level of a flow-mode body; 1 pt is the tolerance
// of every geometric test.
FlowGrids build_flow_grid(const std::vector<udm::Block>& blocks);
// One grid as a borderless table whose cells hold the frames' blocks.
void write_flow_grid(Xml& xml, body::Ctx& ctx, const std::vector<udm::Block>& blocks, const FlowGrid& grid);

}  // namespace docx
