// Decoders, rasters, the CMYK profile and the PSD reader of the image pipeline.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>

#include "images/decode.h"
#include "image_fixtures.h"
#include "test_files.h"

namespace {

using images::Rgba;

std::array<uint8_t, 4> px(const Rgba& r, uint32_t x, uint32_t y) {
  const uint8_t* p = &r.data[(size_t{y} * r.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

Rgba raster_of(uint32_t w, uint32_t h, std::vector<std::array<uint8_t, 4>> pixels) {
  Rgba r;
  r.width = w, r.height = h;
  for (auto& p : pixels) r.data.insert(r.data.end(), p.begin(), p.end());
  return r;
}

// ---- profile --------------------------------------------------------------------------------------

TEST(CmykProfile, EmbeddedProfileLoadsWithItsLabel) {
  EXPECT_GT(images::embedded_cmyk_icc().size(), 1'000'000u);
  auto icc = images::find_cmyk_icc(std::nullopt);
  ASSERT_TRUE(icc) << icc.error();
  EXPECT_EQ(icc->path, "Japan Color 2011 Coated (embedded)");
  EXPECT_EQ(images::find_cmyk_icc(std::string())->path, icc->path);
  auto white = icc->cmyk_pct_to_rgb(0, 0, 0, 0);
  ASSERT_TRUE(white);
  EXPECT_GT((*white)[0], 240);
  // Percentages are clamped: -5 converts as 0, 120 as 100.
  EXPECT_EQ(icc->cmyk_pct_to_rgb(-5, 0, 0, 120), icc->cmyk_pct_to_rgb(0, 0, 0, 100));
}

TEST(CmykProfile, OverridesThatCannotBeLoadedFailWithoutFallingBack) {
  qmtest::Scratch dir;
  auto missing = images::find_cmyk_icc((dir.path() / "none.icc").string());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().ends_with("(from ORVANEL_CMYK_ICC)")) << missing.error();
  EXPECT_NE(missing.error().find("none.icc: "), std::string::npos);
  auto junk = images::find_cmyk_icc(dir.write("junk.icc", std::string(200, 'x')).string());
  ASSERT_FALSE(junk);
  EXPECT_NE(junk.error().find("not a usable ICC profile"), std::string::npos);
  // The embedded profile written to a file works as an override, labelled with its path.
  auto bytes = images::embedded_cmyk_icc();
  std::string path = dir.write("jc.icc", std::vector<uint8_t>(bytes.begin(), bytes.end())).string();
  auto over = images::find_cmyk_icc(path);
  ASSERT_TRUE(over);
  EXPECT_EQ(over->path, path);
}

// The embedded profile remembers single colours in a colour file: a later process converts them
// without building the transform, and gets exactly what the transform gives.
TEST(CmykProfile, ColourFileSparesTheTransformAndKeepsItsColours) {
  qmtest::Scratch dir;
  const auto file = dir.path() / "cache" / "cmyk-colors.bin";
  auto bytes = images::embedded_cmyk_icc();
  auto eager = images::load_cmyk_icc_bytes(bytes, "eager");
  ASSERT_TRUE(eager) << eager.error();
  const std::array<double, 4> seen[] = {{0, 0, 0, 0}, {100, 0, 0, 0}, {20, 40, 60, 10}, {3, 97, 55, 0}};
  const std::array<double, 4> fresh = {70, 10, 35, 5};
  auto rgb = [](const images::CmykIcc& icc, const std::array<double, 4>& c) { return icc.cmyk_pct_to_rgb(c[0], c[1], c[2], c[3]); };

  auto first = images::embedded_cmyk_profile(file);
  EXPECT_FALSE(first.transform_built());
  for (const auto& c : seen) EXPECT_EQ(rgb(first, c), rgb(*eager, c));
  EXPECT_TRUE(first.transform_built());
  EXPECT_TRUE(first.store_colors());
  EXPECT_FALSE(first.store_colors());  // nothing new since

  auto second = images::embedded_cmyk_profile(file);
  for (const auto& c : seen) EXPECT_EQ(rgb(second, c), rgb(*eager, c));
  EXPECT_FALSE(second.transform_built());
  EXPECT_EQ(rgb(second, fresh), rgb(*eager, fresh));
  EXPECT_TRUE(second.transform_built());

  // A file that is not whole, or was made for another profile or engine, is not read: every colour
  // comes from the transform again (the stored colours are falsified to tell).
  auto stored = support::read_file(file);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 16u + 7 * std::size(seen));
  for (size_t at = 16; at < stored->size(); at += 7) (*stored)[at + 4] ^= 0x55;
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> edit;
  } cases[] = {
      {"cut short", [](std::vector<uint8_t>& b) { b.pop_back(); }},
      {"other magic", [](std::vector<uint8_t>& b) { b[0] = 'X'; }},
      {"other key", [](std::vector<uint8_t>& b) { b[8] ^= 1; }},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> damaged = *stored;
    c.edit(damaged);
    dir.write("cache/cmyk-colors.bin", damaged);
    auto third = images::embedded_cmyk_profile(file);
    for (const auto& colour : seen) EXPECT_EQ(rgb(third, colour), rgb(*eager, colour)) << c.what;
    EXPECT_TRUE(third.transform_built()) << c.what;
  }
  // A process that built the transform ahead and then converted no colour writes an empty colour
  // file, so that the next one does not build it ahead again; that one still converts a colour
  // it meets through the transform.
  const auto idle_file = dir.path() / "idle" / "cmyk-colors.bin";
  auto idle = images::embedded_cmyk_profile(idle_file);
  idle.warm_up();
  EXPECT_TRUE(idle.transform_built());
  EXPECT_TRUE(idle.store_colors());
  EXPECT_FALSE(idle.store_colors());
  auto after_idle = images::embedded_cmyk_profile(idle_file);
  after_idle.warm_up();
  EXPECT_FALSE(after_idle.transform_built());
  EXPECT_EQ(rgb(after_idle, fresh), rgb(*eager, fresh));
  EXPECT_TRUE(after_idle.transform_built());
  // A first process whose transform was not ready in time (a short conversion) writes the empty
  // file all the same; the next one then has nothing to build ahead.
  const auto untouched_file = dir.path() / "untouched" / "cmyk-colors.bin";
  auto untouched = images::embedded_cmyk_profile(untouched_file);
  EXPECT_TRUE(untouched.store_colors());
  EXPECT_FALSE(untouched.store_colors());
  auto after_untouched = images::embedded_cmyk_profile(untouched_file);
  after_untouched.warm_up();
  EXPECT_FALSE(after_untouched.transform_built());

  // Without a colour file nothing is stored.
  auto none = images::embedded_cmyk_profile(std::nullopt);
  EXPECT_EQ(rgb(none, fresh), rgb(*eager, fresh));
  EXPECT_FALSE(none.store_colors());
}

// ---- PNG and JPEG -----------------------------------------------------------------------------------

TEST(Decoders, PngRoundTripKeepsAlpha) {
  Rgba src = raster_of(2, 1, {{255, 0, 0, 255}, {0, 0, 255, 10}});
  auto png = images::encode_png_rgba(src.data, 2, 1);
  ASSERT_TRUE(png);
  auto back = images::decode_png(*png);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->has_alpha);
  EXPECT_EQ(back->data, src.data);
  EXPECT_EQ(images::encode_png_rgba(src.data, 2, 1), png);  // same pixels, same bytes
  EXPECT_TRUE(images::decode_png(std::vector<uint8_t>(png->begin(), png->begin() + 30)).error().starts_with("PNG: "));
}

