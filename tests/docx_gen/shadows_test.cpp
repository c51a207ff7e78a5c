// The shadow pictures of page mode (single shapes, groups and placed pictures) and what becomes
// of a shadow whose numbers cannot be drawn: left out with its note, never counted as drawn.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "doc_builder.h"
#include "docx/drawings/anchor.h"
#include "images/feather.h"
#include "images/media.h"
#include "images/decode.h"
#include "docx/drawings/shape_pic.h"
#include "support/fs.h"
#include "test_files.h"

using namespace qmtest;

namespace {

// Infinity and NaN stand for sizes and offsets that must be refused. The tests also use 1e300,
// which is finite yet far beyond any picture.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Takes two opposite corners, not a corner and a size as placed_picture does below. The points go
// round the outline in order; a different order would cross the sides. The fill is given both as a
// swatch name and as its resolved colour.
udm::VectorShape box_shape(std::string id, double x0, double y0, double x1, double y1) {
  udm::VectorShape s;
  s.id = std::move(id);
  s.kind = "Rectangle";
  udm::ShapePath p;
  p.points = {udm::PathPoint::at(x0, y0), udm::PathPoint::at(x1, y0), udm::PathPoint::at(x1, y1), udm::PathPoint::at(x0, y1)};
  s.paths.push_back(std::move(p));
  s.fill = "Color/Red";
  s.fill_rgb = udm::Rgb{255, 0, 0};
  return s;
}

// Sets only the blur size and the offsets. Opacity, colour and blend mode keep their defaults,
// which is why the tests expect black at 75 %.
udm::DropShadow shadow_of(double size, double dx = 7, double dy = 7) {
  udm::DropShadow s;
  s.size_pt = size;
  s.x_offset_pt = dx;
  s.y_offset_pt = dy;
  return s;
}

struct Page {
  Harness h;
  // The swatches are added inside the initializer because the Harness takes the finished document.
  // Page mode can be switched on only afterwards, once the context exists.
  explicit Page(DocBuilder b = {}) : h([&] {
    b.swatch("Color/Red", {255, 0, 0}).swatch("Color/Green", {0, 200, 0});
    return std::move(b.doc);
  }()) {
    h.ctx->page_mode = true;
  }
  docx::body::Ctx& ctx() { return *h.ctx; }
  std::vector<std::string> notes() const { return h.diagnostics(); }
  bool noted(const std::string& text) const {
    // notes() builds a new vector on every call, so it is kept in a variable; begin and end have
    // to come from the same one.
    auto all = notes();
    return std::find(all.begin(), all.end(), text) != all.end();
  }
};

// For messages of which only the beginning is fixed by the test.
bool starts_any(const std::vector<std::string>& all, const std::string& start) {
  return std::any_of(all.begin(), all.end(), [&](const std::string& d) { return d.starts_with(start); });
}

// The alpha of the PNG of a page picture, by pixel.
images::Rgba picture_pixels(docx::body::Ctx& ctx, const docx::body::PagePicture& p) {
  // A page picture holds no pixels, only a relationship id, and the media list is where the PNG
  // with that id is found.
  for (const images::MediaItem& m : ctx.media.items)
    if (m.rel_id == p.rel_id) return *images::decode_png(m.bytes);
  return {};
}

TEST(ShadowPicture, DrawsTheShapesShadowMovedByItsOffsetAndSpendsItsPixels) {
  Page page;
  const udm::VectorShape s = box_shape("s", 10, 10, 50, 30);
  // Taken before the call, to measure what the shadow spends.
  const uint64_t before = page.ctx().shape_budget;
  ASSERT_TRUE(docx::write_shadow_picture(page.ctx(), "s", 2, {&s}, shadow_of(4, 5, 6), raster::Budget{5'000'000}));
  ASSERT_EQ(page.ctx().page_pictures.size(), 1u);
  const docx::body::PagePicture& p = page.ctx().page_pictures[0];
  EXPECT_EQ(p.name, "shadow:s");
  EXPECT_EQ(p.members, std::vector<std::string>{"s"});
  EXPECT_EQ(p.page_index, 2u);
  // The blur reaches 3 σ (6 pt) beyond the shape, then the offset moves it.
  EXPECT_NEAR(p.bounds[0], 10 - 6 + 5, 1);
  EXPECT_NEAR(p.bounds[1], 10 - 6 + 6, 1);
  EXPECT_NEAR(p.bounds[2], 50 + 6 + 5, 1);
  const images::Rgba px = picture_pixels(page.ctx(), p);
  // The budget falls by exactly the pixels of the finished picture, its blur margin included.
  EXPECT_EQ(before - page.ctx().shape_budget, uint64_t{px.width} * px.height);
  // Black by default, opaque in the middle at the shadow's 75 %.
  const size_t mid = (size_t{px.height} / 2 * px.width + px.width / 2) * 4;
  EXPECT_EQ(px.data[mid], 0);
  // Alpha is the fourth byte of the middle pixel, and 75 % of 255 is about 191.
  EXPECT_NEAR(px.data[mid + 3], 191, 3);
}

TEST(ShadowPicture, ANumberThatCannotBeDrawnLeavesTheShadowOut) {
  const udm::VectorShape s = box_shape("s", 10, 10, 50, 30);
  // Covers a blur size that is infinite, not a number, or finite but enormous, and offsets that
  // are infinite or enormous. Here 1e300 is refused as well, because a picture of that size would
  // have to be allocated.
  for (const udm::DropShadow& shadow :
       {shadow_of(kInf), shadow_of(kNaN), shadow_of(1e300), shadow_of(4, kInf, 0), shadow_of(4, 0, -1e300)}) {
    Page page;
    const uint64_t before = page.ctx().shape_budget;
    EXPECT_FALSE(docx::write_shadow_picture(page.ctx(), "s", 0, {&s}, shadow, raster::Budget{5'000'000}))
        << shadow.size_pt << " " << shadow.x_offset_pt << " " << shadow.y_offset_pt;
    EXPECT_TRUE(page.ctx().page_pictures.empty());
    // A shadow that is refused must leave the budget as it was, or the later ones would lose
    // pixels to it.
    EXPECT_EQ(page.ctx().shape_budget, before);
  }
  // Larger than the pixels left: not drawn either.
  Page page;
  // The shape is 40 × 20 pt before its margin, far more than 100 pixels, so the call must refuse
  // although every number is finite.
  page.ctx().shape_budget = 100;
  EXPECT_FALSE(docx::write_shadow_picture(page.ctx(), "s", 0, {&s}, shadow_of(4), raster::Budget{5'000'000}));
}

TEST(GroupShadows, NotesTallyAndSummary) {
  Page page;
  // The last field counts the members that cast no shadow, by kind. Spread and blend mode are
  // changed on this group alone, so the note about what is not carried names it.
  udm::GroupShadow a{"ga", {box_shape("a1", 0, 0, 20, 20)}, shadow_of(3), 0, {{"text", 1}}};
  a.shadow.spread_pct = 10;
  a.shadow.blend_mode = "Screen";
  udm::GroupShadow b{"gb", {box_shape("b1", 100, 0, 120, 20)}, shadow_of(3), 0, {{"text", 1}}};
  udm::GroupShadow none{"gn", {}, shadow_of(3), 0, {{"graphic with possible transparency", 1}}};
  // The count of 5 is there to be noticed: if members of groups that were not drawn were summed
  // too, the summary would read text x7 instead of text x2.
  udm::GroupShadow endless{"gi", {box_shape("i1", 200, 0, 220, 20)}, shadow_of(kInf), 0, {{"text", 5}}};
  docx::write_group_shadows(page.ctx(), {a, b, none, endless}, raster::Budget{5'000'000});
  EXPECT_TRUE(page.noted("DOCX039: group ga: drop shadow spread 10% not carried; drop shadow blend mode Screen written as normal"));
  EXPECT_TRUE(starts_any(page.notes(), "DOCX039: group gi: drop shadow of size inf"));
  // Two drawn groups: their text members summed; the group without members and the endless one
  // are not drawn, and their members are not tallied.
  EXPECT_TRUE(page.noted("DOCX039: 2 group drop shadow(s) drawn as blurred PNG pictures of the group's shape below the "
                         "group; members that cast no shadow: text x2; 2 not drawn (pixel budget or no geometry)"));
  ASSERT_EQ(page.ctx().page_pictures.size(), 2u);
  // Pictures follow the order of the groups given, so the second one belongs to gb.
  EXPECT_EQ(page.ctx().page_pictures[1].name, "shadow:gb");
}

TEST(GroupShadows, MembersInAnRgbSwatchCastAVisibleShadow) {
  // The members' colour is the reader's: a member whose fill the renderer cannot resolve itself
  // still casts its shape.
  DocBuilder b;
  b.swatch("Color/Rgb", {10, 200, 30});
  Page page(std::move(b));
  udm::VectorShape m = box_shape("m", 0, 0, 40, 40);
  m.fill = "Color/Rgb";
  m.fill_rgb = udm::Rgb{10, 200, 30};
  // With no offset the shadow's middle falls under the middle of the shape, which is where the
  // alpha is read below.
  docx::write_group_shadows(page.ctx(), {udm::GroupShadow{"g", {m}, shadow_of(2, 0, 0), 0, {}}}, raster::Budget{5'000'000});
  ASSERT_EQ(page.ctx().page_pictures.size(), 1u);
  const images::Rgba px = picture_pixels(page.ctx(), page.ctx().page_pictures[0]);
  // Reads the alpha of the middle pixel. Full strength is about 191, so a value above 150 means
  // that the member really cast its shape.
  EXPECT_GT(px.data[(size_t{px.height} / 2 * px.width + px.width / 2) * 4 + 3], 150);
}

TEST(GroupShadows, NoGroupsNoSummary) {
  Page page;
  docx::write_group_shadows(page.ctx(), {}, raster::Budget{5'000'000});
  EXPECT_TRUE(page.notes().empty());
  // An empty list says nothing, but a group that could not be drawn still gets the summary, with 0
  // drawn and 1 not drawn.
  docx::write_group_shadows(page.ctx(), {udm::GroupShadow{"g", {}, shadow_of(3), 0, {}}}, raster::Budget{5'000'000});
  EXPECT_TRUE(page.noted("DOCX039: 0 group drop shadow(s) drawn as blurred PNG pictures of the group's shape below the group; "
                         "1 not drawn (pixel budget or no geometry)"));
}

// A free-standing picture block on page 0 at (x, y) of w × h points, linked to `path`.
udm::Block placed_picture(const std::string& name, const std::string& path, double x, double y, double w, double h,
                          std::optional<udm::DropShadow> shadow) {
  udm::ImageBlock b;
  b.name = name;
  b.image.file_name = std::filesystem::path(path).filename().string();
  b.image.resolved_path = path;
  b.image.width_pt = w;
  b.image.height_pt = h;
  b.image.drop_shadow = shadow;
  b.meta.ext.insert("page_index", 0.0);
  // The box is position and size, not two corners. The size also goes into the image itself, and
  // both must agree for the shadow to lie behind the picture.
  b.meta.ext.insert("bbox", udm::PropertyValue::List{x, y, w, h});
  return udm::Block(std::move(b));
}

// A w × h PNG, opaque, or with its left half transparent.
std::string png_file(const Scratch& dir, const std::string& name, uint32_t w, uint32_t h, bool half_transparent) {
  // Every byte 255 is opaque white. The loops then clear only the alpha of the left half, so its
  // colour stays white.
  std::vector<uint8_t> rgba(size_t{w} * h * 4, 255);
  if (half_transparent)
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w / 2; ++x) rgba[(size_t{y} * w + x) * 4 + 3] = 0;
  const std::string path = (dir.path() / name).string();
  // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
  // void.
  EXPECT_TRUE(support::write_file_atomic(path, *images::encode_png_rgba(rgba, w, h)));
  return path;
}

