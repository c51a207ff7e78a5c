#!/usr/bin/env python3
"""Builds a package whose one paragraph holds N inline text frames that all show one story of
SIZE bytes, for timing how a conversion's work grows with the frames that show one story against
the same package with a 16-byte story:
    make_shown_story.py N SIZE OUTPUT.idml [KIND]
    make_shown_story.py 100000 16777216 /tmp/shown-16m.idml
    make_shown_story.py 100000 16 /tmp/shown-16.idml
then build-bench/bench/convert_bench /tmp/shown-16m.idml /tmp/shown-16.idml

KIND says what the shown story looks like, each the kind of frame one of the maths passes or the
page writer looks at:
    plain     one paragraph (the default)
    two       two paragraphs of half the text each
    cases     two paragraphs of rows, each frame after a frame of brace pieces (a system of cases)
    fraction  two centred paragraphs, a rule below the first (a fraction)
    limit     two centred paragraphs (the upper one is read for "lim")
    brace     one brace piece amid SIZE spaces
    page      one paragraph, its host paragraph in a text frame on a page (for --page-mode;
              the frames stay in their host's text box there)"""
import sys
import zipfile

NS = 'xmlns:idPkg="http://ns.adobe.com/AdobeInDesign/idml/1.0/packaging"'
KINDS = ('plain', 'two', 'cases', 'fraction', 'limit', 'brace', 'page')
CENTRED = ' Justification="CenterAlign"'


def story(story_id, inner):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<idPkg:Story %s DOMVersion="7.5"><Story Self="%s">%s'
            '</Story></idPkg:Story>' % (NS, story_id, inner))


def paragraph(inner, attrs=''):
    return '<ParagraphStyleRange%s><CharacterStyleRange>%s</CharacterStyleRange></ParagraphStyleRange>' % (attrs, inner)


def halves(text, first_attrs='', second_attrs=''):
    half = len(text) // 2
    return (paragraph('<Content>%s</Content><Br/>' % text[:half], first_attrs)
            + paragraph('<Content>%s</Content>' % text[half:], second_attrs))


# A frame of three paragraphs, the upper, middle and lower pieces of a tall brace.
BRACE_PIECES = ''.join(paragraph('<Content>%s</Content>%s' % (c, br))
                       for c, br in (('\u23A7', '<Br/>'), ('\u23A8', '<Br/>'), ('\u23A9', '')))

# One A4 page whose text frame holds the host story.
SPREAD = ('<?xml version="1.0" encoding="UTF-8"?>\n<idPkg:Spread %s DOMVersion="7.5"><Spread Self="sp">'
          '<Page Self="pg" Name="1" GeometricBounds="0 0 841.89 595.28" ItemTransform="1 0 0 1 0 0"/>'
          '<TextFrame Self="tf" ParentStory="host" PreviousTextFrame="n" NextTextFrame="n" ItemTransform="1 0 0 1 0 0">'
          '<Properties><PathGeometry><GeometryPathType PathOpen="false"><PathPointArray>'
          '<PathPointType Anchor="36 36"/><PathPointType Anchor="36 800"/><PathPointType Anchor="560 800"/>'
          '<PathPointType Anchor="560 36"/></PathPointArray></GeometryPathType></PathGeometry></Properties>'
          '</TextFrame></Spread></idPkg:Spread>' % NS)


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    frames, size, target = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    kind = sys.argv[4] if len(sys.argv) == 5 else 'plain'
    if kind == 'TWO':  # the former spelling
        kind = 'two'
    if kind not in KINDS:
        sys.exit('KIND is one of ' + ', '.join(KINDS))
    frame = '<TextFrame Self="f%d" ParentStory="big"/>'
    if kind == 'cases':
        frame = '<TextFrame Self="b%d" ParentStory="brace"/>' + frame
    inline = ''.join(frame.replace('%d', str(i)) for i in range(frames))
    host = paragraph('<Content>host</Content>' + inline)
    text = 'BIG' + 'x' * max(size - 3, 0)
    if kind in ('two', 'cases'):
        shown = halves(text)
    elif kind == 'fraction':
        shown = halves(text, CENTRED + ' RuleBelow="true"', CENTRED)
    elif kind == 'limit':
        shown = halves('lim' + 'x' * max(size - 3, 0), CENTRED, CENTRED)
    elif kind == 'brace':
        shown = paragraph('<Content>\u23A7%s</Content>' % (' ' * max(size - 1, 0)))
    else:
        shown = paragraph('<Content>%s</Content>' % text)
    stories = ['host', 'big'] + (['brace'] if kind == 'cases' else [])
    design = ('<?xml version="1.0" encoding="UTF-8"?>\n<Document %s DOMVersion="7.5" Self="d">'
              '<idPkg:Graphic src="Resources/Graphic.xml"/><idPkg:Fonts src="Resources/Fonts.xml"/>'
              '<idPkg:Styles src="Resources/Styles.xml"/>%s%s</Document>'
              % (NS, '<idPkg:Spread src="Spreads/Spread_sp.xml"/>' if kind == 'page' else '',
                 ''.join('<idPkg:Story src="Stories/Story_%s.xml"/>' % s for s in stories)))
    with zipfile.ZipFile(target, 'w') as z:
        z.writestr('mimetype', 'application/vnd.adobe.indesign-idml-package', zipfile.ZIP_STORED)
        z.writestr('designmap.xml', design, zipfile.ZIP_DEFLATED)
        for part in ('Styles', 'Graphic', 'Fonts'):
            z.writestr('Resources/%s.xml' % part, '<idPkg:%s %s></idPkg:%s>' % (part, NS, part), zipfile.ZIP_DEFLATED)
        if kind == 'page':
            z.writestr('Spreads/Spread_sp.xml', SPREAD, zipfile.ZIP_DEFLATED)
        z.writestr('Stories/Story_host.xml', story('host', host), zipfile.ZIP_DEFLATED)
        z.writestr('Stories/Story_big.xml', story('big', shown), zipfile.ZIP_DEFLATED)
        if kind == 'cases':
            z.writestr('Stories/Story_brace.xml', story('brace', BRACE_PIECES), zipfile.ZIP_DEFLATED)


if __name__ == '__main__':
    main()
