#!/usr/bin/env python3
"""Writes tests/fixtures/tables/tables.idml: one A4 page whose text frame holds a one-line
paragraph (11 pt, automatic leading, 6 pt space after) and below it a one-cell table. The cell's
text anchors a blue rectangle 30 × 10 pt at a custom position, its bottom-left corner on the
line's baseline at the anchor character. In page mode the rectangle is placed on the page from
the estimated lines, so the page shows whether it lands inside its cell or over the text above.
The texts name what they are so that their places can be found. Run it again after changing the
parts below."""
import os

from make_drawings import one_page_designmap, one_page_graphic, one_page_parts, one_page_spread, para, story, text_frame
from make_pictures import TOP, rect_path, write_idml

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, '..', 'tests', 'fixtures', 'tables')
BLUE = (0, 0, 255)
MARK_W, MARK_H = 30, 10

MARK = ('<Rectangle Self="u430" ContentType="Unassigned" FillColor="Color/Blue" StrokeWeight="0" '
        'ItemTransform="1 0 0 1 0 0">' + rect_path(0, 0, MARK_W, MARK_H)
        + '<AnchoredObjectSetting AnchoredPosition="Anchored" AnchorPoint="BottomLeftAnchor" '
        'HorizontalAlignment="LeftAlign" HorizontalReferencePoint="AnchorLocation" '
        'VerticalAlignment="BottomAlign" VerticalReferencePoint="LineBaseline" AnchorXoffset="0" '
        'AnchorYoffset="0" /></Rectangle>')

TABLE = ('<Table Self="u300" HeaderRowCount="0" FooterRowCount="0" BodyRowCount="1" ColumnCount="1">'
         '<Row Self="u300Row0" Name="0" SingleRowHeight="30" /><Column Self="u300Column0" Name="0" SingleColumnWidth="300" />'
         '<Cell Self="u300c0" Name="0:0" RowSpan="1" ColumnSpan="1" TextTopInset="6" TextLeftInset="4" '
         'TextBottomInset="4" TextRightInset="4">'
         '<ParagraphStyleRange AppliedParagraphStyle="ParagraphStyle/Body">'
         '<CharacterStyleRange AppliedCharacterStyle="CharacterStyle/$ID/[No character style]">'
         + MARK + '<Content>CELLMARK in a cell</Content>'
         '</CharacterStyleRange></ParagraphStyleRange></Cell></Table>')


def package():
    designmap = one_page_designmap(['u200'])
    graphic = one_page_graphic([('Blue', BLUE)])
    spread = one_page_spread('\t\t' + text_frame('u120', 'u200', 56.7, TOP + 56.7, 538.6, TOP + 300))
    body = story('u200', para('ABOVE the table')
                 + '\t\t<ParagraphStyleRange AppliedParagraphStyle="ParagraphStyle/Body">'
                 '<CharacterStyleRange AppliedCharacterStyle="CharacterStyle/$ID/[No character style]">'
                 + TABLE + '<Br /></CharacterStyleRange></ParagraphStyleRange>\n')
    write_idml(os.path.join(OUT, 'tables.idml'), one_page_parts(designmap, graphic, spread, {'u200': body}))


if __name__ == '__main__':
    os.makedirs(OUT, exist_ok=True)
    package()
    print(os.path.normpath(OUT))
