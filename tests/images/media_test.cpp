// The converters, the disk cache and the media registry.
#include <gtest/gtest.h>

#include <cstdlib>

#include "images/convert.h"
#include "images/image_cache.h"
#include "images/media.h"
#include "images/decode.h"
#include "image_fixtures.h"
#include "test_files.h"

namespace {

using namespace images;
namespace ic = images::image_cache;

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// Builds a PNG of one flat colour. The same arguments give the same bytes, which the registry
// tests rely on when they expect two separately encoded pictures to share one part.
std::vector<uint8_t> png_of(uint32_t w, uint32_t h, std::array<uint8_t, 4> colour) {
  std::vector<uint8_t> px;
  for (uint32_t i = 0; i < w * h; ++i) px.insert(px.end(), colour.begin(), colour.end());
  return *encode_png_rgba(px, w, h);
}

// Only the last path component becomes file_name, the name that messages carry, as in "a.psd needs
// conversion". The placed size matters as well: 72 × 36 pt is 1 × 0.5 inch, which gives a cap of
// 220 × 110 pixels at 220 dpi.
udm::ImageRef image_at(const std::filesystem::path& path, double w = 72, double h = 36) {
  udm::ImageRef r;
  r.file_name = path.filename().string();
  r.resolved_path = path.string();
  r.width_pt = w;
  r.height_pt = h;
  return r;
}

// ---- converters -------------------------------------------------------------------------------------

class Fake final : public ImageConverter {
 public:
  // The error decides what convert does: with one set the call fails with a copy of it, without
  // one it succeeds. The available flag has no influence on convert.
  Fake(std::string name, bool available, std::optional<ConvertError> error) : name_(std::move(name)), available_(available), error_(std::move(error)) {}
  std::string_view name() const override { return name_; }
  bool available() const override { return available_; }
  // Ignores the request, so the tests can pass paths that do not exist. It does not look at
  // available_ either: a member marked unavailable but without an error would succeed if a chain
  // asked it, which shows up whether the chain really skips it.
  std::expected<Converted, ConvertError> convert(const convert::ConvertRequest&) const override {
    if (error_) return std::unexpected(*error_);
    return Converted{{1, 2, 3}, ImageFormat::Png, 1, 1, false};
  }
  // Keeps the notes alone. The converter name and the fallback texts are dropped, because choosing
  // the member by name is the chain's work.
  void replay_notes(std::string_view, const std::vector<ConversionNote>& notes, const std::vector<std::string>&) const override {
    replayed.insert(replayed.end(), notes.begin(), notes.end());
  }
  // Mutable because replay_notes is const in the interface yet has to record what it received.
  mutable std::vector<ConversionNote> replayed;

 private:
  std::string name_;
  bool available_;
  std::optional<ConvertError> error_;
};

std::unique_ptr<ImageConverter> fake(std::string name, bool available, std::optional<ConvertError> e = std::nullopt) {
  return std::make_unique<Fake>(std::move(name), available, std::move(e));
}

TEST(Converters, ChainFallsBackAndNamesItsMembers) {
  std::vector<udm::LayerVisibility> none;
  std::filesystem::path p = "/a/a.psd";
  std::vector<std::unique_ptr<ImageConverter>> items;
  // The first member is available but fails, so the chain has to go on to the second and keep the
  // reason. The note joins the file name, the failed member, its error text and the member that
  // took over.
  items.push_back(fake("builtin", true, ConvertError::failed("builtin backend: unsupported PSD version 3")));
  items.push_back(fake("ImageMagick", true));
  Chain chain(std::move(items));
  ASSERT_TRUE(chain.convert({p, std::nullopt, none}));
  ASSERT_EQ(chain.fallback_notes().size(), 1u);
  EXPECT_EQ(chain.fallback_notes()[0], "a.psd: builtin: builtin backend: unsupported PSD version 3 \u2192 fell back to ImageMagick");

  // Two kinds of absence are mixed: builtin and sips report themselves unavailable, while
  // ImageMagick is available but answers Unavailable when asked. None is a real failure, so the
  // overall kind stays Unavailable and the text lists the members in chain order.
  std::vector<std::unique_ptr<ImageConverter>> off;
  off.push_back(fake("builtin", false));
  off.push_back(fake("ImageMagick", true, ConvertError::unavailable("no")));
  off.push_back(fake("sips", false));
  auto r = Chain(std::move(off)).convert({p, std::nullopt, none});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ConvertError::Kind::Unavailable);
  EXPECT_EQ(r.error().text, "none of [builtin, ImageMagick, sips] is installed or handles this file");
  EXPECT_EQ(Chain({}).convert({p, std::nullopt, none}).error().text, "none of [] is installed or handles this file");
}

