// The drawing writers: the picture element, floating drawings, frame shapes, shape colours, block
// trees, text boxes and their geometry, vector shapes as DrawingML and shape pictures.
#include <gtest/gtest.h>

#include <cmath>

#include "doc_builder.h"
#include "measure_fixture.h"
#include "docx/drawings/anchor.h"
#include "docx/package/body.h"
#include "images/shape_color.h"
#include "schema_order.h"

using namespace qmtest;

namespace {

// The default box is 1270000 × 635000 EMU, which is 100 × 50 pt at 12700 EMU a point; the radius
// and outline checks below count on that size. Callers search the returned text for fragments, so
// attribute order and spacing matter to them.
std::string pic_xml(const docx::PicLook& look, std::string cx = "1270000", std::string cy = "635000") {
  docx::Xml x;
  docx::write_pic_element_xf(x, "rId1", "1", "p", "0", "0", cx, cy, look);
  return x.take();
}

// The shape properties of a picture element, for the schema check (a document holding it).
std::string wrapped(const std::string& body) {
  // The root binds the prefixes w, wp, a and r. A fragment using another prefix, such as pic or
  // wps, carries its own declaration, as the hand-written tail in PlacementPositionAndWrap does
  // for pic.
  return "<w:document xmlns:w=\"w\" xmlns:wp=\"wp\" xmlns:a=\"a\" xmlns:r=\"r\"><w:body><w:p><w:r>" + body +
         "</w:r></w:p></w:body></w:document>";
}

// Position, page, anchor and wrap stay at their defaults for the caller to set. The tests below
// use kind 0 for text boxes, 1 for pictures and 2 for shape frames.
udm::FrameContent object(std::string id, double w, double h, uint8_t kind = 0) {
  udm::FrameContent f;
  f.id = std::move(id);
  f.size = {w, h};
  f.kind = kind;
  return f;
}

// The corners run from (x0, y0) along the x side first, then down and back. With open set, the
// side from (x0, y1) back to the start is not part of the outline, though the four points are the
// same. Equal y0 and y1 give a flat shape, which the geometry test relies on.
udm::VectorShape rect_shape(std::string id, double x0, double y0, double x1, double y1, bool open = false) {
  udm::VectorShape s;
  s.id = std::move(id);
  udm::ShapePath p;
  for (auto [x, y] : {std::pair{x0, y0}, std::pair{x1, y0}, std::pair{x1, y1}, std::pair{x0, y1}}) p.points.push_back(udm::PathPoint::at(x, y));
  p.open = open;
  s.paths.push_back(p);
  return s;
}

TEST(PictureElement, CropOpacityGeometryAndRotation) {
  docx::PicLook look;
  // The crop fields come in the order left, top, right, bottom, as fractions of the picture.
  // srcRect counts in thousandths of a percent, so 0.1 becomes 10000 and 0.25 becomes 25000; sides
  // of zero are not written.
  look.crop = docx::Crop{0.1, 0, 0, 0.25};
  EXPECT_NE(pic_xml(look).find("<a:srcRect l=\"10000\" b=\"25000\"/>"), std::string::npos);
  // 0.000001 × 100000 is 0.1, which rounds to 0, so l disappears. A negative side is kept: -0.05
  // gives r="-5000", which widens the source area beyond the picture.
  look.crop = docx::Crop{0.000001, 0, -0.05, 0};
  EXPECT_NE(pic_xml(look).find("<a:srcRect r=\"-5000\"/>"), std::string::npos);  // what rounds to 0 is left out
  look.crop = docx::Crop{0, 0, 0, 0};
  EXPECT_EQ(pic_xml(look).find("a:srcRect"), std::string::npos);
  look = {};
  // 99.999 % counts as opaque, so the blip closes itself without an alpha child. Writing 99999
  // here would be a visible difference in the XML for none on the page.
  look.alpha_pct = 99.999;
  EXPECT_NE(pic_xml(look).find("<a:blip r:embed=\"rId1\"/>"), std::string::npos);
  look.alpha_pct = 50;
  EXPECT_NE(pic_xml(look).find("<a:alphaModFix amt=\"50000\"/>"), std::string::npos);
  // Opacity below the range is clamped to 0, not dropped: leaving the element out would mean fully
  // opaque.
  look.alpha_pct = -3;
  EXPECT_NE(pic_xml(look).find("<a:alphaModFix amt=\"0\"/>"), std::string::npos);
  // A corner radius beyond half the shorter side caps the adjustment; a clip wins over it.
  look = {};
  // The adjustment is the radius over the shorter side, in 100000ths: 40 / 50 would be 80000 and
  // is capped at 50000, while the 5 pt radius below gives 5 / 50 = 10000.
  look.round_pt = 40;  // the box is 100 × 50 pt
  EXPECT_NE(pic_xml(look).find("<a:gd name=\"adj\" fmla=\"val 50000\"/>"), std::string::npos);
  look.round_pt = 5;
  EXPECT_NE(pic_xml(look).find("fmla=\"val 10000\""), std::string::npos);
  // round_pt is still 5 here, so the custGeom found below shows that the clip takes precedence. A
  // clip that is present but holds no paths still counts as a clip and gives an empty path, not a
  // rectangle.
  look.clip = std::vector<udm::ShapePath>{};
  std::string clipped = pic_xml(look);
  EXPECT_NE(clipped.find("<a:custGeom>"), std::string::npos);
  EXPECT_NE(clipped.find("<a:path w=\"1270000\" h=\"635000\"></a:path>"), std::string::npos);  // an empty outline
  EXPECT_EQ(schema_order_errors(wrapped(clipped)), std::vector<std::string>{});
  // Rotation and flips: -90 is 270 degrees, 360 none.
  udm::ImageRef image;
  // Angles are normalised to 0 up to 360 degrees before being written in 60000ths of a degree: -90
  // becomes 270, and 270 × 60000 = 16200000.
  image.rotation_deg = -90;
  image.flip_v = true;
  EXPECT_EQ(docx::flip_attrs(image), (docx::Attrs{{"rot", "16200000"}, {"flipV", "1"}}));
  // A full turn normalises to 0, and a zero rotation is left out, so the flip stands alone.
  EXPECT_EQ(docx::rot_flip_attrs(360, true), (docx::Attrs{{"flipH", "1"}}));
  // A picture never smaller than a point.
  docx::Xml x;
  // The 0.2 pt width is raised to 1 pt, 12700 EMU, while the 30 pt height passes through as
  // 381000. The limit applies to each side by itself.
  docx::write_drawing(x, "rId1", 7, "tiny", 0.2, 30, {});
  EXPECT_NE(x.str().find("<wp:extent cx=\"12700\" cy=\"381000\"/>"), std::string::npos);
  EXPECT_EQ(schema_order_errors(wrapped(x.str())), std::vector<std::string>{});
}

TEST(PictureElement, NotesAndPlaceholders) {
  Harness h(DocBuilder().doc);
  // The note is given once per picture name, not once per mode, so Screen on the same picture adds
  // nothing.
  docx::note_blend_mode(*h.ctx, "a", "Multiply");
  docx::note_blend_mode(*h.ctx, "a", "Screen");
  // The set of notes already given is keyed "picture:" plus the name. Putting b's key in by hand
  // silences the call for b, which leaves the single diagnostic for a.
  h.ctx->blend_notes.insert("picture:b");
  docx::note_blend_mode(*h.ctx, "b", "Multiply");
  EXPECT_EQ(h.diagnostics(), std::vector<std::string>{"DOCX068: picture a: blend mode Multiply has no DOCX equivalent; drawn as "
                                                      "Normal (the same over white, different over colored content)"});
  udm::ImageBlock block;
  block.name = "u9";
  // The link has no image that can be resolved, so the run falls back to plain text naming the
  // file, and the document stays readable.
  block.image = picture("lost.png");
  docx::Xml x;
  docx::write_inline_picture_run(x, *h.ctx, block, 1);
  EXPECT_EQ(x.str(), "<w:r><w:t xml:space=\"preserve\">[image: lost.png]</w:t></w:r>");
  EXPECT_EQ(h.diagnostics().back(), "DOCX008: image link not resolved; placeholder written");
  // The same lookup failure through the other entry point gives no relationship id, and the note's
  // ending differs because the caller draws an empty frame instead of placeholder text.
  EXPECT_EQ(docx::register_image_or_note(*h.ctx, block.image), std::nullopt);
  EXPECT_EQ(h.diagnostics().back(), "DOCX008: image link not resolved; empty frame written");
}

// The head of a floating drawing for an object, as text.
std::string head_of(docx::body::Ctx& ctx, const udm::FrameContent& f, bool page_anchored, docx::DrawingHead* head = nullptr) {
  // What comes back is an unfinished fragment: the w:drawing and its wp:anchor or wp:inline are
  // still open. It is fine for substring checks, but a caller that wants well-formed XML must add
  // a graphic and both end tags.
  docx::Xml x;
  docx::DrawingHead h = docx::write_anchored_drawing(x, ctx, f, page_anchored);
  if (head) *head = h;
  return x.take();
}

TEST(FloatingDrawings, PlacementPositionAndWrap) {
  Harness h(DocBuilder().doc);
  docx::body::Ctx& ctx = *h.ctx;
  udm::FrameContent inline_frame = object("i", 30, 20);
  // Default anchor settings mean the object sits in the text line. It comes out as wp:inline even
  // though objects_inline is false, and its wrap mode is ignored because an inline drawing has no
  // wrap element.
  inline_frame.anchor = udm::AnchorSettings{};
  inline_frame.wrap_mode = 1;
  ctx.objects_inline = false;
  std::string xml = head_of(ctx, inline_frame, false);
  EXPECT_TRUE(xml.starts_with("<w:drawing><wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\"><wp:extent")) << xml;
  EXPECT_EQ(xml.find("wrap"), std::string::npos);
  // A page-anchored object on page index 2 in flow mode: at its page position, with the note.
  udm::FrameContent paged = object("p", 100, 50);
  // The position is in points from the page corner: 10 pt gives 127000 EMU and 20 pt gives 254000.
  // The page index counts from 0, so index 2 is reported as page 3 in the note.
  paged.x = 10;
  paged.y = 20;
  paged.page = 2;
  xml = head_of(ctx, paged, true);
  EXPECT_NE(xml.find("<wp:positionH relativeFrom=\"page\"><wp:posOffset>127000</wp:posOffset>"), std::string::npos);
  EXPECT_NE(xml.find("<wp:positionV relativeFrom=\"page\"><wp:posOffset>254000</wp:posOffset>"), std::string::npos);
  EXPECT_EQ(h.diagnostics().back(), "DOCX025: object p lies on page 3 but is anchored to the section's first paragraph; Word "
                                    "places it on that paragraph's page");
  // BottomRightAnchor with AnchorXoffset 10 on a 100 × 50 object.
  udm::FrameContent anchored = object("a", 100, 50);
  // The object's bottom right corner is what sits at the reference, so its left edge starts 100 pt
  // back. Adding the 10 pt offset gives -90 pt, or -1143000 EMU; vertically it is the plain
  // height, -50 pt or -635000 EMU.
  anchored.anchor = udm::AnchorSettings{};
  anchored.anchor->anchored_position = "Anchored";
  anchored.anchor->anchor_point = "BottomRightAnchor";
  anchored.anchor->anchor_x_offset = 10;
  anchored.anchor->horizontal_reference_point = "PageMargins";
  anchored.anchor->vertical_reference_point = "LineBaseline";
  // A negative text distance cannot be carried over, so the top one is written as 0. It is counted
  // under wrap_negative in the tally instead of being dropped silently.
  anchored.wrap_offsets = {-2, 0, 0, 0};  // top, left, bottom, right
  anchored.wrap_mode = 1;
  xml = head_of(ctx, anchored, false);
  EXPECT_NE(xml.find("<wp:positionH relativeFrom=\"margin\"><wp:posOffset>-1143000</wp:posOffset>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<wp:positionV relativeFrom=\"line\"><wp:posOffset>-635000</wp:posOffset>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("distT=\"0\""), std::string::npos);
  EXPECT_EQ(ctx.tally.fallback["wrap_negative"], 1u);
  // Wrap modes and sides.
  struct Case {
    uint8_t mode;
    std::string side, position, wrap, note;
  } cases[] = {
      {0, "BothSides", "Anchored", "<wp:wrapNone/>", ""},
      {1, "LeftSide", "Anchored", "<wp:wrapSquare wrapText=\"left\"/>", ""},
      {1, "LargestArea", "Anchored", "<wp:wrapSquare wrapText=\"largest\"/>", ""},
      {2, "RightSide", "Anchored", "<wp:wrapSquare wrapText=\"right\"/>",
       "DOCX021: object w: Contour wrap has no outline in the UDM; written as wrapSquare"},
      {3, "BothSides", "Anchored", "<wp:wrapTopAndBottom/>", ""},
      {4, "BothSides", "Anchored", "<wp:wrapTopAndBottom/>",
       "DOCX022: object w: NextColumn wrap approximated as wrapTopAndBottom (no direct DOCX equivalent)"},
      {1, "Odd", "AboveLine", "<wp:wrapTopAndBottom/>", "DOCX023: object w: AboveLine anchor approximated as wrapTopAndBottom"},
  };
  for (const Case& c : cases) {
    // Every case gets its own harness, so the last diagnostic is sure to come from that case and
    // ids or notes of earlier ones cannot leak in.
    Harness hc(DocBuilder().doc);
    udm::FrameContent w = object("w", 10, 10);
    w.anchor = udm::AnchorSettings{};
    w.anchor->anchored_position = c.position;
    w.wrap_mode = c.mode;
    w.wrap_side = c.side;
    // Having an entry under the object's id is not enough for a contour. With two points the mode
    // 2 case still ends as wrapSquare with note DOCX021.
    hc.ctx->wrap_polygons["w"] = {{0, 0}, {21600, 0}};  // fewer than three points count as none
    xml = head_of(*hc.ctx, w, false);
    EXPECT_NE(xml.find(c.wrap), std::string::npos) << int(c.mode) << xml;
    if (!c.note.empty()) {
      EXPECT_EQ(hc.diagnostics().back(), c.note);
    }
    // The head leaves its elements open, so a minimal picture graphic and the matching end tags
    // are added before the order check. head_of runs once more just to learn which element it
    // opened; any note that call adds comes after the note check above.
    EXPECT_EQ(schema_order_errors(wrapped(xml + "<a:graphic><a:graphicData uri=\"x\"><pic:pic xmlns:pic=\"p\"><pic:nvPicPr><pic:cNvPr id=\"1\" name=\"n\"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill/><pic:spPr/></pic:pic></a:graphicData></a:graphic>" +
                                        (head_of(*hc.ctx, w, false).find("wp:inline") == std::string::npos ? "</wp:anchor>" : "</wp:inline>") + "</w:drawing>")),
              std::vector<std::string>{});
  }
  Harness hp(DocBuilder().doc);
  udm::FrameContent tight = object("t", 10, 10);
  tight.anchor = udm::AnchorSettings{};
  tight.anchor->anchored_position = "Anchored";
  tight.wrap_mode = 2;
  // Three points are enough for an outline: the first becomes wp:start and the others wp:lineTo,
  // in the order given and without repeating the first at the end.
  hp.ctx->wrap_polygons["t"] = {{0, 0}, {21600, 0}, {21600, 21600}};
  xml = head_of(*hp.ctx, tight, false);
  EXPECT_NE(xml.find("<wp:wrapTight wrapText=\"bothSides\"><wp:wrapPolygon edited=\"0\"><wp:start x=\"0\" y=\"0\"/><wp:lineTo "
                     "x=\"21600\" y=\"0\"/><wp:lineTo x=\"21600\" y=\"21600\"/></wp:wrapPolygon></wp:wrapTight>"),
            std::string::npos);
  // A 0 × 0 object: one point each way, or 1 EMU with a shape picture of no overhang.
  docx::DrawingHead head;
  // The returned head carries the extent as text. Without a shape picture the smallest side is a
  // whole point, the same limit the inline picture writer keeps.
  head_of(*hp.ctx, object("z", 0, 0), true, &head);
  EXPECT_EQ(head.cx, "12700");
  hp.ctx->shape_pictures["s"] = {"rIdImg1", 0, 0, 0, 0};
  head_of(*hp.ctx, object("s", 0, 0, 2), true, &head);
  EXPECT_EQ(head.cx, "1");
}

TEST(FloatingDrawings, RelativeHeight) {
  EXPECT_EQ(docx::relative_height(10, 4, std::nullopt), "251658266");  // 251658242 + 2 × 10 + 4
  // A given stacking rank of 3 yields 251658246, and the shadow check further down depends on this
  // number.
  EXPECT_EQ(docx::relative_height(0, 1, 3u), "251658246");
  // 251658242 plus the plain rank would be 4251658242, still under the 32-bit limit of 4294967295.
  // Reaching the cap therefore also shows that the rank is scaled before it is added; in 32 bits
  // the sum would wrap and send the topmost object to the back.
  EXPECT_EQ(docx::relative_height(0, 0, 4000000000u), "4294967295");  // 64-bit sum, capped
  Harness h(DocBuilder().doc);
  h.ctx->page_mode = true;
  h.ctx->stacking = {{"g", 3}};
  // The shadow picture has no rank of its own in stacking. It takes the one of g, the object it
  // belongs to, and lands one below it, so it is drawn under g yet above whatever has a lower
  // rank.
  docx::body::PagePicture shadow{"shadow:g", "rIdImg1", {}, {"g"}, {0, 0, 10, 10}, 0, 0};
  docx::Xml x;
  docx::write_anchored_picture(x, *h.ctx, shadow);
  EXPECT_NE(x.str().find("relativeHeight=\"251658245\""), std::string::npos);  // one below the group's 251658246
  EXPECT_EQ(schema_order_errors(wrapped(x.str())), std::vector<std::string>{});
}

TEST(FrameShapes, GeometryCornersFillLineAndShadow) {
  Harness h(DocBuilder().swatch("Color/Red", {255, 0, 0}).doc);
  docx::body::Ctx& ctx = *h.ctx;
  // A closed shape: one path; an open one: a fill path and a line path.
  docx::Xml closed, open, flat;
  // The shape covers 10 × 10 pt of a 20 × 20 pt box, and the path's w and h are those of the box:
  // 20 pt is 254000 EMU.
  EXPECT_TRUE(docx::write_shape_geom(closed, rect_shape("r", 0, 0, 10, 10), 20, 20));
  EXPECT_EQ(count_of(closed.str(), "<a:path "), 1u);
  EXPECT_TRUE(docx::write_shape_geom(open, rect_shape("o", 0, 0, 10, 10, true), 20, 20));
  EXPECT_NE(open.str().find("<a:path w=\"254000\" h=\"254000\" stroke=\"0\">"), std::string::npos);
  EXPECT_NE(open.str().find("<a:path w=\"254000\" h=\"254000\" fill=\"none\">"), std::string::npos);
  // Of the two paths of an open shape, the fill path is closed and the line path is not. A close
  // on the line path would draw the missing side.
  EXPECT_EQ(count_of(open.str(), "<a:close/>"), 1u);
  // The return value tells whether geometry was written. On false the output is untouched, so
  // nothing has to be undone.
  EXPECT_FALSE(docx::write_shape_geom(flat, rect_shape("l", 0, 5, 10, 5), 20, 20));  // no height
  EXPECT_TRUE(flat.str().empty());
  // A 100 × 50 frame whose top-left corner is rounded with 40: cut to 25.
  udm::TextFramePrefs prefs;
  // Index 0 is the top left corner; the other three keep their default kind and come out as plain
  // corners.
  prefs.corners = std::array<udm::FrameCorner, 4>{};
  (*prefs.corners)[0] = {udm::FrameCornerKind::Rounded, 40};
  docx::Xml corners;
  docx::write_frame_corners(corners, ctx, "f", &prefs, 100, 50);
  // The radius is limited to half the shorter side, 25 pt or 317500 EMU. The outline starts just
  // right of the rounded corner and closes with its arc: start angle 10800000 is 180 degrees and
  // sweep 5400000 is 90, leading from the left side back to the top.
  EXPECT_NE(corners.str().find("<a:moveTo><a:pt x=\"317500\" y=\"0\"/></a:moveTo>"), std::string::npos);
  EXPECT_TRUE(corners.str().ends_with("<a:lnTo><a:pt x=\"0\" y=\"317500\"/></a:lnTo><a:arcTo wR=\"317500\" hR=\"317500\" "
                                      "stAng=\"10800000\" swAng=\"5400000\"/><a:close/></a:path></a:pathLst></a:custGeom>"))
      << corners.str();
  docx::Xml plain;
  // Null preferences are allowed and mean the preset rectangle, without a custom outline.
  docx::write_frame_corners(plain, ctx, "f", nullptr, 100, 50);
  EXPECT_EQ(plain.str(), "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom>");
  // Fill and line: a tiny stroke keeps 1 EMU; a gradient fill, dotted inside stroke.
  prefs = {};
  prefs.stroke_color = "Color/Red";
  // 0.00001 pt is 0.127 EMU, which would round to 0. Raising it to 1 keeps a stroke the document
  // asks for.
  prefs.stroke_weight = 0.00001;
  docx::Xml thin;
  docx::write_shape_fill_stroke(thin, ctx, "f", &prefs);
  EXPECT_EQ(thin.str(), "<a:noFill/><a:ln w=\"1\"><a:solidFill><a:srgbClr val=\"FF0000\"/></a:solidFill></a:ln>");
  // A weight of exactly 0 means no line, even with a stroke colour set. The explicit noFill is
  // written so that no line comes from elsewhere.
  prefs.stroke_weight = 0;
  docx::Xml none;
  docx::write_shape_fill_stroke(none, ctx, "f", &prefs);
  EXPECT_EQ(none.str(), "<a:noFill/><a:ln><a:noFill/></a:ln>");
  // What cannot be carried over for one frame is gathered into a single DOCX039 note, its parts
  // joined by semicolons: the gradient, the shadow's spread and its blend mode.
  prefs.fill_color = "Gradient/Rainbow";
  prefs.stroke_weight = 2;
  prefs.stroke_type = "StrokeStyle/$ID/Dotted";
  prefs.stroke_alignment = "InsideAlignment";
  prefs.drop_shadow = udm::DropShadow{};
  prefs.drop_shadow->x_offset_pt = 3;
  prefs.drop_shadow->y_offset_pt = 4;
  prefs.drop_shadow->spread_pct = 10;
  prefs.drop_shadow->blend_mode = "Multiply";
  docx::Xml styled;
  docx::write_shape_fill_stroke(styled, ctx, "f", &prefs);
  EXPECT_NE(styled.str().find("<a:noFill/><a:ln w=\"25400\" algn=\"in\"><a:solidFill><a:srgbClr val=\"FF0000\"/></a:solidFill>"
                              "<a:prstDash val=\"sysDot\"/></a:ln>"),
            std::string::npos);
  // Offsets of 3 and 4 pt give a distance of 5 pt, 63500 EMU, and an angle of 53.1301 degrees,
  // which times 60000 is 3187806.
  EXPECT_NE(styled.str().find("dist=\"63500\" dir=\"3187806\""), std::string::npos) << styled.str();  // atan2(4, 3)
  EXPECT_EQ(h.diagnostics().back(), "DOCX039: frame f: gradient fill written as no fill; drop shadow spread 10% not carried; "
                                    "drop shadow blend mode Multiply written as normal");
}

TEST(ShapeColours, ProfileNearBlackTintsAndGradients) {
  std::map<std::string, udm::Swatch, std::less<>> swatches;
  auto cmyk = [&](std::string id, std::vector<double> v) {
    udm::Swatch s;
    s.id = id;
    s.values = std::move(v);
    s.space.kind = udm::SwatchSpaceKind::Cmyk;
    swatches[id] = s;
  };
  // A tint holds one value, a percentage of its base, and the base is named by id. Since the base
  // may be a tint itself, T1 to T5 form a chain that ends at Color/Cyan.
  auto tint = [&](std::string id, std::string base, double t) {
    udm::Swatch s;
    s.id = id;
    s.base = base;
    s.values = {t};
    s.space.kind = udm::SwatchSpaceKind::Tint;
    swatches[id] = s;
  };
  cmyk("Color/K100", {0, 0, 0, 100});
  cmyk("Color/K95", {0, 0, 0, 95});
  cmyk("Color/Rich", {5, 3, 2, 95});
  cmyk("Color/Richer", {6, 3, 2, 95});
  cmyk("Color/Red", {0, 100, 100, 0});
  cmyk("Color/Cyan", {100, 0, 0, 0});
  tint("T1", "Color/Cyan", 50);
  tint("T2", "T1", 50);
  tint("T3", "T2", 100);
  tint("T4", "T3", 100);
  tint("T5", "T4", 100);
  udm::Swatch rgb;
  rgb.id = "Color/Rgb";
  rgb.values = {1, 2, 3};
  rgb.space.kind = udm::SwatchSpaceKind::Rgb;
  swatches["Color/Rgb"] = rgb;
  // A profile that answers the plain formula, and records what it was asked.
  std::vector<images::IccShapeColors::Cmyk> asked;
  images::IccShapeColors colours(
      [&](const images::IccShapeColors::Cmyk& c) {
        // Recording the arguments shows the ink values after tints and the near-black rule have
        // been applied, which the resulting RGB alone would not reveal.
        asked.push_back(c);
        return std::optional<udm::Rgb>(udm::cmyk_to_rgb(c[0], c[1], c[2], c[3]));
      },
      swatches);
  EXPECT_EQ(colours.swatch_tint_rgb("Color/K100", std::nullopt), (udm::Rgb{0, 0, 0}));
  EXPECT_TRUE(asked.empty());  // full black asks no profile
  // 95 lies halfway between 90 and full black, so the profile is asked for K90 and its grey is
  // taken halfway to 0: 26 / 2 = 13.
  EXPECT_EQ(colours.swatch_tint_rgb("Color/K95", std::nullopt), (udm::Rgb{13, 13, 13}));  // K90's 26 halved, rounded
  EXPECT_EQ(asked.back(), (images::IccShapeColors::Cmyk{0, 0, 0, 90}));
  colours.swatch_tint_rgb("Color/Rich", std::nullopt);
  EXPECT_EQ(asked.back()[3], 90);  // C + M + Y = 10: the near-black rule
  colours.swatch_tint_rgb("Color/Richer", std::nullopt);
  // C + M + Y is 11 here, one over the limit, so the black value reaches the profile unchanged.
  EXPECT_EQ(asked.back()[3], 95);
  colours.swatch_tint_rgb("Color/Red", 40);
  // The tint scales the inks before the conversion, 100 × 40 % = 40, and does not blend the
  // finished RGB with white.
  EXPECT_EQ(asked.back(), (images::IccShapeColors::Cmyk{0, 40, 40, 0}));
  colours.swatch_tint_rgb("Color/Red", 100);
  EXPECT_EQ(asked.back(), (images::IccShapeColors::Cmyk{0, 100, 100, 0}));
  // Nested tints multiply down to the base ink: 100 × 50 % × 50 % = 25.
  EXPECT_EQ(colours.swatch_cmyk("T2"), (images::IccShapeColors::Cmyk{25, 0, 0, 0}));
  // T4 passes through four tints, T4, T3, T2 and T1, before it reaches the ink swatch. That is the
  // deepest chain that still resolves.
  EXPECT_TRUE(colours.swatch_cmyk("T4"));
  EXPECT_FALSE(colours.swatch_cmyk("T5"));  // five tint swatches deep
  // A swatch in RGB has no ink values to give to the profile, so there is no answer and the caller
  // has to take the colour another way.
  EXPECT_FALSE(colours.swatch_tint_rgb("Color/Rgb", std::nullopt));
  // Taken before the gradient calls, so that the count below covers both of them: one conversion
  // for the valid mix, none for the refused one.
  const uint64_t before = colours.conversions();
  udm::GradientFill g;
  g.stops = {{"Color/Cyan", 0, 0.5, {}}, {"Color/Red", 1, 0.5, {}}};
  // Halfway between (100, 0, 0, 0) and (0, 100, 100, 0) is (50, 50, 50, 0), and that mixture is
  // converted once. Converting the two ends and mixing in RGB would need two conversions and give
  // another colour.
  auto mid = colours.gradient_mix(g, 0, 1, 0.5);
  ASSERT_TRUE(mid);
  EXPECT_EQ(asked.back(), (images::IccShapeColors::Cmyk{50, 50, 50, 0}));  // mixed in ink space
  // The gradient has stops 0 and 1, so index 2 is out of range. It yields no colour and does not
  // reach the profile.
  EXPECT_FALSE(colours.gradient_mix(g, 0, 2, 0.5));
  EXPECT_EQ(colours.conversions(), before + 1);
  udm::VectorShape shape;
  shape.fill = "Color/Red";
  // The flat fill swatch is still set and would convert by itself; with a gradient present the
  // shape has no single fill colour.
  shape.fill_gradient = g;
  EXPECT_FALSE(colours.fill(shape));
  // The leading # is optional. A string with no digits or with characters that are not hexadecimal
  // gives no value instead of black.
  EXPECT_EQ(images::IccShapeColors::hex_rgb("#1A2B3C"), (udm::Rgb{26, 43, 60}));
  EXPECT_EQ(images::IccShapeColors::hex_rgb("ff0000"), (udm::Rgb{255, 0, 0}));
  EXPECT_FALSE(images::IccShapeColors::hex_rgb("#"));
  EXPECT_FALSE(images::IccShapeColors::hex_rgb("zz"));
  // A failing profile falls back to the plain formula of the value before the near-black rule.
  images::IccShapeColors failing([](const images::IccShapeColors::Cmyk&) { return std::optional<udm::Rgb>(); }, swatches);
  EXPECT_EQ(failing.swatch_tint_rgb("Color/K95", std::nullopt), udm::cmyk_to_rgb(0, 0, 0, 95));
}

TEST(BlockTrees, AnchoredBlocksFollowTheirHosts) {
  std::vector<udm::Block> blocks;
  for (int i = 0; i < 8; ++i) blocks.emplace_back(para("s:p" + std::to_string(i), {text("x")}));
  // The link is stored on the anchored block as the id of its host. The tree built here is 3 and 4
  // under 2, and 6 under 4, with 5 and 7 standing alone.
  auto anchor = [&](size_t i, size_t host) { blocks[i].meta().ext.insert("anchored_in", "s:p" + std::to_string(host)); };
  anchor(3, 2);
  anchor(4, 2);
  anchor(6, 4);
  anchor(0, 0);  // names itself
  docx::AnchoredMap map = docx::blocks_by_anchored_in(blocks);
  std::unordered_set<size_t> visited;
  auto ids = [](const std::vector<udm::Block>& bs) {
    std::string s;
    for (const udm::Block& b : bs) s += b.id().substr(3);
    return s;
  };
  // The roots are given as 5 then 2, yet the result is in document order. 6 is included because
  // the walk follows hosts through several levels: 2, then 4, then 6.
  EXPECT_EQ(ids(docx::collect_block_tree(blocks, map, {5, 2}, visited)), "23456");
  EXPECT_EQ(visited.size(), 5u);
  // visited carries over between calls, so 3, already taken with its host 2, is not returned
  // again. Without that, a block could be written twice.
  EXPECT_EQ(ids(docx::collect_block_tree(blocks, map, {3, 7}, visited)), "7");
  // Block 0 is its own host. It is returned once, and the visited set keeps the walk from going
  // round for ever.
  EXPECT_EQ(ids(docx::collect_block_tree(blocks, map, {0}, visited)), "0");
  EXPECT_TRUE(docx::collect_block_tree(blocks, map, {}, visited).empty());
}

// A text box written whole: the drawing around one object with its story.
std::string frame_xml(docx::body::Ctx& ctx, const udm::FrameContent& f, const std::vector<udm::Block>& blocks, bool page_anchored = true) {
  docx::Xml x;
  // With page_anchored at its default, the object's x, y and page give its place, so tests that
  // set no position get a box at the page corner.
  docx::write_anchored_frame(x, ctx, f, blocks, page_anchored);
  return x.take();
}

TEST(TextBoxes, LinkedChainsRotationEmptyFramesAndBackings) {
  DocBuilder b;
  b.swatch("Color/Red", {255, 0, 0});
  Harness h(b.doc);
  docx::body::Ctx& ctx = *h.ctx;
  std::vector<udm::Block> story{para("s:p1", {text("chain text")})};
  udm::FrameContent head = object("f1", 100, 50);
  // The fields are the box's place in the chain, the chain's id and whether the story is vertical.
  // Place 0 is the head: it gets the id and holds the whole story.
  ctx.linked_box = docx::body::LinkedBox{0, 3, false};
  std::string xml = frame_xml(ctx, head, story);
  EXPECT_NE(xml.find("<wps:txbx id=\"3\"><w:txbxContent>"), std::string::npos);
  EXPECT_NE(xml.find("chain text"), std::string::npos);
  EXPECT_FALSE(ctx.linked_box);  // the box applies to one call only
  EXPECT_EQ(schema_order_errors(wrapped(xml)), std::vector<std::string>{});
  udm::FrameContent later = object("f2", 100, 50);
  // A later box refers to the chain by id and place and writes none of the story, although the
  // same blocks are passed in. Its eaVert comes from the third field, since the blocks themselves
  // are horizontal.
  ctx.linked_box = docx::body::LinkedBox{2, 3, true};
  xml = frame_xml(ctx, later, story);
  EXPECT_NE(xml.find("<wps:linkedTxbx id=\"3\" seq=\"2\"/><wps:bodyPr rot=\"0\" vert=\"eaVert\""), std::string::npos) << xml;
  EXPECT_EQ(xml.find("chain text"), std::string::npos);
  EXPECT_EQ(schema_order_errors(wrapped(xml)), std::vector<std::string>{});
  // Not linked: no id; a rotation record writes rot even for 0, -90 as 270.
  udm::FrameContent turned = object("f3", 100, 50);
  turned.text_frame = udm::TextFramePrefs{};
  // The record holds the angle and the size of the unrotated frame. Its mere presence is what puts
  // rot on the transform, so angle 0 gives rot="0", unlike rot_flip_attrs, which leaves a zero
  // out.
  turned.text_frame->rotation = udm::TextFramePrefs::Rotation{-90, 100, 50};
  xml = frame_xml(ctx, turned, story);
  EXPECT_NE(xml.find("<wps:txbx><w:txbxContent>"), std::string::npos);
  EXPECT_NE(xml.find("<a:xfrm rot=\"16200000\">"), std::string::npos);
  turned.text_frame->rotation->angle_deg = 0;
  EXPECT_NE(frame_xml(ctx, turned, story).find("<a:xfrm rot=\"0\">"), std::string::npos);
  // An empty shape frame without a record: a rectangle, no insets, top, square, no autofit.
  xml = frame_xml(ctx, object("e", 20, 20, 2), {});
  EXPECT_NE(xml.find("<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom><a:noFill/><a:ln><a:noFill/></a:ln></wps:spPr>"
                     "<wps:bodyPr rot=\"0\" vert=\"horz\" wrap=\"square\" lIns=\"0\" tIns=\"0\" rIns=\"0\" bIns=\"0\" "
                     "anchor=\"t\" anchorCtr=\"0\"><a:noAutofit/></wps:bodyPr>"),
            std::string::npos)
      << xml;
  // A text box without fill or line takes its backing frame's.
  udm::FrameContent backed = object("f4", 100, 50);
  backed.container = udm::TextFramePrefs{};
  backed.container->fill_color = "Color/Red";
  EXPECT_NE(frame_xml(ctx, backed, story).find("<a:solidFill><a:srgbClr val=\"FF0000\"/></a:solidFill><a:ln>"), std::string::npos);
  // A vertical story: eaVert.
  std::vector<udm::Block> tate{para("v:p1", {text("tate")})};
  // The direction is read from the story's own blocks here, as no linked box is set to supply it.
  tate[0].meta().ext.insert("orientation", "Vertical");
  EXPECT_NE(frame_xml(ctx, object("f5", 50, 100), tate).find("vert=\"eaVert\""), std::string::npos);
}


// The later boxes of a chain that start in one paragraph take what its first line gives their top
// inset (30 pt type on a 10 pt leading: 22 pt above Word's line less 16 pt of ascent), each box
// as if it were the only one.
TEST(TextBoxes, LaterLinkedBoxesStartingInOneParagraph) {
  DocBuilder b;
  Harness h(b.doc);
  docx::body::Ctx& ctx = *h.ctx;
  ctx.page_mode = true;
  const udm::Paragraph first = para("s:p1", {text("tall", props({{"PointSize", 30.0}, {"Leading", 10.0}}))});
  // Writes one later box of a chain and returns its top inset in EMU as text. The box is passed no
  // blocks, because the text lives in the head box; the paragraph that starts in it is found
  // through the entry stored under the box's id.
  auto top_inset = [&](const std::shared_ptr<docx::body::LinkedBoxFirst>& shared, std::string id, double width,
                       std::string first_baseline) {
    ctx.linked_box_first_paragraphs[id] = shared;
    udm::FrameContent box = object(id, width, 50);
    box.text_frame = udm::TextFramePrefs{};
    box.text_frame->first_baseline_offset = std::move(first_baseline);
    // The setting is used up by one write, so it has to be made again for every box.
    ctx.linked_box = docx::body::LinkedBox{1, 1, false};
    const std::string xml = frame_xml(ctx, box, {});
    return between(xml, "tIns=\"", "\"");
  };
  // Makes a new object on each call, so a box measured with it cannot take over anything worked
  // out for another box.
  auto alone = [&] { return std::make_shared<docx::body::LinkedBoxFirst>(docx::body::LinkedBoxFirst{udm::Block(first), {}}); };
  const auto shared = alone();
  // 16 pt of ascent less 22 pt gives -6 pt, or -76200 EMU; the negative inset lifts the line. The
  // second box repeats the call on the same shared object and must get the same value, not one
  // shifted twice.
  EXPECT_EQ(top_inset(shared, "f2", 100, ""), std::to_string(-6 * 12700));
  EXPECT_EQ(top_inset(shared, "f3", 100, ""), std::to_string(-6 * 12700));
  // The shared object has served boxes 100 pt wide with no first baseline setting by now. Another
  // width or baseline kind must be measured anew, so each result is compared with that of an
  // unused object.
  for (auto [width, kind] : {std::pair{60.0, ""}, std::pair{100.0, "AscentOffset"}, std::pair{100.0, "LeadingOffset"}})
    EXPECT_EQ(top_inset(shared, "f4", width, kind), top_inset(alone(), "f5", width, kind)) << width << kind;
}
TEST(TextBoxes, PictureTrimmedToItsClip) {
  Harness h(DocBuilder().doc);
  // The relationship id is supplied directly under the object's id, so the picture is drawn
  // without the link a.png having to resolve.
  h.ctx->replacement_pictures["pic"] = "rIdImg9";
  udm::FrameContent pic = object("pic", 100, 50, 1);
  pic.x = 10;
  pic.y = 10;
  pic.image = picture("a.png");
  pic.image->width_pt = 100;
  pic.image->height_pt = 50;
  // The clip starts 10 pt in from the left of a 100 pt picture. The box shrinks to 90 pt (1143000
  // EMU), its x goes from 10 to 20 pt (254000 EMU) and the left crop becomes 10 / 100, written as
  // 10000. Moving the box without the crop would shift the visible image.
  pic.image->clip = std::vector<udm::ShapePath>{rect_shape("c", 10, 0, 100, 50).paths};
  std::string xml = frame_xml(*h.ctx, pic, {});
  // 10 pt narrower, moved right by 10 pt, the left crop grown by the trim.
  EXPECT_NE(xml.find("<wp:positionH relativeFrom=\"page\"><wp:posOffset>254000</wp:posOffset>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<wp:extent cx=\"1143000\" cy=\"635000\"/>"), std::string::npos);
  EXPECT_NE(xml.find("<a:srcRect l=\"10000\"/>"), std::string::npos);
  EXPECT_NE(xml.find("<a:moveTo><a:pt x=\"0\" y=\"0\"/></a:moveTo>"), std::string::npos);  // the clip moved with the box
  // A clip as large as the box trims nothing, and the full 100 pt width of 1270000 EMU stays.
  pic.image->clip = std::vector<udm::ShapePath>{rect_shape("c", 0, 0, 100, 50).paths};
  EXPECT_NE(frame_xml(*h.ctx, pic, {}).find("<wp:extent cx=\"1270000\" cy=\"635000\"/>"), std::string::npos);
}

// In page mode a text box's first line is carried by the first block that does not ride in the
// line of the paragraph that anchors it: an inline picture (a group's only one), or a small
// text frame at a custom place beside its anchor whose story has no other block there.
TEST(TextBoxGeometry, TheBlockThatCarriesTheFirstLine) {
  DocBuilder b;
  // Builds a run holding one anchored frame. The position is set on the frame and, for "Anchored",
  // also in the object's anchor settings, with the anchor itself as horizontal reference; the
  // inline variant carries no anchor settings.
  auto item = [](std::string id, uint8_t kind, std::optional<std::string> story, std::string position) {
    udm::content::Frame f;
    f.id = id;
    f.story = story;
    f.anchored_position = position;
    udm::FrameContent o = object(id, 10, 10, kind);
    o.story = story;
    if (position == "Anchored") {
      o.anchor = udm::AnchorSettings{};
      o.anchor->anchored_position = "Anchored";
      o.anchor->horizontal_reference_point = "AnchorLocation";
    }
    f.frame = o;
    return run(f);
  };
  // Marks a block as hanging on paragraph h:1. The optional story ties a paragraph to the frame
  // whose text it is; the picture block goes without and is matched by its name.
  auto anchored_in = [](udm::Block block, std::optional<std::string> story = std::nullopt) {
    block.meta().ext.insert("anchored_in", std::string("h:1"));
    if (story) block.meta().story = story;
    return block;
  };
  udm::ImageBlock picture;
  picture.name = "pic";
  const udm::Block riding_picture = anchored_in(picture);
  const udm::Block riding_note = anchored_in(para("n:1", {text("note")}), "n");
  auto host = [&](std::vector<udm::TextRun> frames) {
    frames.push_back(text("host text"));
    return udm::Block(para("h:1", frames));
  };
  udm::TextRun member = item("pic", 1, std::nullopt, "InlinePosition");
  // An empty placement record is enough to make the picture count as a member of a group. One such
  // member still rides in the line, while two in the same host do not.
  std::get<udm::content::Frame>(member.content).frame->geometry = udm::AnchorPlacement{};
  // first is the index of the block expected to carry the line. 0 means that nothing is skipped; a
  // higher number means that the blocks before it ride in their host's line.
  struct Case {
    const char* name;
    std::vector<udm::Block> blocks;
    size_t first;
  } cases[] = {
      {"an inline picture before its host", {riding_picture, host({item("pic", 1, std::nullopt, "InlinePosition")})}, 1},
      {"the only picture of a group", {riding_picture, host({member})}, 1},
      {"one of two pictures of a group", {riding_picture, host({member, member})}, 0},
      {"a custom-anchored picture", {riding_picture, host({item("pic", 1, std::nullopt, "Anchored")})}, 0},
      {"a small frame beside its anchor, then a picture",
       {riding_note, riding_picture, host({item("n", 0, "n", "Anchored"), item("pic", 1, std::nullopt, "InlinePosition")})},
       2},
      {"a frame whose story has two blocks there",
       {riding_note, riding_note, host({item("n", 0, "n", "Anchored")})}, 0},
      {"a host elsewhere", {riding_picture, para("x:1", {text("other")})}, 0},
  };
  for (const Case& c : cases) {
    // Addresses are compared, not contents: the result points into the list passed in, so it is
    // valid only as long as that list is alive and unchanged.
    EXPECT_EQ(docx::anchored_run_end(b.doc, true, c.blocks), &c.blocks[c.first]) << c.name;
    // Outside page mode no block is skipped, whatever is anchored where.
    EXPECT_EQ(docx::anchored_run_end(b.doc, false, c.blocks), &c.blocks[0]) << c.name;
  }
  // An empty list has no first block, so callers must be ready for null.
  EXPECT_EQ(docx::anchored_run_end(b.doc, true, {}), nullptr);
}

TEST(TextBoxGeometry, BodyPropertiesNotesAndCollisions) {
  Harness h(DocBuilder().doc);
  udm::TextFramePrefs prefs;
  // The insets come in the order top, left, bottom, right, while the XML writes left, top, right,
  // bottom: 4, 5, 6 and 7 pt turn up as tIns 50800, lIns 63500, bIns 76200 and rIns 88900.
  prefs.inset = {4, 5, 6, 7};
  prefs.columns = udm::TextFramePrefs::Columns{2, 12};
  prefs.vertical_justification = "JustifyAlign";
  // Growing in width alone is expressed by wrap="none" and not by an autofit element, so noAutofit
  // is still expected.
  prefs.auto_sizing_type = "WidthOnly";
  prefs.first_baseline_offset = "AscentOffset";
  docx::Xml x;
  docx::write_text_box_body_pr(x, *h.ctx, "f", "horz", &prefs, nullptr, 100, false, std::nullopt);
  EXPECT_EQ(x.str(), "<wps:bodyPr rot=\"0\" vert=\"horz\" wrap=\"none\" lIns=\"63500\" tIns=\"50800\" rIns=\"88900\" "
                     "bIns=\"76200\" anchor=\"t\" anchorCtr=\"0\" numCol=\"2\" spcCol=\"152400\"><a:noAutofit/></wps:bodyPr>");
  EXPECT_EQ(h.diagnostics().back(), "DOCX039: frame f: vertical justification JustifyAlign written as top; first baseline "
                                    "offset AscentOffset not applied");
  prefs.columns.reset();
  prefs.auto_sizing_type = "HeightOnly";
  prefs.vertical_justification = "BottomAlign";
  docx::Xml y;
  // The last argument replaces the top and bottom insets of the preferences: -2 pt gives -25400
  // and 3 pt gives 38100. The first may be negative, which raises the text.
  docx::write_text_box_body_pr(y, *h.ctx, "g", "horz", &prefs, nullptr, 100, false, std::pair{-2.0, 3.0});
  EXPECT_NE(y.str().find("tIns=\"-25400\""), std::string::npos);
  EXPECT_NE(y.str().find("bIns=\"38100\" anchor=\"b\""), std::string::npos);
  EXPECT_NE(y.str().find("<a:spAutoFit/>"), std::string::npos);
  // Growing collides with a box of the same page overlapping by more than a point both ways.
  udm::FrameContent box = object("me", 100, 50);
  box.x = 0;
  box.y = 100;
  box.page = 0;
  docx::body::PageObjectBoxes boxes{{0, {{"other", {50, 151, 150, 200}}}}};
  // The box spans y 100 to 150 and the other starts at 151. Growing by 1.5 pt reaches 151.5, an
  // overlap of 0.5 pt; growing by 3 reaches 153, an overlap of 2 pt, with 50 pt shared sideways.
  EXPECT_FALSE(docx::grown_box_collides(boxes, box, 0, 1.5));  // overlaps 0.5 pt downwards
  EXPECT_TRUE(docx::grown_box_collides(boxes, box, 0, 3));
  // Growth through the third argument leaves the bottom edge at 150, still above the other box.
  EXPECT_FALSE(docx::grown_box_collides(boxes, box, 10, 0));
  // The boxes are grouped by page index, and just the group of the object's own page is searched.
  boxes = {{1, {{"other", {50, 151, 150, 200}}}}};
  EXPECT_FALSE(docx::grown_box_collides(boxes, box, 0, 30));  // another page
}

TEST(VectorShapes, GraphicsPathsLinesAndAlpha) {
  Harness h(DocBuilder().doc);
  udm::VectorShape a = rect_shape("a", 0, 0, 100, 50);
  a.fill_rgb = udm::Rgb{255, 0, 0};
  a.stroke_rgb = udm::Rgb{0, 0, 255};
  a.stroke_weight_pt = 2;
  // DrawingML centres the line on the path, so an inside stroke is imitated by pulling the path in
  // by half the weight, 1 pt or 12700 EMU on each side. That leaves 98 of 100 pt and 48 of 50 pt,
  // the factors 0.98 and 0.96.
  a.stroke_alignment = "InsideAlignment";
  docx::Xml one;
  docx::write_wps_graphic(one, *h.ctx, {a}, 1270000, 635000, 0, 0);
  EXPECT_EQ(one.str().find("wps:cNvPr"), std::string::npos);  // one shape: no non-visual properties
  EXPECT_NE(one.str().find("<a:moveTo><a:pt x=\"12700\" y=\"12700\"/></a:moveTo>"), std::string::npos) << one.str();  // scaled 0.98 × 0.96
  EXPECT_NE(one.str().find("<a:ln w=\"25400\" cap=\"flat\">"), std::string::npos);
  EXPECT_NE(one.str().find("<a:miter lim=\"400000\"/>"), std::string::npos);
  EXPECT_EQ(schema_order_errors(wrapped("<w:drawing><wp:inline><wp:extent/><wp:docPr id=\"1\" name=\"n\"/>" + one.str() +
                                        "</wp:inline></w:drawing>")),
            std::vector<std::string>{});
  // Two shapes: a group, consecutive ids; an open line with a fill draws twice.
  udm::VectorShape line = rect_shape("b", 0, 0, 100, 50, true);
  line.fill_rgb = udm::Rgb{0, 255, 0};
  line.stroke_rgb = udm::Rgb{0, 0, 0};
  line.stroke_weight_pt = 1;
  // Dash lengths are written relative to the line weight: 3 and 2 pt at weight 1 become 300000 and
  // 200000.
  line.stroke_dash = udm::StrokeDash{{3, 2}, false};
  line.opacity_pct = 50;
  // The shape's own opacity and that of its group multiply, 50 % × 50 % = 25 %, written as 25000.
  line.group_opacity = {{"g", 50}};
  // A miter limit below 1 is raised to 1, hence lim="100000".
  line.miter_limit = 0.5;
  docx::Xml two;
  // Read before the call, because writing the group draws its shape ids from this counter. The
  // expected ids would be wrong if it were read afterwards.
  const uint32_t first = h.ctx->drawing_ids + 1;
  docx::write_wps_graphic(two, *h.ctx, {a, line}, 1270000, 635000, 0, 0);
  EXPECT_NE(two.str().find("<wps:cNvPr id=\"" + std::to_string(first) + "\" name=\"a\"/>"), std::string::npos);
  EXPECT_NE(two.str().find("<wps:cNvPr id=\"" + std::to_string(first + 1) + "\" name=\"b\"/>"), std::string::npos);
  EXPECT_NE(two.str().find("stroke=\"0\""), std::string::npos);
  EXPECT_NE(two.str().find("fill=\"none\""), std::string::npos);
  EXPECT_NE(two.str().find("<a:ds d=\"300000\" sp=\"200000\"/>"), std::string::npos);
  EXPECT_NE(two.str().find("<a:alpha val=\"25000\"/>"), std::string::npos);
  EXPECT_NE(two.str().find("<a:miter lim=\"100000\"/>"), std::string::npos);
  EXPECT_EQ(schema_order_errors(wrapped("<w:drawing><wp:inline><wp:extent/><wp:docPr id=\"1\" name=\"n\"/>" + two.str() +
                                        "</wp:inline></w:drawing>")),
            std::vector<std::string>{});
  // Round dots at weight 2.
  udm::VectorShape dots = line;
  // A dot has length 0 and gets its size from the round cap. At weight 2 the 4 pt spacing is two
  // weights: one becomes the dash and one stays as the gap, 100000 each. The cap is then written
  // flat, since a round one would lengthen the dash again.
  dots.stroke_dash = udm::StrokeDash{{0, 4}, true};
  dots.stroke_weight_pt = 2;
  dots.line_cap = "Round";
  docx::Xml d;
  docx::write_wps_sp_pr(d, nullptr, dots, std::nullopt, 0, 0, 100, 100, 0, 0);
  EXPECT_NE(d.str().find("<a:ds d=\"100000\" sp=\"100000\"/>"), std::string::npos);
  EXPECT_NE(d.str().find("cap=\"flat\""), std::string::npos);
}

TEST(ShapePictures, SpacerRunsAndBudget) {
  DocBuilder b;
  b.paragraph_style("ParagraphStyle/Body", "Body", props({{"PointSize", 12.0}}));
  udm::Paragraph p = para("s:p", {text("x"), text("y", props({{"PointSize", "9"}}))});
  // The spacer is one blank whose tracking makes the width, in thousandths of the type size: 6 /
  // 12 × 1000 = 500. The first run has no size of its own, so the 12 pt come from the paragraph
  // style.
  udm::TextRun s = docx::spacer_run(b.doc, p, p.runs[0], 6);
  EXPECT_EQ(std::get<udm::content::Text>(s.content).text, " ");
  EXPECT_EQ(*s.attrs.get("Tracking")->as_number(), 500);
  // This run sets its own size, as the string "9", which is read as a number: 6 / 9 × 1000 =
  // 666.667.
  EXPECT_NEAR(*docx::spacer_run(b.doc, p, p.runs[1], 6).attrs.get("Tracking")->as_number(), 666.667, 1e-3);
  // A picture that would not fit the file's remaining pixels is skipped without a note.
  Harness h(b.doc);
  h.ctx->shape_budget = 20000;  // 100 × 50 pt at 150 dpi is 213 × 109 = 23,217 pixels
  udm::VectorShape shape = rect_shape("r", 0, 0, 100, 50);
  shape.fill_rgb = udm::Rgb{1, 2, 3};
  // Going over the budget leaves no entry under the key, so a caller has to look the picture up
  // and not assume that it exists.
  docx::write_shape_picture(*h.ctx, "k", {&shape});
  EXPECT_TRUE(h.ctx->shape_pictures.empty());
  EXPECT_TRUE(h.diagnostics().empty());
  // Default settings count as inline and are handed back; a custom position gives no value, which
  // separates the two kinds for the caller.
  EXPECT_EQ(docx::inline_position(udm::AnchorSettings{})->anchored_position, "InlinePosition");
  udm::AnchorSettings custom;
  custom.anchored_position = "Anchored";
  EXPECT_FALSE(docx::inline_position(custom));
}

}  // namespace

