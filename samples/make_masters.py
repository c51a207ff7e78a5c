#!/usr/bin/env python3
"""Writes tests/fixtures/masters/masters.idml: two A4 pages on master A, whose header, body frame
and footer are master text frames. Page 1 overrides the header, keeping the master's text, and
the body frame, whose copy holds the page's own text; page 2 overrides the header with a title of
its own. On page 2 a story's thread starts in a frame on the pasteboard, left of the page, and
flows into a frame on the page. Every text starts with a word of its own, so that where it is
written can be found. Run it again after changing the parts below."""
import os

from make_drawings import one_page_parts
from make_pictures import DOM, HEAD, NS, PAGE_H, PAGE_W, TOP, rect_path, write_idml

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, '..', 'tests', 'fixtures', 'masters')

STORIES = {
    'uH': ['MASTERHEAD running title'],       # the master's header
    'uMB': [''],                              # the master's body frame, empty
    'uF': ['MASTERFOOT folio'],               # the master's footer
    'uHC': ['MASTERHEAD running title'],      # page 1's header copy: the master's text
    'uBC': ['PAGEONECOPY holds the text of page one'],
    'uHC2': ['PAGETWOHEAD a title of its own'],
    'uT': ['PASTEONE starts on the pasteboard', 'PASTETWO flows onto the page', 'PASTETHREE ends the thread'],
}
# Boxes on the page (x0, y0, x1, y1); the header lies in the top band, the footer in the bottom one.
HEADER = (56.7, 20, 538, 44)
BODY = (56.7, 150, 538, 400)
FOOTER = (56.7, 800, 538, 824)


def frame(self_id, story, box, prev='n', nxt='n'):
    x0, y0, x1, y1 = box
    return (f'\t\t<TextFrame Self="{self_id}" ParentStory="{story}" PreviousTextFrame="{prev}" NextTextFrame="{nxt}" '
            'ContentType="TextType" ItemLayer="u90" Visible="true" ItemTransform="1 0 0 1 0 0">'
            + rect_path(x0, TOP + y0, x1, TOP + y1)
            + '<TextFramePreference TextColumnCount="1" InsetSpacing="0 0 0 0" /></TextFrame>\n')


def page(self_id, name, extra=''):
    return (f'\t\t<Page Self="{self_id}" Name="{name}" GeometricBounds="0 0 {PAGE_H} {PAGE_W}" '
            f'ItemTransform="1 0 0 1 0 {TOP}" {extra}>\n'
            '\t\t\t<MarginPreference ColumnCount="1" ColumnGutter="12" Top="56.7" Bottom="56.7" Left="56.7" Right="56.7" />\n'
            '\t\t</Page>\n')


def master():
    inner = frame('uhd', 'uH', HEADER) + frame('umb', 'uMB', BODY) + frame('uft', 'uF', FOOTER)
    return HEAD + f'''<idPkg:MasterSpread {NS} {DOM}>
\t<MasterSpread Self="uM" Name="A-Master" NamePrefix="A" BaseName="Master" ShowMasterItems="true" PageCount="1" ItemTransform="1 0 0 1 0 0">
{page('uMp', 'A')}{inner}\t</MasterSpread>
</idPkg:MasterSpread>
'''


def spread(k, overrides, inner):
    return HEAD + f'''<idPkg:Spread {NS} {DOM}>
\t<Spread Self="u10{k}" PageCount="1" ItemTransform="1 0 0 1 0 0" ShowMasterItems="true" BindingLocation="0">
{page(f'u11{k}', str(k), f'AppliedMaster="uM" OverrideList="{overrides}"')}{inner}\t</Spread>
</idPkg:Spread>
'''


def story(self_id, texts):
    body = ''.join('\t\t<ParagraphStyleRange AppliedParagraphStyle="ParagraphStyle/Body">'
                   '<CharacterStyleRange AppliedCharacterStyle="CharacterStyle/$ID/[No character style]">'
                   f'<Content>{t}</Content>' + ('<Br />' if i + 1 < len(texts) else '') +
                   '</CharacterStyleRange></ParagraphStyleRange>\n' for i, t in enumerate(texts))
    return HEAD + f'''<idPkg:Story {NS} {DOM}>
\t<Story Self="{self_id}" AppliedTOCStyle="n" TrackChanges="false" StoryTitle="$ID/">
\t\t<StoryPreference OpticalMarginAlignment="false" FrameType="TextFrameType" StoryOrientation="Horizontal" StoryDirection="LeftToRightDirection" />
{body}\t</Story>
</idPkg:Story>
'''


def package():
    ids = list(STORIES)
    designmap = HEAD + f'''<Document {NS} {DOM} Self="d" StoryList="{' '.join(ids)}" ActiveLayer="u90">
\t<idPkg:Graphic src="Resources/Graphic.xml" />
\t<idPkg:Fonts src="Resources/Fonts.xml" />
\t<idPkg:Styles src="Resources/Styles.xml" />
\t<idPkg:Preferences src="Resources/Preferences.xml" />
\t<Layer Self="u90" Name="Layer 1" Visible="true" Locked="false" Printable="true" />
\t<idPkg:MasterSpread src="MasterSpreads/MasterSpread_uM.xml" />
\t<idPkg:Spread src="Spreads/Spread_u101.xml" />
\t<idPkg:Spread src="Spreads/Spread_u102.xml" />
\t<Section Self="u95" Length="2" Name="" PageNumberStyle="Arabic" ContinueNumbering="true" IncludeSectionPrefix="false" Marker="" PageStart="u111" SectionPrefix="" />
''' + ''.join(f'\t<idPkg:Story src="Stories/Story_{s}.xml" />\n' for s in ids) + '</Document>\n'
    graphic = HEAD + f'''<idPkg:Graphic {NS} {DOM}>
\t<Color Self="Color/Black" Model="Process" Space="CMYK" ColorValue="0 0 0 100" Name="Black" />
\t<Color Self="Color/Paper" Model="Process" Space="CMYK" ColorValue="0 0 0 0" Name="Paper" />
\t<Swatch Self="Swatch/None" Name="None" />
</idPkg:Graphic>
'''
    first = spread(1, 'uhd uhdc umb umbc', frame('uhdc', 'uHC', HEADER) + frame('umbc', 'uBC', BODY))
    pasteboard = (-300, 150, -50, 400)  # left of the page
    second = spread(2, 'uhd uhdc2', frame('uhdc2', 'uHC2', HEADER) + frame('ut1', 'uT', pasteboard, nxt='ut2') +
                    frame('ut2', 'uT', (56.7, 450, 538, 700), prev='ut1'))
    parts = one_page_parts(designmap, graphic, first, {k: story(k, v) for k, v in STORIES.items()})
    parts = [(name, text.replace('PagesPerDocument="1"', 'PagesPerDocument="2"'))
             for name, text in parts if name != 'Spreads/Spread_u100.xml']
    parts[7:7] = [('MasterSpreads/MasterSpread_uM.xml', master()), ('Spreads/Spread_u101.xml', first),
                  ('Spreads/Spread_u102.xml', second)]
    write_idml(os.path.join(OUT, 'masters.idml'), parts)


if __name__ == '__main__':
    os.makedirs(OUT, exist_ok=True)
    package()
    print(OUT)
