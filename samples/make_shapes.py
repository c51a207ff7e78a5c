#!/usr/bin/env python3
"""Writes tests/fixtures/shapes/: shapes.idml, one A4 page of drawn shapes and effects, and its
Links folder (teal.png, orange.png). On the page: a text frame whose story anchors a green
rectangle with a drop shadow at a custom position and a group of two rectangles at a place on the
page; an oval filled with a red-to-blue gradient; a round-dot line; a yellow rectangle blended Multiply at 50 % over a teal picture; an orange
picture feathered from opaque at its left to clear at its right. Colours are flat so that a
rendered page can be checked by sampling pixels. Run it again after changing the parts below."""
import os

from make_drawings import one_page_parts, para, story, text_frame
from make_pictures import DOM, HEAD, NS, PAGE_H, PAGE_W, TOP, png, rect_path, write_idml

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, '..', 'tests', 'fixtures', 'shapes')
LINKS = os.path.join(OUT, 'Links')
RED, BLUE, GREEN, YELLOW, NAVY = (255, 0, 0), (0, 0, 255), (0, 160, 0), (255, 230, 0), (0, 0, 128)
PURPLE, CYAN = (128, 0, 128), (0, 200, 255)
TEAL, ORANGE = (0, 150, 136), (255, 120, 0)
PW, PH = 200, 150  # pixels of each picture


def oval_path(x0, y0, x1, y1):
    k = 0.5523
    cx, cy, rx, ry = (x0 + x1) / 2, (y0 + y1) / 2, (x1 - x0) / 2, (y1 - y0) / 2
    pts = [((x0, cy), (x0, cy + k * ry), (x0, cy - k * ry)),
           ((cx, y0), (cx - k * rx, y0), (cx + k * rx, y0)),
           ((x1, cy), (x1, cy - k * ry), (x1, cy + k * ry)),
           ((cx, y1), (cx + k * rx, y1), (cx - k * rx, y1))]
    return ('<Properties><PathGeometry><GeometryPathType PathOpen="false"><PathPointArray>'
            + ''.join(f'<PathPointType Anchor="{a[0]} {a[1]}" LeftDirection="{l[0]} {l[1]}" RightDirection="{r[0]} {r[1]}" />'
                      for a, l, r in pts)
            + '</PathPointArray></GeometryPathType></PathGeometry></Properties>')


def line_path(x0, y0, x1, y1):
    return ('<Properties><PathGeometry><GeometryPathType PathOpen="true"><PathPointArray>'
            f'<PathPointType Anchor="{x0} {y0}" LeftDirection="{x0} {y0}" RightDirection="{x0} {y0}" />'
            f'<PathPointType Anchor="{x1} {y1}" LeftDirection="{x1} {y1}" RightDirection="{x1} {y1}" />'
            '</PathPointArray></GeometryPathType></PathGeometry></Properties>')


def picture(self_id, name, x0, y0, x1, y1, effects=''):
    s = (x1 - x0) / PW
    return (f'\t\t<Rectangle Self="{self_id}" ContentType="GraphicType" ItemLayer="u90" Visible="true" '
            f'ItemTransform="1 0 0 1 0 0" Name="{name}">' + rect_path(x0, y0, x1, y1) + effects
            + f'<Image Self="{self_id}i" ItemTransform="{s} 0 0 {s} {x0} {y0}"><Properties>'
            f'<GraphicBounds Left="0" Top="0" Right="{PW}" Bottom="{PH}" /></Properties>'
            f'<Link Self="{self_id}l" LinkResourceURI="file:///Volumes/Work/Links/{name}" StoredState="Normal" />'
            '</Image></Rectangle>\n')


