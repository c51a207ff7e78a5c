/*
 * Checks how document preferences are read from the database and turned into element and attribute
 * settings, colours and typed option records. Most cases build a small database in memory: chunks
 * are written byte by byte, stored in object 20, read by read_indd_preferences, and the result is
 * compared with exact text. A second group hands raw bytes straight to the record readers, often
 * in both byte orders and at the lengths where a field appears or disappears. The last group reads
 * real documents and compares one of them with the IDML package of the same document. A recurring
 * theme is that a missing record, a short record and a damaged record lead to different results: a
 * default, nothing, or nothing plus a warning.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <set>

#include "reader_db.h"
#include "indd/model/prefs.h"
#include "indd/model/document.h"
#include "indd/model/reader.h"
#include "indd/idml/format.h"
#include "support/xml.h"
#include "support/zip.h"

using namespace indd;
using namespace indd_test;

namespace {

using Chunks = std::vector<std::pair<uint32_t, std::vector<uint8_t>>>;

// A record of `length` zero bytes with values written at offsets.
struct Record {
  W w;
  // The length is fixed here and the writers below don't change it, so a test can pick an exact
  // record length and then place values at known offsets.
  Record(bool be, size_t length) : w(be) { w.zeros(length); }
  // Bytes are copied as they stand, with no conversion, so the value must have been built in the
  // byte order of the record. The copy overwrites and never grows the record: offset plus value
  // length must not exceed the length given to the constructor.
  Record& put(size_t at, const W& value) {
    std::copy(value.b.begin(), value.b.end(), w.b.begin() + static_cast<std::ptrdiff_t>(at));
    return *this;
  }
  // The index is not checked, so it must be below the record length. Returning the record allows
  // calls to be chained with put.
  Record& byte(size_t at, uint8_t value) {
    w.b[at] = value;
    return *this;
  }
  // Returns a copy, which is why a chain that starts from a temporary Record can end in bytes():
  // the result outlives the temporary.
  std::vector<uint8_t> bytes() const { return w.b; }
};

// Outcome of one read, detached from the database it came from. On failure error holds the message
// and preferences keeps its default state; warnings and notes are filled either way.
struct Prefs {
  InddPreferences preferences;
  std::vector<std::string> warnings;
  std::vector<std::string> notes;
  std::string error;
};

// Reads the preferences of a document whose preferences object (uid 20) holds the chunks.
Prefs read_prefs(const Chunks& chunks, uint32_t major = 21, uint32_t minor = 5, bool be = false,
                 const std::function<void(DatabaseBuilder&)>& more = {}) {
  DatabaseBuilder b(be, major, minor);
  // Class 8706 marks the preferences object. The same chunks under class 8000 give an empty result
  // in GatesGiveAnEmptyResult.
  b.add_chunks(20, 8706, chunks);
  // Extra objects, such as a colour that a chunk refers to by uid, have to be added here, before
  // the database is made from the builder. An empty function means there are none.
  if (more) more(b);
  Db db(b);
  auto read = read_indd_preferences(db.ctx(), major, minor);
  Prefs out;
  if (read) out.preferences = std::move(*read);
  else out.error = read.error().display();
  // Copied out because db and its context end with this function. This is also done after a failed
  // read, so messages collected up to then are kept.
  out.warnings = db.ctx().warnings;
  out.notes = db.ctx().notes;
  return out;
}

// "Element.Attribute=value" per setting, in order.
std::vector<std::string> settings_of(const InddPreferences& p) {
  // Order and duplicates are preserved, so comparing this list with an expected one checks the
  // sequence of the mapping steps as well as their values.
  std::vector<std::string> out;
  for (const auto& s : p.settings) out.push_back(s.element + "." + s.attribute + "=" + s.value);
  return out;
}

// The settings of one element, in order.
std::vector<std::string> element_settings(const InddPreferences& p, const std::string& element) {
  std::vector<std::string> out;
  for (const auto& s : p.settings)
    if (s.element == element) out.push_back(s.attribute + "=" + s.value);
  return out;
}

// Returns the first match. The empty optional keeps a setting that was not produced apart from one
// whose value is an empty string, such as CoverImageFile; many tests here depend on that
// difference.
std::optional<std::string> find_setting(const InddPreferences& p, const std::string& element,
                                        const std::string& attribute) {
  for (const auto& s : p.settings)
    if (s.element == element && s.attribute == attribute) return s.value;
  return std::nullopt;
}

// A colour object of class 7953 with its chunk 7937.
void add_colour(DatabaseBuilder& b, uint32_t uid, double r, double g, double bl) {
  W w = b.w();
  // The three components follow a 32-bit and a 16-bit value. The malformed colour in
  // ColourManagementAndMalformedRecords stops before them.
  w.u32(5).u16(3).f64(r).f64(g).f64(bl);
  b.add_chunks(uid, 7953, {{7937, w.b}});
}

}  // namespace

TEST(InddPreferenceMapper, GatesGiveAnEmptyResult) {
  Chunks chunks = {{1427, W().u16(0).b}};
  // Version 6 in little-endian order and version 8 in big-endian order are both turned away, and
  // silently. The chunk itself is fine: below, the same bytes are read at version 8 in
  // little-endian order.
  for (auto [major, be] : {std::pair{6u, false}, std::pair{8u, true}}) {
    Prefs p = read_prefs(chunks, major, 0, be);
    EXPECT_TRUE(p.preferences.settings.empty());
    EXPECT_TRUE(p.preferences.colors.empty());
    EXPECT_FALSE(p.preferences.contour);
    EXPECT_TRUE(p.warnings.empty());
  }
  DatabaseBuilder b;
  // Here the database has no object of class 8706. That counts as a successful read with no
  // settings, not as an error.
  b.add_chunks(20, 8000, chunks);
  Db db(b);
  auto none = read_indd_preferences(db.ctx(), 8, 0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->settings.empty());
  // Of two preferences objects only the lower uid is read.
  Prefs two = read_prefs({{1427, W().u16(0).b}}, 8, 0, false,
                         [](DatabaseBuilder& b) { b.add_chunks(30, 8706, {{1427, W().u16(1).b}}); });
  // The default is "true" and object 30 says 1, so "false" can only come from the 0 in object 20.
  // The check therefore shows both that the chunk was read and that the second object was ignored.
  EXPECT_EQ(find_setting(two.preferences, "ViewPreference", "ShowFrameEdges"), "false");
}

// Pins the complete output for a preferences object without chunks, including its order. Adding,
// removing or moving a mapping step changes this list, and settings of one element are not always
// adjacent because they come from different steps.
TEST(InddPreferenceMapper, DefaultsInStepOrder) {
  Prefs p = read_prefs({}, 21, 5);
  EXPECT_TRUE(p.warnings.empty());
  std::vector<std::string> expected = {
      "Document.SolidColorIntent=UseColorSettings", "Document.AfterBlendingIntent=UseColorSettings",
      "Document.DefaultImageIntent=UseColorSettings", "ViewPreference.ShowFrameEdges=true",
      "ViewPreference.ShowRulers=true", "GridPreference.BaselineGridShown=false", "GuidePreference.GuidesLocked=false",
      "DocumentPreference.ColumnGuideLocked=true", "TextPreference.ShowInvisibles=false",
      "GridPreference.GridsInBack=true", "GridPreference.DocumentGridShown=false",
      "TextPreference.EnableStylePreviewMode=false", "CjkGridPreference.ShowAllFrameGrids=true",
      "CjkGridPreference.ShowCharacterCount=true", "TextPreference.HighlightHjViolations=false",
      "TextPreference.HighlightCustomSpacing=false", "TextPreference.HighlightSubstitutedGlyphs=false",
      "MojikumiUiPreference.MojikumiUiSettings=16383", "TaggedPDFPreference.StructureOrder=UseXMLStructure",
      "DictionaryPreference.RecomposeWhenChanged=true", "StoryPreference.OpticalMarginAlignment=false",
      "StoryPreference.FrameType=TextFrameType", "TextWrapPreference.TextWrapMode=None",
      "TextWrapPreference.ApplyToMasterPageOnly=false", "TextPreference.SmartTextReflow=false",
      "TextPreference.LimitToMasterTextFrames=true", "TextPreference.DeleteEmptyPages=false",
      "TextPreference.PreserveFacingPageSpreads=false", "MarginPreference.Left=36", "MarginPreference.Top=36",
      "MarginPreference.Right=36", "MarginPreference.Bottom=36", "MarginPreference.ColumnCount=1",
      "MarginPreference.ColumnGutter=12", "PasteboardPreference.PasteboardMargins=-1 72",
      "PasteboardPreference.MinimumSpaceAboveAndBelow=72",
      "PasteboardPreference.MatchPreviewBackgroundToThemeColor=false", "PrintBookletOption.TopMargin=36",
      "PrintBookletOption.BottomMargin=36", "PrintBookletOption.LeftMargin=36", "PrintBookletOption.RightMargin=36",
      "DocumentPreference.MasterTextFrame=false", "DocumentPreference.CreatePrimaryTextFrame=false",
      "TransparencyPreference.BlendingSpace=CMYK", "GuidePreference.GuidesShown=true",
      "GuidePreference.GuidesSnapto=true", "GridPreference.DocumentGridSnapto=false", "Document.ZeroPoint=0 0",
      "LayoutAdjustmentPreference.EnableLayoutAdjustment=false", "ViewPreference.ShowTextThreads=false",
      "ChapterNumberPreference.ChapterNumberSource=ContinueFromPreviousDocument",
      "ChapterNumberPreference.ChapterNumber=1", "DictionaryPreference.Composition=Both",
      "EPubExportPreference.Version=Epub3", "EPubExportPreference.Id=urn:uuid:29d919dd-24f5-4384-be78-b447c9dc299b",
      "EPubExportPreference.TocStyleName=$ID/", "EPubExportPreference.UseTocStyle=false",
      "EPubExportPreference.ExportOrder=LayoutOrder", "EPubExportPreference.EpubCover=FirstPage",
      "EPubExportPreference.CoverImageFile=", "EPubExportPreference.BreakDocument=false",
      "EPubExportPreference.ParagraphStyleName=$ID/NormalParagraphStyle", "EPubExportPreference.EpubPublisher=",
      "EPubExportPreference.PreserveLayoutAppearence=true", "EPubExportPreference.ImageExportResolution=Ppi150",
      "EPubExportPreference.CustomImageSizeOption=SizeRelativeToTextFlow", "EPubExportPreference.EmbedFont=true",
      "EPubExportPreference.FootnotePlacement=FootnoteAfterStory",
      "EPubExportPreference.UseOriginalImageOnExport=false", "EPubExportPreference.EpubTitle=",
      "EPubExportPreference.EpubCreator=", "EPubExportPreference.EpubDate=", "EPubExportPreference.EpubDescription=",
      "EPubExportPreference.EpubRights=", "EPubExportPreference.EpubSubject=",
      "EPubExportPreference.UseExistingImageOnExport=false", "HTMLExportPreference.ExportOrder=LayoutOrder",
      "HTMLExportPreference.ViewDocumentAfterExport=true", "HTMLExportPreference.PreserveLayoutAppearence=false",
      "HTMLExportPreference.PreserveLocalOverride=true"};
  // These nine attributes come out in pairs, first for the reflowable element and then for the
  // fixed layout one, before the next name follows. Two separate loops would build the wrong
  // order.
  for (const char* name : {"EpubAccessibilityFeature", "EpubAccessibilityHazard", "EpubAccessibilityMode",
                           "EpubAccessibilityModeSufficient", "EpubAccessibilitySummary",
                           "EpubAccessibilityConformsTo", "EpubAccessibilityCertifiedBy",
                           "EpubAccessibilityCredentials", "EpubAccessibilityReportLink"}) {
    expected.push_back(std::string("EPubExportPreference.") + name + "=");
    expected.push_back(std::string("EPubFixedLayoutExportPreference.") + name + "=");
  }
  // The remaining entries follow the accessibility block, so they must be appended after the loop
  // above. The gridline divisions come last, far from the other GridPreference settings.
  for (const char* entry :
       {"EPubExportPreference.EpubCreatePageNavigation=true", "EPubFixedLayoutExportPreference.EpubCover=FirstPage",
        "EPubFixedLayoutExportPreference.CoverImageFile=", "EPubFixedLayoutExportPreference.TocStyleName=$ID/",
        "EPubFixedLayoutExportPreference.EpubPublisher=",
        "EPubFixedLayoutExportPreference.Id=urn:uuid:29d919dd-24f5-4384-be78-b447c9dc299b",
        "EPubFixedLayoutExportPreference.EpubNavigationStyles=NoNavigation",
        "EPubFixedLayoutExportPreference.EpubTitle=", "EPubFixedLayoutExportPreference.EpubCreator=",
        "EPubFixedLayoutExportPreference.EpubDate=", "EPubFixedLayoutExportPreference.EpubDescription=",
        "EPubFixedLayoutExportPreference.EpubRights=", "EPubFixedLayoutExportPreference.EpubSubject=",
        "PublishExportPreference.PublishFileName=", "PublishExportPreference.PublishDescription=",
        "PublishExportPreference.PublishPageRange=", "PublishExportPreference.CoverPage=$ID/",
        "GridPreference.HorizontalGridlineDivision=72", "GridPreference.HorizontalGridSubdivision=8",
        "GridPreference.VerticalGridlineDivision=72", "GridPreference.VerticalGridSubdivision=8"})
    expected.push_back(entry);
  EXPECT_EQ(settings_of(p.preferences), expected);

  // Colours are kept in a list of their own, so their order is checked separately. With no records
  // there is neither a BaselineColor nor a ColumnGuideColor; other tests bring those in with
  // records.
  std::vector<std::string> colours;
  for (const auto& c : p.preferences.colors) colours.push_back(c.element + "." + c.attribute);
  EXPECT_EQ(colours, (std::vector<std::string>{"GridPreference.GridColor", "DocumentPreference.MarginGuideColor",
                                               "PasteboardPreference.BleedGuideColor",
                                               "PasteboardPreference.SlugGuideColor",
                                               "PasteboardPreference.PreviewBackgroundColor"}));
  EXPECT_EQ(p.preferences.colors[1].color, (UiColor{1.0, 0.31, 1.0}));
  ASSERT_EQ(p.preferences.properties.size(), 2u);
  EXPECT_EQ(p.preferences.properties[0].name, "TextWrapOffset");
  EXPECT_EQ(std::get<TypedText>(p.preferences.properties[1].content).text, "1, 2, 3, 4...");
  // A missing contour record yields a default with type 5, whereas a record that is present but
  // one byte too short yields no contour at all, as LengthBoundaries shows.
  EXPECT_EQ(p.preferences.contour->type, 5u);
  EXPECT_EQ(p.preferences.ruler_origin, 0);
  // Stays empty because there is no text record; FeatureSetFlagChoosesDefaults supplies one and
  // gets a value.
  EXPECT_FALSE(p.preferences.baseline_grid_color);
  EXPECT_EQ(p.preferences.anchored_object_setting.anchor_point, (std::pair<uint16_t, uint16_t>{0, 2}));
  EXPECT_EQ(p.preferences.anchored_object_setting.pin_position, 1);
}

TEST(InddPreferenceMapper, FeatureSetFlagChoosesDefaults) {
  // The last entry of the version history: a = 21, b = 257 gives flag 1; any other b flag 0.
  for (uint16_t b : {257, 256}) {
    // The text record is 174 zero bytes, the shortest length at which step 10 runs. Without it
    // baseline_grid_color would be empty and the std::get below would have nothing to look at.
    Prefs p = read_prefs({{640, Record(false, 174).bytes()}}, 21, 5, false, [b](DatabaseBuilder& db) {
      W w = db.w();
      w.u32(1).u16(0).u16(21).u32(0).u16(b).u8(0).str(u"21.5").zeros(10);
      // The version history is stored in object 1, which is added without a class, and not in the
      // preferences object. It is the one input that changes between the two rounds.
      db.add_chunks(1, std::nullopt, {{472, w.b}});
    });
    bool one = b == 257;
    EXPECT_EQ(find_setting(p.preferences, "MarginPreference", "ColumnGutter"), one ? "14.173228346456694" : "12");
    EXPECT_EQ(find_setting(p.preferences, "GridPreference", "HorizontalGridlineDivision"),
              one ? "56.69291338582678" : "72");
    EXPECT_EQ(find_setting(p.preferences, "GridPreference", "VerticalGridSubdivision"), one ? "10" : "8");
    // The field is a variant. In this case it must hold the uint8_t alternative, because std::get
    // throws for any other one.
    EXPECT_EQ(std::get<uint8_t>(*p.preferences.baseline_grid_color), one ? 1 : 2);
    // Stops the test before index 2 is used on a list that is too short.
    ASSERT_GE(p.preferences.colors.size(), 3u);
    EXPECT_EQ(p.preferences.colors[2].attribute, "ColumnGuideColor");
    EXPECT_EQ(p.preferences.colors[2].color, one ? (UiColor{0.6, 0.6, 1.0}) : (UiColor{0.6, 0.2, 1.0}));
  }
}

// Probes records on both sides of the length at which the reader changes its behaviour. In several
// cases a short record does not fall back to the defaults of a missing one, so the absence of a
// setting is checked as carefully as its value.
TEST(InddPreferenceMapper, LengthBoundaries) {
  // Builds a view record whose first 24 bytes are six 32-bit unit words. The second and sixth vary
  // per case and the bytes after them stay zero.
  auto view = [](size_t length, uint32_t second, uint32_t sixth) {
    Record r(false, length);
    if (length >= 24)
      r.put(0, W().u32(4610)).put(4, W().u32(second)).put(8, W().u32(4609)).put(12, W().u32(20751))
          .put(16, W().u32(4609)).put(20, W().u32(sixth));
    return r.bytes();
  };
  // The accepted length is exactly 56 bytes. At 55 and 57 just three ViewPreference settings
  // remain: ShowFrameEdges, ShowRulers and ShowTextThreads, which also appear when there is no
  // record.
  EXPECT_TRUE(element_settings(read_prefs({{4610, view(55, 4609, 4609)}}).preferences, "ViewPreference").size() == 3);
  EXPECT_TRUE(element_settings(read_prefs({{4610, view(57, 4609, 4609)}}).preferences, "ViewPreference").size() == 3);
  auto units = element_settings(read_prefs({{4610, view(56, 4612, 20751)}}).preferences, "ViewPreference");
  // Words and settings do not match one to one. Q, 20751, is stored in two words, at 12 and 20,
  // yet comes out for text size, line and stroke, and no VerticalMeasurementUnits appears. The
  // four zeros come from the zero bytes after the words, and the last three entries are those a
  // rejected record also leaves.
  EXPECT_EQ(units, (std::vector<std::string>{"HorizontalMeasurementUnits=Picas", "TypographicMeasurementUnits=Points",
                                              "TextSizeMeasurementUnits=Q", "PrintDialogMeasurementUnits=Points",
                                              "LineMeasurementUnits=Q", "StrokeMeasurementUnits=Q",
                                              "HorizontalCustomPoints=0", "VerticalCustomPoints=0",
                                              "CursorKeyIncrement=0", "PointsPerInch=0", "ShowFrameEdges=true",
                                              "ShowRulers=true", "ShowTextThreads=false"}));
  // Text size units of Q give the optical margin size of a missing story record.
  EXPECT_EQ(find_setting(read_prefs({{4610, view(56, 4609, 4609)}}).preferences, "StoryPreference",
                         "OpticalMarginSize"),
            "9.2125984251969");
  // Without a view record there are no text size units to choose a margin size by, so the setting
  // is left out.
  EXPECT_FALSE(find_setting(read_prefs({}).preferences, "StoryPreference", "OpticalMarginSize"));

  // One chunk and the setting it should give; an empty value means that the setting must be
  // absent.
  struct FlagCase {
    std::vector<uint8_t> chunk;
    std::optional<std::string> value;
  };
  // The flag must be exactly two bytes holding 0 or 1. A value of 2 or a third byte gives no
  // setting, and the default "true" of a missing chunk is not put in its place.
  for (const auto& c : std::vector<FlagCase>{{W().u16(1).b, "true"}, {W().u16(2).b, std::nullopt},
                                              {W().u16(0).u8(0).b, std::nullopt}}) {
    EXPECT_EQ(find_setting(read_prefs({{1427, c.chunk}}).preferences, "ViewPreference", "ShowFrameEdges"), c.value);
  }
  // One byte is enough for the first flag but not for the second. GuidesSnapto is read, while
  // DocumentGridSnapto is dropped, although it would default to "false" if the chunk were missing.
  Prefs snap = read_prefs({{1370, {1}}});
  EXPECT_EQ(find_setting(snap.preferences, "GuidePreference", "GuidesSnapto"), "true");
  EXPECT_FALSE(find_setting(snap.preferences, "GridPreference", "DocumentGridSnapto"));

  // Baseline grid: the relative option needs more than 34 bytes.
  for (size_t length : {34u, 35u}) {
    Record baseline(false, length);
    // The uid of the colour object fills bytes 30 to 33, so a 34-byte record ends right after it.
    // Object 90 has to exist for the colour to be resolved, which is why the callback adds it.
    baseline.put(30, W().u32(90));
    // Offset 34 exists only in the longer record; writing it in the shorter one would run past the
    // end.
    if (length == 35) baseline.byte(34, 1);
    Prefs p = read_prefs({{1375, baseline.bytes()}}, 21, 5,
                         false, [](DatabaseBuilder& b) { add_colour(b, 90, 0.1, 0.2, 0.3); });
    EXPECT_EQ(p.preferences.colors[0].attribute, "BaselineColor");
    EXPECT_EQ(find_setting(p.preferences, "GridPreference", "BaselineGridRelativeOption").has_value(),
              length == 35);
  }

  // Text record: step 10 needs 174 bytes; the rotated quotes 212, Harfbuzz shaping 214.
  auto text = [](size_t length) {
    Record r(false, length);
    // The highest offset written is 170, so even the 173-byte record holds these values. The
    // double 0.02 at 104 becomes a kerning increment of 20, that is, times 1000, and the 2 at 112
    // becomes the text column count.
    r.byte(116, 1).put(104, W().f64(0.02)).put(112, W().u32(2)).byte(142, 3).byte(168, 1).byte(170, 1);
    return r.bytes();
  };
  // One byte short of step 10. Settings from other steps, such as the story orientation, still
  // come from this record. Chunk 10292 is present as well, to show that it does not bring the
  // baseline grid colour on its own.
  Prefs short_text = read_prefs({{640, text(173)}, {10292, Record(false, 24).put(20, W().u32(90)).bytes()}});
  EXPECT_EQ(find_setting(short_text.preferences, "StoryPreference", "StoryOrientation"), "Vertical");
  EXPECT_FALSE(find_setting(short_text.preferences, "TextPreference", "SmallCap"));
  EXPECT_FALSE(short_text.preferences.baseline_grid_color);
  // Each length is the first at which something new appears: 174 for step 10, 212 for the rotated
  // quotes and 214 for the shaping option. Checks without a length condition must hold for the
  // three of them.
  for (size_t length : {174u, 212u, 214u}) {
    Prefs p = read_prefs({{640, text(length)}});
    EXPECT_EQ(find_setting(p.preferences, "TextPreference", "KerningKeyIncrement"), "20");
    EXPECT_EQ(find_setting(p.preferences, "TextPreference", "UseCidMojikumi"), "true");
    EXPECT_EQ(find_setting(p.preferences, "TextFramePreference", "TextColumnCount"), "2");
    EXPECT_EQ(find_setting(p.preferences, "TextFramePreference", "FirstBaselineOffset"), "EmboxHeight");
    EXPECT_EQ(find_setting(p.preferences, "TextPreference", "QuoteCharactersRotatedInVertical").has_value(),
              length >= 212);
    EXPECT_EQ(find_setting(p.preferences, "TextPreference", "ShapeIndicAndLatinWithHarbuzz").has_value(),
              length == 214);
    // No column settings: the column direction comes from the text record.
    EXPECT_EQ(find_setting(p.preferences, "MarginPreference", "ColumnDirection"), "Vertical");
  }

  // Document setup: 126 bytes shift the slug offsets by 20; 140 bytes give none.
  Prefs setup126 = read_prefs({{1331, Record(false, 126).put(92, W().f64(4.5)).bytes()}});
  EXPECT_EQ(find_setting(setup126.preferences, "DocumentPreference", "SlugTopOffset"), "4.5");
  // The record is zero throughout, so an offset that was read would show up as a value of 0. Its
  // absence therefore follows from the length.
  EXPECT_FALSE(find_setting(read_prefs({{1331, Record(false, 140).bytes()}}).preferences, "DocumentPreference",
                            "SlugTopOffset"));

  // Pasteboard of 20 bytes: margins, no theme flag, no guide colours.
  Prefs board = read_prefs({{1490, Record(false, 20).put(0, W().f64(10)).put(8, W().f64(20)).bytes()}});
  EXPECT_EQ(find_setting(board.preferences, "PasteboardPreference", "PasteboardMargins"), "10 20");
  EXPECT_FALSE(find_setting(board.preferences, "PasteboardPreference", "MatchPreviewBackgroundToThemeColor"));
  // With no record the pasteboard contributes three default colours. A 20-byte record is used for
  // its margins and suppresses those defaults.
  for (const auto& c : board.preferences.colors) EXPECT_NE(c.element, "PasteboardPreference");

  // Option records at their length limits.
  Prefs p11 = read_prefs({{10452, Record(false, 11).bytes()}, {2056, W().u16(3).b}, {14143, Record(false, 17).bytes()}});
  // Each record here misses its limit. The style uid would occupy bytes 8 to 11 and so needs 12
  // bytes, but there are 11; the ruler origin 3 is outside the accepted values and falls back to
  // 0; and the contour record has 17 bytes where 18 are needed.
  EXPECT_FALSE(p11.preferences.default_paragraph_style);
  EXPECT_EQ(p11.preferences.ruler_origin, 0);
  EXPECT_FALSE(p11.preferences.contour);
  // The same records at their limits: 12 bytes reach the end of the style uid, ruler origin 2 is
  // still accepted, and 18 bytes bring the contour's last byte into reach.
  Prefs p12 = read_prefs({{10452, Record(false, 12).put(8, W().u32(77)).bytes()},
                          {2056, W().u16(2).b},
                          {14143, Record(false, 18).put(0, W().u32(3)).byte(17, 7).bytes()},
                          {140808, Record(false, 20).put(2, W().u16(2)).put(4, W().f64(6)).bytes()}});
  EXPECT_EQ(p12.preferences.default_paragraph_style, 77u);
  EXPECT_EQ(p12.preferences.ruler_origin, 2);
  EXPECT_EQ(p12.preferences.contour->type, 3u);
  // The byte at 17 holds 7 but comes back as 2, so this field is mapped and not copied.
  EXPECT_EQ(p12.preferences.contour->include_inside_edges, 2);
  EXPECT_FALSE(p12.preferences.frame_footnotes->span_across_columns);
  EXPECT_EQ(p12.preferences.frame_footnotes->minimum_spacing, 6);

  // A NaN gridline division gives none of the four gridline entries, but still the grid colour.
  Prefs nan = read_prefs({{1349, Record(false, 36).put(8, W().f64(std::numeric_limits<double>::quiet_NaN()))
                                      .put(32, W().u32(90)).bytes()}},
                         21, 5, false, [](DatabaseBuilder& b) { add_colour(b, 90, 0.1, 0.2, 0.3); });
  // The rejected entries are not replaced by the defaults 72 and 8. The colour uid sits in bytes
  // 32 to 35, the end of the record, and is still resolved through object 90.
  EXPECT_FALSE(find_setting(nan.preferences, "GridPreference", "HorizontalGridlineDivision"));
  EXPECT_EQ(nan.preferences.colors[0].attribute, "GridColor");
  EXPECT_EQ(nan.preferences.colors[0].color, (UiColor{0.1, 0.2, 0.3}));
}

TEST(InddPreferenceMapper, ColourManagementAndMalformedRecords) {
  Record policies(false, 12);
  // The four characters at 4 are recognised as the policy that switches colour management off.
  // Those at 8 match no policy, so no CMYK policy setting appears in the list below.
  policies.put(4, W().text(" ffo")).put(8, W().text("xxxx"));
  W profiles;
  profiles.u32(0).u32(2).u32(0).u32(0);
  Prefs p = read_prefs({{31812, policies.bytes()}, {31748, profiles.b}, {31752, W().u16(0).u16(1).b}});
  // Besides the missing CMYK policy, the three intent settings are gone: with these records
  // present they do not fall back to UseColorSettings. ZeroPoint is still the default, as it
  // belongs to another record.
  EXPECT_EQ(element_settings(p.preferences, "Document"),
            (std::vector<std::string>{"RGBPolicy=ColorPolicyOff", "RGBProfile=$ID/", "CMYKProfile=$ID/",
                                      "ZeroPoint=0 0"}));
  // A profile table whose counts run past its end is left out with a warning; the rest is read.
  Prefs cut = read_prefs({{31748, W().u32(3).u32(0).b}});
  // The offset in the message, 4, lies just past the first 32-bit word, the 3. Only four more
  // bytes follow it in this chunk.
  EXPECT_EQ(cut.warnings, std::vector<std::string>{"colour profiles left out: corrupt database: chunk data ends while "
                                                   "reading bytes at 4"});
  EXPECT_EQ(find_setting(cut.preferences, "Document", "SolidColorIntent"), "UseColorSettings");
  // The form InDesign writes: a u16 before the counts.
  Prefs led = read_prefs({{31748, W().u16(0).u32(1).u32(7).u32(2).u32(0).u32(0).u32(0).b}});
  // The record with the leading 16-bit value is accepted as readily as the one above without it,
  // so the reader has to tell the two forms apart. The empty warning list shows that it did.
  EXPECT_TRUE(led.warnings.empty());
  EXPECT_EQ(find_setting(led.preferences, "Document", "CMYKProfile"), "$ID/");
  // A short colour behind a record that needs it leaves that record out.
  W tags;
  // Five pairs of a tag name and a colour uid. Only the first refers to a real object, 91, so
  // damage to that one colour is enough to test the whole record.
  for (int i = 0; i < 5; ++i) tags.counted(u"Tag").u32(i == 0 ? 91 : 0);
  Prefs xml = read_prefs({{48975, tags.b}}, 21, 5, false,
                         [](DatabaseBuilder& b) { b.add_chunks(91, 7953, {{7937, W().u32(5).u8(3).b}}); });
  // The colour chunk ends after five bytes, before its components. The tag name itself was
  // readable, but the record is dropped as a whole, so no half-filled set of XML preferences comes
  // out.
  EXPECT_FALSE(find_setting(xml.preferences, "XMLPreference", "DefaultStoryTagName"));
  ASSERT_EQ(xml.warnings.size(), 1u);
  // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
  // rest of the message open.
  EXPECT_EQ(xml.warnings[0].rfind("XML preferences left out: corrupt database: ", 0), 0u);
  // The third entry of the XML tags gives nothing.
  Prefs xml_ok = read_prefs({{48975, tags.b}}, 21, 5, false, [](DatabaseBuilder& b) { add_colour(b, 91, 1, 0, 0); });
  EXPECT_EQ(element_settings(xml_ok.preferences, "XMLPreference"),
            (std::vector<std::string>{"DefaultStoryTagName=Tag", "DefaultTableTagName=Tag", "DefaultCellTagName=Tag",
                                      "DefaultImageTagName=Tag"}));
}

// Which export settings exist depends on the version. Version 7.0 has no EPUB settings, 9.1 a
// first set, 10.0 also the fixed layout element, and 19.3 the accessibility attributes but not yet
// the page navigation flag that 21.5 writes.
TEST(InddPreferenceMapper, ExportPreferencesByVersion) {
  EXPECT_TRUE(element_settings(read_prefs({}, 7, 0).preferences, "EPubExportPreference").empty());
  auto v91 = element_settings(read_prefs({}, 9, 1).preferences, "EPubExportPreference");
  // The order differs by version too. In 9.1 the list starts with ViewDocumentAfterExport, which
  // the 21.5 list does not give for this element, and the default version is Epub2 instead of
  // Epub3.
  EXPECT_EQ(v91.front(), "ViewDocumentAfterExport=true");
  EXPECT_EQ(v91[1], "Version=Epub2");
  EXPECT_EQ(std::count(v91.begin(), v91.end(), "FootnotePlacement=FootnoteAfterStory"), 0);
  EXPECT_EQ(std::count(v91.begin(), v91.end(), "EpubTitle="), 0);
  Prefs v10 = read_prefs({}, 10, 0);
  EXPECT_FALSE(element_settings(v10.preferences, "EPubFixedLayoutExportPreference").empty());
  EXPECT_TRUE(element_settings(v10.preferences, "PublishExportPreference").empty());
  auto v193 = element_settings(read_prefs({}, 19, 3).preferences, "EPubExportPreference");
  EXPECT_EQ(std::count(v193.begin(), v193.end(), "EpubAccessibilityHazard="), 1);
  EXPECT_EQ(std::count(v193.begin(), v193.end(), "EpubCreatePageNavigation=true"), 0);
  // Chapter numbers: an unknown format gives no format property but the source and number.
  Prefs chapter = read_prefs({{107716, W().u32(107640).u32(1).u32(4).b}});
  EXPECT_EQ(element_settings(chapter.preferences, "ChapterNumberPreference"),
            (std::vector<std::string>{"ChapterNumberSource=UserDefined", "ChapterNumber=4"}));
  // An EPUB record that fits no layout: the version word and the identifier found in it.
  W epub;
  // The stray byte at the end and the missing fields keep this from matching a full layout. What
  // remains is taken in two ways: the first word, 1, gives Epub3, and the identifier is found by
  // searching for its prefix.
  epub.u32(1).u32(0).u8(0).str(u"urn:uuid:1234").u8(9);
  auto fallback = element_settings(read_prefs({{137754, epub.b}}).preferences, "EPubExportPreference");
  EXPECT_EQ(fallback[0], "Version=Epub3");
  EXPECT_EQ(fallback[1], "Id=urn:uuid:1234");
}

TEST(InddPreferenceMapper, OptionRecordsAndWarnings) {
  // Page item defaults: a cut first table is silent; a cut second table is reported.
  auto defaults = [](const std::vector<uint8_t>& tail) {
    W w;
    w.zeros(8).u32(1).u32(1).u32(2).u32(3).u32(0);
    w.bytes(tail);
    return w.b;
  };
  Prefs cut_first = read_prefs({}, 21, 5, false, [](DatabaseBuilder& b) {
    // The number 28167 is used both as the class of the object and as the id of its chunk. The
    // count of 2 promises more than the single word behind it.
    b.add_chunks(40, 28167, {{28167, W().zeros(8).u32(2).u32(1).b}});
  });
  EXPECT_FALSE(cut_first.preferences.page_item_defaults);
  EXPECT_TRUE(cut_first.warnings.empty());
  for (bool trailing : {false, true}) {
    Prefs p = read_prefs({}, 21, 5, false, [&](DatabaseBuilder& b) {
      // With no tail the record simply ends after the first table, which is valid. The extra
      // 32-bit zero starts a second table that is not finished; that brings a warning, but the
      // first table is kept.
      b.add_chunks(40, 28167, {{28167, defaults(trailing ? W().u32(0).b : std::vector<uint8_t>{})}});
    });
    ASSERT_TRUE(p.preferences.page_item_defaults);
    EXPECT_EQ(p.preferences.page_item_default_table.size(), 1u);
    EXPECT_EQ(p.warnings, trailing ? std::vector<std::string>{"page item defaults 40: the second table is not complete"}
                                   : std::vector<std::string>{});
  }
  // Default objects: 34 bytes, the second uid without a class.
  Record objects(false, 34);
  // The uids are 6 bytes apart, at 18, 24 and 30, and the last one ends exactly at byte 34.
  objects.put(18, W().u32(20)).put(24, W().u32(999)).put(30, W().u32(40));
  Prefs defaults_p = read_prefs({}, 21, 5, false, [&](DatabaseBuilder& b) {
    b.add_chunks(40, 28167, {{28166, objects.bytes()}});
  });
  // Pairs are class and uid. Object 999 does not exist and so has no class; it is skipped without
  // leaving a gap, and the entry after it moves up.
  EXPECT_EQ(defaults_p.preferences.default_objects,
            (std::vector<std::pair<uint32_t, uint32_t>>{{8706, 20}, {28167, 40}}));
  // Text defaults: a count of 0 is an empty list, a cut list a warning.
  Prefs empty_defaults = read_prefs({{575, W().u16(0).b}});
  ASSERT_TRUE(empty_defaults.preferences.text_defaults);
  // An empty list and no list are different results: a count of 0 is a valid statement that
  // nothing is set, while the cut list below leaves the optional empty.
  EXPECT_TRUE(empty_defaults.preferences.text_defaults->empty());
  Prefs cut_defaults = read_prefs({{575, W().u16(1).u32(7).b}});
  EXPECT_FALSE(cut_defaults.preferences.text_defaults);
  ASSERT_EQ(cut_defaults.warnings.size(), 1u);
  EXPECT_EQ(cut_defaults.warnings[0].rfind("text defaults: attribute list left out: corrupt database: ", 0), 0u);
  // Footnote options without a rule block are kept and reported; a cut record is left out.
  W footnote;
  // The fixed part of a footnote record is 44 bytes, followed by three strings. The rule block
  // would come next, and here the record ends instead.
  footnote.zeros(44).counted(u"").counted(u"").counted(u".");
  Prefs no_rules = read_prefs({{10272, footnote.b}});
  ASSERT_TRUE(no_rules.preferences.footnote_options);
  EXPECT_EQ(no_rules.preferences.footnote_options->separator_text, ".");
  EXPECT_TRUE(no_rules.warnings.empty());
  // The text goes to the notes, not the warnings. The size is taken from the built record, so the
  // check does not depend on how many bytes the strings occupy.
  EXPECT_EQ(no_rules.notes, std::vector<std::string>{"footnote options of " + std::to_string(footnote.b.size()) +
                                                     " bytes are not known; rule settings left out"});
  Prefs cut_note = read_prefs({{10272, W().zeros(44).b}});
  EXPECT_FALSE(cut_note.preferences.footnote_options);
  // Exactly the fixed part and nothing more, so the first string read, at offset 44, is the one
  // that fails.
  EXPECT_EQ(cut_note.warnings,
            std::vector<std::string>{"footnote options left out: corrupt database: chunk data ends while reading "
                                     "bytes at 44"});
  // Index header setting with bytes left over.
  W header;
  // With a group count of 0 the setting is complete after that count. The three zero bytes behind
  // it are the surplus that the warning reports.
  header.u8(1).str(u"Set").u16(256).u32(1).u32(2).u32(3).zeros(2).u32(0).zeros(3);
  Prefs left = read_prefs({{77838, header.b}});
  EXPECT_EQ(left.warnings, std::vector<std::string>{"index header setting left out: corrupt database: index header "
                                                    "setting: 3 bytes left"});
  // Anchored object setting from the stored record.
  Prefs anchored = read_prefs({{10240, Record(false, 42).put(40, W().u16(3)).bytes()}});
  // The 16-bit value at 40 ends the 42-byte record. A record that short is still accepted and
  // fills the fields it reaches.
  EXPECT_EQ(anchored.preferences.anchored_object_setting.anchored_position, 3);
  EXPECT_FALSE(anchored.preferences.anchored_object_setting.horizontal_reference_point);
}

TEST(InddPreferenceRecords, AnchoredObjectSettingInBothByteOrders) {
  for (bool be : {false, true}) {
    // One byte too few for the anchor point, exactly enough for it, and long enough for the lock
    // position as well.
    for (size_t length : {51u, 52u, 60u}) {
      Record r(be, length);
      r.put(0, W(be).f64(2.5)).put(46, W(be).u16(2)).put(48, W(be).u16(1));
      // A 16-bit value at 50 needs 52 bytes. In the 51-byte record this write would pass the end
      // of the buffer, hence the condition.
      if (length >= 52) r.put(50, W(be).u16(1));
      InddAnchoredSettings s = read_indd_anchored_object_setting(be, r.bytes());
      EXPECT_EQ(s.anchor_y_offset, 2.5);
      // The value at 48, since the one at 46 is 2 and the one at 50 is missing from the shortest
      // record. The anchor point below pairs 46 with 50, which is why it needs 52 bytes.
      EXPECT_EQ(s.horizontal_alignment, 1);
      EXPECT_EQ(s.anchor_point.has_value(), length >= 52);
      if (length >= 52) {
        EXPECT_EQ(*s.anchor_point, (std::pair<uint16_t, uint16_t>{2, 1}));
      }
      EXPECT_EQ(s.lock_position.has_value(), length == 60);
    }
  }
}

TEST(InddPreferenceRecords, CreateLinkSetting) {
  // Builds the stored form of a key and value table: a 32-bit count followed by that many pairs of
  // strings.
  auto table = [](const std::vector<std::pair<std::u16string, std::u16string>>& pairs) {
    W w;
    w.u32(static_cast<uint32_t>(pairs.size()));
    for (const auto& [k, v] : pairs) w.counted(k).counted(v);
    return w.b;
  };
  // The result has three states. An empty optional never equals false, so these checks tell "off"
  // from "not readable". No entries at all means off.
  EXPECT_EQ(read_create_link_setting(false, 2, table({})), false);
  EXPECT_EQ(read_create_link_setting(false, 2, table({{u"XMediaUI_CreateLink", u"1"}})), true);
  // The value is compared as text and not as a number, so "01" does not count as 1.
  EXPECT_EQ(read_create_link_setting(false, 2, table({{u"XMediaUI_CreateLink", u"01"}})), false);
  // The trailing space makes this another key. A table with an unfamiliar key gives no answer,
  // unlike the empty table above, and neither does the count of 2 without pairs below.
  EXPECT_EQ(read_create_link_setting(false, 2, table({{u"XMediaUI_CreateLink ", u"1"}})), std::nullopt);
  EXPECT_EQ(read_create_link_setting(false, 2, W().u32(2).b), std::nullopt);
}

TEST(InddPreferenceRecords, IndexHeaderSettingInBothByteOrders) {
  for (bool be : {false, true}) {
    W w(be);
    // One group follows, as the last word says. The flag in front of a text decides its prefix: 1
    // turns "Set" into "$ID/Set", while 0 leaves "ui" as it is.
    w.flagged(1, u"Set").u16(256).u32(1).u32(2).u32(3).zeros(2).u32(1);
    w.flagged(0, u"Latin").flagged(0, u"Latin UI").counted(u"Doc").u16(2).u32(1);
    w.counted(u"A").counted(u"B").flagged(0, u"ui").u16(256);
    auto setting = read_indd_index_header_setting(be, 2, w.b);
    // The streamed part runs only when the assertion fails, so error() is not called on a result
    // that holds a value.
    ASSERT_TRUE(setting) << setting.error().display();
    ASSERT_EQ(setting->attributes.size(), 5u);
    EXPECT_EQ(setting->attributes[1].value, "256");
    ASSERT_EQ(setting->groups.size(), 1u);
    const auto& group = setting->groups[0];
    // Texts stored without a flag get the $ID/ prefix as well: "Doc" here and "A" in the heading
    // below.
    EXPECT_EQ(group.attributes[2], (std::pair<std::string, std::string>{"DocumentString", "$ID/Doc"}));
    // The stored value is 2. In this record anything like that reads as "false", unlike the view
    // flag in LengthBoundaries, where a 2 drops the setting.
    EXPECT_EQ(group.attributes[3].second, "false");
    // A heading lies two levels below its group, with one intermediate element in between.
    const auto& heading = group.children[0].children[0];
    EXPECT_EQ(heading.attributes[0].second, "$ID/A");
    EXPECT_EQ(heading.attributes[2].second, "ui");
  }
  // A group count of 0 gives the five attributes; the record must end after the count.
  W empty;
  empty.flagged(1, u"Set").u16(0).u32(0).u32(0).u32(0).zeros(2).u32(0);
  auto none = read_indd_index_header_setting(false, 2, empty.b);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->attributes[0].value, "$ID/Set");
  EXPECT_TRUE(none->groups.empty());
}

namespace {

// An EPUB export record laid out with block sizes a and b.
std::vector<uint8_t> epub_record(bool be, size_t a, size_t b, uint32_t version, bool dublin_core) {
  W w(be);
  w.u32(version).u32(2).u32(1).flagged(0, u"cover.jpg").zeros(2).flagged(1, u"TOC").u16(1).flagged(0, u"Body");
  // The first size must be at least 50, because the subtraction is unsigned and would wrap around
  // below that. The callers pass 52 and 50, which give 2 and 0 bytes.
  w.zeros(46).flagged(0, u"Pub").flagged(0, u"urn:uuid:1").zeros(a - 50);
  W block(be);
  // This middle part is 50 bytes long in each layout: four 16-bit values and 42 zeros. The 72 is
  // what comes out as Ppi72.
  block.u16(1).u16(72).u16(0).u16(0).zeros(42);
  w.bytes(block.b).flagged(0, u"");
  std::vector<uint8_t> tail(b, 0);
  W flag(be);
  flag.u16(1);
  // The flag's position depends on the layout: offset 14 in a tail of 26 bytes, offset 10 in the
  // shorter ones. A fixed offset would set the wrong field in one of them.
  std::copy(flag.b.begin(), flag.b.end(), tail.begin() + (b == 26 ? 14 : 10));
  w.bytes(tail);
  // Six descriptive texts end the record when present. Without them settings such as EpubTitle
  // must be absent, not empty.
  if (dublin_core)
    for (const char16_t* text : {u"T", u"C", u"D", u"De", u"R", u"S"}) w.flagged(0, text);
  return w.b;
}

}  // namespace

TEST(InddPreferenceRecords, EpubExportLayouts) {
  for (bool be : {false, true}) {
    auto attrs = read_indd_epub_export(be, 2, epub_record(be, 52, 22, 1, true));
    ASSERT_TRUE(attrs) << be;
    // Collected in a map so that the checks don't depend on order. Looking up a missing name with
    // the index operator gives an empty string, so absence has to be tested with contains, as
    // further down.
    std::map<std::string, std::string> m(attrs->begin(), attrs->end());
    EXPECT_EQ(m["Version"], "Epub3");
    EXPECT_EQ(m["ExportOrder"], "ArticlePanelOrder");
    EXPECT_EQ(m["CoverImageFile"], "cover.jpg");
    EXPECT_EQ(m["UseTocStyle"], "true");
    EXPECT_EQ(m["FootnotePlacement"], "FootnoteAfterStory");
    EXPECT_EQ(m["ImageExportResolution"], "Ppi72");
    EXPECT_EQ(m["EmbedFont"], "true");
    EXPECT_EQ(m["EpubSubject"], "S");
  }
  auto no_dc = read_indd_epub_export(false, 2, epub_record(false, 50, 26, 2, false));
  ASSERT_TRUE(no_dc);
  std::map<std::string, std::string> m(no_dc->begin(), no_dc->end());
  // The version word is 2 here. Unlike 1, which means Epub3, it gives no Version setting, while
  // the rest of the record is still read.
  EXPECT_FALSE(m.contains("Version"));
  EXPECT_FALSE(m.contains("EpubTitle"));
  EXPECT_EQ(m["TocStyleName"], "$ID/TOC");
  auto extra = epub_record(false, 50, 20, 1, true);
  // A record has to be used up completely for a layout to match, so one surplus byte makes the
  // reader return nothing. The preference mapper then falls back as shown in
  // ExportPreferencesByVersion.
  extra.push_back(0);
  EXPECT_FALSE(read_indd_epub_export(false, 2, extra));
}

TEST(InddPreferenceRecords, FixedLayoutPublishAndExportOrder) {
  W fixed;
  fixed.u32(2).u8(0).str(u"c.png").zeros(2).u8(1).str(u"T").zeros(2).u8(0).str(u"P").u8(0).str(u"id").zeros(16);
  fixed.u8(0).str(u"x").zeros(12);
  for (int i = 0; i < 6; ++i) fixed.u8(0).str(u"d");
  // The final word, 3, becomes BookmarksNavigation, the last attribute in the list.
  fixed.u8(0).str(u"").u32(0).u32(0).u32(3);
  auto attrs = read_indd_fixed_layout_export(false, 2, fixed.b);
  ASSERT_TRUE(attrs);
  EXPECT_EQ(attrs->back(), (std::pair<std::string, std::string>{"EpubNavigationStyles", "BookmarksNavigation"}));
  // One byte beyond the last word is enough for the record to be refused.
  fixed.u8(0);
  EXPECT_FALSE(read_indd_fixed_layout_export(false, 2, fixed.b));

  W publish;
  publish.zeros(8).u8(0).str(u"f").u8(0).str(u"d").u8(0).str(u"1-2").zeros(16).u8(0).str(u"").zeros(7);
  // The flag of 1 before "Cover" is what adds the $ID/ prefix to the last attribute.
  publish.u8(0).str(u"").zeros(5).u8(1).str(u"Cover");
  auto published = read_indd_publish_export(false, 2, publish.b);
  ASSERT_TRUE(published);
  EXPECT_EQ(published->back().second, "$ID/Cover");

  // The number of settings grows with the record: one at 49 bytes, two at 55. The long form below
  // adds strings and ends with the flag for local overrides.
  EXPECT_EQ(read_indd_export_order_settings(false, 2, Record(false, 49).put(4, W().u32(1)).bytes()).size(), 1u);
  EXPECT_EQ(read_indd_export_order_settings(false, 2, Record(false, 55).put(4, W().u32(1)).bytes()).size(), 2u);
  Record order(false, 98);
  W tail;
  // The closing 16-bit 1 is the override flag. It can be reached only by reading past three texts
  // of variable length, so a wrong step over one of them would show in the last setting.
  tail.u8(0).str(u"a").zeros(10).u8(0).str(u"b").u8(0).str(u"c").zeros(2).u16(1);
  auto with_override = order.bytes();
  with_override.insert(with_override.end(), tail.b.begin(), tail.b.end());
  auto settings = read_indd_export_order_settings(false, 2, with_override);
  EXPECT_EQ(settings.back(), (std::pair<std::string, std::string>{"PreserveLocalOverride", "true"}));
}

TEST(InddPreferenceRecords, UuidSearch) {
  W w;
  // The search must pass over a string without the right prefix, at an offset that is not known
  // beforehand, and ignore the zeros behind the match.
  w.zeros(4).u8(0).str(u"other").u8(1).str(u"urn:uuid:abc").zeros(8);
  auto found = find_uuid_string(false, 2, w.b);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->text, "urn:uuid:abc");
  EXPECT_TRUE(found->flag);
  EXPECT_FALSE(find_uuid_string(false, 2, W().zeros(5).b));
}

TEST(InddPreferenceRecords, FootnoteOptionsInBothByteOrders) {
  for (bool be : {false, true}) {
    for (size_t block : {172u, 173u, 174u}) {
      W w(be);
      // The 44 fixed bytes: four 32-bit words, two 16-bit values, two zero bytes, a 16-bit value,
      // two doubles and two more 16-bit values. The third word is the numbering style and the
      // second double the spacer.
      w.u32(5).u32(6).u32(51719).u32(1).u16(1).u16(1).zeros(2).u16(0).f64(3).f64(4).u16(1).u16(3);
      w.counted(u"[").counted(u"]").counted(u"|");
      Record rules(be, block);
      // The 174-byte block has two more bytes in front of the first rule, so the offsets after
      // them move from 16 to 18. The straddling option exists only in that form.
      size_t r = block == 174 ? 18 : 16;
      rules.put(0, W(be).u16(1)).put(4, W(be).f64(9)).put(r, W(be).u16(1)).put(r + 14, W(be).f64(0.5));
      // The continuing rule starts 78 bytes after the first, and its offset field lies 62 bytes
      // into it. For the 174-byte block that is 18 + 78 + 62 = 158, and the double ends at 166,
      // inside the block.
      rules.put(r + 78 + 62, W(be).f64(7));
      w.bytes(rules.bytes());
      auto o = read_indd_footnote_options(be, 2, w.b);
      ASSERT_TRUE(o) << o.error().display();
      EXPECT_EQ(o->numbering_style, 51719u);
      EXPECT_EQ(o->marker_positioning, (std::pair<uint16_t, uint16_t>{1, 0}));
      EXPECT_EQ(o->spacer, 4);
      EXPECT_EQ(o->prefix, "[");
      // A block of 173 bytes fits neither form. Only the rule settings are lost; the fields
      // checked above are still there.
      EXPECT_EQ(o->rule_block.has_value(), block != 173);
      // The checks below dereference rule_block, which is empty for this length.
      if (block == 173) continue;
      EXPECT_EQ(o->rule_block->straddling.has_value(), block == 174);
      EXPECT_EQ(o->rule_block->minimum_first_baseline_offset, 9);
      EXPECT_TRUE(o->rule_block->rule->on);
      EXPECT_EQ(o->rule_block->rule->line_weight, 0.5);
      EXPECT_EQ(o->rule_block->continuing_rule->offset, 7);
    }
  }
  auto cut = read_indd_footnote_options(false, 2, W().zeros(44).b);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().display(), "corrupt database: chunk data ends while reading bytes at 44");
}

TEST(InddPreferenceRecords, BookletMargins) {
  W w;
  w.zeros(4).u8(0).str(u"Booklet").zeros(4).f64(1).f64(2).f64(3).f64(4);
  ObjectCursor c(w.b, false, 2);
  auto margins = read_indd_booklet_margins(c);
  ASSERT_TRUE(margins);
  // The margins keep their stored order, which is top, bottom, left, right, as the settings below
  // confirm.
  EXPECT_EQ((*margins)[3], 4);
  Prefs p = read_prefs({{2800, w.b}});
  EXPECT_EQ(element_settings(p.preferences, "PrintBookletOption"),
            (std::vector<std::string>{"TopMargin=1", "BottomMargin=2", "LeftMargin=3", "RightMargin=4"}));
  // A damaged record gives no margins at all. The default of 36 for each side applies only when
  // the record is missing.
  EXPECT_TRUE(element_settings(read_prefs({{2800, W().zeros(6).b}}).preferences, "PrintBookletOption").empty());
}

namespace {

// The directory comes from a macro that the build has to define.
const std::filesystem::path kCorpus = std::filesystem::path(QM_SHARED_DIR) / "corpus";

std::vector<uint8_t> corpus_bytes(const std::filesystem::path& path) {
  // Binary mode keeps the bytes unchanged on platforms that translate line ends. A file that
  // cannot be opened gives an empty vector, so the problem surfaces later, when the content is
  // opened as a database or package.
  std::ifstream in(kCorpus / path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

// Keeps the stages of one read together, so that the context can still be queried after the
// document has been read. Members are destroyed in reverse order, which means the context goes
// before the database it was made from, and the bytes go last.
struct CorpusRead {
  std::vector<uint8_t> bytes;
  std::optional<InddDatabase::Opened> opened;
  std::optional<ReaderContext> context;
  // Starts out as an error, so a file that fails to open is already reported as a failed document
  // without further steps.
  std::expected<InddDocument, InddError> document = std::unexpected(InddError::not_indd());
};

// Returned through a pointer so that the object keeps its address: handing it to the caller does
// not move the database or the context.
std::unique_ptr<CorpusRead> read_corpus_document(const std::string& name) {
  auto r = std::make_unique<CorpusRead>();
  r->bytes = corpus_bytes(name);
  auto opened = InddDatabase::open(r->bytes);
  if (!opened) return r;
  r->opened.emplace(std::move(*opened));
  // Built from the database in its final place. The local variable has already been moved from at
  // this point.
  r->context.emplace(r->opened->database);
  r->document = read_indd_document(*r->context, r->opened->master.major_version, r->opened->master.minor_version);
  return r;
}

// The parsed XML of one part of an IDML package.
support::XmlDocumentPtr idml_part(const std::filesystem::path& package, const std::string& part) {
  auto bytes = corpus_bytes(package);
  auto zip = support::ZipReader::open(bytes);
  // An EXPECT and not an ASSERT, because the ASSERT macros return without a value and cannot be
  // used in a function that returns one.
  EXPECT_TRUE(zip);
  for (const auto& entry : zip->entries()) {
    if (entry.name != part) continue;
    auto data = zip->read(entry, 1 << 26);
    auto doc = support::parse_xml(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
    return std::move(*doc);
  }
  // A missing part is recorded as a failure and the caller gets an empty pointer.
  ADD_FAILURE() << part << " is not in " << package;
  return {};
}

}  // namespace

// The preferences read from the INDD equal those InDesign wrote into the same document's IDML.
TEST(InddPreferenceCorpus, SampleWithImageMatchesItsIdmlTwin) {
  auto r = read_corpus_document("metanorma/sample-with-image/sample-with-image.indd");
  ASSERT_TRUE(r->document) << r->document.error().display();
  const InddDocument& doc = *r->document;
  EXPECT_TRUE(doc.warnings.empty()) << ::testing::PrintToString(doc.warnings);
  const std::filesystem::path twin = "metanorma/sample-with-image/sample-with-image.idml";
  auto prefs_xml = idml_part(twin, "Resources/Preferences.xml");
  auto designmap = idml_part(twin, "designmap.xml");
  pugi::xml_node prefs_root = prefs_xml->document_element();
  pugi::xml_node document = designmap->document_element();
  pugi::xml_node document_preference = prefs_root.child("DocumentPreference");

  // Page size and facing pages come from the document setup.
  ASSERT_TRUE(doc.document_setup);
  EXPECT_EQ(format_number(doc.document_setup->page_width), document_preference.attribute("PageWidth").value());
  EXPECT_EQ(format_number(doc.document_setup->page_height), document_preference.attribute("PageHeight").value());
  EXPECT_EQ(doc.document_setup->facing_pages == 1 ? "true" : "false",
            std::string(document_preference.attribute("FacingPages").value()));

  // Every mapped setting the twin also states has its value; margins and columns must be among them.
  std::set<std::string> compared;
  for (const PreferenceSetting& s : doc.preferences.settings) {
    // Settings of "Document" belong to the root of the design map. Others are looked up by element
    // name at any depth of the preferences part, where the first match counts.
    pugi::xml_node element = s.element == "Document" ? document : prefs_root.find_node([&](pugi::xml_node n) {
      return s.element == n.name();
    });
    pugi::xml_attribute attribute = element.attribute(s.attribute.c_str());
    // Also covers an element that is missing: pugixml then returns a null node, and an attribute
    // of a null node is null too. Settings the twin does not state are passed over without a
    // failure.
    if (!attribute) continue;
    EXPECT_EQ(s.value, attribute.value()) << s.element << " " << s.attribute;
    compared.insert(s.element + "." + s.attribute);
  }
  // The loop above would succeed even if it had skipped everything. These keys and the minimum
  // count make sure that a real comparison took place.
  for (const char* key : {"MarginPreference.Top", "MarginPreference.Bottom", "MarginPreference.Left",
                          "MarginPreference.Right", "MarginPreference.ColumnCount", "MarginPreference.ColumnGutter",
                          "MarginPreference.ColumnDirection", "Document.RGBProfile", "Document.CMYKProfile",
                          "PrintPreference.CompositeFrequency", "PrintPreference.FlattenerPresetName",
                          "PrintPreference.ScaleMode", "PrintBookletPrintPreference.BlackAngle"})
    EXPECT_TRUE(compared.contains(key)) << key;
  EXPECT_GE(compared.size(), 80u);

  // The document language: the text defaults apply the language object the twin's designmap lists.
  ASSERT_TRUE(doc.preferences.text_defaults);
  const auto* language = doc.preferences.text_defaults->find(6941);
  // Both have to be checked: the attribute may be missing from the list, and a listed attribute
  // may have no value.
  ASSERT_TRUE(language && language->second);
  const auto* uid = std::get_if<attr::U32>(&*language->second);
  ASSERT_TRUE(uid);
  // On this side the uid is checked by the class of its object. The language name is verified in
  // the two parts of the twin only.
  EXPECT_EQ(r->context->class_of(uid->value), 11527u);
  EXPECT_EQ(std::string(prefs_root.child("TextDefault").attribute("AppliedLanguage").value()), "$ID/English: USA");
  EXPECT_EQ(std::string(document.child("Language").attribute("Name").value()), "$ID/English: USA");
}

TEST(InddPreferenceCorpus, OtherDocuments) {
  // Version 8, little-endian: preferences without a warning.
  auto tika = read_corpus_document("indd/tika/testINDD.indd");
  ASSERT_TRUE(tika->document) << tika->document.error().display();
  EXPECT_TRUE(tika->document->warnings.empty()) << ::testing::PrintToString(tika->document->warnings);
  // A lower bound and not an exact count, so further mapped settings do not break the test.
  EXPECT_GE(tika->document->preferences.settings.size(), 100u);
  EXPECT_TRUE(tika->document->preferences.text_defaults);

  // Big-endian version 3: no preferences at all.
  auto neddy = read_corpus_document("indd/format-corpus/Neddy_Flyer_HeatherRyan.indd");
  // The document as a whole is read successfully; only its preferences are empty. This is the same
  // gate that GatesGiveAnEmptyResult tests with a built database.
  ASSERT_TRUE(neddy->document) << neddy->document.error().display();
  const InddPreferences& p = neddy->document->preferences;
  EXPECT_TRUE(p.settings.empty() && p.colors.empty() && p.properties.empty());
  EXPECT_FALSE(p.text_defaults || p.footnote_options || p.contour);
}
