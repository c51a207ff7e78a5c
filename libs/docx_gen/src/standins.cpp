// Stand-ins for the image pipeline, colour management and the shape renderer: see standins.h.
#include "standins.h"

namespace docx {

std::expected<std::string, std::string> document_cmyk_icc() {
  return std::unexpected(std::string("no CMYK profile is built into this version"));
}

std::expected<std::string, MediaError> register_image(body::Ctx&, const udm::ImageRef& picture) {
  return std::unexpected(MediaError{MediaError::Kind::Failed, picture.file_name + ": pictures are not embedded by this version"});
}

std::string Media::add_png(std::vector<uint8_t> bytes) {
  for (const MediaItem& item : items)
    if (item.content_type == "image/png" && item.bytes == bytes) return item.rel_id;
  std::string n = std::to_string(items.size() + 1);
  items.push_back({"image" + n + ".png", "rIdImg" + n, std::move(bytes), "image/png"});
  return items.back().rel_id;
}

bool shape_renderer_available() { return false; }

std::expected<raster::Raster, raster::Diagnostic> render_shape_picture(body::Ctx&, const std::vector<const udm::VectorShape*>&,
                                                                      double, uint64_t) {
  return std::unexpected(raster::Diagnostic{std::string(raster::kDiagBudget), "no renderer"});
}

}  // namespace docx
