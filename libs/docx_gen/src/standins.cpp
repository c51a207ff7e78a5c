// Stand-ins for the drawing writer and the colour provider of shapes: see standins.h.
#include "standins.h"

namespace docx {

std::optional<std::array<uint8_t, 3>> swatch_tint_rgb(const IccShapeColors&, std::string_view, std::optional<double>) {
  return std::nullopt;
}

std::optional<std::array<uint8_t, 3>> ink_mix_rgb(const IccShapeColors&, const std::pair<std::string, std::optional<double>>&,
                                                  const std::pair<std::string, std::optional<double>>&, double) {
  return std::nullopt;
}

void write_anchored_frame(Xml& xml, body::Ctx& ctx, const udm::content::Frame& item, const std::vector<udm::Block>&) {
  // Text frames and shapes are not drawn yet; their stories stay in the flow (nothing is set
  // aside for them). A picture becomes its placeholder text, as when it cannot be registered.
  const udm::ImageRef* picture = item.picture ? &*item.picture : (item.frame && item.frame->image ? &*item.frame->image : nullptr);
  if (!picture) return;
  auto rel = register_image(ctx, *picture);
  if (rel) return;
  ctx.push_diagnostic(DiagLevel::Warning, "DOCX008", "image " + rel.error().text + "; placeholder written");
  xml.open("w:r").open("w:t", {{"xml:space", "preserve"}}).text("[image: " + picture->file_name + "]").close("w:t").close("w:r");
}

}  // namespace docx