TEST(PictureShadows, SizesFollowTheResolutionAndTheBlur) {
  Scratch dir;
  DocBuilder b;
  b.add(placed_picture("pic", png_file(dir, "p.png", 20, 10, false), 30, 40, 100, 50, shadow_of(4, 2, 3)));
  Page page(std::move(b));
  docx::write_picture_shadow(page.ctx(), page.h.doc.sections[0]);
  ASSERT_EQ(page.ctx().page_pictures.size(), 1u);
  const docx::body::PagePicture& p = page.ctx().page_pictures[0];
  // 150 dpi: σ = 4.1667 px, pad 13, the picture 208 × 104 and 236 × 132 with its margin.
  const images::Rgba px = picture_pixels(page.ctx(), p);
  // 100 pt at 150 dpi is 208 px after rounding, and three σ are 12.5 px, rounded up to 13. One
  // more pixel makes 14 on each side: 208 + 28 = 236, and likewise 104 + 28 = 132.
  EXPECT_EQ(px.width, 236u);
  EXPECT_EQ(px.height, 132u);
  // The margin of 14 px goes back to points at the picture's rounded scale, 100 / 208 per pixel,
  // and the offset is added last. That is exact, so no tolerance is needed.
  EXPECT_DOUBLE_EQ(p.bounds[0], 30 - 14 * 100.0 / 208 + 2);
  EXPECT_DOUBLE_EQ(p.bounds[3], 40 + 50 + 14 * 50.0 / 104 + 3);
  EXPECT_TRUE(page.noted("DOCX039: 1 picture drop shadow(s) drawn as blurred PNG pictures of the picture's visible shape"));
}

