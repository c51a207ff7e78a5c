#!/usr/bin/env python3
"""Writes tests/fixtures/drawings/: drawings.idml, one A4 page, and its Links folder (figure.png).
The main story holds a text frame anchored beside a line (a caption box with a stroke), a
rounded rectangle drawn with an RGB fill and stroke, and a linked picture, all anchored in the
text; below it two unthreaded text frames stand side by side. Each colour is flat so that a
rendered page can be checked by sampling pixels, and each text names what it is so that its
position can be found. Run it again after changing the parts below."""
import os

from make_pictures import DOM, HEAD, NS, PAGE_H, PAGE_W, TOP, png, rect_path, write_idml

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, '..', 'tests', 'fixtures', 'drawings')
LINKS = os.path.join(OUT, 'Links')
PICTURE = (0, 150, 136)  # teal, 120 × 90 pixels
FILL, STROKE = (255, 160, 0), (0, 0, 128)  # the rounded rectangle's orange fill and navy stroke


def text_frame(self_id, story, x0, y0, x1, y1, extra='', inner=''):
    return (f'<TextFrame Self="{self_id}" ParentStory="{story}" PreviousTextFrame="n" NextTextFrame="n" '
            f'ContentType="TextType" ItemLayer="u90" Visible="true" ItemTransform="1 0 0 1 0 0"{extra}>'
            + rect_path(x0, y0, x1, y1) + '<TextFramePreference TextColumnCount="1" />' + inner + '</TextFrame>\n')


def para(text, inline=''):
    return ('\t\t<ParagraphStyleRange AppliedParagraphStyle="ParagraphStyle/Body">'
            '<CharacterStyleRange AppliedCharacterStyle="CharacterStyle/$ID/[No character style]">'
            f'<Content>{text}</Content>{inline}<Br /></CharacterStyleRange></ParagraphStyleRange>\n')


def story(self_id, body):
    return HEAD + f'''<idPkg:Story {NS} {DOM}>
\t<Story Self="{self_id}" AppliedTOCStyle="n" TrackChanges="false" StoryTitle="$ID/">
\t\t<StoryPreference OpticalMarginAlignment="false" FrameType="TextFrameType" StoryOrientation="Horizontal" StoryDirection="LeftToRightDirection" />
{body}\t</Story>
</idPkg:Story>
'''


# The caption box: anchored at a custom position 300 pt right of the column's start, on the line.
CAPTION = text_frame('u410', 'u400', 0, 0, 150, 40, ' StrokeColor="Color/Navy" StrokeWeight="1"',
                     '<AnchoredObjectSetting AnchoredPosition="Anchored" AnchorPoint="TopLeftAnchor" '
                     'HorizontalAlignment="LeftAlign" HorizontalReferencePoint="TextFrame" '
                     'VerticalAlignment="TopAlign" VerticalReferencePoint="LineBaseline" AnchorXoffset="300" '
                     'AnchorYoffset="0" />')
# The rounded rectangle, inline.
ROUNDED = ('<Rectangle Self="u420" ContentType="Unassigned" FillColor="Color/Orange" StrokeColor="Color/Navy" '
           'StrokeWeight="2" TopLeftCornerOption="RoundedCorner" TopRightCornerOption="RoundedCorner" '
           'BottomLeftCornerOption="RoundedCorner" BottomRightCornerOption="RoundedCorner" TopLeftCornerRadius="10" '
           'TopRightCornerRadius="10" BottomLeftCornerRadius="10" BottomRightCornerRadius="10" '
           'ItemTransform="1 0 0 1 0 0">' + rect_path(0, 0, 90, 45)
           + '<AnchoredObjectSetting AnchoredPosition="InlinePosition" /></Rectangle>')
# The picture, inline, 120 × 90 pt showing the whole 120 × 90 pixel graphic.
PICTURE_FRAME = ('<Rectangle Self="u430" ContentType="GraphicType" ItemTransform="1 0 0 1 0 0">' + rect_path(0, 0, 120, 90)
                 + '<Image Self="u431" ItemTransform="1 0 0 1 0 0"><Properties>'
                 '<GraphicBounds Left="0" Top="0" Right="120" Bottom="90" /></Properties>'
                 '<Link Self="u432" LinkResourceURI="file:///Volumes/Work/Links/figure.png" StoredState="Normal" />'
                 '</Image><AnchoredObjectSetting AnchoredPosition="InlinePosition" /></Rectangle>')


