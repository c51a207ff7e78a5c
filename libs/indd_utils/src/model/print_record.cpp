// The print record of the print preferences: one binary record per print preference element.
#include <algorithm>
#include <array>

#include "indd/idml/format.h"
#include "indd/model/prefs.h"
#include "try.h"

namespace indd {
namespace {

using Marked = std::pair<uint8_t, std::string>;

// Only 0 and 1 are accepted. Another byte gives nullopt, which attribute() drops, so an unknown
// value leaves the setting out instead of turning into "true".
std::optional<std::string> bool_text(uint8_t byte) {
  if (byte > 1) return std::nullopt;
  return byte ? "true" : "false";
}

// Marker 0 keeps the text as stored and marker 1 adds the "$ID/" prefix, so {1, "Default"} becomes
// "$ID/Default". A higher marker gives nullopt and the attribute is left out.
std::optional<std::string> marked_name_text(const Marked& m) {
  if (m.first == 0) return m.second;
  if (m.first == 1) return "$ID/" + m.second;
  return std::nullopt;
}

// A fixed block of the record and the reads at offsets inside it.
struct Block {
  bool be;
  std::span<const uint8_t> b;
  // These reads take byte offsets from the start of the block and use their results unchecked. The
  // offset plus the width of the value must therefore stay within the size that was passed to
  // block().
  uint8_t u8(size_t at) const { return b[at]; }
  uint16_t u16(size_t at) const { return *chunk_u16(be, b.subspan(at)); }
  uint32_t u32(size_t at) const { return *read_u32_at(be, b, at); }
  std::string number(size_t at) const { return format_number(*read_f64_at(be, b, at)); }
  // Two doubles stored back to back, hence the step of 8 bytes, joined by a space.
  std::string pair(size_t at) const { return number(at) + " " + number(at + 8); }
};

// The record as it is decoded: attributes in step order, the enumerations held back for the end.
class PrintDecoder {
 public:
  PrintDecoder(bool be, uint8_t tag, std::span<const uint8_t> bytes, const char* element)
      : be_(be), c_(bytes, be, tag), element_(element),
        booklet_(std::string_view(element) == "PrintBookletPrintPreference") {}

  // Serves for one call per decoder: it uses up the cursor and moves out_ away.
  Read<InddPrintRecord> run();

 private:
  // Appends in call order, so the order of calls in the steps is the order of the output. An
  // absent value adds nothing, and a booklet element also loses the names listed below.
  void attribute(const char* name, std::optional<std::string> value) {
    // Because the elements are string_view, the search compares the text of the names and not
    // their addresses.
    static constexpr std::array<std::string_view, 6> kNotInBooklet = {
        "Tile", "Thumbnails", "PrintSpreads", "TilingOverlap", "ThumbnailsPerPage", "IncludeSlugToPrint"};
    if (!value) return;
    if (booklet_ && std::ranges::find(kNotInBooklet, name) != kNotInBooklet.end()) return;
    out_.settings.push_back({std::move(*value), element_, name});
  }
  // Holds the value back until run() passes it to attribute(), which is also when the booklet
  // filter applies to it. The name is kept as a bare pointer, so it has to outlive the decoder, as
  // a string literal does.
  void enumeration(const char* name, std::optional<std::string> value) {
    if (value) enumerations_.emplace_back(name, std::move(*value));
  }
  // Properties go out at once and do not pass the booklet filter; a caller that needs the
  // distinction has to test booklet_ itself.
  void property(const char* name, std::string text, const char* type) {
    out_.properties.push_back({element_, name, TypedText{std::move(text), type}});
  }
  // Consumes the full size even where the steps use few of the bytes, which keeps the cursor in
  // line with the next field. A record that is too short fails here, before the unchecked reads of
  // Block.
  Read<Block> block(size_t size) {
    QM_TRY(bytes, c_.read_bytes(size));
    return Block{be_, *bytes};
  }
  // Copies the bytes unchanged, zero bytes included, with no decoding of the text.
  Read<void> raw(const char* name, uint64_t length) {
    QM_TRY(bytes, c_.read_bytes(length));
    out_.text_properties.push_back({element_, name, std::string(bytes->begin(), bytes->end())});
    return {};
  }
  Read<void> rect(const char* name) {
    QM_TRY(values, read_f64_sequence(c_, 4));
    std::vector<std::pair<std::string, std::string>> record;
    // This is the order in which the four values are stored; reordering the names would attach
    // them to the wrong numbers.
    static constexpr const char* kSides[] = {"Left", "Top", "Right", "Bottom"};
    for (size_t i = 0; i < 4; ++i) record.emplace_back(kSides[i], format_number((*values)[i]));
    out_.properties.push_back({element_, name, std::move(record)});
    return {};
  }

