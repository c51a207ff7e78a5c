// The print record and the settings records of the preferences object, from hand-built records.
#include <gtest/gtest.h>

#include <algorithm>

#include "indd/model/prefs.h"
#include "indd_builder.h"

using namespace indd;
using namespace indd_test;

namespace {

// A fixed block of `size` bytes with values written at offsets.
struct Block {
  bool be;
  std::vector<uint8_t> b;
  // Bytes that no call sets stay 0, so a test only has to write the fields whose values it wants
  // to see.
  Block(bool big_endian, size_t size) : be(big_endian), b(size, 0) {}
  // Overwrites bytes in place and never grows the block, so the offset plus the length of the
  // value must not pass the end. Returning the block lets one expression fill many fields.
  Block& put(size_t at, const W& value) {
    std::copy(value.b.begin(), value.b.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    return *this;
  }
  Block& u8(size_t at, uint8_t v) {
    b[at] = v;
    return *this;
  }
  // An f64 takes eight bytes in the block's own byte order, so one put at 64 fills 64 to 71.
  Block& f64(size_t at, double v) { return put(at, W(be).f64(v)); }
};

// The values a print record is built from; the defaults give a plain record.
struct PrintFields {
  // Any value but 0 makes print_record add a word of 5 after the name, which is read as
  // DeviceType=5. With 0 the word is left out, all later fields move up by four bytes, and
  // DeviceType=0 is expected.
  uint8_t device_flag = 1;
  // The number is the marker byte stored before the text. The default text comes back as the
  // enumeration Default, an empty text as Custom.
  std::pair<uint8_t, std::u16string> preset{1, u"kPrSt_DefaultName"};
  uint32_t print_to = 2;
  // The default text with marker 1 is read as the enumeration PostscriptFile. Marker 0 gives the
  // plain string "Laser", while marker 1 with an empty text gives "$ID/".
  std::pair<uint8_t, std::u16string> printer{1, u"kPrepress File"};
  // The result also depends on the printer: the same text is the enumeration DeviceIndependent
  // beside the default printer, but the string "$ID/kDevice Independent" beside "Laser".
  std::pair<uint8_t, std::u16string> ppd{1, u"kDevice Independent"};
  // Chooses how the paper size is reported: -3 takes the stored name A4, -1 gives the enumeration
  // Custom, and 7 gives no PaperSize at all.
  int32_t paper_code = -3;
  // 2 gives CompositeCMYK with colour numbers preserved, 1 gives CompositeRGB without, and 3
  // leaves both attributes out.
  uint8_t colour_output = 2;
  // One byte for each printer mark, the second being the page information mark. AllPrinterMarks is
  // true when all are 1 and false when one is 0; a 2 removes both that mark's attribute and
  // AllPrinterMarks.
  std::array<uint8_t, 5> marks{1, 1, 1, 1, 1};
  // The preset name is expected only for marker 3 with this exact text; the cases below change the
  // text in one and the marker in another, and both lose the attribute.
  std::pair<uint8_t, std::u16string> flattener{3, u"[High Resolution]"};
  double resolution = 2400;
};

// A marked string as the record stores it: a plain marker byte, then a string.
void marked(W& w, uint8_t marker, const std::u16string& text) { w.u8(marker).str(text); }

// The fields follow each other without offsets, so the order and size of every write matter: one
// byte too many shifts all that comes after it.
std::vector<uint8_t> print_record(bool be, const PrintFields& f) {
  W w(be);
  w.u8(f.device_flag).u8(0).u32(3).text("abc").zeros(2);
  if (f.device_flag) w.u32(5);
  marked(w, f.preset.first, f.preset.second);
  w.u32(f.print_to);
  marked(w, f.printer.first, f.printer.second);
  marked(w, 0, u"x");
  marked(w, f.ppd.first, f.ppd.second);
  marked(w, 1, u"file.ppd");
  w.u32(3).f64(f.resolution);
  // Two rectangles of four numbers each. The properties helper shows the first and last of each,
  // so they appear as 0..792 and 18..774.
  for (double v : {0.0, 0.0, 612.0, 792.0, 18.0, 18.0, 594.0, 774.0}) w.f64(v);
  // The cast keeps the bit pattern of a negative code: -3 is stored as 0xFFFFFFFD.
  w.u32(static_cast<uint32_t>(f.paper_code));
  marked(w, 0, u"A4");
  Block p(be, 126);
  // The six f64 values make three pairs, read as the width range 1 2, the height range 3 4 and the
  // offset range 5 6. The u32 at 104 is the number of copies.
  p.f64(8, 1).f64(16, 2).f64(32, 3).f64(40, 4).f64(56, 5).f64(64, 6).put(84, W(be).u16(1)).put(104, W(be).u32(2));
  w.bytes(p.u8(118, 1).b);
  marked(w, 0, u"");
  Block o(be, 30);
  // The tiny frequency checks how small numbers are written: it must come out as 1e-07.
  w.bytes(o.u8(4, 1).u8(6, f.colour_output).f64(14, 45).f64(22, 0.0000001).b);
  marked(w, 1, u"Default");
  marked(w, 3, u"Odd");
  Block s(be, 25);
  w.bytes(s.u8(0, 1).u8(4, 1).f64(6, 100).f64(14, 100).u8(22, 3).b);
  marked(w, 0, u"");
  Block t(be, 48);
  w.bytes(t.u8(0, 1).f64(8, 6).u8(16, 4).u8(20, 1).u8(24, 0).put(30, W(be).u16(300)).u8(42, 2).u8(46, 1).b);
  marked(w, 1, u"kJMarksWithCircle");
  Block m(be, 72);
  m.u8(0, 2).f64(4, 6);
  // The marks sit on every second byte, at 12, 14, 16, 18 and 20; the bytes between them stay 0.
  for (size_t i = 0; i < 5; ++i) m.u8(12 + 2 * i, f.marks[i]);
  w.bytes(m.u8(22, 1).f64(24, 9).u8(32, 1).f64(34, 9).f64(42, 9).f64(50, 9).u8(58, 1).u8(68, 1).b);
  marked(w, 0, u"");
  w.zeros(4);
  marked(w, 0, u"");
  Block h(be, 98);
  // Start of each ink's pair: the frequency, then the angle eight bytes later. The gaps are uneven
  // (18, 18, 18, 16), hence a table. For i = 2, 62 goes to 48 and 30 to 56, which gives
  // YellowFrequency=62 and YellowAngle=30.
  const size_t screens[] = {12, 30, 48, 66, 82};
  for (size_t i = 0; i < 5; ++i) h.f64(screens[i], 60.0 + i).f64(screens[i] + 8, 15.0 * i);
  w.bytes(h.b);
  marked(w, f.flattener.first, f.flattener.second);
  // The record ends with a counted run of two raw bytes. They are not valid UTF-8, and the test
  // expects them back unchanged as PaperSizeSelector.
  w.zeros(6).u32(2).text("\xff\x01");
  return w.b;
}

// Keeps the order of the settings, so a comparison with a list also checks the order in which they
// were read.
std::vector<std::string> attributes(const InddPrintRecord& r) {
  std::vector<std::string> out;
  for (const auto& s : r.settings) out.push_back(s.attribute + "=" + s.value);
  return out;
}

// Turns each property into one line: a text becomes name, value and type, a record only its first
// and last values. Content of another kind adds no line.
std::vector<std::string> properties(const InddPrintRecord& r) {
  std::vector<std::string> out;
  for (const auto& p : r.properties) {
    if (const auto* text = std::get_if<TypedText>(&p.content))
      out.push_back(p.name + "=" + text->text + " (" + text->type + ")");
    else if (const auto* record = std::get_if<std::vector<std::pair<std::string, std::string>>>(&p.content))
      out.push_back(p.name + "=" + record->front().second + ".." + record->back().second);
  }
  return out;
}

bool has(const std::vector<std::string>& list, const std::string& entry) {
  return std::ranges::find(list, entry) != list.end();
}

}  // namespace

TEST(InddPrintRecord, FullRecordInBothByteOrders) {
  for (bool be : {false, true}) {
    SCOPED_TRACE(be);
    auto bytes = print_record(be, {});
    auto r = read_indd_print_record(be, 2, bytes, "PrintPreference");
    ASSERT_TRUE(r) << r.error().display();
    std::vector<std::string> expected_attributes{
                  "DeviceType=5", "PrintTo=2", "PrintToDisk=true", "PPDFile=$ID/file.ppd", "PostScriptLevel=Level3",
                  "PrintResolution=2400", "PaperWidthRange=1 2", "PaperHeightRange=3 4", "PaperOffsetRange=5 6",
                  "PrintPageOrientation=Landscape", "Copies=2", "PrintBlankPages=true", "PrintSpreads=true",
                  "ColorOutput=CompositeCMYK", "PreserveColorNumbers=true", "TextAsBlack=false", "CompositeAngle=45",
                  "CompositeFrequency=1e-07", "CompositeScreening=$ID/Default", "ScaleProportional=true",
                  "ScaleWidth=100", "ScaleHeight=100", "Tile=true", "Thumbnails=false", "TilingOverlap=6",
                  "BitmapResolution=300", "DownloadPPDFonts=true", "MarkOffset=6", "CropMarks=true",
                  "PageInformationMarks=true", "ColorBars=true", "RegistrationMarks=true", "BleedMarks=true",
                  "AllPrinterMarks=true", "UseDocumentBleedToPrint=true", "BleedTop=9", "BleedChain=true",
                  "BleedInside=9", "BleedBottom=9", "BleedOutside=9", "IncludeSlugToPrint=true",
                  "CyanFrequency=60", "CyanAngle=0", "MagentaFrequency=61", "MagentaAngle=15", "YellowFrequency=62",
                  "YellowAngle=30", "BlackFrequency=63", "BlackAngle=45", "SpotFrequency=64", "SpotAngle=60",
                  "FlattenerPresetName=$ID/kFlSt_HighDefaultName", "ScaleMode=ScaleWidthHeight",
                  "PagePosition=Centered", "ThumbnailsPerPage=K2x2", "SendImageData=OptimizedSubsampling",
                  "DataFormat=Binary", "FontDownloading=Subset", "MarkLineWeight=P50pt"};
    auto actual = attributes(*r);
    // Stops on a different count, because the loop below uses one index for both lists.
    ASSERT_EQ(actual.size(), expected_attributes.size());
    for (size_t i = 0; i < actual.size(); ++i) EXPECT_EQ(actual[i], expected_attributes[i]);
    EXPECT_EQ(properties(*r), (std::vector<std::string>{
                                  "ActivePrinterPreset=Default (enumeration)", "Printer=PostscriptFile (enumeration)",
                                  "PPD=DeviceIndependent (enumeration)", "PaperSizeRect=0..792",
                                  "ImageablePaperSizeRect=18..774", "PaperSize=A4 (string)",
                                  "PageRange=AllPages (enumeration)", "MarkType=JMarkWithCircle (enumeration)",
                                  "Profile=UseDocument (enumeration)"}));
    ASSERT_EQ(r->text_properties.size(), 2u);
    EXPECT_EQ(r->text_properties[0].name, "PrintRecord");
    EXPECT_EQ(r->text_properties[0].text, "abc");
    EXPECT_EQ(r->text_properties[1].name, "PaperSizeSelector");
    EXPECT_EQ(r->text_properties[1].text, "\xff\x01");
    EXPECT_EQ(r->settings[0].element, "PrintPreference");

    // The booklet element never has the tiling, spread and slug attributes nor a page range.
    auto booklet = read_indd_print_record(be, 2, bytes, "PrintBookletPrintPreference");
    ASSERT_TRUE(booklet);
    for (const char* name : {"Tile=", "Thumbnails=", "PrintSpreads=", "TilingOverlap=", "ThumbnailsPerPage=",
                             "IncludeSlugToPrint="})
      for (const auto& a : attributes(*booklet)) EXPECT_FALSE(a.starts_with(name)) << a;
    // The page range is a property and not an attribute, so the loop over attribute prefixes
    // cannot see it.
    EXPECT_FALSE(has(properties(*booklet), "PageRange=AllPages (enumeration)"));
    // Exactly the six prefixes above are gone; a seventh missing attribute would show here.
    EXPECT_EQ(attributes(*booklet).size(), attributes(*r).size() - 6);

    // A record cut inside the marks block fails as a whole.
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() - 150));
    EXPECT_FALSE(read_indd_print_record(be, 2, cut, "PrintPreference"));
  }
}