TEST(Converters, ChainReplaysNotesToTheNamedMember) {
  std::vector<std::unique_ptr<ImageConverter>> items;
  items.push_back(fake("builtin", true));
  items.push_back(fake("ImageMagick", true));
  // Taken before the vector is moved. The move hands over the unique_ptrs and leaves the objects
  // where they are, so the pointer stays valid as long as the chain owns them.
  auto* first = static_cast<Fake*>(items[0].get());
  Chain chain(std::move(items));
  // An empty name addresses the chain itself, which takes the fallback texts. A member's name
  // passes the conversion notes on to that member, here the first.
  chain.replay_notes("", {}, {"f1"});
  chain.replay_notes("builtin", {{"DOCX030", "m"}}, {});
  EXPECT_EQ(chain.fallback_notes(), std::vector<std::string>{"f1"});
  EXPECT_EQ(first->replayed, (std::vector<ConversionNote>{{"DOCX030", "m"}}));
}

TEST(Converters, DimensionsFromHeaders) {
  // 640 is 0x0280 and needs two bytes, so a wrong byte order or a read of the low byte alone would
  // show.
  EXPECT_EQ(dimensions(png_of(640, 2, {0, 0, 0, 255})), (std::pair<uint32_t, uint32_t>{640, 2}));
  // The APP0 segment states a length of 0x10 = 16, which includes the two length bytes, so 14
  // filler bytes follow. The reader has to skip the segment by that length to reach the frame
  // header.
  std::vector<uint8_t> jpeg{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10};
  jpeg.resize(jpeg.size() + 14, 0);
  // The frame header stores height before width: after the length 0x0011 and the precision 8 come
  // 0x0078 = 120 and 0x00C8 = 200. The expected pair is therefore 200 × 120.
  jpeg.insert(jpeg.end(), {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x78, 0x00, 0xC8, 0x03});
  jpeg.resize(jpeg.size() + 20, 0);
  EXPECT_EQ(dimensions(jpeg), (std::pair<uint32_t, uint32_t>{200, 120}));
  EXPECT_FALSE(dimensions(bytes_of("GIF89a")));
  auto small = png_of(1, 1, {});
  // Signature, chunk length, chunk type, width and height take 8 + 4 + 4 + 4 + 4 = 24 bytes. With
  // 23 the last byte of the height is missing.
  EXPECT_FALSE(dimensions(std::vector<uint8_t>(small.begin(), small.begin() + 23)));
}

