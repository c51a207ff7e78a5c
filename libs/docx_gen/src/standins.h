// Services of subsystems that are not built yet (drawings and the colour provider of shapes).
// Each does the least its callers accept, so the text writer can run end to end; the real
// implementations replace this file.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "docx/ctx.h"
#include "docx/media.h"
#include "docx/xml.h"
#include "udm/document.h"

namespace docx {

// The CMYK-aware colour provider; never created until colour management lands.
class IccShapeColors {};
std::optional<std::array<uint8_t, 3>> swatch_tint_rgb(const IccShapeColors& colors, std::string_view swatch,
                                                      std::optional<double> tint_pct);

// The CMYK inks of a frame fill and a picture ink mixed by `a` and converted through the profile.
std::optional<std::array<uint8_t, 3>> ink_mix_rgb(const IccShapeColors& colors,
                                                  const std::pair<std::string, std::optional<double>>& frame_fill,
                                                  const std::pair<std::string, std::optional<double>>& ink, double a);

// Writes an anchored or inline frame of a run: the run with the drawing, or for a picture that
// cannot be registered its placeholder text.
void write_anchored_frame(Xml& xml, body::Ctx& ctx, const udm::content::Frame& item,
                          const std::vector<udm::Block>& blocks);

}  // namespace docx
