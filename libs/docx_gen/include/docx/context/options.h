// The options of one DOCX write and what it gives back: the package, the diagnostics, the parts'
// texts, or the error that stopped it.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fonts/font_setup.h"
#include "images/convert.h"
#include "udm/document.h"
#include "udm/transforms/math_glyphs.h"

namespace docx {

enum class DiagLevel : uint8_t { Info = 0, Warning = 1 };

struct DocxDiagnostic {
  std::string code;
  std::string message;
  DiagLevel level = DiagLevel::Info;
  bool operator==(const DocxDiagnostic&) const = default;
};

// The DEFLATE level of every entry of the package.
inline constexpr uint32_t kDeflateLevel = 6;

// The lowest resolution of shape pictures.
inline constexpr double kMinShapeDpi = 36.0;

struct DocxOptions {
  fonts::FontSetup fonts;
  std::optional<std::string> title;
  std::shared_ptr<images::ImageConverter> converter;
  double image_dpi = 220.0;
  uint64_t native_max_bytes = 8ull << 20;
  double shape_dpi = 150.0;  // raised to kMinShapeDpi when lower
  uint64_t shape_pixel_budget = 50'000'000;
  bool grep_styles = true;
  bool convert_images = true;
  bool decode_math_fonts = true;
  // The glyph maps the math-font decoding runs on (loaded, or why they could not be); the maps
  // built into the program when none. Maps that cannot be loaded stop the write.
  const std::expected<udm::GlyphTable, std::string>* glyph_maps = nullptr;
  bool write_equations = true;
  bool page_mode = false;
};

struct DocxOutput {
  std::vector<uint8_t> package;  // the finished ZIP package
  std::vector<DocxDiagnostic> diagnostics;
  std::string document_xml;
  std::string styles_xml;
  std::vector<std::pair<std::string, std::string>> header_footer_parts;  // part name, XML text; notes parts too
  std::vector<std::string> media_names;
  std::optional<std::string> numbering_xml;
};

struct PackageError {
  enum class Kind { Zip, Io, GlyphMaps };
  Kind kind = Kind::Io;
  std::string message;
  std::string display() const {
    return (kind == Kind::Zip ? "zip error: " : kind == Kind::Io ? "io error: " : "") + message;
  }
};

}  // namespace docx
