/*
 * Turns the chunks of one preferences object into InddPreferences. A Mapper runs a fixed table of
 * steps, each of which fetches chunks by number, checks their size and appends settings, colours
 * or properties to a shared result. An absent chunk often means that the default is written out,
 * while a chunk of unexpected size or with an unknown code usually adds nothing. A database error
 * stops the whole read; decoding errors leave out just the record concerned. Step order matters,
 * because it fixes the order of the entries in the result and one step uses a chunk fetched
 * earlier in the run.
 */
#include "indd/model/prefs.h"

#include <cmath>

#include "indd/idml/format.h"
#include "indd/model/reader.h"
#include "indd/model/records.h"
#include "try.h"

// A failed chunk fetch ends the preferences read.
#define QM_FETCH(var, tag)                                    \
  auto var##_fetched = chunk(tag);                            \
  if (!var##_fetched) return std::unexpected(var##_fetched.error()); \
  const std::optional<std::vector<uint8_t>>& var = *var##_fetched


namespace indd {
namespace {

using Bytes = std::optional<std::vector<uint8_t>>;
using Step = std::expected<void, InddError>;

// The caller must make sure that at + 1 lies inside the bytes. For the bytes 01 02 the result is
// 258 in big-endian order and 513 in little-endian order.
uint16_t u16_at(bool be, std::span<const uint8_t> b, size_t at) {
  return be ? static_cast<uint16_t>(b[at] << 8 | b[at + 1]) : static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

std::string bool_text(bool value) { return value ? "true" : "false"; }

// Non-zero is "true"; the callers keep the position inside the bytes.
std::string bool_text_at(std::span<const uint8_t> b, size_t at) { return bool_text(b[at] != 0); }

// Unlike bool_text_at, this checks the position itself and accepts just 0 and 1. A byte of 2 or a
// position past the end gives nullopt, which set() turns into no entry at all.
std::optional<std::string> bool_text_at_strict(std::span<const uint8_t> b, size_t at) {
  if (at >= b.size() || b[at] > 1) return std::nullopt;
  return bool_text(b[at] == 1);
}

// An unknown code gives nullopt, so the attribute is left out instead of receiving a wrong unit.
std::optional<std::string> unit_name(uint32_t code) {
  switch (code) {
    case 4609: return "Points";
    case 4610: return "Picas";
    case 4611: return "Inches";
    case 4613: return "Millimeters";
    case 4614: return "Centimeters";
    case 4619: return "Pixels";
    case 20737: return "Ha";
    case 20751: return "Q";
    default: return std::nullopt;
  }
}

// The four bytes are compared as stored, without regard to byte order. One spelling per policy is
// enough because read_indd_preferences returns early for big-endian documents.
std::optional<std::string> policy_name(std::span<const uint8_t> b) {
  std::string code(b.begin(), b.end());
  if (code == " ffo") return "ColorPolicyOff";
  if (code == "lidp") return "CombinationOfPreserveAndSafeCmyk";
  if (code == "serp") return "PreserveEmbeddedProfiles";
  if (code == "vnoc") return "ConvertToWorkingSpace";
  return std::nullopt;
}

// Takes codes from both a single byte and a u16, which is why the parameter is wider than either.
// Codes above 1 give nullopt.
std::optional<std::string> direction_name(uint32_t code) {
  if (code == 0) return "Horizontal";
  if (code == 1) return "Vertical";
  return std::nullopt;
}

// Holds the state of one preferences read: the document version, the uid of the preferences
// object, byte order, string tag and the result being built. Steps return an error only for
// failures that must end the read. An instance is good for one run, since run() moves the result
// out.
class Mapper {
 public:
  Mapper(ReaderContext& context, uint32_t major, uint32_t minor, uint32_t prefs)
      : ctx_(context), major_(major), minor_(minor), prefs_(prefs), be_(context.big_endian()),
        tag_(context.string_tag()) {}

  std::expected<InddPreferences, InddError> run();

 private:
  ReaderContext& ctx_;
  uint32_t major_, minor_, prefs_;
  bool be_;
  uint8_t tag_;
  // Picks between sets of defaults for absent chunks: 1 when the document info has b equal to 257,
  // 0 for another b, and 2 when the info cannot be read. Steps that need certainty write no
  // default for 2.
  int flag_b_ = 2;
  InddPreferences out_;
  // Filled by run() just before the pasteboard step and read in option_records, so option_records
  // must stay later in the table.
  Bytes anchored_;

  // The outer error is a failed fetch, and an empty optional inside means that the object has no
  // such chunk. The steps treat these two cases differently.
  std::expected<Bytes, InddError> chunk(uint32_t tag) { return ctx_.chunk(prefs_, tag); }
  // Compares the major number first. For a bound of 21.1, version 22.0 passes, 21.1 passes and
  // 21.0 does not.
  bool version_at_least(uint32_t major, uint32_t minor) const {
    return major_ > major || (major_ == major && minor_ >= minor);
  }
  // Both number helpers dereference without a check, so each call must follow a size test: an f64
  // at position 24 needs at least 32 bytes, and a u32 there needs 28.
  double f64(std::span<const uint8_t> b, size_t at) const { return *read_f64_at(be_, b, at); }
  uint32_t u32(std::span<const uint8_t> b, size_t at) const { return *read_u32_at(be_, b, at); }
  // Entries are appended and never replaced, so setting an attribute twice would leave two
  // entries. The braces follow the member order value, element, attribute.
  void set(const char* element, const char* attribute, std::string value) {
    out_.settings.push_back({std::move(value), element, attribute});
  }
  // An empty optional adds nothing. Steps rely on this to pass lookup results straight in without
  // testing for unknown codes.
  void set(const char* element, const char* attribute, std::optional<std::string> value) {
    if (value) set(element, attribute, std::move(*value));
  }
  void color(const char* element, const char* attribute, UiColor value) {
    out_.colors.push_back({element, attribute, value});
  }
  // A colour object's colour where a missing or unreadable one only leaves the entry out.
  void push_color_attr(const char* element, const char* attribute, uint32_t uid) {
    auto value = read_indd_color_triple(ctx_, uid);
    if (value && *value) color(element, attribute, **value);
  }
  // A colour a record cannot do without: a fetch error is fatal, a short colour chunk leaves
  // the record out (nullopt with `failed` set).
  std::expected<std::optional<UiColor>, InddError> record_color(uint32_t uid, std::optional<InddError>& failed) {
    // A uid of another class, or of no class, gives nullopt with `failed` untouched, so the caller
    // carries on without a colour and without a warning.
    if (ctx_.class_of(uid) != 7953u) return std::nullopt;
    auto bytes = ctx_.chunk(uid, 7937);
    if (!bytes) return std::unexpected(bytes.error());
    if (!*bytes) return std::nullopt;
    auto value = color_triple(be_, **bytes);
    // Passing the decoding error out through `failed` keeps it apart from the fetch error above,
    // which the caller must return.
    if (!value) {
      failed = value.error();
      return std::nullopt;
    }
    return *value;
  }
  void left_out(const std::string& record, const InddError& error) {
    ctx_.warn(record + " left out: " + error.display());
  }
  // An absent chunk writes the default, a chunk of two bytes holding 0 or 1 writes that value, and
  // any other size or value writes nothing.
  Step bool_chunk(const char* element, const char* attribute, uint32_t tag, bool default_value) {
    QM_FETCH(bytes, tag);
    if (!bytes) {
      set(element, attribute, bool_text(default_value));
    } else if (bytes->size() == 2) {
      uint16_t v = u16_at(be_, *bytes, 0);
      if (v <= 1) set(element, attribute, bool_text(v == 1));
    }
    return {};
  }

  Step colour_management();
  Step view_units();
  Step flag_table();
  Step highlights();
  Step mojikumi_and_xml_import();
  Step optical_margin();
  Step text_wrap();
  Step story_orientation();
  Step bleed_and_slug();
  Step text_and_frames();
  Step smart_text_reflow();
  Step margins_and_columns();
  Step pasteboard();
  Step text_wrap_flags();
  Step xml_default_tags();
  Step page_item_defaults();
  Step print_records();
  Step booklet_margins();
  Step default_styles();
  Step grid_data_records();
  Step frames_blending_shuffling();
  Step guides();
  Step grid_colours();
  Step guide_colours();
  Step zero_point_and_layout_adjustment();
  Step text_threads();
  Step index_header_and_chapters();
  Step export_preferences();
  Step epub_export();
  Step grid_spacing();
  Step watermark();
  Step text_defaults_and_frame_options();
  Step option_records();
};

// Prepares the defaults the steps depend on, then runs them in table order and stops at the first
// error. An unreadable document info does not stop the run; it only sets flag_b_ to 2.
std::expected<InddPreferences, InddError> Mapper::run() {
  auto info = read_indd_document_info(ctx_);
  flag_b_ = !info ? 2 : info->b == 257 ? 1 : 0;
  out_.anchored_object_setting = default_anchored_settings();
  // The order here is the order of the entries in the result. epub_export is missing from the
  // table because export_preferences calls it between its own entries.
  Step (Mapper::*steps[])() = {
      &Mapper::colour_management, &Mapper::view_units, &Mapper::flag_table, &Mapper::highlights,
      &Mapper::mojikumi_and_xml_import, &Mapper::optical_margin, &Mapper::text_wrap, &Mapper::story_orientation,
      &Mapper::bleed_and_slug, &Mapper::text_and_frames, &Mapper::smart_text_reflow, &Mapper::margins_and_columns,
      &Mapper::pasteboard, &Mapper::text_wrap_flags, &Mapper::xml_default_tags, &Mapper::page_item_defaults,
      &Mapper::print_records, &Mapper::booklet_margins, &Mapper::default_styles, &Mapper::grid_data_records,
      &Mapper::frames_blending_shuffling, &Mapper::guides, &Mapper::grid_colours, &Mapper::guide_colours,
      &Mapper::zero_point_and_layout_adjustment, &Mapper::text_threads, &Mapper::index_header_and_chapters,
      &Mapper::export_preferences, &Mapper::grid_spacing, &Mapper::watermark,
      &Mapper::text_defaults_and_frame_options, &Mapper::option_records};
  for (Step (Mapper::*step)() : steps) {
    // The anchored object setting is fetched in its place between the margins and the pasteboard.
    if (step == &Mapper::pasteboard) {
      // The fetch alone happens here, so a database error on this chunk surfaces before the
      // pasteboard step; decoding waits for option_records.
      QM_FETCH(anchored, 10240);
      anchored_ = anchored;
    }
    QM_CHECK((this->*step)());
  }
  // The result is a member, not a local, so without the explicit move it would be copied.
  return std::move(out_);
}

// Writes the colour policies, the two profile names and the rendering intents, each from a chunk
// of its own. Profiles are collected in a separate list first, so a record that fails halfway adds
// no entries.
Step Mapper::colour_management() {
  QM_FETCH(policies, 31812);
  if (policies && policies->size() == 12) {
    set("Document", "RGBPolicy", policy_name(std::span(*policies).subspan(4, 4)));
    set("Document", "CMYKPolicy", policy_name(std::span(*policies).subspan(8, 4)));
  }
  QM_FETCH(profiles, 31748);
  if (profiles) {
    std::vector<PreferenceSetting> entries;
    // Tries to read the profile list from a given start. The bool beside the error tells the kinds
    // apart: true is a database error that must end the read, false means the bytes do not fit
    // this layout and another start may be tried.
    auto read = [&](size_t start) -> std::expected<void, std::pair<InddError, bool>> {
      // An earlier try may have added a profile before it failed, and this removes it.
      entries.clear();
      ObjectCursor c = ctx_.cursor(*profiles);
      c.position = start;
      auto k = c.read_u32();
      if (!k) return std::unexpected(std::pair{k.error(), false});
      // The first counted list is passed over at 4 bytes per entry, with the product computed in
      // 64 bits so that a large count cannot wrap.
      if (auto s = c.skip(uint64_t{4} * *k); !s) return std::unexpected(std::pair{s.error(), false});
      auto n = c.read_u32();
      if (!n) return std::unexpected(std::pair{n.error(), false});
      // With fewer than two uids the pair cannot be told apart, so the read succeeds without
      // entries.
      if (*n < 2) return {};
      for (const char* attribute : {"RGBProfile", "CMYKProfile"}) {
        auto uid = c.read_u32();
        if (!uid) return std::unexpected(std::pair{uid.error(), false});
        // A uid of 0 still writes an entry, with the value "$ID/". A uid of a class other than
        // 32003 writes none.
        if (*uid == 0) {
          entries.push_back({"$ID/", "Document", attribute});
        } else if (ctx_.class_of(*uid) == 32003u) {
          auto name = ctx_.chunk(*uid, 316);
          if (!name) return std::unexpected(std::pair{name.error(), true});
          // The name starts after one leading byte, so two bytes are the least that leaves
          // something to read. An unreadable name drops just this entry.
          if (*name && (*name)->size() >= 2) {
            ObjectCursor nc = ctx_.cursor(std::span(**name).subspan(1));
            if (auto text = nc.read_string()) entries.push_back({std::move(*text), "Document", attribute});
          }
        }
      }
      return {};
    };
    // The documents InDesign writes put a u16 before the counts; a record without it is read too.
    auto r = read(0);
    // The second start is tried only after a layout failure. Its outcome replaces the first if it
    // succeeds or hits a database error; otherwise the first error is kept and is the one shown in
    // the warning.
    if (!r && !r.error().second) {
      auto lead = read(2);
      if (lead || lead.error().second) r = std::move(lead);
    }
    if (!r) {
      if (r.error().second) return std::unexpected(r.error().first);
      left_out("colour profiles", r.error().first);
    } else {
      out_.settings.insert(out_.settings.end(), entries.begin(), entries.end());
    }
  }
  // An absent chunk means "UseColorSettings", but a short chunk or an unknown code leaves the
  // intent empty and nothing is written. The one value found goes to all three attributes.
  QM_FETCH(intents, 31752);
  std::optional<std::string> intent;
  if (!intents) {
    intent = "UseColorSettings";
  } else if (intents->size() > 3) {
    uint16_t code = u16_at(be_, *intents, 2);
    if (code == 0) intent = "Perceptual";
    if (code == 2) intent = "RelativeColorimetric";
    if (code == 11) intent = "UseColorSettings";
  }
  if (intent)
    for (const char* attribute : {"SolidColorIntent", "AfterBlendingIntent", "DefaultImageIntent"})
      set("Document", attribute, *intent);
  return {};
}

Step Mapper::view_units() {
  QM_FETCH(view, 4610);
  // The layout is six u32 unit codes in bytes 0 to 23 and four f64 in bytes 24 to 55, which makes
  // exactly 56.
  if (!view || view->size() != 56) return {};
  static const char* const kUnits[] = {"HorizontalMeasurementUnits", "VerticalMeasurementUnits",
                                       "TypographicMeasurementUnits", "TextSizeMeasurementUnits",
                                       "PrintDialogMeasurementUnits", "LineMeasurementUnits"};
  for (size_t i = 0; i < 6; ++i) {
    auto name = unit_name(u32(*view, 4 * i));
    set("ViewPreference", kUnits[i], name);
    // There is no separate code for stroke units; they take the sixth one, the same as line units.
    // An unknown code leaves out both.
    if (i == 5) set("ViewPreference", "StrokeMeasurementUnits", name);
  }
  static const char* const kNumbers[] = {"HorizontalCustomPoints", "VerticalCustomPoints", "CursorKeyIncrement",
                                         "PointsPerInch"};
  // The last of the four starts at 24 + 8 * 3 = 48 and so ends with the record.
  for (size_t i = 0; i < 4; ++i) set("ViewPreference", kNumbers[i], format_number(f64(*view, 24 + 8 * i)));
  return {};
}

Step Mapper::flag_table() {
  // One two-byte switch: where its value goes, the chunk that holds it and the value written when
  // that chunk is absent.
  struct Row {
    const char* element;
    const char* attribute;
    uint32_t tag;
    bool default_value;
  };
  static constexpr Row kRows[] = {
      {"ViewPreference", "ShowFrameEdges", 1427, true},       {"ViewPreference", "ShowRulers", 2051, true},
      {"GridPreference", "BaselineGridShown", 1386, false},   {"GuidePreference", "GuidesLocked", 1385, false},
      {"DocumentPreference", "ColumnGuideLocked", 1387, true}, {"TextPreference", "ShowInvisibles", 51911, false},
      {"GridPreference", "GridsInBack", 1383, true},          {"GridPreference", "DocumentGridShown", 1382, false},
      {"TextPreference", "EnableStylePreviewMode", 51955, false},
      {"CjkGridPreference", "ShowAllFrameGrids", 52509, true},
      {"CjkGridPreference", "ShowCharacterCount", 52510, true}};
  for (const Row& row : kRows) QM_CHECK(bool_chunk(row.element, row.attribute, row.tag, row.default_value));
  return {};
}

Step Mapper::highlights() {
  QM_CHECK(bool_chunk("TextPreference", "HighlightHjViolations", 51810, false));
  QM_CHECK(bool_chunk("TextPreference", "HighlightCustomSpacing", 51923, false));
  QM_CHECK(bool_chunk("TextPreference", "HighlightSubstitutedGlyphs", 51924, false));
  // These two are written only if their chunk exists. The fetch beforehand is needed because
  // bool_chunk would write "false" for an absent one.
  for (auto [tag, attribute] : {std::pair{52500u, "SnapToLayoutGrid"}, std::pair{52508u, "ShowAllLayoutGrids"}}) {
    QM_FETCH(present, tag);
    if (present) QM_CHECK(bool_chunk("CjkGridPreference", attribute, tag, false));
  }
  return {};
}

Step Mapper::mojikumi_and_xml_import() {
  // The stored u16 is written as a signed number, so FFFF comes out as "-1". An absent chunk gives
  // the default 16383.
  QM_FETCH(mojikumi, 17115);
  if (!mojikumi)
    set("MojikumiUiPreference", "MojikumiUiSettings", std::string("16383"));
  else if (mojikumi->size() >= 2)
    set("MojikumiUiPreference", "MojikumiUiSettings", std::to_string(static_cast<int16_t>(u16_at(be_, *mojikumi, 0))));
  // One value decides two attributes of different elements. Absent and 1 are the two cases that
  // write them; any other stored value leaves out both.
  QM_FETCH(structure, 72809);
  if (!structure) {
    set("TaggedPDFPreference", "StructureOrder", std::string("UseXMLStructure"));
    set("DictionaryPreference", "RecomposeWhenChanged", std::string("true"));
  } else if (structure->size() >= 4 && u32(*structure, 0) == 1) {
    set("TaggedPDFPreference", "StructureOrder", std::string("UseArticles"));
    set("DictionaryPreference", "RecomposeWhenChanged", std::string("false"));
  }
  QM_FETCH(keys, 113675);
  // A chunk that cannot be decoded is passed over without a warning, and the attribute is then
  // left out.
  if (keys)
    if (auto link = read_create_link_setting(be_, tag_, *keys))
      set("XMLImportPreference", "CreateLinkToXML", bool_text(*link));
  return {};
}

// Reads the story preferences, or writes defaults if their chunk is absent. A chunk of a size
// other than 16 falls in neither case and writes nothing.
Step Mapper::optical_margin() {
  QM_FETCH(story, 750);
  if (story && story->size() == 16) {
    // Both u16 sit in the last four bytes, and the f64 for the margin size takes bytes 2 to 9.
    uint16_t alignment = u16_at(be_, *story, 12), frame = u16_at(be_, *story, 14);
    if (alignment <= 1) set("StoryPreference", "OpticalMarginAlignment", bool_text(alignment == 1));
    if (frame == 0) set("StoryPreference", "FrameType", std::string("TextFrameType"));
    if (frame == 1) set("StoryPreference", "FrameType", std::string("FrameGridType"));
    set("StoryPreference", "OpticalMarginSize", format_number(f64(*story, 2)));
  } else if (!story) {
    set("StoryPreference", "OpticalMarginAlignment", std::string("false"));
    set("StoryPreference", "FrameType", std::string("TextFrameType"));
    // The default size depends on the text size unit, the fourth code of the view chunk at byte
    // 12. For Q it is 9.2125984251969 points, which is 13 Q or 3.25 mm, and otherwise 12. Without
    // a view chunk of 56 bytes the size is left out.
    QM_FETCH(view, 4610);
    if (view && view->size() == 56)
      set("StoryPreference", "OpticalMarginSize", std::string(u32(*view, 12) == 20751 ? "9.2125984251969" : "12"));
  }
  return {};
}

Step Mapper::text_wrap() {
  QM_FETCH(wrap, 14112);
  std::array<double, 4> offsets{0, 0, 0, 0};  // left, top, right, bottom
  // Forty bytes hold the mode in 0 to 3, four f64 offsets in 4 to 35 and a last u32 at 36.
  if (wrap && wrap->size() == 40) {
    uint32_t mode = u32(*wrap, 0);
    if (mode == 0) set("TextWrapPreference", "TextWrapMode", std::string("None"));
    if (mode == 1) set("TextWrapPreference", "TextWrapMode", std::string("JumpObjectTextWrap"));
    if (mode == 3) set("TextWrapPreference", "TextWrapMode", std::string("BoundingBoxTextWrap"));
    if (mode == 6) set("TextWrapPreference", "TextWrapMode", std::string("Contour"));
    uint32_t master = u32(*wrap, 36);
    // The stored value is inverted: 0 writes "true" and 1 writes "false".
    if (master <= 1) set("TextWrapPreference", "ApplyToMasterPageOnly", bool_text(master == 0));
    for (size_t i = 0; i < 4; ++i) offsets[i] = f64(*wrap, 4 + 8 * i);
  } else if (!wrap) {
    set("TextWrapPreference", "TextWrapMode", std::string("None"));
    set("TextWrapPreference", "ApplyToMasterPageOnly", std::string("false"));
  } else {
    return {};
  }
  // Reached with the stored offsets or, for an absent chunk, with four zeros. The written order is
  // top, left, bottom, right, so the indices run 1, 0, 3, 2.
  out_.properties.push_back({"TextWrapPreference", "TextWrapOffset",
                             std::vector<std::pair<std::string, std::string>>{{"Top", format_number(offsets[1])},
                                                                              {"Left", format_number(offsets[0])},
                                                                              {"Bottom", format_number(offsets[3])},
                                                                              {"Right", format_number(offsets[2])}}});
  return {};
}

Step Mapper::story_orientation() {
  QM_FETCH(text, 640);
  // Byte 116 needs at least 117 bytes. The same byte serves margins_and_columns when its own chunk
  // is absent.
  if (text && text->size() > 116) set("StoryPreference", "StoryOrientation", direction_name((*text)[116]));
  return {};
}

Step Mapper::bleed_and_slug() {
  QM_FETCH(setup, 1331);
  // Two layouts are accepted, exactly 126 bytes or at least 146. Sizes between them, such as 130,
  // match neither and write nothing.
  if (!setup || (setup->size() != 126 && setup->size() < 146)) return {};
  // The shorter layout has the same fields 20 bytes earlier. The last position read is 136 in the
  // long form and 116 in the short one, both inside the bytes.
  size_t s = setup->size() == 126 ? 20 : 0;
  const auto& b = *setup;
  set("DocumentPreference", "DocumentBleedUniformSize", bool_text_at(b, 102 - s));
  set("DocumentPreference", "SlugInsideOrLeftOffset", format_number(f64(b, 104 - s)));
  set("DocumentPreference", "SlugTopOffset", format_number(f64(b, 112 - s)));
  set("DocumentPreference", "SlugRightOrOutsideOffset", format_number(f64(b, 120 - s)));
  set("DocumentPreference", "SlugBottomOffset", format_number(f64(b, 128 - s)));
  set("DocumentPreference", "DocumentSlugUniformSize", bool_text_at(b, 136 - s));
  return {};
}

// Reads text and text frame preferences from chunk 640, and the baseline grid colour from chunk
// 10292. The size test at the top covers the fixed positions; bytes past 173 have tests of their
// own. With a shorter chunk 640 the grid colour is left out too.
Step Mapper::text_and_frames() {
  QM_FETCH(text, 640);
  if (!text || text->size() < 174) return {};
  const auto& b = *text;
  // Two bytes have to agree and hold 0 or 1 before they are used, and the shared value then sets
  // both attributes.
  if (b[168] <= 1 && b[170] == b[168]) {
    set("TextPreference", "UseCidMojikumi", bool_text(b[168] == 1));
    set("TextPreference", "UseNewVerticalScaling", bool_text(b[168] == 1));
  }
  QM_FETCH(grid, 10292);
  // An absent or short chunk counts as uid 0, meaning no colour object.
  uint32_t grid_uid = grid && grid->size() >= 24 ? u32(*grid, 20) : 0;
  if (grid_uid != 0) {
    std::optional<InddError> failed;
    auto value = record_color(grid_uid, failed);
    if (!value) return std::unexpected(value.error());
    if (failed) left_out("baseline grid colour", *failed);
    // If a uid is stored but yields no colour, the field stays unset; the numbered fallback below
    // applies to uid 0 alone.
    if (*value) out_.baseline_grid_color = **value;
  } else if (flag_b_ != 2) {
    out_.baseline_grid_color = static_cast<uint8_t>(flag_b_ == 1 ? 1 : 2);
  }
  static constexpr std::pair<const char*, size_t> kNumbers[] = {
      {"SmallCap", 0},  {"SuperscriptSize", 8}, {"SubscriptSize", 16}, {"SuperscriptPosition", 24},
      {"SubscriptPosition", 32}, {"LeadingKeyIncrement", 88}, {"BaselineShiftKeyIncrement", 96}};
  // The farthest of these f64 starts at 96 and ends at 103. The kerning increment at 104 is
  // handled apart from them because it is scaled: a stored 0.02 is written as 20.
  for (auto [attribute, at] : kNumbers) set("TextPreference", attribute, format_number(f64(b, at)));
  set("TextPreference", "KerningKeyIncrement", format_number(f64(b, 104) * 1000));
  set("TextPreference", "TypographersQuotes", bool_text_at(b, 118));
  set("TextPreference", "LinkTextFilesWhenImporting", bool_text_at(b, 130));
  set("TextPreference", "UseParagraphLeading", bool_text_at(b, 162));
  // Byte 184 would exist from 185 bytes on, but it is used only in records of at least 212 bytes.
  if (b.size() > 211) set("TextPreference", "QuoteCharactersRotatedInVertical", bool_text_at(b, 184));
  if (b.size() > 213) set("TextPreference", "ShapeIndicAndLatinWithHarbuzz", bool_text_at(b, 212));
  set("TextFramePreference", "TextColumnGutter", format_number(f64(b, 40)));
  set("TextFramePreference", "TextColumnCount", std::to_string(u32(b, 112)));
  static const char* const kBaselines[] = {"LeadingOffset", "AscentOffset", "CapHeight", "EmboxHeight", "XHeight"};
  // The byte is the index into the table above, so the test for 4 also keeps the access inside its
  // five names.
  if (b[142] <= 4) set("TextFramePreference", "FirstBaselineOffset", std::string(kBaselines[b[142]]));
  return {};
}

Step Mapper::smart_text_reflow() {
  QM_FETCH(reflow, 10430);
  static const char* const kNames[] = {"SmartTextReflow", "LimitToMasterTextFrames", "DeleteEmptyPages",
                                       "PreserveFacingPageSpreads"};
  if (!reflow) {
    // In the defaults only index 1, LimitToMasterTextFrames, is "true"; the other three are
    // "false".
    for (size_t i = 0; i < 4; ++i) set("TextPreference", kNames[i], bool_text(i == 1));
  } else if (reflow->size() > 13) {
    // The four switches lie two bytes apart, at 4, 6, 8 and 10. The fifth, at byte 12, is written
    // only if the record has at least 16 bytes.
    for (size_t i = 0; i < 4; ++i) set("TextPreference", kNames[i], bool_text_at(*reflow, 4 + 2 * i));
    if (reflow->size() > 15) set("TextPreference", "SmartTextReflowSync", bool_text_at(*reflow, 12));
  }
  return {};
}

Step Mapper::margins_and_columns() {
  // This is the stored order of the four f64: left at 0, top at 8, right at 16 and bottom at 24.
  static const char* const kSides[] = {"Left", "Top", "Right", "Bottom"};
  QM_FETCH(margins, 1360);
  if (!margins) {
    for (const char* side : kSides) set("MarginPreference", side, std::string("36"));
  } else if (margins->size() >= 32) {
    for (size_t i = 0; i < 4; ++i) set("MarginPreference", kSides[i], format_number(f64(*margins, 8 * i)));
  }
  // The default gutter follows flag_b_: 14.173228346456694 points is 5 mm, used when the flag is
  // 1, and 12 is used for 0 and 2.
  QM_FETCH(columns, 1365);
  if (!columns) {
    set("MarginPreference", "ColumnCount", std::string("1"));
    set("MarginPreference", "ColumnGutter", std::string(flag_b_ == 1 ? "14.173228346456694" : "12"));
  } else if (columns->size() >= 12) {
    set("MarginPreference", "ColumnCount", std::to_string(u32(*columns, 0)));
    set("MarginPreference", "ColumnGutter", format_number(f64(*columns, 4)));
  }
  // The direction comes from the columns chunk, as a u16 at byte 12. Only if that chunk is absent
  // does byte 116 of the text chunk decide; a columns chunk that is too short does not fall back.
  // The result goes to two elements, or to neither when it is empty.
  std::optional<std::string> direction;
  if (columns) {
    if (columns->size() > 13) direction = direction_name(u16_at(be_, *columns, 12));
  } else {
    QM_FETCH(text, 640);
    if (text && text->size() > 116) direction = direction_name((*text)[116]);
  }
  set("DocumentPreference", "ColumnDirection", direction);
  set("MarginPreference", "ColumnDirection", direction);
  return {};
}

Step Mapper::pasteboard() {
  QM_FETCH(board, 1490);
  // Stays empty for a chunk under 16 bytes, so no default is written over a chunk that exists but
  // cannot be read. The second number is used twice, as part of the pair and as the minimum space.
  std::optional<std::pair<double, double>> margins;
  if (!board) margins = std::pair{-1.0, 72.0};
  else if (board->size() >= 16) margins = std::pair{f64(*board, 0), f64(*board, 8)};
  if (margins) {
    set("PasteboardPreference", "PasteboardMargins", format_number(margins->first) + " " + format_number(margins->second));
    set("PasteboardPreference", "MinimumSpaceAboveAndBelow", format_number(margins->second));
  }
  // The theme switch is read from a chunk of exactly 34 bytes. The default for an absent chunk is
  // written from major version 9 on.
  if (board && board->size() == 34)
    set("PasteboardPreference", "MatchPreviewBackgroundToThemeColor", bool_text_at_strict(*board, 32));
  else if (!board && major_ > 8)
    set("PasteboardPreference", "MatchPreviewBackgroundToThemeColor", std::string("false"));
  return {};
}

Step Mapper::text_wrap_flags() {
  QM_FETCH(flags, 14184);
  // Three bytes are needed to reach the second switch at byte 2; the third switch, at byte 4, has
  // its own test because shorter records lack it.
  if (!flags || flags->size() <= 2) return {};
  set("TextPreference", "AbutTextToTextWrap", bool_text_at(*flags, 0));
  set("TextPreference", "ZOrderTextWrap", bool_text_at(*flags, 2));
  if (flags->size() > 5) set("TextPreference", "HonourTextIndentsWithTextWrap", bool_text_at(*flags, 4));
  return {};
}

// Reads five pairs of tag name and colour uid, stored one after the other. The entries gather in
// local lists and move to the result at the end, so a failure at the fifth pair leaves out the
// first four as well.
Step Mapper::xml_default_tags() {
  QM_FETCH(tags, 48975);
  if (!tags) return {};
  static const char* const kNames[][2] = {{"DefaultStoryTagName", "DefaultStoryTagColor"},
                                          {"DefaultTableTagName", "DefaultTableTagColor"},
                                          {nullptr, nullptr},
                                          {"DefaultCellTagName", "DefaultCellTagColor"},
                                          {"DefaultImageTagName", "DefaultImageTagColor"}};
  std::vector<PreferenceSetting> settings;
  std::vector<PreferenceColor> colors;
  ObjectCursor c = ctx_.cursor(*tags);
  for (const auto& names : kNames) {
    auto name = read_counted_text(c);
    // The uid is read only if the name was; otherwise the name's error is carried on, so one test
    // covers both reads.
    auto uid = name ? c.read_u32() : Read<uint32_t>(std::unexpected(name.error()));
    if (!uid) {
      left_out("XML preferences", uid.error());
      return {};
    }
    // The third pair has no attribute to go to, but it has to be read so that the cursor reaches
    // the fourth.
    if (!names[0]) continue;
    settings.push_back({std::move(*name), "XMLPreference", names[0]});
    std::optional<InddError> failed;
    // A colour object that cannot be decoded drops the whole group, while a uid that names no
    // colour object only leaves out that one colour.
    auto value = record_color(*uid, failed);
    if (!value) return std::unexpected(value.error());
    if (failed) {
      left_out("XML preferences", *failed);
      return {};
    }
    if (*value) colors.push_back({"XMLPreference", names[1], **value});
  }
  out_.settings.insert(out_.settings.end(), settings.begin(), settings.end());
  out_.colors.insert(out_.colors.end(), colors.begin(), colors.end());
  return {};
}

// Skip 8 bytes, a u32 count and that many triples of u32.
Read<void> read_page_item_default_table(ObjectCursor& c, std::vector<std::array<uint32_t, 3>>& triples) {
  // Triples are appended directly to the given list, so those read before a failure stay in it and
  // a second call adds to the first.
  if (auto s = c.skip(8); !s) return s;
  auto n = c.read_u32();
  if (!n) return std::unexpected(n.error());
  for (uint32_t i = 0; i < *n; ++i) {
    auto words = read_u32_run(c, 3);
    if (!words) return std::unexpected(words.error());
    triples.push_back({(*words)[0], (*words)[1], (*words)[2]});
  }
  return {};
}

// Returns the uid met first in the order of the class table; further objects of the class are not
// looked at.
std::optional<uint32_t> first_of_class(const ReaderContext& context, uint32_t class_code) {
  for (const auto& [uid, c] : context.database().class_table)
    if (c == class_code) return uid;
  return std::nullopt;
}

// A list passes through; a failure is warned about and gives no record.
std::optional<AttrList> attribute_list_or_warning(ReaderContext& context, const std::string& record,
                                                  Read<AttrList> list) {
  // Turning the failure into an empty optional lets a caller assign the result directly to its
  // field and go on.
  if (list) return std::move(*list);
  context.warn(record + ": attribute list left out: " + list.error().display());
  return std::nullopt;
}

// Takes its data from objects found by class instead of from the preferences object. Three parts
// follow: the default attribute list with the tables around it, the base attribute list, and the
// list of default objects. Each is passed over if its object or chunk is absent.
Step Mapper::page_item_defaults() {
  const auto& read_log = ctx_.database().read_log;
  if (auto uid = first_of_class(ctx_, 28167)) {
    auto fetched = ctx_.chunk(*uid, 28167);
    if (!fetched) return std::unexpected(fetched.error());
    if (*fetched) {
      ObjectCursor c = ctx_.cursor(**fetched);
      // The attribute list starts where the table ends, so it can be read only after the whole
      // table has been.
      if (read_page_item_default_table(c, out_.page_item_default_table)) {
        std::string record = "page item defaults " + std::to_string(*uid);
        out_.page_item_defaults =
            attribute_list_or_warning(ctx_, record, read_counted_attribute_list(c, read_log));
        // The second table follows the list, so its start is known only if the list was read in
        // full. It is tried when bytes remain and adds its triples to those of the first.
        if (out_.page_item_defaults && c.remaining() > 0 && !read_page_item_default_table(c, out_.page_item_default_table))
          ctx_.warn(record + ": the second table is not complete");
      }
    }
  }
  if (auto uid = first_of_class(ctx_, 28162)) {
    auto fetched = ctx_.chunk(*uid, 28163);
    if (!fetched) return std::unexpected(fetched.error());
    if (*fetched)
      out_.attribute_base = attribute_list_or_warning(ctx_, "page item attribute base " + std::to_string(*uid),
                                                      read_attribute_list_from(be_, tag_, **fetched, read_log));
  }
  if (auto uid = first_of_class(ctx_, 28167)) {
    auto fetched = ctx_.chunk(*uid, 28166);
    if (!fetched) return std::unexpected(fetched.error());
    // The 34 bytes end in three entries of 6 bytes, starting at 16, 22 and 28.
    if (*fetched && (*fetched)->size() == 34) {
      for (size_t at = 16; at < 34; at += 6) {
        // Each entry has its uid after two bytes, so the last one takes bytes 30 to 33. A uid
        // without a class is passed over, since the class is the first half of the stored pair.
        uint32_t object = u32(**fetched, at + 2);
        if (auto object_class = ctx_.class_of(object)) out_.default_objects.emplace_back(*object_class, object);
      }
    }
  }
  return {};
}

Step Mapper::print_records() {
  // Both chunks have the same format and differ only in the element that their values are written
  // to.
  for (auto [tag, element] : {std::pair{2636u, "PrintPreference"}, std::pair{2802u, "PrintBookletPrintPreference"}}) {
    QM_FETCH(bytes, tag);
    if (!bytes) continue;
    // A record that does not decode gives its element nothing.
    auto record = read_indd_print_record(be_, tag_, *bytes, element);
    if (!record) continue;
    out_.settings.insert(out_.settings.end(), record->settings.begin(), record->settings.end());
    for (PreferenceProperty& property : record->properties) {
      auto* text = std::get_if<TypedText>(&property.content);
      // With flag_b_ at 0 this mark type is written as "Default"; for 1 and 2 the decoded name
      // stays as it is.
      if (flag_b_ == 0 && property.name == "MarkType" && text && text->text == "JMarkWithCircle") text->text = "Default";
      out_.properties.push_back(std::move(property));
    }
    out_.text_properties.insert(out_.text_properties.end(), record->text_properties.begin(),
                                record->text_properties.end());
  }
  return {};
}

// Writes four margins in the order top, bottom, left, right, which differs from the order in
// margins_and_columns. An absent chunk gives 36 for each, and one that cannot be decoded gives
// none.
Step Mapper::booklet_margins() {
  QM_FETCH(booklet, 2800);
  static const char* const kNames[] = {"TopMargin", "BottomMargin", "LeftMargin", "RightMargin"};
  if (!booklet) {
    for (const char* name : kNames) set("PrintBookletOption", name, std::string("36"));
    return {};
  }
  ObjectCursor c = ctx_.cursor(*booklet);
  if (auto margins = read_indd_booklet_margins(c))
    for (size_t i = 0; i < 4; ++i) set("PrintBookletOption", kNames[i], format_number((*margins)[i]));
  return {};
}

Step Mapper::default_styles() {
  QM_FETCH(paragraph, 10452);
  // The style uid is the third u32, so 12 bytes are needed. When a chunk is absent or shorter, the
  // field stays unset.
  if (paragraph && paragraph->size() >= 12) out_.default_paragraph_style = u32(*paragraph, 8);
  QM_FETCH(character, 10453);
  if (character && character->size() >= 12) out_.default_character_style = u32(*character, 8);
  QM_FETCH(objects, 112985);
  // Three uids follow the first 8 bytes, at 8, 12 and 16, and they are stored only as a complete
  // set.
  if (objects && objects->size() >= 20)
    out_.default_object_styles = std::array<uint32_t, 3>{u32(*objects, 8), u32(*objects, 12), u32(*objects, 16)};
  return {};
}

Step Mapper::grid_data_records() {
  for (auto [tag, element] :
       {std::pair{52527u, "LayoutGridDataInformation"}, std::pair{52526u, "StoryGridDataInformation"}}) {
    QM_FETCH(bytes, tag);
    if (!bytes) continue;
    ObjectCursor c = ctx_.cursor(*bytes);
    // Records that cannot be decoded are passed over without a warning, so grid_data can hold
    // none, one or two entries.
    if (auto record = read_indd_grid_preference(c, element)) out_.grid_data.push_back(std::move(*record));
  }
  return {};
}

Step Mapper::frames_blending_shuffling() {
  // Only the presence of this chunk counts; its bytes are not read. The second attribute repeats
  // the value for major versions other than 7.
  QM_FETCH(master, 1436);
  set("DocumentPreference", "MasterTextFrame", bool_text(master.has_value()));
  if (major_ != 7) set("DocumentPreference", "CreatePrimaryTextFrame", bool_text(master.has_value()));
  QM_FETCH(blending, 67615);
  // An absent chunk and code 3 both give CMYK, and code 2 gives RGB. Other codes write nothing.
  if (!blending) {
    set("TransparencyPreference", "BlendingSpace", std::string("CMYK"));
  } else if (blending->size() >= 4) {
    uint32_t code = u32(*blending, 0);
    if (code == 2) set("TransparencyPreference", "BlendingSpace", std::string("RGB"));
    if (code == 3) set("TransparencyPreference", "BlendingSpace", std::string("CMYK"));
  }
  QM_FETCH(shuffle, 1446);
  if (shuffle && !shuffle->empty()) set("DocumentPreference", "AllowPageShuffle", bool_text_at_strict(*shuffle, 0));
  return {};
}

Step Mapper::guides() {
  QM_FETCH(shown, 1384);
  set("GuidePreference", "GuidesShown", shown ? bool_text_at_strict(*shown, 0) : std::optional<std::string>("true"));
  // The two switches are bytes 0 and 2. No size test is needed here, because the strict helper
  // returns nothing for a position past the end.
  QM_FETCH(snap, 1370);
  if (!snap) {
    set("GuidePreference", "GuidesSnapto", std::string("true"));
    set("GridPreference", "DocumentGridSnapto", std::string("false"));
  } else {
    set("GuidePreference", "GuidesSnapto", bool_text_at_strict(*snap, 0));
    set("GridPreference", "DocumentGridSnapto", bool_text_at_strict(*snap, 2));
  }
  QM_FETCH(back, 1343);
  if (back) {
    set("GuidePreference", "GuidesInBack", bool_text_at_strict(*back, 0));
    // The colour uid takes bytes 18 to 21, so 22 bytes are needed.
    if (back->size() > 21) push_color_attr("GuidePreference", "RulerGuidesColor", u32(*back, 18));
  }
  return {};
}

Step Mapper::grid_colours() {
  QM_FETCH(baseline, 1375);
  if (baseline) {
    // The uid ends at byte 33 and the option byte follows at 34. The separate tests let a record
    // of exactly 34 bytes still give its colour.
    if (baseline->size() > 33) push_color_attr("GridPreference", "BaselineColor", u32(*baseline, 30));
    if (baseline->size() > 34) {
      uint8_t option = (*baseline)[34];
      if (option == 0) set("GridPreference", "BaselineGridRelativeOption", std::string("TopOfPageOfBaselineGridRelativeOption"));
      if (option == 1) set("GridPreference", "BaselineGridRelativeOption", std::string("TopOfMarginOfBaselineGridRelativeOption"));
    }
  }
  QM_FETCH(grid, 1349);
  // Only an absent chunk gets the default grey; one that is too short to hold the uid at 32 writes
  // no colour.
  if (!grid) color("GridPreference", "GridColor", {0.73, 0.73, 0.73});
  else if (grid->size() > 35) push_color_attr("GridPreference", "GridColor", u32(*grid, 32));
  return {};
}

// Colour uids sit behind the measurements in chunks that earlier steps also read. Each chunk is
// fetched again here so that the colours come after the other entries. Absent chunks give default
// colours, and short ones give none.
Step Mapper::guide_colours() {
  QM_FETCH(margins, 1360);
  if (!margins) color("DocumentPreference", "MarginGuideColor", {1.0, 0.31, 1.0});
  else if (margins->size() >= 40) push_color_attr("DocumentPreference", "MarginGuideColor", u32(*margins, 36));
  QM_FETCH(columns, 1365);
  // The default for an absent chunk depends on flag_b_. If the flag is 2, neither colour is known
  // to apply and none is written.
  if (columns && columns->size() > 21)
    push_color_attr("DocumentPreference", "ColumnGuideColor", u32(*columns, 18));
  else if (!columns && flag_b_ == 1)
    color("DocumentPreference", "ColumnGuideColor", {0.6, 0.6, 1.0});
  else if (!columns && flag_b_ == 0)
    color("DocumentPreference", "ColumnGuideColor", {0.6, 0.2, 1.0});
  QM_FETCH(board, 1490);
  if (!board) {
    color("PasteboardPreference", "BleedGuideColor", {0.97, 0.35, 0.42});
    color("PasteboardPreference", "SlugGuideColor", {0.48, 0.73, 0.85});
    color("PasteboardPreference", "PreviewBackgroundColor", {0.73, 0.73, 0.73});
  } else {
    // The three uids follow each other at 20, 24 and 28. Separate tests let a shorter record give
    // as many colours as it holds.
    if (board->size() > 23) push_color_attr("PasteboardPreference", "BleedGuideColor", u32(*board, 20));
    if (board->size() > 27) push_color_attr("PasteboardPreference", "SlugGuideColor", u32(*board, 24));
    if (board->size() > 31) push_color_attr("PasteboardPreference", "PreviewBackgroundColor", u32(*board, 28));
  }
  return {};
}

Step Mapper::zero_point_and_layout_adjustment() {
  QM_FETCH(zero, 1354);
  if (!zero) set("Document", "ZeroPoint", std::string("0 0"));
  else if (zero->size() > 15) set("Document", "ZeroPoint", format_number(f64(*zero, 0)) + " " + format_number(f64(*zero, 8)));
  QM_FETCH(adjust, 28678);
  if (!adjust) {
    set("LayoutAdjustmentPreference", "EnableLayoutAdjustment", std::string("false"));
  } else {
    set("LayoutAdjustmentPreference", "EnableLayoutAdjustment", bool_text_at_strict(*adjust, 0));
    // The f64 at 12 ends at byte 19. Without it the switch above is still written.
    if (adjust->size() > 19) set("LayoutAdjustmentPreference", "SnapZone", format_number(f64(*adjust, 12)));
  }
  return {};
}

Step Mapper::text_threads() {
  // Earlier versions get no entry at all, not even "false".
  if (!version_at_least(21, 1)) return {};
  QM_FETCH(threads, 51723);
  // An absent or short chunk and any value but 1 all count as not shown, so from 21.1 on the
  // attribute is written in each case.
  bool shown = threads && threads->size() >= 2 && u16_at(be_, *threads, 0) == 1;
  set("ViewPreference", "ShowTextThreads", bool_text(shown));
  return {};
}

Step Mapper::index_header_and_chapters() {
  QM_FETCH(header, 77838);
  if (header) {
    // One record gives both plain attributes and a grouped property. If it fails, neither is added
    // and a warning says so.
    if (auto setting = read_indd_index_header_setting(be_, tag_, *header)) {
      out_.settings.insert(out_.settings.end(), setting->attributes.begin(), setting->attributes.end());
      out_.properties.push_back({"IndexHeaderSetting", "ListOfIndexHeaderGroup", std::move(setting->groups)});
    } else {
      ctx_.warn("index header setting left out: " + setting.error().display());
    }
  }
  QM_FETCH(chapter, 107716);
  // The format is a typed property, not a plain attribute, so it cannot go through set().
  auto format_property = [&](std::string text) {
    out_.properties.push_back({"ChapterNumberPreference", "ChapterNumberFormat", TypedText{std::move(text), "string"}});
  };
  if (!chapter) {
    format_property("1, 2, 3, 4...");
    set("ChapterNumberPreference", "ChapterNumberSource", std::string("ContinueFromPreviousDocument"));
    set("ChapterNumberPreference", "ChapterNumber", std::string("1"));
  } else if (chapter->size() > 11) {
    // The three fields are judged separately: an unknown format or source leaves out its own
    // entry, and the number is still written.
    uint32_t format = u32(*chapter, 0), source = u32(*chapter, 4), number = u32(*chapter, 8);
    if (format == 107635) format_property("001,002,003...");
    if (format == 107639) format_property("1, 2, 3, 4...");
    if (format == 107641) format_property("i, ii, iii, iv...");
    if (format == 107642) format_property("A, B, C, D...");
    if (source == 3) set("ChapterNumberPreference", "ChapterNumberSource", std::string("ContinueFromPreviousDocument"));
    if (source == 1) set("ChapterNumberPreference", "ChapterNumberSource", std::string("UserDefined"));
    set("ChapterNumberPreference", "ChapterNumber", std::to_string(number));
  }
  // Only presence counts: with the chunk the value is "UseDocument", without it "Both".
  QM_FETCH(dictionary, 10246);
  set("DictionaryPreference", "Composition", std::string(dictionary ? "UseDocument" : "Both"));
  return {};
}

// Written as the Id when the chunk concerned is absent, for both the reflowable and the fixed
// layout element.
constexpr const char* kEpubIdentifier = "urn:uuid:29d919dd-24f5-4384-be78-b447c9dc299b";
// These names are shared by both EPUB elements, which write them with empty values when their
// chunk is absent.
constexpr const char* kDublinCore[] = {"EpubTitle", "EpubCreator", "EpubDate", "EpubDescription", "EpubRights",
                                       "EpubSubject"};

// Works in three stages. An absent chunk writes a full set of defaults for the document's version,
// a chunk that decodes writes its own values, and one that does not decode still gives its version
// and identifier if these can be found.
Step Mapper::epub_export() {
  QM_FETCH(epub, 137754);
  const char* element = "EPubExportPreference";
  if (!epub) {
    set(element, "Version", std::string(version_at_least(18, 1) ? "Epub3" : "Epub2"));
    set(element, "Id", std::string(kEpubIdentifier));
    set(element, "TocStyleName", std::string("$ID/"));
    set(element, "UseTocStyle", std::string("false"));
    set(element, "ExportOrder", std::string("LayoutOrder"));
    set(element, "EpubCover", std::string("FirstPage"));
    set(element, "CoverImageFile", std::string());
    set(element, "BreakDocument", std::string("false"));
    set(element, "ParagraphStyleName", std::string("$ID/NormalParagraphStyle"));
    set(element, "EpubPublisher", std::string());
    set(element, "PreserveLayoutAppearence", std::string("true"));
    set(element, "ImageExportResolution", std::string("Ppi150"));
    set(element, "CustomImageSizeOption", std::string(version_at_least(21, 1) ? "SizeRelativeToTextFlow" : "SizeFixed"));
    set(element, "EmbedFont", std::string("true"));
    // The bounds used for these defaults match the ones applied below to decoded values, so both
    // paths write the same names for a given version. A new name needs its bound in both places.
    if (version_at_least(9, 2)) {
      set(element, "FootnotePlacement", std::string("FootnoteAfterStory"));
      set(element, "UseOriginalImageOnExport", std::string("false"));
    }
    if (major_ > 9) {
      for (const char* name : kDublinCore) set(element, name, std::string());
      set(element, "UseExistingImageOnExport", std::string("false"));
    }
    return {};
  }
  if (auto attrs = read_indd_epub_export(be_, tag_, *epub)) {
    for (auto& [name, value] : *attrs) {
      // Decoded names are filtered by document version. EpubTitle, for example, is written for
      // 10.0 but dropped for 9.2, whereas FootnotePlacement is written from 9.2 on. Names in
      // neither group need major version 8.
      bool needs_10 = name == "EpubDate" || name == "EpubTitle" || name == "EpubRights" || name == "EpubCreator" ||
                      name == "EpubSubject" || name == "EpubDescription" || name == "UseExistingImageOnExport";
      bool needs_9_2 = name == "FootnotePlacement" || name == "UseOriginalImageOnExport";
      bool allowed = needs_10 ? major_ > 9 : needs_9_2 ? version_at_least(9, 2) : major_ >= 8;
      if (allowed) out_.settings.push_back({std::move(value), element, name});
    }
    return {};
  }
  // The full layout was not recognised, so only the leading u32 is read as the version. A value
  // other than 0 or 1 writes no version but does not stop the search for the identifier.
  auto version = read_u32_at(be_, *epub, 0);
  if (!version) {
    left_out("EPUB export preferences", version.error());
    return {};
  }
  if (*version == 1) set(element, "Version", std::string("Epub3"));
  if (*version == 0) set(element, "Version", std::string("Epub2"));
  // The identifier is searched for by its form, because its position is unknown once the full
  // decoding has failed.
  if (auto id = find_uuid_string(be_, tag_, *epub)) set(element, "Id", std::move(id->text));
  return {};
}

// Writes the EPUB, HTML, fixed layout, layout adjustment and publishing preferences, each limited
// to certain versions. The early returns go by major version, so a new entry has to stand before
// the return that would cut it off.
Step Mapper::export_preferences() {
  if (major_ == 7) return {};
  // Applies to versions 8 and 9 only, since 7 has already returned.
  if (major_ < 10) set("EPubExportPreference", "ViewDocumentAfterExport", std::string("true"));
  QM_CHECK(epub_export());
  QM_FETCH(html, 137753);
  if (!html) {
    set("HTMLExportPreference", "ExportOrder", std::string("LayoutOrder"));
    set("HTMLExportPreference", "ViewDocumentAfterExport", std::string("true"));
    set("HTMLExportPreference", "PreserveLayoutAppearence", std::string("false"));
    set("HTMLExportPreference", "PreserveLocalOverride", std::string("true"));
  } else {
    // Whatever names the decoder gives are written without a version filter, unlike the EPUB
    // values.
    for (auto& [name, value] : read_indd_export_order_settings(be_, tag_, *html))
      out_.settings.push_back({std::move(value), "HTMLExportPreference", name});
  }
  // From 19.3 on these nine names are written empty to both EPUB elements, whatever the chunks
  // hold.
  if (version_at_least(19, 3)) {
    for (const char* name :
         {"EpubAccessibilityFeature", "EpubAccessibilityHazard", "EpubAccessibilityMode",
          "EpubAccessibilityModeSufficient", "EpubAccessibilitySummary", "EpubAccessibilityConformsTo",
          "EpubAccessibilityCertifiedBy", "EpubAccessibilityCredentials", "EpubAccessibilityReportLink"}) {
      set("EPubExportPreference", name, std::string());
      set("EPubFixedLayoutExportPreference", name, std::string());
    }
  }
  if (version_at_least(19, 4)) set("EPubExportPreference", "EpubCreatePageNavigation", std::string("true"));
  // Versions 8 and 9 end here; what follows needs at least version 10.
  if (major_ <= 9) return {};
  QM_FETCH(fixed, 137765);
  const char* fixed_element = "EPubFixedLayoutExportPreference";
  // Defaults are written only for an absent chunk. One that does not decode adds nothing and,
  // unlike the reflowable case, has no second attempt for version and identifier.
  if (!fixed) {
    set(fixed_element, "EpubCover", std::string("FirstPage"));
    set(fixed_element, "CoverImageFile", std::string());
    set(fixed_element, "TocStyleName", std::string("$ID/"));
    set(fixed_element, "EpubPublisher", std::string());
    set(fixed_element, "Id", std::string(kEpubIdentifier));
    set(fixed_element, "EpubNavigationStyles", std::string("NoNavigation"));
    for (const char* name : kDublinCore) set(fixed_element, name, std::string());
  } else if (auto attrs = read_indd_fixed_layout_export(be_, tag_, *fixed)) {
    for (auto& [name, value] : *attrs) out_.settings.push_back({std::move(value), fixed_element, name});
  }
  if (major_ > 13) {
    QM_FETCH(adjust, 28704);
    // The last u16 read starts at 24 and ends with the record, which must have exactly 26 bytes.
    if (adjust && adjust->size() == 26) {
      auto code = [&](size_t at) {
        uint16_t v = u16_at(be_, *adjust, at);
        // A code above 1 gives an empty optional, so set() leaves that attribute out and the other
        // two are unaffected.
        return v <= 1 ? std::optional<std::string>(bool_text(v == 1)) : std::nullopt;
      };
      set("AdjustLayoutPreference", "EnableAdjustLayout", code(0));
      set("AdjustLayoutPreference", "AllowFontSizeAndLeadingAdjustment", code(4));
      set("AdjustLayoutPreference", "EnableAutoAdjustMargins", code(24));
    }
  }
  // Version 10 is the only one left to exclude here, as lower ones have returned; publishing
  // entries therefore start with 11.
  if (major_ != 10) {
    QM_FETCH(publish, 137760);
    if (!publish) {
      set("PublishExportPreference", "PublishFileName", std::string());
      set("PublishExportPreference", "PublishDescription", std::string());
      set("PublishExportPreference", "PublishPageRange", std::string());
      set("PublishExportPreference", "CoverPage", std::string("$ID/"));
    } else if (auto attrs = read_indd_publish_export(be_, tag_, *publish)) {
      for (auto& [name, value] : *attrs) out_.settings.push_back({std::move(value), "PublishExportPreference", name});
    }
  }
  return {};
}

Step Mapper::grid_spacing() {
  QM_FETCH(baseline, 1375);
  // The three f64 start at 2, 10 and 18, so the last ends at byte 25. The view threshold is stored
  // as a fraction: 0.5 is written as 50.
  if (baseline && baseline->size() > 25) {
    set("GridPreference", "BaselineDivision", format_number(f64(*baseline, 2)));
    set("GridPreference", "BaselineStart", format_number(f64(*baseline, 10)));
    set("GridPreference", "BaselineViewThreshold", format_number(f64(*baseline, 18) * 100));
  }
  // A stored grid needs 32 bytes: an f64 at 8, a u32 at 16, an f64 at 20 and a u32 at 28. If the
  // first f64 is not a number, all four values are left out.
  QM_FETCH(grid, 1349);
  if (!grid) {
    // With flag_b_ at 1 the default is 20 mm, or 56.69291338582678 points, in 10 parts; otherwise
    // it is 72 points, one inch, in 8 parts.
    std::string division = flag_b_ == 1 ? "56.69291338582678" : "72", subdivision = flag_b_ == 1 ? "10" : "8";
    set("GridPreference", "HorizontalGridlineDivision", division);
    set("GridPreference", "HorizontalGridSubdivision", subdivision);
    set("GridPreference", "VerticalGridlineDivision", division);
    set("GridPreference", "VerticalGridSubdivision", subdivision);
  } else if (grid->size() > 31 && !std::isnan(f64(*grid, 8))) {
    set("GridPreference", "HorizontalGridlineDivision", format_number(f64(*grid, 8)));
    set("GridPreference", "HorizontalGridSubdivision", std::to_string(u32(*grid, 16)));
    set("GridPreference", "VerticalGridlineDivision", format_number(f64(*grid, 20)));
    set("GridPreference", "VerticalGridSubdivision", std::to_string(u32(*grid, 28)));
  }
  return {};
}

// Reads the font family, font style and colour of the watermark. The two names are written only
// after the colour has been looked up, so a damaged colour leaves out the whole record.
Step Mapper::watermark() {
  QM_FETCH(mark, 90948);
  // The first text starts at byte 10, so a record of 10 bytes or fewer has nothing to read.
  if (!mark || mark->size() <= 10) return {};
  ObjectCursor c = ctx_.cursor(*mark);
  c.position = 10;
  // Each read runs only if the one before it succeeded and otherwise passes its error on, so the
  // single test below reports the first failure.
  auto family = read_counted_text(c);
  auto style = family ? read_counted_text(c) : Read<std::string>(std::unexpected(family.error()));
  auto words = style ? read_u32_run(c, 2) : Read<std::vector<uint32_t>>(std::unexpected(style.error()));
  if (!words) {
    left_out("watermark preferences", words.error());
    return {};
  }
  std::optional<InddError> failed;
  // Only the second of the two words is used, as the colour uid; the first is read to get past it.
  auto value = record_color((*words)[1], failed);
  if (!value) return std::unexpected(value.error());
  if (failed) {
    left_out("watermark preferences", *failed);
    return {};
  }
  set("WatermarkPreference", "WatermarkFontFamily", std::move(*family));
  set("WatermarkPreference", "WatermarkFontStyle", std::move(*style));
  if (*value) color("WatermarkPreference", "WatermarkFontColor", **value);
  return {};
}

Step Mapper::text_defaults_and_frame_options() {
  QM_FETCH(defaults, 575);
  // Two bytes are enough for the count, so it can be read without a check. Errors in the list that
  // follows become a warning.
  if (defaults && defaults->size() > 1) {
    ObjectCursor c = ctx_.cursor(*defaults);
    uint16_t count = *c.read_u16();
    out_.text_defaults = attribute_list_or_warning(
        ctx_, "text defaults",
        read_attribute_list(c, count, decode_attr_value_by_key, 5, ctx_.database().read_log));
  }
  QM_FETCH(rule, 140870);
  // The width-like f64 at 28 and the u32 at 36 end exactly at byte 39, hence the bound of 40.
  if (rule && rule->size() >= 40) out_.column_rule = InddColumnRule{f64(*rule, 28), u32(*rule, 36)};
  QM_FETCH(footnotes, 140808);
  // Twenty bytes cover the u16 at 2 and the two f64 at 4 and 12. For the u16, only the value 1
  // counts as true.
  if (footnotes && footnotes->size() >= 20)
    out_.frame_footnotes = InddFrameFootnotes{f64(*footnotes, 4), u16_at(be_, *footnotes, 2) == 1, f64(*footnotes, 12)};
  QM_FETCH(origin, 2056);
  if (origin && origin->size() == 2) {
    uint16_t v = u16_at(be_, *origin, 0);
    // Values 1 and 2 are kept and any other becomes 0. An absent chunk, or one of another size,
    // leaves the field unset.
    out_.ruler_origin = v == 1 || v == 2 ? static_cast<uint8_t>(v) : 0;
  }
  return {};
}

Step Mapper::option_records() {
  // Replaces the defaults set at the start of run(); if the chunk was absent they remain.
  if (anchored_) out_.anchored_object_setting = read_indd_anchored_object_setting(be_, *anchored_);
  QM_FETCH(footnote, 10272);
  if (footnote) {
    if (auto options = read_indd_footnote_options(be_, tag_, *footnote)) {
      // Options with an unknown rule block are still kept. The note gives the record's size, so
      // that such a layout can be recognised.
      if (!options->rule_block)
        ctx_.note("footnote options of " + std::to_string(footnote->size()) +
                  " bytes are not known; rule settings left out");
      out_.footnote_options = std::move(*options);
    } else {
      ctx_.warn("footnote options left out: " + options.error().display());
    }
  }
  QM_FETCH(contour, 14143);
  // An absent chunk gives the type 5 with a flag of 0. In a stored record byte 17 is the flag: 0
  // and 1 are kept, and a larger value becomes 2. A record under 18 bytes sets nothing.
  if (!contour) out_.contour = InddContourOption{5, 0};
  else if (contour->size() >= 18)
    out_.contour = InddContourOption{u32(*contour, 0), static_cast<uint8_t>((*contour)[17] <= 1 ? (*contour)[17] : 2)};
  QM_FETCH(index, 77840);
  // The index and endnote options follow the same rule: absent means unset without a message, and
  // undecodable means unset with a warning.
  if (index) {
    if (auto options = decode_indd_index_options(be_, tag_, *index))
      out_.index_options = std::move(*options);
    else
      ctx_.warn("index options left out: " + options.error().display());
  }
  QM_FETCH(endnote, 140830);
  if (endnote) {
    if (auto options = read_indd_endnote_options(be_, tag_, *endnote))
      out_.endnote_options = std::move(*options);
    else
      ctx_.warn("endnote options left out: " + options.error().display());
  }
  return {};
}

}  // namespace

// Entry point for the preferences of one document. Versions below 7, big-endian documents and
// documents without a preferences object do not fail; they return a result that holds only the
// default anchored object setting. The steps of the Mapper count on this and assume at least
// version 7.
std::expected<InddPreferences, InddError> read_indd_preferences(ReaderContext& context, uint32_t major, uint32_t minor) {
  auto prefs = find_preferences_object(context);
  if (major < 7 || context.big_endian() || !prefs) {
    InddPreferences empty;
    empty.anchored_object_setting = default_anchored_settings();
    return empty;
  }
  return Mapper(context, major, minor, *prefs).run();
}

}  // namespace indd