TEST(PictureShadows, TransparentPartsCastNone) {
  Scratch dir;
  DocBuilder b;
  b.add(placed_picture("pic", png_file(dir, "half.png", 20, 10, true), 0, 0, 100, 50, shadow_of(1, 0, 0)));
  Page page(std::move(b));
  docx::write_picture_shadow(page.ctx(), page.h.doc.sections[0]);
  ASSERT_EQ(page.ctx().page_pictures.size(), 1u);
  const images::Rgba px = picture_pixels(page.ctx(), page.ctx().page_pictures[0]);
  const size_t row = size_t{px.height} / 2 * px.width;
  // The picture's middle is where the transparency ends. At 150 dpi a 1 pt blur has a σ of about
  // one pixel, so points a fifth of the width from either edge are out of its reach.
  EXPECT_EQ(px.data[(row + px.width / 5) * 4 + 3], 0);                 // under the transparent half
  EXPECT_NEAR(px.data[(row + px.width * 4 / 5) * 4 + 3], 191, 3);      // under the opaque half
}

TEST(PictureShadows, ShadowsThatCannotBeDrawnAreCountedSo) {
  Scratch dir;
  const std::string png = png_file(dir, "p.png", 20, 10, false);
  DocBuilder b;
  // Five ways to fail: an infinite blur, an enormous one, an enormous picture width, a blur that
  // is not a number, and a file that does not exist. The summary must count all five as not drawn.
  b.add(placed_picture("endless", png, 0, 0, 100, 50, shadow_of(kInf)));
  b.add(placed_picture("huge", png, 0, 100, 100, 50, shadow_of(1e300)));
  b.add(placed_picture("far", png, 0, 200, 1e300, 50, shadow_of(4)));
  b.add(placed_picture("nan", png, 0, 300, 100, 50, shadow_of(kNaN)));
  b.add(placed_picture("missing", (dir.path() / "gone.png").string(), 0, 400, 100, 50, shadow_of(4)));
  Page page(std::move(b));
  const uint64_t before = page.ctx().shape_budget;
  docx::write_picture_shadow(page.ctx(), page.h.doc.sections[0]);
  EXPECT_TRUE(page.ctx().page_pictures.empty());
  EXPECT_EQ(page.ctx().shape_budget, before);
  EXPECT_TRUE(page.noted("DOCX039: 0 picture drop shadow(s) drawn as blurred PNG pictures of the picture's visible shape; 5 not "
                         "drawn (missing graphic or pixel budget)"));
}

