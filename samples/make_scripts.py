#!/usr/bin/env python3
"""Writes tests/fixtures/scripts/scripts.idml: one A4 page whose text frame holds Japanese and
Syriac text in fonts that are not installed on the machines the project builds on. Two Japanese
gothic families, whose names hold no word that says gothic, and two mincho families each set a
paragraph of kanji, hiragana and katakana; a Syriac family sets a title. A second frame holds a
vertical story of a gothic and a mincho paragraph. Their substitutes must be faces that hold these characters, and the Syriac one, which no
installed face holds, is named in the conversion's notes. Each paragraph starts with a Latin word
that names its family so that its line can be found on a rendered page. Run it again after
changing the parts below."""
import os

from make_drawings import one_page_designmap, one_page_graphic, one_page_parts, one_page_spread, story, text_frame
from make_pictures import DOM, HEAD, NS, TOP, write_idml

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, '..', 'tests', 'fixtures', 'scripts')

# (family, PostScript name, the paragraph's Latin word, its text)
FAMILIES = [
    ('A-OTF UD Shin Go NT Pr6', 'A-OTF-UDShinGoNTPr6-Regular', 'SHINGO',
     'ゴシック体の本文。縦書きの日本語文書で漢字と仮名を組む。カタカナもひらがなも見える。'),
    ('Hiragino Sans', 'HiraginoSans-W3', 'HIRAGINO',
     '東京都千代田区の図書館で新聞を読む。スマートフォンとノートパソコン。'),
    ('A-OTF Shuei Mincho Pr6N', 'A-OTF-ShueiMinchoPr6N-Regular', 'SHUEI',
     '明朝体の本文。吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。'),
    ('Kozuka Mincho Pro', 'KozMinPro-Regular', 'KOZUKA',
     '春はあけぼの。やうやう白くなりゆく山ぎは、少しあかりて、紫だちたる雲のほそくたなびきたる。'),
    ('Estrangelo Edessa', 'EstrangeloEdessa', 'SYRIAC',
     'ܟܬܒܐ ܕܫܘܒܚܐ ܠܡܪܝܐ'),
]


def fonts_part():
    families = ''.join(
        f'\t<FontFamily Self="di{k + 2}" Name="{name}">\n'
        f'\t\t<Font Self="di{k + 2}Font" FontFamily="{name}" Name="{name}" PostScriptName="{ps}" '
        'Status="NotAvailable" FontStyleName="Regular" FontType="OpenTypeCFF" />\n\t</FontFamily>\n'
        for k, (name, ps, _, _) in enumerate(FAMILIES))
    return HEAD + f'''<idPkg:Fonts {NS} {DOM}>
\t<FontFamily Self="di1" Name="NanumGothic">
\t\t<Font Self="di1FontnNanumGothic" FontFamily="NanumGothic" Name="NanumGothic" PostScriptName="NanumGothic" Status="Installed" FontStyleName="Regular" FontType="TrueType" />
\t</FontFamily>
{families}</idPkg:Fonts>
'''


def paragraph(family, word, text):
    """A paragraph of the Body style: the Latin word in the style's installed font, then the text
    in the family."""
    return ('\t\t<ParagraphStyleRange AppliedParagraphStyle="ParagraphStyle/Body">'
            '<CharacterStyleRange AppliedCharacterStyle="CharacterStyle/$ID/[No character style]">'
            f'<Content>{word} </Content></CharacterStyleRange>'
            '<CharacterStyleRange AppliedCharacterStyle="CharacterStyle/$ID/[No character style]" FontStyle="Regular" '
            f'PointSize="16"><Properties><AppliedFont type="string">{family}</AppliedFont></Properties>'
            f'<Content>{text}</Content><Br /></CharacterStyleRange></ParagraphStyleRange>\n')


# The vertical story: a gothic and a mincho paragraph, set top to bottom in a frame of their own.
VERTICAL = [(FAMILIES[0][0], 'TATE', '信号所に汽車が止まった。'), (FAMILIES[2][0], 'TATE', '国境の長いトンネルを抜けると雪国であった。')]


def package():
    designmap = one_page_designmap(['u200', 'u210'])
    graphic = one_page_graphic([])
    spread = one_page_spread('\t\t' + text_frame('u120', 'u200', 56.7, TOP + 56.7, 538.6, TOP + 300)
                             + '\t\t' + text_frame('u130', 'u210', 400, TOP + 320, 538.6, TOP + 780))
    body = story('u200', ''.join(paragraph(name, word, text) for name, _, word, text in FAMILIES))
    vertical = story('u210', ''.join(paragraph(name, word, text) for name, word, text in VERTICAL)).replace(
        'StoryOrientation="Horizontal"', 'StoryOrientation="Vertical"')
    parts = [(name, fonts_part() if name == 'Resources/Fonts.xml' else text)
             for name, text in one_page_parts(designmap, graphic, spread, {'u200': body, 'u210': vertical})]
    write_idml(os.path.join(OUT, 'scripts.idml'), parts)


if __name__ == '__main__':
    os.makedirs(OUT, exist_ok=True)
    package()
    print(os.path.normpath(OUT))