def one_page_parts(designmap, graphic, spread, stories):
    """The parts of a one-page package in NanumGothic with a Body style, around its own designmap,
    swatches, spread and stories."""
    fonts = HEAD + f'''<idPkg:Fonts {NS} {DOM}>
\t<FontFamily Self="di1" Name="NanumGothic">
\t\t<Font Self="di1FontnNanumGothic" FontFamily="NanumGothic" Name="NanumGothic" PostScriptName="NanumGothic" Status="Installed" FontStyleName="Regular" FontType="TrueType" />
\t</FontFamily>
</idPkg:Fonts>
'''
    styles = HEAD + f'''<idPkg:Styles {NS} {DOM}>
\t<RootCharacterStyleGroup Self="u73"><CharacterStyle Self="CharacterStyle/$ID/[No character style]" Name="$ID/[No character style]" /></RootCharacterStyleGroup>
\t<RootParagraphStyleGroup Self="u72">
\t\t<ParagraphStyle Self="ParagraphStyle/$ID/[No paragraph style]" Name="$ID/[No paragraph style]" FillColor="Color/Black" PointSize="11" FontStyle="Regular"><Properties><AppliedFont type="string">NanumGothic</AppliedFont></Properties></ParagraphStyle>
\t\t<ParagraphStyle Self="ParagraphStyle/Body" Name="Body" SpaceAfter="6"><Properties><BasedOn type="string">ParagraphStyle/$ID/[No paragraph style]</BasedOn></Properties></ParagraphStyle>
\t</RootParagraphStyleGroup>
\t<RootObjectStyleGroup Self="u76"><ObjectStyle Self="ObjectStyle/$ID/[None]" Name="$ID/[None]" /></RootObjectStyleGroup>
</idPkg:Styles>
'''
    preferences = HEAD + f'''<idPkg:Preferences {NS} {DOM}>
\t<DocumentPreference PageHeight="{PAGE_H}" PageWidth="{PAGE_W}" PagesPerDocument="1" FacingPages="false" />
</idPkg:Preferences>
'''
    container = HEAD + '''<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="designmap.xml" media-type="text/xml"></rootfile></rootfiles></container>
'''
    parts = [('mimetype', 'application/vnd.adobe.indesign-idml-package'), ('designmap.xml', designmap),
             ('META-INF/container.xml', container), ('Resources/Graphic.xml', graphic),
             ('Resources/Fonts.xml', fonts), ('Resources/Styles.xml', styles),
             ('Resources/Preferences.xml', preferences), ('Spreads/Spread_u100.xml', spread)]
    return parts + [(f'Stories/Story_{k}.xml', v) for k, v in stories.items()]


def one_page_designmap(stories, extra=''):
    """The designmap of a one-page package: its resources, one layer, the extra elements (tab-indented
    lines), spread u100, one section and the stories in order."""
    return HEAD + f'''<Document {NS} {DOM} Self="d" StoryList="{' '.join(stories)}" ActiveLayer="u90">
\t<idPkg:Graphic src="Resources/Graphic.xml" />
\t<idPkg:Fonts src="Resources/Fonts.xml" />
\t<idPkg:Styles src="Resources/Styles.xml" />
\t<idPkg:Preferences src="Resources/Preferences.xml" />
\t<Layer Self="u90" Name="Layer 1" Visible="true" Locked="false" Printable="true" />
{extra}\t<idPkg:Spread src="Spreads/Spread_u100.xml" />
\t<Section Self="u95" Length="1" Name="" PageNumberStyle="Arabic" ContinueNumbering="true" IncludeSectionPrefix="false" Marker="" PageStart="u110" SectionPrefix="" />
''' + ''.join(f'\t<idPkg:Story src="Stories/Story_{s}.xml" />\n' for s in stories) + '</Document>\n'


def one_page_spread(items):
    """Spread u100: page u110 with its margins, then the items' XML (tab-indented lines)."""
    return HEAD + f'''<idPkg:Spread {NS} {DOM}>
\t<Spread Self="u100" PageCount="1" ItemTransform="1 0 0 1 0 0" ShowMasterItems="true" BindingLocation="0">
\t\t<Page Self="u110" Name="1" GeometricBounds="0 0 {PAGE_H} {PAGE_W}" ItemTransform="1 0 0 1 0 {TOP}">
\t\t\t<MarginPreference ColumnCount="1" ColumnGutter="12" Top="56.7" Bottom="56.7" Left="56.7" Right="56.7" />
\t\t</Page>
''' + items + '''\t</Spread>
</idPkg:Spread>
'''


def one_page_graphic(colours):
    """The swatches: Black, Paper, the (name, RGB) colours in order, and None."""
    def rgb(name, value):
        return f'\t<Color Self="Color/{name}" Model="Process" Space="RGB" ColorValue="{value[0]} {value[1]} {value[2]}" Name="{name}" />\n'
    return HEAD + f'''<idPkg:Graphic {NS} {DOM}>
\t<Color Self="Color/Black" Model="Process" Space="CMYK" ColorValue="0 0 0 100" Name="Black" />
\t<Color Self="Color/Paper" Model="Process" Space="CMYK" ColorValue="0 0 0 0" Name="Paper" />
''' + ''.join(rgb(n, v) for n, v in colours) + '\t<Swatch Self="Swatch/None" Name="None" />\n</idPkg:Graphic>\n'


def package():
    designmap = one_page_designmap(['u200', 'u210', 'u220', 'u400'])
    graphic = one_page_graphic([('Orange', FILL), ('Navy', STROKE)])
    spread = one_page_spread('\t\t' + text_frame('u120', 'u200', 56.7, TOP + 56.7, 538.6, TOP + 420)
                             + '\t\t' + text_frame('u130', 'u210', 56.7, TOP + 450, 286.7, TOP + 560)
                             + '\t\t' + text_frame('u140', 'u220', 306.7, TOP + 450, 538.6, TOP + 560))
    stories = {
        'u200': story('u200', para('Drawings fixture MAINTEXT')
                      + para('The caption box is anchored on this line HOSTLINE', CAPTION)
                      + para('A rounded rectangle ', ROUNDED)
                      + para('A linked picture ', PICTURE_FRAME)),
        'u210': story('u210', para('LEFTBOX stands in the left column')),
        'u220': story('u220', para('RIGHTBOX stands in the right column')),
        'u400': story('u400', para('CAPTIONBOX water in three states')),
    }
    write_idml(os.path.join(OUT, 'drawings.idml'), one_page_parts(designmap, graphic, spread, stories))


if __name__ == '__main__':
    os.makedirs(LINKS, exist_ok=True)
    with open(os.path.join(LINKS, 'figure.png'), 'wb') as f:
        f.write(png(PICTURE, 120, 90))
    package()
    print(OUT)
