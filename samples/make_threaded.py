#!/usr/bin/env python3
"""Writes tests/fixtures/threaded/: threaded.idml, three A4 pages, and its Links folder
(figure.png). One story runs through three linked text frames, one on each page, each frame one
line high so that each of the story's three one-line paragraphs fills one frame and the next
overflows into the next frame; a linked picture stands free on the second page. Every text names its frame so that its position can be found, and the picture is one
flat colour so that its place on a rendered page can be found. Run it again after changing the
parts below."""
import os

from make_drawings import one_page_parts
from make_pictures import DOM, HEAD, NS, PAGE_H, PAGE_W, TOP, png, rect_path, write_idml

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, '..', 'tests', 'fixtures', 'threaded')
LINKS = os.path.join(OUT, 'Links')
PICTURE = (0, 150, 136)  # teal, 120 × 90 pixels
# The frames, one per page (x0, y0, x1, y1 on the page), and the picture's box on page 2.
FRAMES = [(56.7, 80, 400, 104), (100, 120, 450, 144), (150, 200, 500, 224)]
PICTURE_BOX = (300, 450, 420, 540)
WORDS = ['FIRSTBOX', 'SECONDBOX', 'THIRDBOX']


def frame(k):
    x0, y0, x1, y1 = FRAMES[k]
    prev = f'u12{k - 1}' if k > 0 else 'n'
    nxt = f'u12{k + 1}' if k + 1 < len(FRAMES) else 'n'
    return (f'\t\t<TextFrame Self="u12{k}" ParentStory="u200" PreviousTextFrame="{prev}" NextTextFrame="{nxt}" '
            'ContentType="TextType" ItemLayer="u90" Visible="true" ItemTransform="1 0 0 1 0 0">'
            + rect_path(x0, TOP + y0, x1, TOP + y1)
            + '<TextFramePreference TextColumnCount="1" InsetSpacing="0 0 0 0" /></TextFrame>\n')


def picture_frame():
    x0, y0, x1, y1 = PICTURE_BOX
    return ('\t\t<Rectangle Self="u300" ContentType="GraphicType" ItemLayer="u90" Visible="true" '
            'ItemTransform="1 0 0 1 0 0">' + rect_path(x0, TOP + y0, x1, TOP + y1)
            + f'<Image Self="u301" ItemTransform="1 0 0 1 {x0} {TOP + y0}"><Properties>'
            '<GraphicBounds Left="0" Top="0" Right="120" Bottom="90" /></Properties>'
            '<Link Self="u302" LinkResourceURI="file:///Volumes/Work/Links/figure.png" StoredState="Normal" />'
            '</Image></Rectangle>\n')


def spread(k):
    inner = frame(k) + (picture_frame() if k == 1 else '')
    return HEAD + f'''<idPkg:Spread {NS} {DOM}>
\t<Spread Self="u10{k}" PageCount="1" ItemTransform="1 0 0 1 0 0" ShowMasterItems="true" BindingLocation="0">
\t\t<Page Self="u11{k}" Name="{k + 1}" GeometricBounds="0 0 {PAGE_H} {PAGE_W}" ItemTransform="1 0 0 1 0 {TOP}">
\t\t\t<MarginPreference ColumnCount="1" ColumnGutter="12" Top="56.7" Bottom="56.7" Left="56.7" Right="56.7" />
\t\t</Page>
{inner}\t</Spread>
</idPkg:Spread>
'''


def para(text):
    return ('\t\t<ParagraphStyleRange AppliedParagraphStyle="ParagraphStyle/Body">'
            '<CharacterStyleRange AppliedCharacterStyle="CharacterStyle/$ID/[No character style]">'
            f'<Content>{text}</Content><Br /></CharacterStyleRange></ParagraphStyleRange>\n')


def package():
    spreads = ''.join(f'\t<idPkg:Spread src="Spreads/Spread_u10{k}.xml" />\n' for k in range(len(FRAMES)))
    designmap = HEAD + f'''<Document {NS} {DOM} Self="d" StoryList="u200" ActiveLayer="u90">
\t<idPkg:Graphic src="Resources/Graphic.xml" />
\t<idPkg:Fonts src="Resources/Fonts.xml" />
\t<idPkg:Styles src="Resources/Styles.xml" />
\t<idPkg:Preferences src="Resources/Preferences.xml" />
\t<Layer Self="u90" Name="Layer 1" Visible="true" Locked="false" Printable="true" />
{spreads}\t<Section Self="u95" Length="{len(FRAMES)}" Name="" PageNumberStyle="Arabic" ContinueNumbering="true" IncludeSectionPrefix="false" Marker="" PageStart="u110" SectionPrefix="" />
\t<idPkg:Story src="Stories/Story_u200.xml" />
</Document>
'''
    graphic = HEAD + f'''<idPkg:Graphic {NS} {DOM}>
\t<Color Self="Color/Black" Model="Process" Space="CMYK" ColorValue="0 0 0 100" Name="Black" />
\t<Color Self="Color/Paper" Model="Process" Space="CMYK" ColorValue="0 0 0 0" Name="Paper" />
\t<Swatch Self="Swatch/None" Name="None" />
</idPkg:Graphic>
'''
    body = ''.join(para(f'{word} opens linked frame {k + 1}') for k, word in enumerate(WORDS))
    story = HEAD + f'''<idPkg:Story {NS} {DOM}>
\t<Story Self="u200" AppliedTOCStyle="n" TrackChanges="false" StoryTitle="$ID/">
\t\t<StoryPreference OpticalMarginAlignment="false" FrameType="TextFrameType" StoryOrientation="Horizontal" StoryDirection="LeftToRightDirection" />
{body}\t</Story>
</idPkg:Story>
'''
    parts = one_page_parts(designmap, graphic, spread(0), {'u200': story})
    parts = [(name, text.replace('PagesPerDocument="1"', f'PagesPerDocument="{len(FRAMES)}"'))
             for name, text in parts if name != 'Spreads/Spread_u100.xml']
    parts[7:7] = [(f'Spreads/Spread_u10{k}.xml', spread(k)) for k in range(len(FRAMES))]
    write_idml(os.path.join(OUT, 'threaded.idml'), parts)


if __name__ == '__main__':
    os.makedirs(LINKS, exist_ok=True)
    with open(os.path.join(LINKS, 'figure.png'), 'wb') as f:
        f.write(png(PICTURE, 120, 90))
    package()
    print(OUT)
