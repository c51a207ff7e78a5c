// Measuring faces for page mode: vertical metrics, advances of single characters in em (cached
// per face), the special space characters, and the stroke overhang of inline groups.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fonts/store.h"
#include "udm/document.h"

namespace fonts {

namespace detail {
class FtFace;
}

using SharedBytes = std::shared_ptr<const std::vector<uint8_t>>;

// One loaded face; every length is in em. Shared between holders. The face is opened when it is
// first measured (its vertical metrics or an advance asked for): most faces a conversion finds
// are never measured, and opening a large CJK face takes milliseconds. The opened face, its
// vertical metrics and the advance cache are behind the face's own lock.
struct FaceMetrics {
  SharedBytes bytes;
  uint32_t face_index = 0;

  FaceMetrics();
  ~FaceMetrics();
  FaceMetrics(const FaceMetrics&) = delete;
  FaceMetrics& operator=(const FaceMetrics&) = delete;

  // The vertical metrics; the defaults below where the face cannot be opened.
  double cap_height() const { return vertical().cap_height; }
  double x_height() const { return vertical().x_height; }
  double line_height() const { return vertical().line_height; }
  double em_box_top() const { return vertical().em_box_top; }
  double body_top() const { return vertical().body_top; }
  double body_height() const { return vertical().body_height; }

  // The font file's bytes the face reads.
  std::span<const uint8_t> data() const { return data_; }

 private:
  struct Vertical {
    double cap_height = 0.7;
    double x_height = 0.5;
    double line_height = 1.2;
    double em_box_top = 0.85;
    double body_top = 0.85;
    double body_height = 1;
  };
  const Vertical& vertical() const;
  // The opened face, opened on the first call; null when it cannot be. Under lock_.
  const detail::FtFace* opened() const;

  friend std::optional<double> measure_text_advance(const FaceMetrics& face, char32_t c);
  friend std::shared_ptr<const FaceMetrics> load_font_face(std::shared_ptr<const void> keep,
                                                          std::span<const uint8_t> data,
                                                          std::string_view postscript_name);
  // The font file the face reads: `bytes`, or a mapped file when the face is shared by the process.
  std::shared_ptr<const void> keep_;
  std::span<const uint8_t> data_;
  mutable std::mutex lock_;
  mutable std::unordered_map<char32_t, std::optional<double>> advances_;
  mutable std::unique_ptr<detail::FtFace> opened_;
  mutable bool open_failed_ = false;
  mutable std::once_flag measured_;
  mutable Vertical vertical_;
};

// font_name_key of a PostScript name -> measuring face.
using PageFaces = std::map<std::string, std::shared_ptr<const FaceMetrics>>;

// Where a caller already holds faces: answers whether it has `file` and, if so, its face for
// `postscript_name` (null when the file has none by that name). Empty: every file is opened.
using KnownFaces = std::function<std::optional<std::shared_ptr<const FaceMetrics>>(
    const std::filesystem::path& file, const std::string& postscript_name)>;

// A face for every document font whose PostScript name the font file map places; each file is
// mapped once however many of its faces are loaded (not read: only the parts measuring touches
// are loaded). Files `known` holds are taken from it instead.
PageFaces load_page_mode_faces(const udm::Document& document, const FontFileMap& files, const KnownFaces& known = {});

// The member of the font file (or collection) whose PostScript name has the name's key.
std::shared_ptr<const FaceMetrics> load_font_face(SharedBytes bytes, std::string_view postscript_name);
// The same over bytes that `keep` keeps alive.
std::shared_ptr<const FaceMetrics> load_font_face(std::shared_ptr<const void> keep, std::span<const uint8_t> data,
                                                 std::string_view postscript_name);

// The measuring face of a PostScript name in an installed font file, kept for the process: the
// file is mapped, not read, and the advances a conversion measures serve the next one.
std::shared_ptr<const FaceMetrics> shared_font_face(const std::filesystem::path& file, std::string_view postscript_name);

// The measuring face of a run from its effective attributes (AppliedFont, FontStyle).
std::shared_ptr<const FaceMetrics> find_font_face(const udm::Document& document, const udm::PropertyMap& attrs,
                                                 const PageFaces& faces);
// The same from the two attribute values themselves (a missing FontStyle reads "Regular").
const FaceMetrics* find_font_face(const udm::Document& document, std::optional<std::string_view> applied_font,
                                  const udm::PropertyValue* font_style, const PageFaces& faces);
// The FontStyle text a face is chosen by (what a missing FontStyle reads, too).
std::string font_style_text(const udm::PropertyValue* font_style);

// The advance of one character in em; none when the face does not map it.
std::optional<double> measure_text_advance(const FaceMetrics& face, char32_t c);

// The advance in em of a special space character (U+2002–U+200A, no-break spaces, U+3000).
std::optional<double> space_char_advance(char32_t c, const FaceMetrics* face);

// The stroke overhang in points of every inline group object among a paragraph's runs, by object
// id, in one pass over the runs (an object without a stroked edge member has 0).
std::unordered_map<std::string_view, double> run_extents_by_name(const std::vector<udm::TextRun>& runs);

}  // namespace fonts