TEST(InddPrintRecord, CodesAndMarkers) {
  // Entries in the "in" lists must match in full. Those in the "out" lists are prefixes such as
  // "PPD=", so that the attribute is refused with whatever value it has.
  struct Case {
    PrintFields fields;
    std::vector<std::string> attributes_in, attributes_out, properties_in, properties_out;
  };
  PrintFields no_device;
  no_device.device_flag = 0;
  no_device.print_to = 0;
  PrintFields other_printer;
  other_printer.printer = {0, u"Laser"};
  other_printer.paper_code = 7;
  other_printer.colour_output = 3;
  other_printer.marks = {1, 0, 1, 1, 1};
  other_printer.flattener = {3, u"[Low Resolution]"};
  // Several fields change at once, as each one affects different entries in the result.
  PrintFields odd_marks;
  odd_marks.marks = {1, 2, 1, 1, 1};
  odd_marks.preset = {1, u""};
  odd_marks.printer = {1, u""};
  odd_marks.ppd = {1, u"Something"};
  odd_marks.flattener = {0, u"[High Resolution]"};
  PrintFields rgb;
  rgb.colour_output = 1;
  rgb.paper_code = -1;
  rgb.resolution = 1e-7;
  const std::vector<Case> cases = {
      {no_device, {"DeviceType=0", "PrintTo=0", "PrintToDisk=false"}, {}, {}, {}},
      {other_printer,
       {"AllPrinterMarks=false", "PageInformationMarks=false"},
       {"ColorOutput=", "PreserveColorNumbers=", "FlattenerPresetName="},
       {"Printer=Laser (string)", "PPD=$ID/kDevice Independent (string)"},
       {"PaperSize="}},
      {odd_marks,
       {"CropMarks=true", "ColorBars=true"},
       {"AllPrinterMarks=", "PageInformationMarks=", "FlattenerPresetName="},
       {"ActivePrinterPreset=Custom (enumeration)", "Printer=$ID/ (string)"},
       {"PPD="}},
      {rgb,
       {"ColorOutput=CompositeRGB", "PreserveColorNumbers=false", "PrintResolution=1e-07"},
       {},
       {"PaperSize=Custom (enumeration)"},
       {}},
  };
  for (bool be : {false, true}) {
    for (size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(testing::Message() << be << " " << i);
      auto r = read_indd_print_record(be, 2, print_record(be, cases[i].fields), "PrintPreference");
      ASSERT_TRUE(r) << r.error().display();
      auto a = attributes(*r), p = properties(*r);
      for (const auto& entry : cases[i].attributes_in) EXPECT_TRUE(has(a, entry)) << entry;
      for (const auto& prefix : cases[i].attributes_out)
        for (const auto& entry : a) EXPECT_FALSE(entry.starts_with(prefix)) << entry;
      for (const auto& entry : cases[i].properties_in) EXPECT_TRUE(has(p, entry)) << entry;
      for (const auto& prefix : cases[i].properties_out)
        for (const auto& entry : p) EXPECT_FALSE(entry.starts_with(prefix)) << entry;
    }
  }
}