TEST(Converters, BuiltinConvertsPsdWithNotesAndLeavesJpegAlone) {
  qmtest::Scratch dir;
  qmtest::Psd cmyk;
  cmyk.mode = 4;
  // PSD stores CMYK inverted, 255 meaning no ink. The left column is paper, the right one full C,
  // M and Y without K.
  cmyk.planes = {{255, 0, 255, 0}, {255, 0, 255, 0}, {255, 0, 255, 0}, {255, 255, 255, 255}};
  auto psd = dir.write("photo.psd", cmyk.bytes());
  std::vector<udm::LayerVisibility> none;
  BuiltinConverter builtin;
  auto r = builtin.convert({psd, std::nullopt, none});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->format, ImageFormat::Jpeg);
  // The expected note is built from the profile in use, so the test holds for whichever profile
  // the default lookup returns.
  const auto& profile = cmyk_icc_default();
  ASSERT_TRUE(profile);
  // The converter collects notes over its calls, so the exact list has to be compared before the
  // next conversion adds to it.
  EXPECT_EQ(builtin.conversion_notes(),
            (std::vector<ConversionNote>{{"DOCX030", "photo.psd: CMYK converted with ICC profile " + profile->path + " (Perceptual)"}}));
  EXPECT_TRUE(BuiltinConverter::with_simple_cmyk().convert({psd, std::nullopt, none}));
  // A crop cuts and says so; a zero crop does not.
  auto cut = builtin.convert({psd, std::nullopt, none, nullptr, std::array<double, 4>{0.5, 0, 0, 0}});
  // The crop order is left, top, right, bottom. Half of the 2 pixel width is cut from the left,
  // which leaves 1.
  ASSERT_TRUE(cut);
  EXPECT_TRUE(cut->cropped);
  EXPECT_EQ(cut->width, 1u);
  // A fraction of 1e-7 counts as no crop. crop_tag gives an empty tag for the same value, so the
  // result and its tag agree.
  EXPECT_FALSE(builtin.convert({psd, std::nullopt, none, nullptr, std::array<double, 4>{1e-7, 0, 0, 0}})->cropped);
  // Layer visibility on a PSD without layers: the composite and DOCX084.
  std::vector<udm::LayerVisibility> layers{{0, false}};
  ASSERT_TRUE(builtin.convert({psd, std::nullopt, layers}));
  auto notes = builtin.conversion_notes();
  // Counted from the end because earlier conversions left notes in the list too. One more note
  // follows the layer note.
  EXPECT_EQ(notes[notes.size() - 2].first, "DOCX084");
  EXPECT_EQ(notes[notes.size() - 2].second,
            "photo.psd: Photoshop layer visibility set in InDesign not applied (no layer information); the saved "
            "composite image is used, so hidden layers show");

  auto png = dir.write("a.png", png_of(2, 2, {10, 10, 10, 255}));
  auto plain = builtin.convert({png, std::nullopt, none});
  ASSERT_FALSE(plain);
  // Unavailable, not Failed: the converter does not take PNG at all, which is different from
  // trying and breaking off.
  EXPECT_EQ(plain.error().kind, ConvertError::Kind::Unavailable);
  EXPECT_FALSE(builtin.handles(dir.write("x.gif", std::string("GIF89a"))));
  // One byte short of the signature "8BPS": a file too small to be recognised is turned down
  // without an error.
  EXPECT_FALSE(builtin.handles(dir.write("short", std::string("8BP"))));
  EXPECT_TRUE(builtin.handles(psd));
}

TEST(Converters, BitmapInkPaintsAndMakesPaperTransparent) {
  qmtest::Scratch dir;
  auto tif = dir.write("line.tif", qmtest::tiff_of({{2, 1, 1, 1, 1, {}, {0x40}}}));  // ink, paper
  Ink ink;
  ink.bitmap = true;
  // All 256 entries are alike, so the expected colour does not depend on which entry the ink pixel
  // picks.
  ink.lut.fill({200, 0, 0});
  std::vector<udm::LayerVisibility> none;
  auto r = BuiltinConverter().convert({tif, std::nullopt, none, &ink});
  ASSERT_TRUE(r) << r.error().text;
  ASSERT_EQ(r->format, ImageFormat::Png);
  auto back = decode_png(r->bytes);
  EXPECT_EQ(back->data[0], 200);
  EXPECT_EQ(back->data[3], 255);
  EXPECT_LE(back->data[7], 1);  // paper: invisible (its colour bled from the ink)
}