# The shadowed rectangle: 60 × 40 pt, anchored 300 pt right of the frame's left edge on its line (a
# left-aligned object's X offset counts leftwards);
# its hard black shadow 8 pt right and down.
SHADOWED = ('<Rectangle Self="u420" ContentType="Unassigned" FillColor="Color/Green" StrokeWeight="0" '
            'ItemTransform="1 0 0 1 0 0">' + rect_path(0, 0, 60, 40)
            + '<TransparencySetting><DropShadowSetting Mode="Drop" EffectColor="Color/Black" Opacity="100" XOffset="8" '
            'YOffset="8" Size="0" Spread="0" Noise="0" /></TransparencySetting>'
            '<AnchoredObjectSetting AnchoredPosition="Anchored" AnchorPoint="TopLeftAnchor" HorizontalAlignment="LeftAlign" '
            'HorizontalReferencePoint="TextFrame" VerticalAlignment="TopAlign" VerticalReferencePoint="LineBaseline" '
            'AnchorXoffset="-300" AnchorYoffset="0" /></Rectangle>')
# The group: a purple and a cyan rectangle, 60 × 40 pt each and 20 pt apart, anchored at a custom
# position on the page, its top left corner at (330, 310) (a left-aligned object's X offset
# counts leftwards from the page edge).
GROUP_AT = (330, 310)
GROUP = ('<Group Self="u600" ItemTransform="1 0 0 1 0 0">'
         '<Rectangle Self="u610" ContentType="Unassigned" FillColor="Color/Purple" StrokeWeight="0" '
         'ItemTransform="1 0 0 1 0 0">' + rect_path(0, 0, 60, 40) + '</Rectangle>'
         '<Rectangle Self="u620" ContentType="Unassigned" FillColor="Color/Cyan" StrokeWeight="0" '
         'ItemTransform="1 0 0 1 0 0">' + rect_path(80, 0, 140, 40) + '</Rectangle>'
         '<AnchoredObjectSetting AnchoredPosition="Anchored" AnchorPoint="TopLeftAnchor" HorizontalAlignment="LeftAlign" '
         'HorizontalReferencePoint="PageEdge" VerticalAlignment="TopAlign" VerticalReferencePoint="PageEdge" '
         f'AnchorXoffset="{-GROUP_AT[0]}" AnchorYoffset="{GROUP_AT[1]}" /></Group>')
# The oval: 200 × 100 pt, the gradient running left to right across it.
OVAL = (56.7, TOP + 330, 256.7, TOP + 430)
# The line: 4 pt round dots.
LINE = (306.7, TOP + 380, 538.6, TOP + 380)
# The blended rectangle over the teal picture's right half.
TEAL_BOX = (56.7, TOP + 470, 256.7, TOP + 620)
BLEND_BOX = (156.7, TOP + 520, 306.7, TOP + 600)
# The feathered picture.
FEATHER_BOX = (338.6, TOP + 470, 538.6, TOP + 620)


