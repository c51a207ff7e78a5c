#!/usr/bin/env python3
"""Writes tests/fixtures/labels/labels.idml: one A4 page whose text frame holds two short labels,
each an inline text frame drawn as a green oval 40 × 14 pt holding "ab": one in a body paragraph,
one in the only cell of a table. In page mode a label with an outline of its own is drawn as a
shape behind a text box at its line, so the page shows two green ovals. The texts name what they
are so that their places can be found. Run it again after changing the parts below."""
import os

from make_drawings import one_page_designmap, one_page_graphic, one_page_parts, one_page_spread, story, text_frame
from make_pictures import TOP, write_idml

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, '..', 'tests', 'fixtures', 'labels')
GREEN = (0, 160, 0)
LABEL_W, LABEL_H = 40, 14
INLINE = '<AnchoredObjectSetting AnchoredPosition="InlinePosition" />'


def oval_path(w, h):
    """An ellipse filling (0, 0)–(w, h) as four Bézier segments."""
    k = 0.5523
    cx, cy, rx, ry = w / 2, h / 2, w / 2, h / 2
    points = [((cx, 0), (cx - k * rx, 0), (cx + k * rx, 0)),
              ((w, cy), (w, cy - k * ry), (w, cy + k * ry)),
              ((cx, h), (cx + k * rx, h), (cx - k * rx, h)),
              ((0, cy), (0, cy + k * ry), (0, cy - k * ry))]
    return ('<Properties><PathGeometry><GeometryPathType PathOpen="false"><PathPointArray>'
            + ''.join(f'<PathPointType Anchor="{a[0]} {a[1]}" LeftDirection="{l[0]} {l[1]}" RightDirection="{r[0]} {r[1]}" />'
                      for a, l, r in points)
            + '</PathPointArray></GeometryPathType></PathGeometry></Properties>')


def label(self_id, story_id):
    return (f'<TextFrame Self="{self_id}" ParentStory="{story_id}" PreviousTextFrame="n" NextTextFrame="n" '
            f'ContentType="TextType" FillColor="Color/Green" StrokeWeight="0" ItemTransform="1 0 0 1 0 0">'
            + oval_path(LABEL_W, LABEL_H)
            + '<TextFramePreference TextColumnCount="1" VerticalJustification="CenterAlign" />' + INLINE + '</TextFrame>')


def para(text, inline='', after=''):
    return ('\t\t<ParagraphStyleRange AppliedParagraphStyle="ParagraphStyle/Body">'
            '<CharacterStyleRange AppliedCharacterStyle="CharacterStyle/$ID/[No character style]">'
            f'<Content>{text}</Content>{inline}<Content>{after}</Content><Br /></CharacterStyleRange></ParagraphStyleRange>\n')


def label_para(text):
    return ('<ParagraphStyleRange AppliedParagraphStyle="ParagraphStyle/Body">'
            '<CharacterStyleRange AppliedCharacterStyle="CharacterStyle/$ID/[No character style]" PointSize="9">'
            f'<Content>{text}</Content></CharacterStyleRange></ParagraphStyleRange>')


TABLE = ('<Table Self="u300" HeaderRowCount="0" FooterRowCount="0" BodyRowCount="1" ColumnCount="1">'
         '<Row Self="u300Row0" Name="0" SingleRowHeight="24" /><Column Self="u300Column0" Name="0" SingleColumnWidth="300" />'
         '<Cell Self="u300c0" Name="0:0" RowSpan="1" ColumnSpan="1">'
         '<ParagraphStyleRange AppliedParagraphStyle="ParagraphStyle/Body">'
         '<CharacterStyleRange AppliedCharacterStyle="CharacterStyle/$ID/[No character style]">'
         '<Content>CELLLABEL </Content>' + label('u420', 'u520') + '<Content> in a cell</Content>'
         '</CharacterStyleRange></ParagraphStyleRange></Cell></Table>')


def package():
    stories = ['u200', 'u510', 'u520']
    designmap = one_page_designmap(stories)
    graphic = one_page_graphic([('Green', GREEN)])
    spread = one_page_spread('\t\t' + text_frame('u120', 'u200', 56.7, TOP + 56.7, 538.6, TOP + 300))
    body = story('u200', para('BODYLABEL ', label('u410', 'u510'), ' in a paragraph')
                 + '\t\t<ParagraphStyleRange AppliedParagraphStyle="ParagraphStyle/Body">'
                 '<CharacterStyleRange AppliedCharacterStyle="CharacterStyle/$ID/[No character style]">'
                 + TABLE + '<Br /></CharacterStyleRange></ParagraphStyleRange>\n')
    parts = one_page_parts(designmap, graphic, spread, {
        'u200': body,
        'u510': story('u510', '\t\t' + label_para('ab') + '\n'),
        'u520': story('u520', '\t\t' + label_para('ab') + '\n'),
    })
    write_idml(os.path.join(OUT, 'labels.idml'), parts)


if __name__ == '__main__':
    os.makedirs(OUT, exist_ok=True)
    package()
    print(os.path.normpath(OUT))