std::vector<uint8_t> tj_jpeg(int pf, int w, int h, int channels, uint8_t fill) {
  tjhandle tj = tjInitCompress();
  std::vector<uint8_t> pix(static_cast<size_t>(w) * h * channels, fill);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  tjCompress2(tj, pix.data(), w, 0, h, pf, &out, &size, pf == TJPF_GRAY ? TJSAMP_GRAY : TJSAMP_444, 90, 0);
  std::vector<uint8_t> bytes(out, out + size);
  tjFree(out);
  tjDestroy(tj);
  return bytes;
}

TEST(Decoders, JpegGreyRgbAndCmyk) {
  auto grey = images::decode_jpeg(tj_jpeg(TJPF_GRAY, 4, 4, 1, 100));
  ASSERT_TRUE(grey);
  auto g = px(*grey, 1, 1);
  EXPECT_EQ(g[0], g[1]);
  EXPECT_EQ(g[1], g[2]);
  EXPECT_NEAR(g[0], 100, 2);
  EXPECT_FALSE(grey->has_alpha);
  auto cmyk = images::decode_jpeg(tj_jpeg(TJPF_CMYK, 4, 4, 4, 50));
  ASSERT_FALSE(cmyk);
  EXPECT_EQ(cmyk.error(), "JPEG: unsupported colour layout (CMYK?)");
  Rgba src = raster_of(1, 1, {{200, 10, 10, 255}});
  auto rgb = images::decode_jpeg(*images::encode_jpeg_rgb(src.data, 1, 1));
  ASSERT_TRUE(rgb);
  EXPECT_NEAR(px(*rgb, 0, 0)[0], 200, 4);
}

