// Services of subsystems that are not built yet (drawings, the image pipeline, colour
// management). Each does the least its callers accept, so the text writer can run end to end;
// the real implementations replace this file.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "docx/ctx.h"
#include "docx/xml.h"
#include "udm/document.h"

namespace docx {

// The CMYK-aware colour provider; never created until colour management lands.
class IccShapeColors {};
std::optional<std::array<uint8_t, 3>> swatch_tint_rgb(const IccShapeColors& colors, std::string_view swatch,
                                                      std::optional<double> tint_pct);

// The document CMYK profile: its description when usable, else why it is not.
std::expected<std::string, std::string> document_cmyk_icc();

struct MediaError {
  enum class Kind { ConverterUnavailable, Failed };
  Kind kind = Kind::Failed;
  std::string text;
};
// Registers a picture as a media part and gives its relationship id.
std::expected<std::string, MediaError> register_image(body::Ctx& ctx, const udm::ImageRef& picture);

// Writes an anchored or inline frame of a run: the run with the drawing, or for a picture that
// cannot be registered its placeholder text.
void write_anchored_frame(Xml& xml, body::Ctx& ctx, const udm::content::Frame& item,
                          const std::vector<udm::Block>& blocks);

}  // namespace docx