TEST(InddSettingsRecords, IndexEndnoteAndGridRecords) {
  for (bool be : {false, true}) {
    SCOPED_TRACE(be);
    W index(be);
    index.counted(u"Index").u8(1).str(u"Title Style").u8(2).u8(1);
    index.u8(0).str(u"");
    index.zeros(10).u8(1).zeros(3);
    for (const char16_t* text : {u": ", u", ", u"; ", u". ", u"\u2013", u""}) index.counted(text);
    for (const char16_t* style : {u"L1", u"L2", u"L3", u"L4", u"Head", u"Num", u"Ref", u"Topic"}) index.u8(1).str(style);
    auto o = decode_indd_index_options(be, 2, index.b);
    ASSERT_TRUE(o) << o.error().display();
    EXPECT_EQ(o->title, "Index");
    EXPECT_EQ(o->title_style, "Title Style");
    EXPECT_FALSE(o->replace_existing_index);
    EXPECT_TRUE(o->include_book_documents);
    EXPECT_TRUE(o->include_section_headings);
    // The six separators are all different, so a reader that is one place off fails: the dash is
    // the fifth and the empty one the last.
    EXPECT_EQ(o->page_range_separator, "\u2013");
    EXPECT_EQ(o->entry_end_separator, "");
    // The first four of the eight styles are the levels; the others are single fields, the topic
    // style being the last.
    EXPECT_EQ(o->level_styles[3], "L4");
    EXPECT_EQ(o->cross_reference_topic_style, "Topic");
    // Two bytes less cut into the last style name, so everything before it still reads and the
    // error comes at the very end.
    std::vector<uint8_t> cut(index.b.begin(), index.b.end() - 2);
    auto failed = decode_indd_index_options(be, 2, cut);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().display().starts_with("corrupt database: ")) << failed.error().display();

    W endnote(be);
    // The numbers differ from each other so that a swapped field shows in the checks below.
    endnote.counted(u"Notes").u32(10).u32(51719).u32(1).u32(0).u32(3).u32(11).u32(12).counted(u"\t");
    endnote.u32(7).u32(8).counted(u"a").counted(u"").u32(9);
    auto e = read_indd_endnote_options(be, 2, endnote.b);
    ASSERT_TRUE(e) << e.error().display();
    EXPECT_EQ(e->title, "Notes");
    EXPECT_EQ(e->title_style, 10u);
    EXPECT_EQ(e->numbering_style, 51719u);
    EXPECT_EQ(e->marker_positioning, 3u);
    EXPECT_EQ(e->text_style, 12u);
    EXPECT_EQ(e->separator_text, "\t");
    EXPECT_EQ(e->extra_value_2, 8u);
    EXPECT_EQ(e->extra_text_1, "a");
    EXPECT_EQ(e->extra_value_3, 9u);
    EXPECT_FALSE(read_indd_endnote_options(be, 2, std::span(endnote.b).first(endnote.b.size() - 1)));

    W grid(be);
    grid.u32(5).flagged(1, u"R").f64(12).f64(0).f64(9).f64(1).f64(1).u32(0).u32(1).u32(2).u32(3);
    // Copied before the story's tail is added: the same bytes serve as a complete layout grid and
    // as a story grid that ends too early.
    std::vector<uint8_t> layout = grid.b;
    grid.zeros(4).f64(13);
    ObjectCursor c(grid.b, be, 2);
    auto story = read_indd_grid_preference(c, "StoryGridDataInformation");
    ASSERT_TRUE(story) << story.error().display();
    EXPECT_EQ(story->grid.font_style, "$ID/R");
    EXPECT_EQ(story->character_count_size, 13.0);
    ObjectCursor short_story(layout, be, 2);
    EXPECT_FALSE(read_indd_grid_preference(short_story, "StoryGridDataInformation"));
    ObjectCursor plain(layout, be, 2);
    auto layout_grid = read_indd_grid_preference(plain, "LayoutGridDataInformation");
    ASSERT_TRUE(layout_grid);
    EXPECT_FALSE(layout_grid->character_count_size);
    EXPECT_EQ(layout_grid->grid.alignment_codes[3], 3u);
  }
}