TEST(Converters, ImageMagickRefusesWhatIsNotAnAbsoluteFile) {
  ImageMagick im = ImageMagick::with_program("/nonexistent/convert");
  std::vector<udm::LayerVisibility> none;
  // A relative name like this would read as an option on the command line. The error speaks of the
  // file although the program does not exist either, so the path is checked before anything is
  // started.
  std::filesystem::path relative = "-size";
  EXPECT_EQ(im.convert({relative, std::nullopt, none}).error().text, "-size is not a file");
  EXPECT_EQ(run({}, {}, true).error(), "empty program");
  EXPECT_FALSE(ImageMagick().available());
}

TEST(Converters, ImageMagickConvertsWhenInstalled) {
  ImageMagick im = ImageMagick::detect();
  if (!im.available()) GTEST_SKIP() << "ImageMagick is not installed";
  qmtest::Scratch dir;
  auto png = dir.write("big.png", png_of(300, 200, {0, 128, 0, 255}));
  std::vector<udm::LayerVisibility> none;
  // The cap is a box, not a target size: the scale is the smaller of 150/300 and 150/200, so 300 ×
  // 200 becomes 150 × 100 and keeps its proportions.
  auto r = im.convert({png, std::pair<uint32_t, uint32_t>{150, 150}, none});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->width, 150u);
  EXPECT_EQ(r->height, 100u);
}

// ---- disk cache -------------------------------------------------------------------------------------

TEST(DiskCache, RoundTripsEveryKindAndChecksTheKey) {
  qmtest::Scratch dir;
  auto src = dir.write("src.psd", std::string("abc"));
  ic::Disk disk = ic::Disk::at(dir.path() / "v");
  auto key = disk.key(src, "cap=None");
  ASSERT_TRUE(key);
  EXPECT_NE(key->find("\tcap=None\ticc="), std::string::npos);
  // One entry for each kind, with the page count both present and absent. The Png bytes hold a
  // zero, a line feed, a carriage return and 0xFF, which reading as text or splitting at line ends
  // would damage.
  std::vector<ic::Entry> entries = {
      ic::Converted{"png", {1, 2}, {{"builtin", "DOCX030", "m"}}, {"f"}},
      ic::PdfPage{{0.0, 0.0, 595.5, 842.0}, 2u},
      ic::PdfPage{{0, 0, 1, 1}, std::nullopt},
      ic::Png{{0x00, 0x0A, 0x0D, 0xFF}},
  };
  // All entries go under one key, so each put also has to replace the entry of another kind left
  // by the round before.
  for (const auto& e : entries) {
    disk.put(*key, e);
    EXPECT_EQ(disk.get(*key), e);
  }
  // A different request or a grown file misses.
  EXPECT_FALSE(disk.get(*disk.key(src, "cap=Some((1, 1))")));
  // The file grows from 3 to 4 bytes, so its key changes even if both writes fall within one tick
  // of the file clock.
  dir.write("src.psd", std::string("abcd"));
  EXPECT_NE(disk.key(src, "cap=None"), key);
  // A note a hit could not restore is not written.
  auto key2 = *disk.key(src, "other");
  // DOCX084 is a code note_code does not know. The whole entry is left out, since a hit without
  // its note would silently lose the warning.
  disk.put(key2, ic::Converted{"png", {1}, {{"builtin", "DOCX084", "m"}}, {}});
  EXPECT_FALSE(disk.get(key2));
  // Off: no key.
  EXPECT_FALSE(ic::Disk::at({}).dir());
}

TEST(DiskCache, FnvAndNoteCodes) {
  EXPECT_EQ(ic::fnv({}), 0xcbf29ce484222325ull);
  std::string_view empty[] = {""};
  // Even an empty part mixes in one 0xFF byte, so a list holding one empty string hashes
  // differently from an empty list.
  EXPECT_EQ(ic::fnv(empty), (0xcbf29ce484222325ull ^ 0xFF) * 0x100000001b3ull);
  EXPECT_EQ(ic::note_code("DOCX029"), "DOCX029");
  EXPECT_FALSE(ic::note_code("DOCX084"));
}