// InDesign's layout of a text box is measured with the document's own faces: where the font is
// not installed there is no estimate and the box keeps its size.
TEST(TextBoxGeometry, InDesignLayoutIsMeasuredWithTheDocumentsOwnFaces) {
  // A face whose line height is 1.4 em: Word sets its lines 14 pt apart at 10 pt where
  // InDesign's auto leading gives 12 pt.
  fonttest::TestFont tall = latin_test_font();
  tall.family = "Tall Sans";
  tall.postscript = "TallSans-Regular";
  // Ascent 1100 and descent 300 together make 1400 units, the 1.4 em line height.
  tall.ascender = 1100;
  tall.descender = -300;
  fonts::PageFaces faces;
  // Faces are looked up by a key made from the PostScript name, so the same name must appear in
  // the document's font family below for the two to meet.
  faces.emplace(fonts::font_name_key(tall.postscript),
                fonts::load_font_face(std::make_shared<const fonttest::Bytes>(fonttest::build(tall)), tall.postscript));
  DocBuilder b;
  udm::IdmlFontFamily family;
  family.name = tall.family;
  family.fonts.push_back(font(tall.family, "Regular", tall.postscript));
  // The style names just the family, Tall Sans. This entry leads from the family and its Regular
  // style to the PostScript name under which the face is stored.
  b.doc.fonts[tall.family] = family;
  b.paragraph_style("ParagraphStyle/Tall", "Tall", props({{"AppliedFont", "Tall Sans"}, {"PointSize", 10.0}}));
  std::vector<udm::Block> blocks;
  std::vector<const udm::Paragraph*> paragraphs;
  for (int i = 0; i < 5; ++i) blocks.emplace_back(para("s:" + std::to_string(i), {text("ab")}, "ParagraphStyle/Tall"));
  // The pointers are collected after the list is complete; adding more blocks could move them and
  // leave the pointers dangling.
  for (const udm::Block& block : blocks) paragraphs.push_back(block.paragraph());
  auto indesign = docx::compose_lines(b.doc, paragraphs, "", faces, 0, 100);
  ASSERT_TRUE(indesign);
  // One point more than InDesign's own layout needs, so the text fits there. Word's lines are 2 pt
  // taller, which over five paragraphs adds about 10 pt and overflows the box.
  udm::FrameContent box = object("box", 100, indesign->height + 1);
  box.x = 10, box.y = 10, box.page = 0;
  for (bool installed : {false, true}) {
    SCOPED_TRACE(installed ? "installed" : "missing");
    Harness h(b.doc);
    h.ctx->page_mode = true;
    h.ctx->faces = faces;  // Word's faces: substitutes where a font is missing
    // The two runs differ in this line alone. ctx.faces is filled in both, so the outcome depends
    // on the faces given through the options.
    if (installed) h.opts.fonts.page_faces = faces;
    const docx::HeightFix fix = docx::auto_height_overflow(*h.ctx, box, blocks, true, 0);
    // Without the document's own face there is nothing to compare Word's height with, so the box
    // is kept, and the tally of taller boxes stays empty as well.
    EXPECT_EQ(fix.kind, installed ? docx::HeightFix::Kind::AutoFit : docx::HeightFix::Kind::Keep);
    EXPECT_EQ(h.ctx->tally.taller_boxes.size(), installed ? 1u : 0u);
  }
}
