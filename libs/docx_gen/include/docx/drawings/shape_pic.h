// The shape pass: before any body XML, every vector shape of a section becomes a DrawingML drawing,
// a PNG picture, a baked blend or shadow, or (flow mode) a frame background, recorded in the
// composing context for the writers that place them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "docx/context/ctx.h"
#include "docx/context/xml.h"
#include "raster/raster.h"
#include "udm/document.h"

namespace docx {

// One unit of output: drawn as one drawing or one picture and recorded under `key`.
struct ShapeRun {
  std::string key;
  std::vector<const udm::VectorShape*> members;
  bool object = false;  // an object's drawing, placed by key; else page shapes (a page picture)
};

// The resolution of each planned picture (in order) that fits the file's pixels left, large
// pictures lowered towards 36 dpi before any is left out (none).
std::vector<std::optional<double>> fit_shape_budget(const std::vector<uint64_t>& pixels, double dpi, uint64_t left);

// The closed wrap polygon of an object's shapes in Word's 21600 square, or empty.
std::vector<std::pair<long long, long long>> shape_wrap_polygon(const std::vector<const udm::VectorShape*>& members);

// The shadow colour of a drop shadow: its swatch, black without one.
udm::Rgb shadow_rgb(body::Ctx& ctx, const udm::DropShadow& shadow);

// The context's renderer, made on first use.
raster::Renderer& shape_renderer(body::Ctx& ctx);

// Page mode: a picture placed at `box` (x, y, width, height) on `page` with a blend mode is baked
// with the shapes below it into a PNG that replaces its media (DOCX069), or drawn as Normal with
// the reason (DOCX068); a Normal-looking mode with nothing below needs no bake. Turned other than
// by quarter turns, flipped, warped or feathered pictures are left to the picture writer.
void bake_picture_blend(body::Ctx& ctx, const udm::ImageBlock& block, const udm::Box& box, uint64_t page,
                        const std::vector<udm::VectorShape>& shapes);

// Page mode: the shadow of the shapes as a picture of its own, below them; false when it could not
// be drawn within the budget and the pixels left.
bool write_shadow_picture(body::Ctx& ctx, const std::string& id, uint64_t page, const std::vector<const udm::VectorShape*>& shapes,
                          const udm::DropShadow& shadow, raster::Budget budget);
// Page mode: every group drop shadow of the section, with one summary.
void write_group_shadows(body::Ctx& ctx, const std::vector<udm::GroupShadow>& groups, raster::Budget budget);
// Page mode: the drop shadow of every free-standing picture, from its own pixels and frame shape.
void write_picture_shadow(body::Ctx& ctx, const udm::Section& section);

// Page mode: shapes with a blend mode drawn blended over the shapes below them as page pictures
// and taken out of the runs (runs left empty are dropped).
void bake_blend_modes(body::Ctx& ctx, const udm::Section& section, std::vector<ShapeRun>& runs, raster::Budget budget);

// Page mode: the run of an invisible rectangle with the object's size, page position (less dx,
// dy), wrap and wrap distances, so that Word flows a frame's text around the object.
std::string write_wrap_placeholder(body::Ctx& ctx, const udm::FrameContent& object, double dx, double dy);

// Page mode, inside an open w:r: the placed shape objects anchored in the blocks of a frame or
// group, each as a floating drawing in a run of its own (the caller's run is closed first, the
// last one is left open); the members of a nested group as the one picture the pass drew for it,
// written once per write. With `use_rank` the drawings are stacked at the rank of `group_id`
// (or of the blocks' frame), those that blend like Normal over white just below it. With
// `page` only members on that page (or on none) are written.
void write_group_shapes(Xml& xml, body::Ctx& ctx, const std::vector<udm::Block>& blocks, const std::string& group_id,
                        std::optional<uint64_t> page, bool use_rank);

// The pass over one section; the section's stacking must be in the context already. Its
// pictures may still be drawn beside the section's text when it returns: until
// finish_shapes_beside their items wait for their bytes.
void write_shape_drawings(body::Ctx& ctx, const udm::Section& section);

// Waits for the section's pictures drawn beside, and puts each into its item; one the
// interpreter failed becomes an empty picture with a warning.
void finish_shapes_beside(body::Ctx& ctx);

}  // namespace docx