// ---- TIFF -----------------------------------------------------------------------------------------

TEST(Decoders, TiffColourTypes) {
  using qmtest::TiffPage;
  // 16-bit RGB keeps each sample's high byte (0x12FF -> 0x12).
  auto rgb16 = images::decode_tiff(qmtest::tiff_of({{1, 1, 16, 3, 2, {}, {0xFF, 0x12, 0x00, 0x34, 0x00, 0x56}}}));
  ASSERT_TRUE(rgb16) << rgb16.error().text;
  EXPECT_EQ(px(*rgb16, 0, 0), (std::array<uint8_t, 4>{0x12, 0x34, 0x56, 255}));
  // CMYK by the simple formula, marked Simple.
  auto cmyk = images::decode_tiff(qmtest::tiff_of({{2, 1, 8, 4, 5, {}, {0, 0, 0, 255, 0, 0, 0, 0}}}));
  ASSERT_TRUE(cmyk) << cmyk.error().text;
  EXPECT_EQ(px(*cmyk, 0, 0), (std::array<uint8_t, 4>{0, 0, 0, 255}));
  EXPECT_EQ(px(*cmyk, 1, 0), (std::array<uint8_t, 4>{255, 255, 255, 255}));
  EXPECT_EQ(cmyk->cmyk, images::CmykConversion::Simple);
  // Grey with alpha.
  auto ga = images::decode_tiff(qmtest::tiff_of({{1, 1, 8, 2, 1, {2}, {80, 7}}}));
  ASSERT_TRUE(ga) << ga.error().text;
  EXPECT_EQ(px(*ga, 0, 0), (std::array<uint8_t, 4>{80, 80, 80, 7}));
  EXPECT_TRUE(ga->has_alpha);
  // Palette images are refused by name and depth.
  auto pal = images::decode_tiff(qmtest::tiff_of({{1, 1, 8, 1, 3, {}, {0}}}));
  ASSERT_FALSE(pal);
  EXPECT_EQ(pal.error().text, "builtin backend: unsupported TIFF color type Palette(8)");
  auto junk = images::decode_tiff(std::vector<uint8_t>{'I', 'I', 42, 0, 9, 9, 9, 9});
  ASSERT_FALSE(junk);
  EXPECT_TRUE(junk.error().text.starts_with("builtin backend: TIFF header: ")) << junk.error().text;
}