TEST(InnerShadow, SizesBeyondThePictureAreHeldAndNonFiniteOnesRefused) {
  Scratch dir;
  udm::ImageRef image;
  image.width_pt = 100, image.height_pt = 50;
  image.inner_shadow = udm::InnerShadow{};
  image.inner_shadow->blend = "Normal";
  image.inner_shadow->opacity_pct = 100;
  const std::string path = png_file(dir, "white.png", 20, 10, false);
  // Changes the one shared image before each call, so both size and offset are set every time; a
  // value left from the call before would otherwise carry over.
  auto baked = [&](double size, udm::Point offset) {
    image.inner_shadow->size_pt = size;
    image.inner_shadow->offset = offset;
    return images::feathered_png(image, path, std::nullopt, std::array<uint8_t, 3>{0, 0, 0});
  };
  // A blur far wider than the picture leaves nothing of the shape: all shadow, the same pixels
  // however much larger.
  auto wide = baked(1e6, {0, 0}), huge = baked(1e300, {0, 0});
  ASSERT_TRUE(wide) << wide.error();
  ASSERT_TRUE(huge) << huge.error();
  // Past a certain size the blur no longer changes anything, so the byte-for-byte equal files show
  // that the size is held and does not overflow.
  EXPECT_EQ(*wide, *huge);
  // The source is white, so a first byte of 0 means the black shadow has covered it.
  EXPECT_EQ(images::decode_png(*huge)->data[0], 0);
  // A number that is not finite gives an error naming the value, not an image.
  EXPECT_EQ(baked(kInf, {0, 0}).error(), "inner shadow size inf cannot be drawn");
  EXPECT_EQ(baked(4, {kNaN, 0}).error(), "inner shadow offset NaN 0 cannot be drawn");
}

