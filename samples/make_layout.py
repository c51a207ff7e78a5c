#!/usr/bin/env python3
"""Writes tests/fixtures/layout/: layout.idml, one A4 page, and its Links folder (photo.png,
pale.png). The main text frame's story anchors, one per paragraph: a small box at a custom position
beside its line with a text wrap; an inline box with a text wrap; a paragraph pushed down by a navy
band standing across the frame with a text wrap (lines pushed by text wraps move in whole leading
steps, as the preferences ask); an inline picture; a filled one-paragraph inline text frame; a group
of a text frame and two boxes; a group of a text frame lying on a filled box. Below it a second text
frame lies under a picture blended Multiply. Each text names what it is so that its place can be
found, and each colour is flat so that a rendered page can be checked by sampling pixels. Run it
again after changing the parts below."""
import os

from make_drawings import one_page_designmap, one_page_graphic, one_page_parts, story, text_frame
from make_pictures import DOM, HEAD, NS, PAGE_H, PAGE_W, TOP, png, rect_path, write_idml

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, '..', 'tests', 'fixtures', 'layout')
LINKS = os.path.join(OUT, 'Links')
ORANGE, NAVY, GREEN, TAN = (255, 160, 0), (0, 0, 128), (0, 160, 0), (230, 200, 150)
PHOTO, PALE = (250, 220, 40), (150, 200, 255)  # the Multiply picture's yellow, the inline picture's blue
LEADING = 14
# The main frame and, across it, the navy band whose wrap pushes the third paragraph down.
MAIN = (56.7, 56.7, 538.6, 420)
BAND = (40, 96, 560, 116)
# The frame under the picture, and the picture blended Multiply over its right part.
UNDER = (56.7, 450, 340, 540)
PHOTO_BOX = (200, 440, 400, 550)


def box(self_id, x0, y0, x1, y1, fill, anchor='', extra='', transform='1 0 0 1 0 0'):
    return (f'<Rectangle Self="{self_id}" ContentType="Unassigned" FillColor="Color/{fill}" StrokeWeight="0" '
            f'ItemTransform="{transform}">{rect_path(x0, y0, x1, y1)}{extra}{anchor}</Rectangle>')


WRAP = ('<TextWrapPreference TextWrapSide="BothSides" TextWrapMode="BoundingBoxTextWrap"><Properties>'
        '<TextWrapOffset Top="2" Left="2" Bottom="2" Right="2" /></Properties></TextWrapPreference>')
INLINE = '<AnchoredObjectSetting AnchoredPosition="InlinePosition" />'
# A box at a custom position 20 pt right of its anchor character, its top on the line's baseline.
LINE_BOX = box('u420', 0, 0, 16, 10, 'Orange', '<AnchoredObjectSetting AnchoredPosition="Anchored" AnchorPoint="TopLeftAnchor" '
               'HorizontalAlignment="LeftAlign" HorizontalReferencePoint="AnchorLocation" VerticalAlignment="TopAlign" '
               'VerticalReferencePoint="LineBaseline" AnchorXoffset="-20" AnchorYoffset="0" />', WRAP)
INLINE_BOX = box('u430', 0, 0, 12, 8, 'Orange', INLINE, WRAP)
INLINE_PICTURE = ('<Rectangle Self="u440" ContentType="GraphicType" ItemTransform="1 0 0 1 0 0">' + rect_path(0, 0, 40, 30)
                  + '<Image Self="u441" ItemTransform="1 0 0 1 0 0"><Properties>'
                  '<GraphicBounds Left="0" Top="0" Right="40" Bottom="30" /></Properties>'
                  '<Link Self="u442" LinkResourceURI="file:///Volumes/Work/Links/pale.png" StoredState="Normal" />'
                  '</Image>' + INLINE + '</Rectangle>')


def inline_frame(self_id, story_id, x0, y0, x1, y1, fill=None, anchor=INLINE):
    paint = f' FillColor="Color/{fill}"' if fill else ''
    return text_frame(self_id, story_id, x0, y0, x1, y1, paint, anchor).strip()


FILLED_FRAME = inline_frame('u450', 'u500', 0, 0, 70, 14, 'Tan')
# Three members: a text frame above two boxes side by side, the green one turned a quarter (so the
# group's members carry their places in the group).
GROUP = ('<Group Self="u600" ItemTransform="1 0 0 1 0 0">' + inline_frame('u610', 'u510', 0, 0, 100, 16, anchor='')
         + box('u620', 0, 0, 20, 20, 'Green', transform='0 1 -1 0 20 20') + box('u630', 60, 20, 100, 40, 'Orange')
         + INLINE + '</Group>')
# A text frame lying on a filled box of the same size, the box slightly slanted (so the group's
# members carry their places in the group).
TEXT_ON_SHAPE = ('<Group Self="u700" ItemTransform="1 0 0 1 0 0">'
                 + box('u720', 0, 0, 80, 16, 'Tan', transform='1 0 0.05 1 0 0') + inline_frame('u710', 'u520', 0, 0, 80, 16, anchor='')
                 + INLINE + '</Group>')