// ---- file facts -------------------------------------------------------------------------------------

TEST(FileFacts, CapsSniffingAndPageCounts) {
  EXPECT_EQ(pixel_cap(72, 36, 220), (PixelCap{220, 110}));
  EXPECT_FALSE(pixel_cap(0, 36, 220));
  // Each side is limited by itself: 100000 pt would be about 305556 pixels and is held to 4096,
  // while 10 pt gives 30.56 and becomes 31.
  EXPECT_EQ(pixel_cap(100000, 10, 220), (PixelCap{4096, 31}));
  EXPECT_EQ(sniff_native(bytes_of("%PDF-1.4"))->ext, "pdf");
  EXPECT_FALSE(sniff_native(bytes_of("%PDF1")));
  EXPECT_EQ(sniff_native(std::vector<uint8_t>{0xD7, 0xCD, 0xC6, 0x9A, 0})->content_type, "image/x-wmf");
  EXPECT_EQ(tiff_page_count(qmtest::tiff_of({{}, {}, {}})), 3u);
  // A first directory offset of 0 is a readable file with no pages, hence 0. An offset of 200 in
  // an 8 byte file and the BigTIFF version 43 give no count at all.
  EXPECT_EQ(tiff_page_count(std::vector<uint8_t>{'I', 'I', 42, 0, 0, 0, 0, 0}), 0u);
  EXPECT_FALSE(tiff_page_count(std::vector<uint8_t>{'I', 'I', 42, 0, 200, 0, 0, 0}));
  EXPECT_FALSE(tiff_page_count(std::vector<uint8_t>{'I', 'I', 43, 0, 8, 0, 0, 0}));
  EXPECT_EQ(pdf_page_count(bytes_of(qmtest::pdf_of({{}, {}}))), 2u);
  // The blank after /Type is optional, and /Pages, the tree node, must not be counted as a page.
  EXPECT_EQ(pdf_page_count(bytes_of("/Type/Page /Type /Pages")), 1u);
  // Two end marks mean the file was updated by appending, so old page objects may still be in it
  // and a plain count could be wrong. No count is given.
  EXPECT_FALSE(pdf_page_count(bytes_of("/Type /Page %%EOF %%EOF")));
  EXPECT_FALSE(pdf_page_count(bytes_of("nothing")));
  // The CropBox has no area and is passed over in favour of the MediaBox.
  EXPECT_EQ(pdf_page_box_bytes(bytes_of("/CropBox [0 0 0 0] /MediaBox [0 0 612 792]")), (std::array<double, 4>{0, 0, 612, 792}));
  EXPECT_EQ(layers_tag({{0, true}, {3, false}}), "#layers=0+,3-");
  EXPECT_EQ(crop_tag(Crop{0.1, 0, 0, 0}), "#crop=0.10000,0.00000,0.00000,0.00000");
  EXPECT_EQ(crop_tag(Crop{0.0000001, 0, 0, 0}), "");
  EXPECT_EQ(pdf_page_disk_tag(std::nullopt), "pdf-page");
  EXPECT_EQ(pdf_page_disk_tag(3u), "pdf-page=3");
}