TEST(WordShadows, NumbersBeyondTheSchemaAreHeldAndNonFiniteOnesLeftOut) {
  docx::Xml xml;
  docx::write_effect_lst(xml, shadow_of(1e300, 1e300, 0), "000000");
  const std::string text = xml.take();
  // Blur and distance, both 1e300 points, are held at the same upper limit.
  EXPECT_NE(text.find("blurRad=\"27273042316900\""), std::string::npos) << text;
  EXPECT_NE(text.find("dist=\"27273042316900\""), std::string::npos) << text;
  // A finite size counts as drawable however large, because Word's effect only needs a number in
  // range. The shadow pictures above refuse the same size.
  EXPECT_TRUE(docx::drop_shadow_drawable(shadow_of(1e300)));
  for (const udm::DropShadow& s : {shadow_of(kInf), shadow_of(kNaN), shadow_of(4, -kInf, 0)}) {
    EXPECT_FALSE(docx::drop_shadow_drawable(s));
    const std::vector<std::string> notes = docx::drop_shadow_notes(s);
    // One unusable number gives a single note, with no further notes about the other fields.
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_TRUE(notes[0].ends_with("left out (not a finite number)")) << notes[0];
  }
  // A shape set in the line keeps no Word shadow it could not draw; the summary says so.
  udm::VectorShape s = box_shape("s", 0, 0, 40, 20);
  s.drop_shadow = shadow_of(kInf);
  udm::FrameContent f;
  f.id = "inl";
  f.kind = 2;
  f.shapes = {s};
  f.anchor = udm::AnchorSettings{};
  f.anchor->anchored_position = "InlinePosition";
  udm::content::Frame item;
  item.id = "inl";
  // The frame is copied into the item, so it has to be complete, shape and anchor included, before
  // this line.
  item.frame = f;
  DocBuilder b;
  b.add(para("p", {run(item)}));
  Page page(std::move(b));
  // Page switches page mode on in its constructor. This case is about a shape set in the text
  // line, so it is switched off before the drawings are written.
  page.ctx().page_mode = false;
  docx::write_shape_drawings(page.ctx(), page.h.doc.sections[0]);
  EXPECT_TRUE(page.ctx().shape_pictures.contains("inl"));
  // The shape itself is still drawn as a picture; only its id is kept out of the shapes that get a
  // Word shadow.
  EXPECT_FALSE(page.ctx().word_shadows.contains("inl"));
  EXPECT_TRUE(page.noted("DOCX039: anchored shape(s) drawn as PNG pictures without their drop shadow: inline x1"));
}

}  // namespace