def package():
    designmap = HEAD + f'''<Document {NS} {DOM} Self="d" StoryList="u200" ActiveLayer="u90">
\t<idPkg:Graphic src="Resources/Graphic.xml" />
\t<idPkg:Fonts src="Resources/Fonts.xml" />
\t<idPkg:Styles src="Resources/Styles.xml" />
\t<idPkg:Preferences src="Resources/Preferences.xml" />
\t<Layer Self="u90" Name="Layer 1" Visible="true" Locked="false" Printable="true" />
\t<idPkg:Spread src="Spreads/Spread_u100.xml" />
\t<Section Self="u95" Length="1" Name="" PageNumberStyle="Arabic" ContinueNumbering="true" IncludeSectionPrefix="false" Marker="" PageStart="u110" SectionPrefix="" />
\t<idPkg:Story src="Stories/Story_u200.xml" />
</Document>
'''
    def rgb(name, value):
        return f'\t<Color Self="Color/{name}" Model="Process" Space="RGB" ColorValue="{value[0]} {value[1]} {value[2]}" Name="{name}" />\n'
    graphic = HEAD + f'''<idPkg:Graphic {NS} {DOM}>
\t<Color Self="Color/Black" Model="Process" Space="CMYK" ColorValue="0 0 0 100" Name="Black" />
\t<Color Self="Color/Paper" Model="Process" Space="CMYK" ColorValue="0 0 0 0" Name="Paper" />
''' + ''.join(rgb(n, v) for n, v in [('Red', RED), ('Blue', BLUE), ('Green', GREEN), ('Yellow', YELLOW), ('Navy', NAVY),
                                             ('Purple', PURPLE), ('Cyan', CYAN)]) + '''\t<Gradient Self="Gradient/RB" Type="Linear" Name="RB">
\t\t<GradientStop Self="uRB0" StopColor="Color/Red" Location="0" />
\t\t<GradientStop Self="uRB1" StopColor="Color/Blue" Location="100" Midpoint="50" />
\t</Gradient>
\t<StrokeStyle Self="StrokeStyle/$ID/Canned Dotted" Name="$ID/Canned Dotted" />
\t<Swatch Self="Swatch/None" Name="None" />
</idPkg:Graphic>
'''
    ox0, oy0, ox1, oy1 = OVAL
    feather = ('<TransparencySetting><GradientFeatherSetting Applied="true" Type="Linear" Angle="0" '
               f'Length="{FEATHER_BOX[2] - FEATHER_BOX[0]}" GradientStart="{FEATHER_BOX[0]} {(FEATHER_BOX[1] + FEATHER_BOX[3]) / 2}">'
               '<OpacityGradientStop Self="uf0" Opacity="100" Location="0" />'
               '<OpacityGradientStop Self="uf1" Opacity="0" Location="100" Midpoint="50" />'
               '</GradientFeatherSetting></TransparencySetting>')
    spread = HEAD + f'''<idPkg:Spread {NS} {DOM}>
\t<Spread Self="u100" PageCount="1" ItemTransform="1 0 0 1 0 0" ShowMasterItems="true" BindingLocation="0">
\t\t<Page Self="u110" Name="1" GeometricBounds="0 0 {PAGE_H} {PAGE_W}" ItemTransform="1 0 0 1 0 {TOP}">
\t\t\t<MarginPreference ColumnCount="1" ColumnGutter="12" Top="56.7" Bottom="56.7" Left="56.7" Right="56.7" />
\t\t</Page>
''' + '\t\t' + text_frame('u120', 'u200', 56.7, TOP + 56.7, 538.6, TOP + 300) \
        + f'''\t\t<Oval Self="u500" ContentType="Unassigned" ItemLayer="u90" FillColor="Gradient/RB" StrokeWeight="0" GradientFillStart="{ox0} {(oy0 + oy1) / 2}" GradientFillLength="{ox1 - ox0}" GradientFillAngle="0" ItemTransform="1 0 0 1 0 0">{oval_path(*OVAL)}</Oval>
\t\t<GraphicLine Self="u510" ContentType="Unassigned" ItemLayer="u90" StrokeColor="Color/Navy" StrokeWeight="4" StrokeType="StrokeStyle/$ID/Canned Dotted" ItemTransform="1 0 0 1 0 0">{line_path(*LINE)}</GraphicLine>
''' + picture('u520', 'teal.png', *TEAL_BOX) \
        + f'''\t\t<Rectangle Self="u530" ContentType="Unassigned" ItemLayer="u90" FillColor="Color/Yellow" StrokeWeight="0" ItemTransform="1 0 0 1 0 0">{rect_path(*BLEND_BOX)}<TransparencySetting><BlendingSetting BlendMode="Multiply" Opacity="50" /></TransparencySetting></Rectangle>
''' + picture('u540', 'orange.png', *FEATHER_BOX, feather) + '''\t</Spread>
</idPkg:Spread>
'''
    stories = {
        'u200': story('u200', para('Shapes fixture MAINTEXT')
                      + para('A shadowed shape is anchored on this line SHADOWLINE', SHADOWED)
                      + para('A group of two boxes is anchored on this line at a place on the page GROUPLINE', GROUP)
                      + para('Below: a gradient oval, a dotted line, a blended box and a feathered picture')),
    }
    write_idml(os.path.join(OUT, 'shapes.idml'), one_page_parts(designmap, graphic, spread, stories))


if __name__ == '__main__':
    os.makedirs(LINKS, exist_ok=True)
    for name, colour in (('teal.png', TEAL), ('orange.png', ORANGE)):
        with open(os.path.join(LINKS, name), 'wb') as f:
            f.write(png(colour, PW, PH))
    package()
    print(OUT)