TEST(Ink, TablesAndPainting) {
  udm::ImageInk k;  // no swatch: black
  std::vector<std::pair<std::string, std::optional<double>>> asked;
  // Records each lookup and answers both with and without a leading '#', so ink_for has to accept
  // either form. Red gives a paler colour when a tint is asked for.
  auto hex = [&](std::string_view sw, std::optional<double> t) -> std::optional<std::string> {
    asked.emplace_back(std::string(sw), t);
    if (sw == "Color/Red") return t ? std::optional<std::string>("FF8080") : std::optional<std::string>("#FF0000");
    if (sw == "Color/Black") return std::string("000000");
    return std::nullopt;
  };
  auto black = ink_for(k, nullptr, hex);
  ASSERT_TRUE(black);
  EXPECT_EQ(asked.front().first, "Color/Black");
  k.swatch = "Color/Red";
  auto red = ink_for(k, nullptr, hex);
  ASSERT_TRUE(red);
  // Entry 0 equals the answer without a tint, entry 255 the one with a tint: FF8080 is 255, 128,
  // 128.
  EXPECT_EQ(red->lut[0], (std::array<uint8_t, 3>{255, 0, 0}));
  EXPECT_EQ(red->lut[255], (std::array<uint8_t, 3>{255, 128, 128}));
  k.swatch = "Color/Missing";
  EXPECT_FALSE(ink_for(k, nullptr, hex));
  Rgba r;
  r.width = 2, r.height = 1;
  r.data = {10, 10, 10, 255, 200, 200, 200, 255};
  Ink bitmap;
  bitmap.bitmap = true;
  // Only entry 0 is set, yet the pixel of grey 10 gets it: a bitmap ink paints dark pixels in one
  // colour instead of looking up their grey. The light pixel keeps its colour and loses its alpha.
  bitmap.lut[0] = {1, 2, 3};
  apply_ink(r, bitmap);
  EXPECT_EQ(r.data, (std::vector<uint8_t>{1, 2, 3, 255, 200, 200, 200, 0}));
  EXPECT_TRUE(r.has_alpha);
  EXPECT_EQ(bitmap.tag().substr(0, 6), "#ink=b");
}

// ---- media registry -----------------------------------------------------------------------------------

struct Registry : ::testing::Test {
  // Declared first and so destroyed last: the directory outlives the registry that works on files
  // in it.
  qmtest::Scratch dir;
  Media media;
  std::shared_ptr<ImageConverter> builtin = builtin_only_converter();
  // An empty path turns the disk cache off, so a test sees no result of an earlier run unless it
  // sets a cache itself.
  Registry() { media.disk = ic::Disk::at({}); }
};

TEST_F(Registry, PartsAreNumberedAndShared) {
  auto png = png_of(4, 4, {255, 0, 0, 255});
  EXPECT_EQ(media.add_png(png), "rIdImg1");
  EXPECT_EQ(media.add_png(png), "rIdImg1");
  auto jpeg_file = dir.write("p.jpg", *encode_jpeg_rgb(std::vector<uint8_t>(16 * 4, 90), 4, 4));
  // No converter is needed for a JPEG, which goes in as it is. Ids and part names count from 1, so
  // the second part is items[1].
  EXPECT_EQ(*media.add(image_at(jpeg_file), nullptr, 220), "rIdImg2");
  EXPECT_EQ(media.items[1].name, "image2.jpeg");
  EXPECT_EQ(media.items[1].content_type, "image/jpeg");
  // The same PNG file at two sizes is one part; an equal add_png finds the file's part.
  auto png_file = dir.write("p.png", png_of(3, 3, {0, 0, 255, 255}));
  auto a = media.add(image_at(png_file, 10, 10), nullptr, 220), b = media.add(image_at(png_file, 50, 50), nullptr, 220);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(media.add_png(png_of(3, 3, {0, 0, 255, 255})), *a);
  // Six calls have left three parts: the red PNG, the JPEG and the blue PNG.
  EXPECT_EQ(media.items.size(), 3u);
}

