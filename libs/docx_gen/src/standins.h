// Services of subsystems that are not built yet (the image pipeline, colour management and the
// vector shape renderer). Each does the least its callers accept, so the writers can run end to
// end; the real implementations replace this file.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "docx/ctx.h"
#include "raster/raster.h"
#include "udm/document.h"

namespace docx {

// The document CMYK profile: its description when usable, else why it is not.
std::expected<std::string, std::string> document_cmyk_icc();

struct MediaError {
  enum class Kind { ConverterUnavailable, Failed };
  Kind kind = Kind::Failed;
  std::string text;
};
// Registers a picture as a media part and gives its relationship id.
std::expected<std::string, MediaError> register_image(body::Ctx& ctx, const udm::ImageRef& picture);

// Whether vector shapes can be drawn as pictures; until they can, shapes are written as
// DrawingML shapes where a picture would stand.
bool shape_renderer_available();
// The shapes drawn as a PNG at `dpi` within `max_pixels`; answers "no renderer" until shapes can
// be drawn.
std::expected<raster::Raster, raster::Diagnostic> render_shape_picture(body::Ctx& ctx,
                                                                      const std::vector<const udm::VectorShape*>& shapes,
                                                                      double dpi, uint64_t max_pixels);

}  // namespace docx
