// Graphic.xml and Fonts.xml.
#include <gtest/gtest.h>

#include "idml/resources.h"

namespace {

// One document feeds three readers: read_swatches, read_gradients and read_stroke_styles each pick
// their own elements out of the same Graphic.xml text, so an element added for one of them also
// passes before the other two.
TEST(Swatches, ColourSpacesTintsAndTheirDiagnostics) {
  const std::string xml = R"(<idPkg:Graphic xmlns:idPkg="p">
    <Color Self="Color/cmyk" Name="K" Space="CMYK" ColorValue="0 0 0 100"/>
    <Color Self="Color/rgb" Space="RGB" ColorValue="12.7 255 300"/>
    <Color Self="Color/hsb" Space="HSB" ColorValue="12.7 255 300"/>
    <Color Self="Color/lab" Space="LAB" ColorValue="100 0 0"/>
    <Color Self="Color/lab4" Space="LAB" ColorValue="0 0 0 0"/>
    <Color Self="Color/reg" Model="Registration" Space="Whatever" ColorValue="1"/>
    <Color Self="Color/two" Space="RGB" ColorValue="1 x 2"/>
    <Color Self="Color/red" Space="RGB" ColorValue="255 0 0"/>
    <Tint Self="Tint/half" BaseColor="Color/red" TintValue="50"/>
    <Tint Self="Tint/full" BaseColor="Color/red"/>
    <Tint Self="Tint/early" BaseColor="Tint/late" TintValue="50"/>
    <Tint Self="Tint/late" BaseColor="Color/red" TintValue="20"/>
    <Tint Self="Tint/of-tint" BaseColor="Tint/half" TintValue="100"/>
    <Swatch Self="Swatch/None" Name="None"/>
    <Gradient Self="Gradient/g" Type="radial"><GradientStop StopColor="Color/red" Location="100"/>
      <GradientStop StopColor="Color/cmyk" Location="0" Midpoint="30"/><GradientStop Location="50"/>
      <GradientStop StopColor="Color/rgb" Location="50"/></Gradient>
    <DashedStrokeStyle Self="Dash/a" DashArray="4 2" EndCap="RoundEndCap"/>
    <DashedStrokeStyle Self="Dash/b" DashArray="0 0"/>
    <DottedStrokeStyle Self="Dot/a" DotArray="3"/>
    <DottedStrokeStyle Self="Dot/b" DotArray="3 1"/>
  </idPkg:Graphic>)";
  // The reader appends to this list, and the whole list is compared below, so a new odd swatch in
  // the XML also needs its message there, in file order.
  std::vector<udm::ModelDiagnostic> diags;
  idml::SwatchMap s = idml::read_swatches(xml, diags);
  using K = udm::SwatchSpaceKind;
  // The two roundings differ: plain RGB cuts 12.7 to 12 and clamps 300 to 255, while the HSB
  // swatch read as RGB rounds 12.7 to 13. Half of red gives 255 - 0.5 * 255 = 127.5, hence 128.
  // Tint/early has no colour because its base is a tint that comes later in the file.
  struct Case {
    const char* id;
    K kind;
    std::optional<udm::Rgb> rgb;
  } cases[] = {
      {"Color/cmyk", K::Cmyk, udm::Rgb{0, 0, 0}},       {"Color/rgb", K::Rgb, udm::Rgb{12, 255, 255}},
      {"Color/hsb", K::Rgb, udm::Rgb{13, 255, 255}},    {"Color/lab", K::Lab, udm::Rgb{255, 255, 255}},
      {"Color/lab4", K::Cmyk, udm::Rgb{255, 255, 255}}, {"Color/reg", K::Cmyk, udm::Rgb{0, 0, 0}},
      {"Color/two", K::Other, std::nullopt},            {"Tint/half", K::Tint, udm::Rgb{255, 128, 128}},
      {"Tint/full", K::Tint, udm::Rgb{255, 0, 0}},      {"Tint/early", K::Tint, std::nullopt},
      {"Tint/of-tint", K::Tint, udm::Rgb{255, 128, 128}}, {"Swatch/None", K::Other, std::nullopt},
  };
  // The assertion ends the test at a missing id, before at() is called with it.
  for (const Case& c : cases) {
    ASSERT_TRUE(s.contains(c.id)) << c.id;
    EXPECT_EQ(s.at(c.id).space.kind, c.kind) << c.id;
    EXPECT_EQ(s.at(c.id).rgb, c.rgb) << c.id;
  }
  // The unreadable "x" is dropped and the numbers around it are kept. That leaves two channels,
  // too few for RGB, so the kind is Other and the space name is kept as text.
  EXPECT_EQ(s.at("Color/two").values, (std::vector<double>{1, 2}));
  EXPECT_EQ(s.at("Color/two").space.other, "RGB");
  EXPECT_EQ(s.at("Tint/half").base, "Color/red");
  // A tint without TintValue counts as 100 percent.
  EXPECT_EQ(s.at("Tint/full").values, std::vector<double>{100});
  std::vector<std::string> messages;
  for (const auto& d : diags) messages.push_back(d.code + " " + d.message);
  EXPECT_EQ(messages, (std::vector<std::string>{"IDML017 swatch Color/hsb: Space=HSB but 3 channels; treated as RGB",
                                                "IDML017 swatch Color/lab4: Space=LAB but 4 channels; treated as CMYK",
                                                "IDML007 swatch Color/two: unsupported color space RGB or value count; no RGB",
                                                "IDML007 tint Tint/early: base swatch Tint/late has no RGB"}));