TEST(Decoders, OneBitTiffIsPaperWhiteForBothPhotometrics) {
  // 10 pixels wide: two bytes a row; the first pixel set, the rest clear.
  for (uint16_t photometric : {0, 1}) {
    auto r = images::decode_tiff(qmtest::tiff_of({{10, 1, 1, 1, photometric, {}, {0x80, 0x00}}}));
    ASSERT_TRUE(r) << r.error().text;
    bool first_white = photometric == 1;
    EXPECT_EQ(px(*r, 0, 0)[0], first_white ? 255 : 0);
    EXPECT_EQ(px(*r, 9, 0)[0], first_white ? 0 : 255);
  }
}

// ---- raster operations ------------------------------------------------------------------------------

TEST(RasterOps, CropCases) {
  Rgba r4;
  r4.width = 4, r4.height = 4;
  for (uint8_t i = 0; i < 16; ++i) r4.data.insert(r4.data.end(), {i, 0, 0, 255});
  Rgba c = images::crop_rgba(r4, {0.25, 0.25, 0.25, 0.25});
  ASSERT_EQ(c.width, 2u);
  EXPECT_EQ(px(c, 0, 0)[0], 5);
  Rgba r10;
  r10.width = 10, r10.height = 1;
  for (uint8_t i = 0; i < 10; ++i) r10.data.insert(r10.data.end(), {i, 0, 0, 255});
  Rgba col = images::crop_rgba(r10, {0.6, 0, 0.6, 0});
  ASSERT_EQ(col.width, 1u);
  EXPECT_EQ(px(col, 0, 0)[0], 6);
  EXPECT_EQ(images::crop_rgba(r10, {-0.5, -1, 0, 0}).width, 10u);
}

TEST(RasterOps, DownscaleAveragesBoxes) {
  Rgba r = raster_of(4, 2, {{255, 255, 255, 255}, {0, 0, 0, 255}, {255, 0, 0, 255}, {255, 0, 0, 255},
                            {0, 0, 0, 255}, {255, 255, 255, 255}, {255, 0, 0, 255}, {255, 0, 0, 255}});
  Rgba d = images::downscale(r, 2, 1);
  ASSERT_EQ(d.width, 2u);
  EXPECT_EQ(px(d, 0, 0), (std::array<uint8_t, 4>{128, 128, 128, 255}));
  EXPECT_EQ(px(d, 1, 0), (std::array<uint8_t, 4>{255, 0, 0, 255}));
  Rgba three = raster_of(3, 3, {{0, 0, 0, 255}, {30, 0, 0, 255}, {60, 0, 0, 255}, {0, 0, 0, 255}, {30, 0, 0, 255},
                                {60, 0, 0, 255}, {0, 0, 0, 255}, {30, 0, 0, 255}, {60, 0, 0, 255}});
  Rgba two = images::downscale(three, 2, 2);
  EXPECT_EQ(px(two, 0, 0)[0], 0);
  EXPECT_EQ(px(two, 1, 0)[0], 45);
  EXPECT_EQ(images::downscale(three, 0, 0).width, 1u);
  EXPECT_EQ(images::downscale(three, 5, 5).data, three.data);
}

// ---- PSD --------------------------------------------------------------------------------------------

qmtest::Psd rgb_psd() {
  qmtest::Psd p;
  p.planes = {{10, 20, 30, 40}, {50, 60, 70, 80}, {90, 100, 110, 120}};
  return p;
}

TEST(Psd, RawRleAndPsbGiveOneRaster) {
  auto raw = images::decode_psd(rgb_psd().bytes(), nullptr);
  ASSERT_TRUE(raw) << raw.error().text;
  EXPECT_EQ(px(*raw, 1, 1), (std::array<uint8_t, 4>{40, 80, 120, 255}));
  EXPECT_FALSE(raw->has_alpha);
  qmtest::Psd rle = rgb_psd();
  rle.compression = 1;
  EXPECT_EQ(images::decode_psd(rle.bytes(), nullptr)->data, raw->data);
  rle.version = 2;
  EXPECT_EQ(images::decode_psd(rle.bytes(), nullptr)->data, raw->data);
}