TEST_F(Registry, FailuresSayWhy) {
  udm::ImageRef unresolved;
  unresolved.file_name = "x.png";
  EXPECT_EQ(media.add(unresolved, nullptr, 220).error().text, "link not resolved");
  // The failure goes back to the caller alone and is not reported a second time as a notice.
  EXPECT_TRUE(media.notices.empty());
  auto missing = media.add(image_at(dir.path() / "gone.png"), nullptr, 220);
  EXPECT_TRUE(missing.error().text.starts_with("cannot read " + (dir.path() / "gone.png").string() + ": ")) << missing.error().text;
  qmtest::Psd psd;
  psd.planes = {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}};
  auto photo = dir.write("a.psd", psd.bytes());
  auto off = media.add(image_at(photo), nullptr, 220);
  EXPECT_EQ(off.error().kind, MediaError::Kind::ConverterUnavailable);
  EXPECT_EQ(off.error().text, "a.psd needs conversion but image conversion is disabled");
  // With the converter: the same PSD at two sizes is converted twice.
  auto one = media.add(image_at(photo, 10, 10), builtin.get(), 220), two = media.add(image_at(photo, 20, 20), builtin.get(), 220);
  ASSERT_TRUE(one && two);
  EXPECT_NE(*one, *two);
}

TEST_F(Registry, MultiPageTiffsAndPdfPages) {
  auto tif = dir.write("three.tif", qmtest::tiff_of({{}, {}, {}}));
  ASSERT_TRUE(media.add(image_at(tif), builtin.get(), 220));
  ASSERT_EQ(media.notices.size(), 1u);
  EXPECT_EQ(media.notices[0], (std::pair<std::string, std::string>{"DOCX019", "three.tif has 3 pages; Word shows only the first page"}));
  media.notices.clear();
  // Above the native limit the TIFF is converted instead, without a page notice.
  media.native_max_bytes = 10;
  ASSERT_TRUE(media.add(image_at(tif, 5, 5), builtin.get(), 220));
  EXPECT_TRUE(media.notices.empty());

  auto pdf = dir.write("page.pdf", qmtest::pdf_of({{{0, 0, 200, 100}, std::nullopt, 0, "0 0 0 1 k 0 0 50 50 re f"}}));
  udm::ImageRef placed = image_at(pdf, 100, 50);
  placed.crop = Crop{0, 0, 0.5, 0};  // the left half, inside the page
  auto rel = media.add(placed, builtin.get(), 220);
  ASSERT_TRUE(rel);
  EXPECT_EQ(media.notices.back().first, "DOCX057");
  // The part already shows just the left half. Handing the crop out again would cut the picture
  // twice.
  EXPECT_FALSE(media.crop_for(*rel, placed.crop));
  // The PDF has one page. Asking for the third is no failure: the first is drawn and a notice says
  // so.
  placed.pdf_page = 3;
  media.notices.clear();
  ASSERT_TRUE(media.add(placed, builtin.get(), 220));
  EXPECT_EQ(media.notices.front(),
            (std::pair<std::string, std::string>{"DOCX070", "page.pdf: placed page 3 not found in the PDF; the first page is drawn"}));
}

TEST_F(Registry, DiskCacheHitsGiveTheSameBytesAndNotes) {
  media.disk = ic::Disk::at(dir.path() / "cache");
  qmtest::Psd cmyk;
  cmyk.mode = 4;
  cmyk.planes = {{0, 0, 0, 0}, {255, 255, 255, 255}, {255, 255, 255, 255}, {255, 255, 255, 255}};
  auto photo = dir.write("c.psd", cmyk.bytes());
  // Each registry gets its own converter, because notes collect in the converter and a shared one
  // would mix the two runs.
  auto first = builtin_only_converter();
  ASSERT_TRUE(media.add(image_at(photo), first.get(), 220));
  // A fresh registry knows no parts, so the cache directory is all it shares with the first.
  Media again;
  again.disk = media.disk;
  auto second = builtin_only_converter();
  ASSERT_TRUE(again.add(image_at(photo), second.get(), 220));
  EXPECT_EQ(again.items[0].bytes, media.items[0].bytes);
  // A hit converts nothing, so the notes have to be stored with the bytes and replayed to the
  // converter. Otherwise the second run would lose the colour note.
  EXPECT_EQ(second->conversion_notes(), first->conversion_notes());
}

}  // namespace