  idml::GradientMap g = idml::read_gradients(xml);
  const idml::GradientSwatch& grad = g.at("Gradient/g");
  EXPECT_FALSE(grad.radial);  // "radial" in lower case is linear
  // The four stops are written as 100, 0, 50, 50. The one without a StopColor is dropped and the
  // rest are sorted by location, giving 0, 50, 100. A stop without Midpoint gets 50.
  ASSERT_EQ(grad.stops.size(), 3u);
  EXPECT_EQ(grad.stops[0].stop_color, "Color/cmyk");
  EXPECT_EQ(grad.stops[0].midpoint, 30);
  EXPECT_EQ(grad.stops[1].location, 50);
  EXPECT_EQ(grad.stops[1].midpoint, 50);
  EXPECT_EQ(grad.stops[2].location, 100);

  idml::StrokeStyleMap st = idml::read_stroke_styles(xml);
  // Dash/b, whose lengths are all zero, and Dot/b, with two numbers in DotArray, are left out of
  // the map.
  EXPECT_EQ(st.size(), 2u);
  EXPECT_EQ(st.at("Dash/a"), (udm::StrokeDash{{4, 2}, true}));
  // A dotted line is stored as dashes of length 0 with round caps, so the single DotArray number 3
  // becomes the gap in {0, 3}.
  EXPECT_EQ(st.at("Dot/a"), (udm::StrokeDash{{0, 3}, true}));
}

TEST(Fonts, GroupedByFamilyAttributeInFileOrder) {
  // The text starts with a byte order mark, which the reader must accept. The font named "third"
  // sits inside the family "Other" but names Minion Pro in its own attribute, and that attribute
  // decides the group. A font without it is skipped, so "Other" gets no entry.
  const std::string xml = "\xEF\xBB\xBF" R"(<idPkg:Fonts xmlns:idPkg="p">
    <FontFamily Self="a" Name="Minion Pro">
      <Font Self="f1" FontFamily="Minion Pro" Name="Minion Pro Regular" FontStyleName="Regular" PostScriptName="" FontStyleNameNative=""/>
      <Font Self="f2" FontFamily="Minion Pro" Name="Minion Pro Bold" FontStyleName="Bold" PostScriptName="MinionPro-Bold" FullName="Minion Pro Bold"/>
    </FontFamily>
    <FontFamily Self="b" Name="Other"><Font FontFamily="Minion Pro" Name="third"/><Font Name="no family"/></FontFamily>
  </idPkg:Fonts>)";
  std::vector<udm::ModelDiagnostic> diags;
  idml::FontMap fonts = idml::read_fonts(xml, diags);
  ASSERT_EQ(fonts.size(), 1u);
  const auto& f = fonts.at("Minion Pro").fonts;
  ASSERT_EQ(f.size(), 3u);
  // An empty PostScriptName stays an empty string, while an empty FontStyleNameNative becomes
  // nullopt, just like the absent FullName.
  EXPECT_EQ(f[0].post_script_name, "");
  EXPECT_EQ(f[0].font_style_name_native, std::nullopt);
  EXPECT_EQ(f[0].full_name, std::nullopt);
  EXPECT_EQ(f[1].post_script_name, "MinionPro-Bold");
  EXPECT_EQ(f[2].name, "third");
  // The unclosed root is reported in the same list that the good read used, so the size of 1 also
  // proves that the good read reported nothing.
  idml::read_fonts("<Fonts>", diags);
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(diags[0].context, "Resources/Fonts.xml");
}

}  // namespace