// A layer section of one layer whose count marks merged transparency (negative) or not.
std::vector<uint8_t> one_layer(bool merged_transparency) {
  return qmtest::psd_layer_section({qmtest::PsdLayer{{0, 0, 1, 1}, {{0, {7}}}}}, merged_transparency);
}

TEST(Psd, DepthAlphaAndCmyk) {
  qmtest::Psd grey;
  grey.mode = 1, grey.depth = 16, grey.width = 1, grey.height = 1;
  grey.planes = {{0x12, 0xFF}, {0x80, 0x00}};
  grey.layers = one_layer(true);
  auto g = images::decode_psd(grey.bytes(), nullptr);
  ASSERT_TRUE(g) << g.error().text;
  EXPECT_EQ(px(*g, 0, 0), (std::array<uint8_t, 4>{0x12, 0x12, 0x12, 0x80}));
  EXPECT_TRUE(g->has_alpha);

  qmtest::Psd cmyk;
  cmyk.mode = 4, cmyk.width = 2, cmyk.height = 1;
  cmyk.planes = {{255, 0}, {255, 0}, {255, 0}, {255, 255}};  // paper; full C, M, Y without K
  auto simple = images::decode_psd(cmyk.bytes(), nullptr);
  ASSERT_TRUE(simple);
  EXPECT_EQ(px(*simple, 0, 0), (std::array<uint8_t, 4>{255, 255, 255, 255}));
  EXPECT_EQ(px(*simple, 1, 0), (std::array<uint8_t, 4>{0, 0, 0, 255}));
  EXPECT_EQ(simple->cmyk, images::CmykConversion::Simple);
  auto icc = images::find_cmyk_icc(std::nullopt);
  auto managed = images::decode_psd(cmyk.bytes(), &*icc);
  ASSERT_TRUE(managed);
  EXPECT_EQ(managed->cmyk, images::CmykConversion::Icc);
  EXPECT_GT(px(*managed, 0, 0)[0], 240);
}

TEST(Psd, HeaderRefusals) {
  struct Case {
    std::function<void(qmtest::Psd&)> edit;
    std::string text;
  };
  std::vector<Case> cases = {
      {[](qmtest::Psd& p) { p.version = 3; }, "builtin backend: unsupported PSD version 3"},
      {[](qmtest::Psd& p) { p.mode = 2; }, "builtin backend: unsupported PSD color mode 2 (only Grayscale/RGB/CMYK/monotone)"},
      {[](qmtest::Psd& p) { p.depth = 32; }, "builtin backend: unsupported PSD depth 32-bit"},
      {[](qmtest::Psd& p) { p.compression = 2; }, "builtin backend: unsupported PSD composite compression 2 (ZIP)"},
      {[](qmtest::Psd& p) { p.channels_override = 57; }, "builtin backend: PSD header channels=57 2x2"},
      {[](qmtest::Psd& p) { p.planes.pop_back(); }, "builtin backend: PSD header channels=2 2x2"},
      {[](qmtest::Psd& p) { p.planes[2].pop_back(); }, "builtin backend: truncated PSD"},
  };
  for (const Case& c : cases) {
    qmtest::Psd p = rgb_psd();
    c.edit(p);
    auto r = images::decode_psd(p.bytes(), nullptr);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().text, c.text);
  }
  // 56 channels are accepted, the extra ones ignored (the file marks no transparency).
  qmtest::Psd many = rgb_psd();
  many.planes.resize(56, std::vector<uint8_t>(4, 0));
  auto r = images::decode_psd(many.bytes(), nullptr);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_FALSE(r->has_alpha);
  EXPECT_EQ(px(*r, 0, 0)[3], 255);
}


