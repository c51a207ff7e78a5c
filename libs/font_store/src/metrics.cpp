/*
 * Turns PostScript font names into loaded faces and measures them in em units for text layout.
 * Loading just picks the matching face out of the font data; the FreeType face is opened at the
 * first measurement, and its outcome is kept in the FaceMetrics. Vertical metrics are computed
 * once and character advances are cached, with both paths taking the same lock because both may
 * trigger that opening. Faces come either from a per-document map, which is later searched by
 * family and style, or from a process-wide cache keyed by file and name.
 */
#include "fonts/metrics.h"

#include <cmath>

#include "bytes.h"
#include "fonts/faces.h"
#include "ft_face.h"
#include "support/fs.h"
#include "support/numbers.h"

namespace fonts {
namespace fs = std::filesystem;
using detail::FtFace;

FaceMetrics::FaceMetrics() = default;
FaceMetrics::~FaceMetrics() = default;

namespace {

// The coordinate of the "ideo" baseline that the first base script of the horizontal axis of
// a BASE table gives, in font units.
std::optional<int16_t> ideographic_baseline(const std::vector<uint8_t>& base) {
  using namespace detail;
  // Offsets in a BASE table are relative to the subtable that holds them, so each step adds to the
  // previous base. A zero offset means the subtable is absent, and a read that yields nothing ends
  // the search without a baseline.
  Bytes b(base);
  auto axis_off = u16_at(b, 4);
  if (!axis_off || *axis_off == 0) return std::nullopt;
  uint64_t axis = *axis_off;
  auto tag_list = u16_at(b, axis), script_list = u16_at(b, axis + 2);
  if (!tag_list || !script_list || *tag_list == 0 || *script_list == 0) return std::nullopt;
  uint64_t tl = axis + *tag_list;
  auto tag_count = u16_at(b, tl);
  if (!tag_count) return std::nullopt;
  std::optional<uint32_t> ideo;
  for (uint32_t i = 0; i < *tag_count; ++i) {
    auto t = u32_at(b, tl + 2 + uint64_t{i} * 4);
    if (!t) return std::nullopt;
    if (*t == tag("ideo")) {
      // The position in the tag list is also the index into the coordinate array of a script, so
      // it is kept for the lookup below.
      ideo = i;
      break;
    }
  }
  if (!ideo) return std::nullopt;
  uint64_t sl = axis + *script_list;
  auto script_count = u16_at(b, sl);
  if (!script_count || *script_count == 0) return std::nullopt;
  // Skips the script count (2 bytes) and the tag of the first record (4 bytes) to reach that
  // record's offset.
  auto script_off = u16_at(b, sl + 2 + 4);
  if (!script_off) return std::nullopt;
  uint64_t script = sl + *script_off;
  auto values_off = u16_at(b, script);
  if (!values_off || *values_off == 0) return std::nullopt;
  uint64_t values = script + *values_off;
  auto coord_count = u16_at(b, values + 2);
  if (!coord_count || *ideo >= *coord_count) return std::nullopt;
  auto coord_off = u16_at(b, values + 4 + uint64_t{*ideo} * 2);
  if (!coord_off || *coord_off == 0) return std::nullopt;
  // The coordinate follows the 2-byte format field. It is signed, hence the cast on return: 0xFF88
  // gives -120.
  auto value = u16_at(b, values + *coord_off + 2);
  if (!value) return std::nullopt;
  return static_cast<int16_t>(*value);
}

}  // namespace

// A style may be stored as a number, so 45.0 must read "45" to match a style name. The 1e15 bound
// keeps the cast to long long in range, and the finite test keeps out NaN and infinity. A missing
// value, or one that is neither text nor number, counts as "Regular".
std::string font_style_text(const udm::PropertyValue* v) {
  if (!v) return "Regular";
  if (const std::string* s = v->as_string()) return *s;
  if (const double* d = v->as_number()) {
    if (std::isfinite(*d) && std::trunc(*d) == *d && std::fabs(*d) < 1e15)
      return std::to_string(static_cast<long long>(*d));
    return support::format_shortest(*d);
  }
  return "Regular";
}

std::shared_ptr<const FaceMetrics> load_font_face(SharedBytes bytes, std::string_view postscript_name) {
  if (!bytes) return nullptr;
  std::span<const uint8_t> data(*bytes);
  // The span points into the vector that the shared pointer owns, so moving the pointer afterwards
  // leaves it valid. The cast is allowed because the object was created non-const.
  auto face = load_font_face(std::shared_ptr<const void>(bytes), data, postscript_name);
  if (face) std::const_pointer_cast<FaceMetrics>(face)->bytes = std::move(bytes);
  return face;
}

// The caller must pass a keep that owns the memory behind data, since the face holds on to both
// and reads them later. Returns null when no face in the data matches the name's key.
std::shared_ptr<const FaceMetrics> load_font_face(std::shared_ptr<const void> keep, std::span<const uint8_t> data,
                                                 std::string_view postscript_name) {
  if (!keep) return nullptr;
  auto member = detail::member_with_key(data, font_name_key(postscript_name));
  if (!member) return nullptr;
  auto m = std::make_shared<FaceMetrics>();
  m->keep_ = std::move(keep);
  m->data_ = data;
  m->face_index = member->index;
  return m;
}

// Call with lock_ held, because this changes shared state despite being const. A failed opening is
// remembered, so it is not tried again.
const FtFace* FaceMetrics::opened() const {
  if (!opened_ && !open_failed_) {
    opened_ = FtFace::open(keep_, data_, face_index);
    open_failed_ = !opened_;
  }
  return opened_.get();
}

const FaceMetrics::Vertical& FaceMetrics::vertical() const {
  std::call_once(measured_, [this] {
    std::lock_guard guard(lock_);
    const FtFace* ft = opened();
    // Leaves vertical_ at its initial values; call_once still counts this as done.
    if (!ft) return;
    Vertical& m = vertical_;
    FT_Face f = ft->face();
    const double u = ft->units_per_em();
    const double a = f->ascender, d = f->descender;
    // FreeType's descender is normally negative, so a - d is the full extent. With ascender 880,
    // descender -120, height 1200 and 1000 units per em, the gap is 200 and the line height 1.2,
    // or 1.3 for a CJK face, which ignores the gap.
    const double gap = std::max<double>(0, double(f->height) - (a - d));
    auto os2 = ft->table(detail::tag("OS/2"));
    if (os2) {
      detail::Bytes o(*os2);
      auto version = detail::u16_at(o, 0);
      // Capital and x heights exist from OS/2 version 2 on; a zero height gives nothing.
      if (version && *version >= 2) {
        if (auto x = detail::u16_at(o, 86); x && int16_t(*x) > 0) m.x_height = int16_t(*x) / u;
        if (auto c = detail::u16_at(o, 88); c && int16_t(*c) > 0) m.cap_height = int16_t(*c) / u;
      }
    }
    const bool cjk = ft->maps_cjk();
    m.line_height = cjk ? (a - d) / u * 1.3 : (a - d) / u + gap / u;

    std::optional<int16_t> ideo;
    if (auto base = ft->table(detail::tag("BASE"))) ideo = ideographic_baseline(*base);
    if (ideo) {
      // The em box is one em high and stands on the ideographic baseline: -120 of 1000 units puts
      // its top at 0.88.
      m.em_box_top = m.body_top = *ideo / u + 1;
      m.body_height = 1;
    } else {
      // Centres a one-em box on the middle of the capitals: a cap height of 0.7 gives a top at
      // 0.85 and a bottom at -0.15.
      const double t = m.cap_height * 0.5 + 0.5;
      m.em_box_top = m.body_top = t;
      m.body_height = 1;
      // Only the body box follows the typographic ascender and descender; em_box_top keeps the
      // centred value. The completeness check must come first, as the two reads are dereferenced
      // unchecked.
      if (cjk && os2 && detail::os2_complete(*os2)) {
        double typo_ascender = int16_t(*detail::u16_at(*os2, 68));
        double typo_descender = int16_t(*detail::u16_at(*os2, 70));
        if (typo_ascender > 0 && typo_ascender - typo_descender > 0) {
          m.body_top = typo_ascender / u;
          m.body_height = (typo_ascender - typo_descender) / u;
        }
      }
    }
  });
  return vertical_;
}

PageFaces load_page_mode_faces(const udm::Document& document, const FontFileMap& files, const KnownFaces& known) {
  PageFaces faces;
  // Lets fonts that live in one file share a single mapping during this call. Loaded faces keep
  // their mapping alive after the list is gone.
  std::vector<std::pair<fs::path, std::shared_ptr<const support::MappedFile>>> opened;
  for (const auto& [family_key, family] : document.fonts) {
    for (const udm::IdmlFont& font : family.fonts) {
      if (!font.post_script_name) continue;
      std::string key = font_name_key(*font.post_script_name);
      if (faces.contains(key)) continue;
      auto file = files.find(*font.post_script_name);
      if (file == files.end()) continue;
      if (known) {
        // An answer holding a null face means the face is known to be unavailable, so the font is
        // skipped without touching the file. No answer at all falls through to loading.
        if (auto face = known(file->second, *font.post_script_name)) {
          if (*face) faces.emplace(std::move(key), std::move(*face));
          continue;
        }
      }
      std::shared_ptr<const support::MappedFile> mapped;
      for (const auto& [path, m] : opened)
        if (path == file->second) mapped = m;
      if (!mapped) {
        auto map = support::MappedFile::open(file->second);
        if (!map) continue;
        mapped = std::make_shared<const support::MappedFile>(std::move(*map));
        opened.emplace_back(file->second, mapped);
      }
      if (auto face = load_font_face(mapped, mapped->bytes(), *font.post_script_name))
        faces.emplace(std::move(key), std::move(face));
    }
  }
  return faces;
}

std::shared_ptr<const FaceMetrics> shared_font_face(const fs::path& file, std::string_view postscript_name) {
  // Faces by file and PostScript-name key; a face that failed to load is remembered too.
  static std::mutex lock;
  static std::map<std::pair<std::string, std::string>, std::shared_ptr<const FaceMetrics>> faces;
  static std::map<std::string, std::shared_ptr<const support::MappedFile>> files;
  std::pair<std::string, std::string> key{file.string(), font_name_key(postscript_name)};
  // Held through mapping and loading, so concurrent requests for the same face do the work once.
  // Entries are not evicted, so faces and mappings last for the life of the process.
  std::lock_guard guard(lock);
  if (auto it = faces.find(key); it != faces.end()) return it->second;
  // A failed mapping leaves a null entry, so a request for another name in that file tries to open
  // it again.
  std::shared_ptr<const support::MappedFile>& mapped = files[key.first];
  if (!mapped) {
    auto opened = support::MappedFile::open(file);
    if (opened) mapped = std::make_shared<const support::MappedFile>(std::move(*opened));
  }
  std::shared_ptr<const FaceMetrics> face;
  if (mapped) face = load_font_face(mapped, mapped->bytes(), postscript_name);
  faces.emplace(std::move(key), face);
  return face;
}

namespace {

// The applied font is tried as a family key first, then as a family name. An unmatched style falls
// back to the family's first font instead of failing. The end iterator stands for every kind of
// miss.
PageFaces::const_iterator face_entry(const udm::Document& document, std::optional<std::string_view> applied,
                                     const udm::PropertyValue* font_style, const PageFaces& faces) {
  if (!applied || faces.empty()) return faces.end();
  std::string style = font_style_text(font_style);
  const udm::IdmlFontFamily* family = nullptr;
  if (auto it = document.fonts.find(*applied); it != document.fonts.end()) {
    family = &it->second;
  } else {
    for (const auto& [key, f] : document.fonts)
      if (f.name == *applied) {
        family = &f;
        break;
      }
  }
  if (!family || family->fonts.empty()) return faces.end();
  const udm::IdmlFont* record = &family->fonts.front();
  for (const udm::IdmlFont& f : family->fonts)
    if (f.font_style_name == style) {
      record = &f;
      break;
    }
  if (!record->post_script_name) return faces.end();
  return faces.find(font_name_key(*record->post_script_name));
}

}  // namespace

std::shared_ptr<const FaceMetrics> find_font_face(const udm::Document& document, const udm::PropertyMap& attrs,
                                                 const PageFaces& faces) {
  auto it = face_entry(document, attrs.text("AppliedFont"), attrs.get("FontStyle"), faces);
  return it == faces.end() ? nullptr : it->second;
}

// The returned pointer is not owning: it stays valid while faces, or another owner, holds the
// face.
const FaceMetrics* find_font_face(const udm::Document& document, std::optional<std::string_view> applied,
                                  const udm::PropertyValue* font_style, const PageFaces& faces) {
  auto it = face_entry(document, applied, font_style, faces);
  return it == faces.end() ? nullptr : it->second.get();
}

std::optional<double> measure_text_advance(const FaceMetrics& face, char32_t c) {
  std::lock_guard guard(face.lock_);
  if (auto it = face.advances_.find(c); it != face.advances_.end()) return it->second;
  std::optional<double> result;
  if (const FtFace* ft = face.opened()) result = ft->advance_em(c);
  // Failures are cached as well, so a character without an advance is not looked up again.
  face.advances_.emplace(c, result);
  return result;
}

// Some spaces have a fixed em fraction, while others borrow the width of a digit, a full stop or
// the ordinary space. Without a face, the borrowed widths give nothing, but U+200A and U+3000
// still fall back to 1/24 and 1 em.
std::optional<double> space_char_advance(char32_t c, const FaceMetrics* face) {
  auto measured = [&](char32_t m) -> std::optional<double> {
    if (!face) return std::nullopt;
    return measure_text_advance(*face, m);
  };
  switch (c) {
    case 0x2002: return 0.5;
    case 0x2003: return 1.0;
    case 0x2004: return 1.0 / 3;
    case 0x2005: return 0.25;
    case 0x2006: return 1.0 / 6;
    case 0x2007: return measured(U'0');
    case 0x2008: return measured(U'.');
    case 0x2009: return 0.125;
    case 0x200A: return measured(0x200A).value_or(1.0 / 24);
    case 0x00A0:
    case 0x202F: return measured(U' ');
    case 0x3000: return measured(0x3000).value_or(1.0);
    default: return std::nullopt;
  }
}

// Keys are views, not copies, so the id text in the runs must outlive the map.
std::unordered_map<std::string_view, double> run_extents_by_name(const std::vector<udm::TextRun>& runs) {
  std::unordered_map<std::string_view, double> out;
  for (const udm::TextRun& run : runs) {
    const auto* item = std::get_if<udm::content::Frame>(&run.content);
    if (!item || !item->frame || !item->frame->geometry) continue;
    // Creates the entry at 0 before the tests below, so a frame with geometry but no qualifying
    // stroke is still listed. Runs sharing an id keep the largest value.
    double& result = out[item->id];
    const udm::FrameContent& frame = *item->frame;
    const udm::AnchorPlacement& placement = *frame.geometry;
    const double y = placement.offset[1];
    const double object_height = placement.origin_extent[1];
    // True if either edge lies within 0.5 of the object's: offset -20, frame height 50 and object
    // height 30 give -20 + 50 - 30 = 0.
    bool on_edge = std::fabs(y) < 0.5 || std::fabs(y + frame.height() - object_height) < 0.5;
    if (!on_edge || frame.kind != 2) continue;
    // Half of a stroke's weight counts as its extent, so a 4 pt stroke gives 2.
    for (const udm::VectorShape& shape : frame.shapes)
      if (shape.stroke && shape.unsupported.empty()) result = std::max(result, shape.stroke_weight_pt * 0.5);
  }
  return out;
}

}  // namespace fonts