  Read<void> printer_and_ppd();
  Read<void> page_setup();
  Read<void> output_and_scaling();
  Read<void> tiling_and_marks();

  bool be_;
  ObjectCursor c_;
  std::string element_;
  bool booklet_;
  InddPrintRecord out_;
  std::vector<std::pair<const char*, std::string>> enumerations_;
  // Found in tiling_and_marks() but written by run() at the very end, so that they follow the
  // other properties.
  std::optional<std::string> mark_type_, profile_;
};

// Reads its six fields in stored order before writing anything, because the output order differs:
// PrintTo is stored second but written after the preset, printer and PPD properties.
Read<void> PrintDecoder::printer_and_ppd() {
  QM_TRY(preset, read_byte_and_string(c_));
  QM_TRY(print_to, c_.read_u32());
  QM_TRY(printer, read_byte_and_string(c_));
  // The value is not used, but the cursor has to pass it to reach the PPD name.
  QM_CHECK(read_byte_and_string(c_));
  QM_TRY(ppd, read_byte_and_string(c_));
  QM_TRY(ppd_file, read_byte_and_string(c_));

  // A marker other than 1 means a literal name. With marker 1, the empty text and one key have a
  // known meaning; another key writes no property.
  if (preset->first != 1) property("ActivePrinterPreset", preset->second, "string");
  else if (preset->second.empty()) property("ActivePrinterPreset", "Custom", "enumeration");
  else if (preset->second == "kPrSt_DefaultName") property("ActivePrinterPreset", "Default", "enumeration");
  // Remembers the printer choice because the PPD branch below depends on it, so the printer has to
  // be handled first.
  bool postscript_file = false;
  if (printer->first != 1) {
    property("Printer", printer->second, "string");
  } else if (printer->second.empty()) {
    property("Printer", "$ID/", "string");
  } else if (printer->second == "kPrepress File") {
    property("Printer", "PostscriptFile", "enumeration");
    postscript_file = true;
  }
  // The same stored key has two outcomes: "kDevice Independent" becomes an enumeration when the
  // printer is a PostScript file, and a "$ID/" string otherwise.
  if (ppd->first != 1) property("PPD", ppd->second, "string");
  else if (ppd->second.empty()) property("PPD", "$ID/", "string");
  else if (ppd->second == "kDevice Independent" && postscript_file) property("PPD", "DeviceIndependent", "enumeration");
  else if (ppd->second == "kDevice Independent") property("PPD", "$ID/kDevice Independent", "string");
  attribute("PrintTo", std::to_string(*print_to));
  // Derived from the number above: 2 gives "true", while 0, 1 or 3 gives "false".
  attribute("PrintToDisk", *print_to == 2 ? "true" : "false");
  // Unlike marked_name_text(), a marker above 1 keeps the plain text here instead of dropping the
  // attribute.
  attribute("PPDFile", ppd_file->first == 1 ? "$ID/" + ppd_file->second : ppd_file->second);
  return {};
}

Read<void> PrintDecoder::page_setup() {
  QM_TRY(level, c_.read_u32());
  QM_TRY(resolution, c_.read_f64());
  if (*level == 2 || *level == 3) attribute("PostScriptLevel", "Level" + std::to_string(*level));
  attribute("PrintResolution", format_number(*resolution));
  QM_CHECK(rect("PaperSizeRect"));
  QM_CHECK(rect("ImageablePaperSizeRect"));
  QM_TRY(size_code, c_.read_u32());
  QM_TRY(size_name, read_byte_and_string(c_));
  // The code is stored unsigned, so 0xFFFFFFFF has to be cast to match -1. The name is used for -3
  // alone, yet it is read in each case to move the cursor on.
  switch (static_cast<int32_t>(*size_code)) {
    case -1: property("PaperSize", "Custom", "enumeration"); break;
    case -2: property("PaperSize", "DefinedByDriver", "enumeration"); break;
    case -3: property("PaperSize", size_name->second, "string"); break;
    default: break;
  }
  QM_TRY(p, block(126));
  attribute("PaperWidthRange", p->pair(8));
  attribute("PaperHeightRange", p->pair(32));
  attribute("PaperOffsetRange", p->pair(56));
  uint16_t orientation = p->u16(84);
  if (orientation <= 1) attribute("PrintPageOrientation", orientation ? "Landscape" : "Portrait");
  attribute("Copies", std::to_string(p->u32(104)));
  attribute("PrintBlankPages", bool_text(p->u8(118)));
  // property() does not filter for booklets, so the test is made here. A nonzero value writes no
  // range.
  if (!booklet_ && p->u16(122) == 0) property("PageRange", "AllPages", "enumeration");
  return {};
}

Read<void> PrintDecoder::output_and_scaling() {
  QM_CHECK(read_byte_and_string(c_));
  QM_TRY(o, block(30));
  attribute("PrintSpreads", bool_text(o->u8(4)));
  // The null entries at 3 and 4 are codes without a name here. The size test below must come
  // first, since it guards the index.
  static constexpr std::array<const char*, 6> kOutputs = {"CompositeGray", "CompositeRGB", "CompositeCMYK",
                                                         nullptr,         nullptr,        "CompositeLeaveUnchanged"};
  if (uint8_t code = o->u8(6); code < kOutputs.size() && kOutputs[code]) {
    attribute("ColorOutput", kOutputs[code]);
    // Not stored in the record but derived from the output code: 1 gives "false", while 0, 2 and 5
    // give "true". Code 3 writes neither attribute.
    attribute("PreserveColorNumbers", code == 1 ? "false" : "true");
  }
  attribute("TextAsBlack", bool_text(o->u8(10)));
  attribute("CompositeAngle", o->number(14));
  attribute("CompositeFrequency", o->number(22));
  QM_TRY(composite, read_byte_and_string(c_));
  QM_TRY(separation, read_byte_and_string(c_));
  attribute("CompositeScreening", marked_name_text(*composite));
  attribute("SeparationScreening", marked_name_text(*separation));

  QM_TRY(s, block(25));
  if (uint8_t mode = s->u8(0); mode <= 1) enumeration("ScaleMode", mode ? "ScaleWidthHeight" : "ScaleToFit");
  attribute("ScaleProportional", bool_text(s->u8(4)));
  attribute("ScaleWidth", s->number(6));
  attribute("ScaleHeight", s->number(14));
  if (uint8_t position = s->u8(22); position == 0 || position == 3)
    enumeration("PagePosition", position ? "Centered" : "UpperLeft");
  return {};
}

Read<void> PrintDecoder::tiling_and_marks() {
  QM_CHECK(read_byte_and_string(c_));
  QM_TRY(t, block(48));
  // One byte feeds two attributes: 0 makes both "false", 1 turns on Tile, 2 turns on Thumbnails.
  // From 3 on, neither is written.
  if (uint8_t tile = t->u8(0); tile < 3) {
    attribute("Tile", tile == 1 ? "true" : "false");
    attribute("Thumbnails", tile == 2 ? "true" : "false");
  }
  attribute("TilingOverlap", t->number(8));
  // The byte equals the number of thumbnails, the product of the two figures in the name: 9 is 3
  // by 3.
  switch (t->u8(16)) {
    case 2: enumeration("ThumbnailsPerPage", "K1x2"); break;
    case 4: enumeration("ThumbnailsPerPage", "K2x2"); break;
    case 9: enumeration("ThumbnailsPerPage", "K3x3"); break;
    default: break;
  }
  if (uint8_t data = t->u8(20); data <= 1) enumeration("SendImageData", data ? "OptimizedSubsampling" : "AllImageData");
  if (uint8_t format = t->u8(24); format <= 1) enumeration("DataFormat", format ? "ASCII" : "Binary");
  attribute("BitmapResolution", std::to_string(t->u16(30)));
  static constexpr std::array<const char*, 3> kDownloads = {"None", "Complete", "Subset"};
  if (uint8_t fonts = t->u8(42); fonts < kDownloads.size()) enumeration("FontDownloading", kDownloads[fonts]);
  attribute("DownloadPPDFonts", bool_text(t->u8(46)));

  QM_TRY(mark_type, read_byte_and_string(c_));
  // The stored key and the written name differ by one letter: "JMarks" becomes "JMark". Other
  // values leave mark_type_ unset, and run() then writes no property.
  if (mark_type->first == 1 && mark_type->second.empty()) mark_type_ = "Default";
  else if (mark_type->first == 1 && mark_type->second == "kJMarksWithCircle") mark_type_ = "JMarkWithCircle";

  QM_TRY(m, block(72));
  switch (m->u8(0)) {
    case 1: enumeration("MarkLineWeight", "P25pt"); break;
    case 2: enumeration("MarkLineWeight", "P50pt"); break;
    case 4: enumeration("MarkLineWeight", "P07mm"); break;
    case 5: enumeration("MarkLineWeight", "P10mm"); break;
    default: break;
  }
  attribute("MarkOffset", m->number(4));
  static constexpr std::array<std::pair<const char*, size_t>, 5> kMarks = {
      {{"CropMarks", 12}, {"PageInformationMarks", 14}, {"ColorBars", 16}, {"RegistrationMarks", 18},
       {"BleedMarks", 20}}};
  // AllPrinterMarks is worked out from the five mark bytes. 1, 1, 1, 1, 1 gives "true" and 1, 1,
  // 0, 1, 1 gives "false". A byte of 7 among them clears all_known, so no summary is written over
  // a mark whose state is unknown.
  bool all_known = true, all_on = true;
  for (auto [name, at] : kMarks) {
    attribute(name, bool_text(m->u8(at)));
    all_known = all_known && m->u8(at) <= 1;
    all_on = all_on && m->u8(at) == 1;
  }
  if (all_known) attribute("AllPrinterMarks", all_on ? "true" : "false");
  attribute("UseDocumentBleedToPrint", bool_text(m->u8(22)));
  attribute("BleedTop", m->number(24));
  attribute("BleedChain", bool_text(m->u8(32)));
  attribute("BleedInside", m->number(34));
  attribute("BleedBottom", m->number(42));
  attribute("BleedOutside", m->number(50));
  attribute("IncludeSlugToPrint", bool_text(m->u8(58)));
  if (uint8_t cms = m->u8(68); cms <= 1) profile_ = cms ? "UseDocument" : "PostScriptCMS";
  return {};
}

// Walks the record from front to back with one shared cursor. Fields have no offsets of their own,
// so a read or skip that is added, dropped or resized shifts everything after it.
Read<InddPrintRecord> PrintDecoder::run() {
  QM_TRY(device_flag, c_.read_byte());
  QM_CHECK(c_.skip(1));
  QM_TRY(length, c_.read_u32());
  QM_CHECK(raw("PrintRecord", *length));
  QM_CHECK(c_.skip(2));
  uint32_t device_type = 0;
  // The four bytes of the type are present only when the flag is nonzero. Reading them regardless
  // would misplace the rest of the record; without them the type is written as 0.
  if (*device_flag) {
    QM_TRY(type, c_.read_u32());
    device_type = *type;
  }
  attribute("DeviceType", std::to_string(device_type));
  QM_CHECK(printer_and_ppd());
  QM_CHECK(page_setup());
  QM_CHECK(output_and_scaling());
  QM_CHECK(tiling_and_marks());

  QM_CHECK(read_byte_and_string(c_));
  QM_CHECK(c_.skip(4));
  QM_CHECK(read_byte_and_string(c_));
  QM_TRY(h, block(98));
  // The pairs start 18 bytes apart, at 12, 30, 48 and 66, but Spot follows directly at 82. The
  // last double begins at 90 and ends at 98, exactly the size of the block.
  static constexpr std::array<std::pair<const char*, size_t>, 10> kScreens = {
      {{"CyanFrequency", 12}, {"CyanAngle", 20}, {"MagentaFrequency", 30}, {"MagentaAngle", 38},
       {"YellowFrequency", 48}, {"YellowAngle", 56}, {"BlackFrequency", 66}, {"BlackAngle", 74},
       {"SpotFrequency", 82}, {"SpotAngle", 90}}};
  for (auto [name, at] : kScreens) attribute(name, h->number(at));
  QM_TRY(flattener, read_byte_and_string(c_));
  // Marker 1 takes a key as it is. With marker 3, two spellings of the same preset name map to one
  // key; other names write no attribute.
  if (flattener->first == 1)
    attribute("FlattenerPresetName", "$ID/" + flattener->second);
  else if (flattener->first == 3 && (flattener->second == "[High Resolution]" || flattener->second == "[Vysoké rozlišení]"))
    attribute("FlattenerPresetName", "$ID/kFlSt_HighDefaultName");
  QM_CHECK(c_.skip(6));
  // This number is the byte length of the selector that follows, not a value to write out.
  QM_TRY(selector, c_.read_u32());
  QM_CHECK(raw("PaperSizeSelector", *selector));

  // The held-back enumerations now pass through attribute(), so they come after the other
  // attributes and ThumbnailsPerPage is still dropped for a booklet.
  for (auto& [name, value] : enumerations_) attribute(name, std::move(value));
  if (mark_type_) property("MarkType", *mark_type_, "enumeration");
  if (profile_) property("Profile", *profile_, "enumeration");
  // out_ is a member, so without the move the whole record would be copied.
  return std::move(out_);
}

}  // namespace

Read<InddPrintRecord> read_indd_print_record(bool big_endian, uint8_t string_tag, std::span<const uint8_t> bytes,
                                             const char* element) {
  return PrintDecoder(big_endian, string_tag, bytes, element).run();
}

}  // namespace indd