TEST(Psd, PackBits) {
  std::vector<uint8_t> out;
  ASSERT_TRUE(images::packbits(std::vector<uint8_t>{0x02, 'a', 'b', 'c', 0xFD, 'z'}, 7, out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "abczzzz");
  out.clear();
  EXPECT_EQ(images::packbits(std::vector<uint8_t>{0x00, 'a'}, 3, out).error(), "builtin backend: PackBits row shorter than expected");
  out.clear();
  ASSERT_TRUE(images::packbits(std::vector<uint8_t>{0x80, 0x00, 'q'}, 1, out));
  EXPECT_EQ(out, std::vector<uint8_t>{'q'});
  out.clear();
  EXPECT_EQ(images::packbits(std::vector<uint8_t>{0x05, 'a'}, 6, out).error(), "builtin backend: PackBits literal run truncated");
}

std::vector<uint8_t> duotone_data(uint16_t inks, uint16_t space, std::array<uint16_t, 4> values,
                                  std::vector<int16_t> curve) {
  std::vector<uint8_t> d;
  qmtest::put_be(d, 1, 2);
  qmtest::put_be(d, inks, 2);
  qmtest::put_be(d, space, 2);
  for (uint16_t v : values) qmtest::put_be(d, v, 2);
  d.resize(300, 0);
  curve.resize(13, -1);
  for (int16_t v : curve) qmtest::put_be(d, static_cast<uint16_t>(v), 2);
  d.resize(524, 0);
  return d;
}

TEST(Psd, MonotoneInkTints) {
  qmtest::Psd p;
  p.mode = 8, p.width = 2, p.height = 1;
  p.planes = {{0, 255}};
  // Lab ink L* 50, a* 0, b* 0; a single curve point: the straight line.
  p.mode_data = duotone_data(1, 7, {5000, 0, 0, 0}, {0});
  auto r = images::decode_psd(p.bytes(), nullptr);
  ASSERT_TRUE(r) << r.error().text;
  auto ink = px(*r, 0, 0), paper = px(*r, 1, 0);
  EXPECT_EQ(paper, (std::array<uint8_t, 4>{255, 255, 255, 255}));
  EXPECT_NEAR(ink[0], 119, 3);  // L* 50 grey
  EXPECT_FALSE(r->cmyk);
  p.mode_data = duotone_data(2, 7, {5000, 0, 0, 0}, {});
  EXPECT_EQ(images::decode_psd(p.bytes(), nullptr).error().text,
            "builtin backend: unsupported PSD duotone with 2 inks (only monotone)");
  // Outputs equal to the inputs: tints 1 - g / 255.
  auto mono = images::Monotone::parse([&] {
    qmtest::Psd q = p;
    q.mode_data = duotone_data(1, 2, {0, 65535, 65535, 65535}, {0, 50, 100, 200, 300, 400, 500, 600, 700, 800, 900, 950, 1000});
    return q.bytes();
  }());
  ASSERT_TRUE(mono);
  auto t = mono->tints();
  EXPECT_NEAR(t[0], 1.0, 1e-9);
  EXPECT_NEAR(t[255], 0.0, 1e-9);
  EXPECT_NEAR(t[51], 1 - 51 / 255.0, 1e-6);
}

// The channel after the colour channels is the picture's transparency only when the file marks
// merged transparency (a negative layer count); otherwise it is a spot channel or a saved
// selection and is ignored, whatever the colour mode.
TEST(Psd, ExtraChannelIsAlphaOnlyWithMergedTransparency) {
  struct Mode {
    uint16_t mode;
    size_t colours;
  };
  for (Mode m : {Mode{1, 1}, Mode{3, 3}, Mode{4, 4}, Mode{8, 1}}) {
    for (int layers : {0, 1, -1}) {  // no layer section, a positive count, a negative count
      SCOPED_TRACE("mode " + std::to_string(m.mode) + ", layers " + std::to_string(layers));
      qmtest::Psd p;
      p.mode = m.mode, p.width = 1, p.height = 1;
      if (m.mode == 8) p.mode_data = duotone_data(1, 7, {5000, 0, 0, 0}, {0});
      p.planes.assign(m.colours, std::vector<uint8_t>{200});
      p.planes.push_back({0});  // an empty selection: a transparent picture were it taken as alpha
      if (layers != 0) p.layers = one_layer(layers < 0);
      auto r = images::decode_psd(p.bytes(), nullptr);
      ASSERT_TRUE(r) << r.error().text;
      EXPECT_EQ(r->has_alpha, layers < 0);
      EXPECT_EQ(px(*r, 0, 0)[3], layers < 0 ? 0 : 255);
    }
  }
}

// A 2 × 1 RGB canvas: a red base layer, then a second layer with the given blend.
std::vector<uint8_t> layered(const std::string& blend, uint8_t flags = 0) {
  qmtest::PsdLayer base{{0, 0, 1, 2}, {{0, {255, 255}}, {1, {0, 0}}, {2, {0, 0}}, {-1, {255, 255}}}};
  qmtest::PsdLayer top{{0, 1, 1, 2}, {{0, {0}}, {1, {0}}, {2, {255}}, {-1, {255}}}, blend, 255, 0, flags};
  qmtest::Psd p;
  p.width = 2, p.height = 1;
  p.planes = {{1, 1}, {1, 1}, {1, 1}};
  p.layers = qmtest::psd_layer_section({base, top});
  return p.bytes();
}

TEST(PsdLayers, CompositesVisibleLayersAndRefusesWhatItCannotRepeat) {
  auto normal = images::decode_psd_layers(layered("norm"), nullptr, {{1, true}});
  ASSERT_TRUE(normal) << normal.error();
  EXPECT_TRUE(normal->has_alpha);
  EXPECT_EQ(px(*normal, 0, 0), (std::array<uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ(px(*normal, 1, 0), (std::array<uint8_t, 4>{0, 0, 255, 255}));
  // InDesign hides the top layer; a file-hidden layer can be shown.
  EXPECT_EQ(px(*images::decode_psd_layers(layered("norm"), nullptr, {{1, false}}), 1, 0), (std::array<uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ(px(*images::decode_psd_layers(layered("norm", 0x02), nullptr, {{1, true}}), 1, 0), (std::array<uint8_t, 4>{0, 0, 255, 255}));
  // Multiply of blue over red gives black.
  EXPECT_EQ(px(*images::decode_psd_layers(layered("mul "), nullptr, {{1, true}}), 1, 0), (std::array<uint8_t, 4>{0, 0, 0, 255}));
  EXPECT_EQ(images::decode_psd_layers(layered("scrn"), nullptr, {{1, true}}).error(), "blend mode 'scrn'");
  // A hidden screen layer does not matter.
  EXPECT_TRUE(images::decode_psd_layers(layered("scrn"), nullptr, {{1, false}}));
  auto psb = layered("norm");
  psb[5] = 2;
  EXPECT_EQ(images::decode_psd_layers(psb, nullptr, {{1, true}}).error(), "PSB (large document format)");
  EXPECT_EQ(images::decode_psd_layers(rgb_psd().bytes(), nullptr, {{0, true}}).error(), "no layer information");

  // The canvas is made only for a composite the file can hold: its colour planes whatever the
  // header's channel count, ZIP data of at least a 1032nd of the canvas's samples, no compression
  // of another kind.
  auto with_compression = [](std::vector<uint8_t> bytes, size_t layers, uint16_t compression) {
    const size_t at = 38 + layers;  // header, colour mode data, image resources, layer section
    bytes[at] = static_cast<uint8_t>(compression >> 8);
    bytes[at + 1] = static_cast<uint8_t>(compression);
    return bytes;
  };
  qmtest::PsdLayer base{{0, 0, 1, 2}, {{0, {255, 255}}, {1, {0, 0}}, {2, {0, 0}}, {-1, {255, 255}}}};
  qmtest::Psd small;
  small.width = 2, small.height = 1;
  small.planes = {{1, 1}, {1, 1}, {1, 1}};
  small.layers = qmtest::psd_layer_section({base});
  EXPECT_TRUE(images::decode_psd_layers(with_compression(small.bytes(), small.layers.size(), 2), nullptr, {{0, true}}));
  EXPECT_EQ(images::decode_psd_layers(with_compression(small.bytes(), small.layers.size(), 0x1111), nullptr, {{0, true}}).error(),
            "composite compression 4369");
  qmtest::Psd huge = small;
  huge.width = 4165, huge.height = 23912;  // 3 × 10^8 samples announced by a file of a few bytes
  huge.planes = {{}, {}, {}};
  for (uint16_t zip : {2, 3})
    EXPECT_EQ(images::decode_psd_layers(with_compression(huge.bytes(), huge.layers.size(), zip), nullptr, {{0, true}}).error(),
              "truncated PSD");
  huge.channels_override = 0;
  EXPECT_EQ(images::decode_psd_layers(huge.bytes(), nullptr, {{0, true}}).error(), "truncated PSD");
}

// ---- entry points -----------------------------------------------------------------------------------

TEST(EntryPoints, SignaturesChooseTheDecoder) {
  Rgba src = raster_of(1, 1, {{1, 2, 3, 255}});
  auto png = *images::encode_png_rgba(src.data, 1, 1);
  EXPECT_EQ(images::decode_with(png, nullptr).error().text, "builtin backend handles PSD and TIFF only");
  EXPECT_TRUE(images::decode_any(png));
  std::vector<uint8_t> bigtiff{'I', 'I', 43, 0, 8, 0, 0, 0};
  EXPECT_EQ(images::decode_any(bigtiff).error(), "conversion failed: builtin backend handles PSD and TIFF only");
  std::vector<uint8_t> ffd8{0xFF, 0xD8, 0x00, 0x01};
  EXPECT_TRUE(images::decode_any(ffd8).error().starts_with("JPEG: "));
  EXPECT_FALSE(images::is_jpeg_or_png(ffd8));
}

// ---- pixel limits -----------------------------------------------------------------------------------

// Headers announcing huge rasters, each refused with a text before any pixel buffer exists.
std::vector<std::pair<std::string, std::vector<uint8_t>>> huge_headers() {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
  qmtest::Psd psd = rgb_psd();
  psd.width = psd.height = 300000;
  psd.planes = {{}, {}, {}};
  out.emplace_back("psd", psd.bytes());
  psd.width = 300001, psd.height = 1;
  out.emplace_back("psd side", psd.bytes());
  out.emplace_back("tiff", qmtest::tiff_of({{300000, 300000, 8, 3, 2, {}, {1, 2, 3}}}));
  // A real PNG whose IHDR claims 100000 × 100000, CRC mended.
  Rgba one = raster_of(1, 1, {{1, 2, 3, 255}});
  auto png = *images::encode_png_rgba(one.data, 1, 1);
  for (int i = 0; i < 2; ++i)
    for (int b = 0; b < 4; ++b) png[16 + i * 4 + b] = static_cast<uint8_t>(100000u >> (24 - 8 * b));
  uLong crc = crc32(0, png.data() + 12, 17);
  for (int b = 0; b < 4; ++b) png[29 + b] = static_cast<uint8_t>(crc >> (24 - 8 * b));
  out.emplace_back("png", png);
  // A real JPEG whose frame header claims 60000 × 60000.
  auto jpeg = *images::encode_jpeg_rgb(one.data, 1, 1);
  for (size_t i = 2; i + 8 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 5] = jpeg[i + 7] = 0xEA;
      jpeg[i + 6] = jpeg[i + 8] = 0x60;
      break;
    }
  out.emplace_back("jpeg", jpeg);
  return out;
}

TEST(PixelLimits, HugeHeadersAreRefusedBeforeAllocation) {
  for (auto& [name, bytes] : huge_headers()) {
    // In a child whose address space is 1 GiB (not under AddressSanitizer, which reserves far
    // more; there its allocator reports any oversized allocation instead).
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
#if !defined(__SANITIZE_ADDRESS__)
      rlimit limit{1ull << 30, 1ull << 30};
      setrlimit(RLIMIT_AS, &limit);
#endif
      auto r = images::decode_any(bytes);
      bool refused = !r && r.error().find("too large") != std::string::npos;
      _exit(refused ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name;
  }
}

}  // namespace
