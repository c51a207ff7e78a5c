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
              the frames stay in their host's text box there)
    paras     paragraphs of 16 bytes each (a story long in paragraphs rather than in one)
    page-paras  paras with the host on a page, as page does, the story's last paragraph anchoring
              a frame at a custom position (page mode places the objects of inline frames' stories)
    anchored  page, the frames at a custom position beside their anchor (page mode places them
              from the estimated lines of their host)
    cell      page, the host paragraph in the one cell of a table
    pictures  page, N inline pictures (their link missing) opening the host paragraph instead
    groups    page, N inline groups of a filled rectangle and a text frame that shows the story
    chain     no host: the story, in paragraphs of 16 bytes, threaded through N frames of 20 on a
              page, its last paragraph anchoring a frame at a custom position (the later frames of
              a chain place the objects of the text they hold)
    chain-para  chain with the story in one paragraph of words of 15 bytes"""
import sys

from idml_gen import paragraph, page, rectangle, spread, story, write_package

KINDS = ('plain', 'two', 'cases', 'fraction', 'limit', 'brace', 'page', 'paras', 'page-paras', 'anchored', 'cell',
         'pictures', 'groups', 'chain', 'chain-para')
ON_PAGE = ('page', 'page-paras', 'anchored', 'cell', 'pictures', 'groups')
CHAINS = ('chain', 'chain-para')
CENTRED = ' Justification="CenterAlign"'


def halves(text, first_attrs='', second_attrs=''):
    half = len(text) // 2
    return (paragraph('<Content>%s</Content><Br/>' % text[:half], first_attrs)
            + paragraph('<Content>%s</Content>' % text[half:], second_attrs))


# A frame of three paragraphs, the upper, middle and lower pieces of a tall brace.
BRACE_PIECES = ''.join(paragraph('<Content>%s</Content>%s' % (c, br))
                       for c, br in (('\u23A7', '<Br/>'), ('\u23A8', '<Br/>'), ('\u23A9', '')))

# One A4 page whose text frame holds the host story.
SPREAD = spread('sp', page('pg', '1') + '<TextFrame Self="tf" ParentStory="host" PreviousTextFrame="n" '
                'NextTextFrame="n" ItemTransform="1 0 0 1 0 0">' + rectangle(36, 36, 524, 764) + '</TextFrame>')


# A 20 pt square text frame placed beside its anchor, as InDesign writes a custom anchored position.
ANCHORED = ('<TextFrame Self="f%d" ParentStory="big" ItemTransform="1 0 0 1 0 0"><Properties><PathGeometry>'
            '<GeometryPathType PathOpen="false"><PathPointArray><PathPointType Anchor="0 0"/>'
            '<PathPointType Anchor="0 20"/><PathPointType Anchor="20 20"/><PathPointType Anchor="20 0"/>'
            '</PathPointArray></GeometryPathType></PathGeometry></Properties>'
            '<AnchoredObjectSetting AnchoredPosition="Anchored" AnchorPoint="TopLeftAnchor" '
            'HorizontalReferencePoint="AnchorLocation" VerticalReferencePoint="LineBaseline"/></TextFrame>')


# The frame of note: the story that page-paras and chain end by anchoring.
NOTE = ANCHORED.replace('f%d', 'note').replace('"big"', '"note"')

# An inline graphic frame whose picture is missing.
PICTURE = ('<Rectangle Self="r%d" ContentType="GraphicType" ItemTransform="1 0 0 1 0 0">%s<Image Self="i%d" '
           'ItemTransform="1 0 0 1 0 0"><Link Self="l%d" LinkResourceURI="file:/missing/p.png"/></Image></Rectangle>')


def chain_spreads(frames):
    """One spread per page of 20 frames, the frames threaded in order."""
    spreads = []
    for page_index in range((frames + 19) // 20):
        boxes = ''
        for k in range(page_index * 20, min(frames, page_index * 20 + 20)):
            link = lambda j: 'c%d' % j if 0 <= j < frames else 'n'
            boxes += ('<TextFrame Self="c%d" ParentStory="big" PreviousTextFrame="%s" NextTextFrame="%s" '
                      'ItemTransform="1 0 0 1 0 0">%s</TextFrame>'
                      % (k, link(k - 1), link(k + 1), rectangle(36, 36 + 38 * (k % 20), 500, 35)))
        spreads.append(spread('sp%d' % page_index, page('pg%d' % page_index, page_index + 1) + boxes))
    return spreads


def inline_group():
    return ('<Group Self="g%d" ItemTransform="1 0 0 1 0 0"><Rectangle Self="gr%d" FillColor="Color/Black" '
            'ItemTransform="1 0 0 1 0 0">' + rectangle(0, 0, 12, 12) + '</Rectangle><TextFrame Self="gt%d" '
            'ParentStory="big" ItemTransform="1 0 0 1 0 0">' + rectangle(2, 2, 8, 8) + '</TextFrame></Group>')


def one_cell_table(inner):
    return ('<Table Self="t" BodyRowCount="1" ColumnCount="1"><Row Self="t0" Name="0"/>'
            '<Column Self="tc0" Name="0" SingleColumnWidth="400"/><Cell Self="tc" Name="0:0">%s</Cell></Table>' % inner)


def build(frames, size, kind):
    """The package's parts, as write_package takes them."""
    frame = '<TextFrame Self="f%d" ParentStory="big"/>'
    if kind == 'cases':
        frame = '<TextFrame Self="b%d" ParentStory="brace"/>' + frame
    elif kind == 'anchored':
        frame = ANCHORED
    elif kind == 'pictures':
        frame = PICTURE.replace('%s', rectangle(0, 0, 10, 10))
    elif kind == 'groups':
        frame = inline_group()
    inline = ''.join(frame.replace('%d', str(i)) for i in range(frames))
    host = paragraph(inline + '<Content>host</Content>' if kind == 'pictures' else '<Content>host</Content>' + inline)
    if kind == 'cell':
        host = paragraph(one_cell_table(host))
    text = 'BIG' + 'x' * max(size - 3, 0)
    if kind in ('two', 'cases'):
        shown = halves(text)
    elif kind == 'fraction':
        shown = halves(text, CENTRED + ' RuleBelow="true"', CENTRED)
    elif kind == 'limit':
        shown = halves('lim' + 'x' * max(size - 3, 0), CENTRED, CENTRED)
    elif kind == 'brace':
        shown = paragraph('<Content>\u23A7%s</Content>' % (' ' * max(size - 1, 0)))
    elif kind in ('paras', 'page-paras', 'chain'):
        shown = ''.join(paragraph('<Content>%s</Content><Br/>' % text[i:i + 16]) for i in range(0, len(text), 16))
    elif kind == 'chain-para':
        shown = paragraph('<Content>%s</Content><Br/>' % ' '.join(text[i:i + 15] for i in range(0, len(text), 16)))
    else:
        shown = paragraph('<Content>%s</Content>' % text)
    noted = kind == 'page-paras' or kind in CHAINS
    if noted:
        shown += paragraph('<Content>end</Content>' + NOTE)
    stories = [] if kind in CHAINS else [('host', story('host', host))]
    stories.append(('big', story('big', shown)))
    if kind == 'cases':
        stories.append(('brace', story('brace', BRACE_PIECES)))
    if noted:
        stories.append(('note', story('note', paragraph('<Content>note</Content>'))))
    spreads = chain_spreads(frames) if kind in CHAINS else [SPREAD] if kind in ON_PAGE else []
    return {'stories': stories, 'spreads': spreads}


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    frames, size, target = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    kind = sys.argv[4] if len(sys.argv) == 5 else 'plain'
    if kind == 'TWO':  # the former spelling
        kind = 'two'
    if kind not in KINDS:
        sys.exit('KIND is one of ' + ', '.join(KINDS))
    write_package(target, **build(frames, size, kind))


if __name__ == '__main__':
    main()
