#!/usr/bin/env python3
"""Writes tests/fixtures/conditions/conditions.idml: one A4 page whose story holds conditional
text. Teacher is a shown condition, Answer Key and Hints hidden ones. The first paragraph has an
unconditioned run, a Teacher run, an Answer Key run, a run under Answer Key and Teacher (shown:
one of its conditions is), a run under Answer Key and Hints (hidden: both are) and a hidden run
that ends in the paragraph's break, so the next paragraph joins it. The last paragraph holds an
inline text frame in an Answer Key run; its story's text shows only through that frame. Every word in capitals
names what its run is, so that it can be found or missed. Run it again after changing the parts
below."""
import os
from urllib.parse import quote

from make_drawings import one_page_designmap, one_page_graphic, one_page_parts, one_page_spread, para, story, text_frame
from make_pictures import TOP, write_idml

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, '..', 'tests', 'fixtures', 'conditions')

CONDITIONS = ''.join(
    f'\t<Condition Self="Condition/{name}" Name="{name}" IndicatorMethod="UseHighlight" Visible="{visible}" />\n'
    for name, visible in [('Teacher', 'true'), ('Answer Key', 'false'), ('Hints', 'false')])

# The inline frame of story u300, 120 × 20 pt.
INLINE = text_frame('u310', 'u300', 0, 0, 120, 20, '', '<AnchoredObjectSetting AnchoredPosition="InlinePosition" />').rstrip('\n')


def run(inner, conditions=None):
    """A character range; `conditions` the applied ones, percent-encoded as a package writes them."""
    applied = f' AppliedConditions="{" ".join(quote("Condition/" + c) for c in conditions)}"' if conditions else ''
    return f'<CharacterStyleRange AppliedCharacterStyle="CharacterStyle/$ID/[No character style]"{applied}>{inner}</CharacterStyleRange>'


def body_paragraph(runs):
    return '\t\t<ParagraphStyleRange AppliedParagraphStyle="ParagraphStyle/Body">' + ''.join(runs) + '</ParagraphStyleRange>\n'


def package():
    designmap = one_page_designmap(['u200', 'u300'], CONDITIONS)
    graphic = one_page_graphic([])
    spread = one_page_spread('\t\t' + text_frame('u120', 'u200', 56.7, TOP + 56.7, 538.6, TOP + 400))
    body = (body_paragraph([run('<Content>PLAIN words, </Content>'),
                            run('<Content>SHOWN for teachers, </Content>', ['Teacher']),
                            run('<Content>ANSWER hidden, </Content>', ['Answer Key']),
                            run('<Content>MIXED shown, </Content>', ['Answer Key', 'Teacher']),
                            run('<Content>DOUBLE hidden, </Content>', ['Answer Key', 'Hints']),
                            run('<Content>BREAK hidden</Content><Br />', ['Answer Key'])])
            + body_paragraph([run('<Content>JOINED after the hidden break.</Content><Br />')])
            + body_paragraph([run('<Content>FRAMELINE </Content>'), run(INLINE, ['Answer Key']),
                              run('<Content> ENDLINE.</Content><Br />')]))
    stories = {'u200': story('u200', body), 'u300': story('u300', para('INLINESTORY of the hidden frame'))}
    write_idml(os.path.join(OUT, 'conditions.idml'), one_page_parts(designmap, graphic, spread, stories))


if __name__ == '__main__':
    os.makedirs(OUT, exist_ok=True)
    package()
    print(os.path.normpath(OUT))