def para(text, inline=''):
    return ('\t\t<ParagraphStyleRange AppliedParagraphStyle="ParagraphStyle/Body">'
            '<CharacterStyleRange AppliedCharacterStyle="CharacterStyle/$ID/[No character style]">'
            f'<Properties><Leading type="unit">{LEADING}</Leading></Properties>'
            f'<Content>{text}</Content>{inline}<Br /></CharacterStyleRange></ParagraphStyleRange>\n')


def package():
    stories = ['u200', 'u210', 'u500', 'u510', 'u520']
    designmap = one_page_designmap(stories)
    graphic = one_page_graphic([('Orange', ORANGE), ('Navy', NAVY), ('Green', GREEN), ('Tan', TAN)])
    bx0, by0, bx1, by1 = BAND
    px0, py0, px1, py1 = PHOTO_BOX
    s = (px1 - px0) / 100
    spread = HEAD + f'''<idPkg:Spread {NS} {DOM}>
\t<Spread Self="u100" PageCount="1" ItemTransform="1 0 0 1 0 0" ShowMasterItems="true" BindingLocation="0">
\t\t<Page Self="u110" Name="1" GeometricBounds="0 0 {PAGE_H} {PAGE_W}" ItemTransform="1 0 0 1 0 {TOP}">
\t\t\t<MarginPreference ColumnCount="1" ColumnGutter="12" Top="56.7" Bottom="56.7" Left="56.7" Right="56.7" />
\t\t</Page>
\t\t''' + text_frame('u120', 'u200', MAIN[0], TOP + MAIN[1], MAIN[2], TOP + MAIN[3]) \
        + f'''\t\t<Rectangle Self="u550" ContentType="Unassigned" ItemLayer="u90" FillColor="Color/Navy" StrokeWeight="0" ItemTransform="1 0 0 1 0 0">{rect_path(bx0, TOP + by0, bx1, TOP + by1)}{WRAP}</Rectangle>
\t\t''' + text_frame('u130', 'u210', UNDER[0], TOP + UNDER[1], UNDER[2], TOP + UNDER[3]) \
        + f'''\t\t<Rectangle Self="u560" ContentType="GraphicType" ItemLayer="u90" Visible="true" ItemTransform="1 0 0 1 0 0" Name="photo.png">{rect_path(px0, TOP + py0, px1, TOP + py1)}<TransparencySetting><BlendingSetting BlendMode="Multiply" /></TransparencySetting><Image Self="u561" ItemTransform="{s} 0 0 {s} {px0} {TOP + py0}"><Properties><GraphicBounds Left="0" Top="0" Right="100" Bottom="55" /></Properties><Link Self="u562" LinkResourceURI="file:///Volumes/Work/Links/photo.png" StoredState="Normal" /></Image></Rectangle>
\t</Spread>
</idPkg:Spread>
'''
    stories = {
        'u200': story('u200', para('Layout fixture FIRSTLINE with a box beside it ', LINE_BOX)
                      + para('INLINEWRAP an inline box with a text wrap ', INLINE_BOX)
                      + para('PUSHED this paragraph starts below the navy band')
                      + para('INLINEPIC an inline picture ', INLINE_PICTURE)
                      + para('INLINEBOX a filled inline frame ', FILLED_FRAME)
                      + para('GROUPLINE a group of a frame and two boxes ', GROUP)
                      + para('SHAPELINE a frame on a box ', TEXT_ON_SHAPE)),
        'u210': story('u210', para('UNDERPICTURE the text of this frame stands under a multiplied picture')),
        'u500': story('u500', para('BOXTEXT')),
        'u510': story('u510', para('GROUPTEXT')),
        'u520': story('u520', para('SHAPETEXT')),
    }
    parts = one_page_parts(designmap, graphic, spread, stories)
    preferences = HEAD + f'''<idPkg:Preferences {NS} {DOM}>
\t<DocumentPreference PageHeight="{PAGE_H}" PageWidth="{PAGE_W}" PagesPerDocument="1" FacingPages="false" />
\t<TextPreference AbutTextToTextWrap="true" ZOrderTextWrap="false" />
</idPkg:Preferences>
'''
    parts = [(name, preferences if name == 'Resources/Preferences.xml' else text) for name, text in parts]
    write_idml(os.path.join(OUT, 'layout.idml'), parts)


if __name__ == '__main__':
    os.makedirs(LINKS, exist_ok=True)
    for name, colour, w, h in (('photo.png', PHOTO, 100, 55), ('pale.png', PALE, 40, 30)):
        with open(os.path.join(LINKS, name), 'wb') as f:
            f.write(png(colour, w, h))
    package()
    print(os.path.normpath(OUT))
