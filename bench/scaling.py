#!/usr/bin/env python3
"""Scales every dimension of a document: for each, a generator writes a package at N, 4N and 16N,
each is converted in flow and in page mode, and one row per dimension and mode gives the wall time
and peak memory of each conversion and their growth per 4x of N:
    bench/scaling.py [--converter PATH] [--indd-gen PATH] [-k SUBSTRING]... [--mode flow|page] [-j JOBS]
                     [--quick] [--keep DIR] [--list]
It exits non-zero when a row grows faster than linear (time or memory more than 6x per 4x of N,
once past 0.2 s or 100 MB) or a package under 1 MB takes more than 10 s or 1 GiB; a row whose work
is the input's own product (N expressions each searching a paragraph of N words) may grow its
time 4x more. Each conversion
runs under its own limits (60 s, 3 GiB of address space); a conversion killed by them counts as
over the bound, and the larger sizes of its row are not tried. --quick converts N and 4N only.
A row is also marked when its count does not reach the flow-mode DOCX (the dimension was lost).
The INDD rows' documents are written by bench/indd_gen (a -DQM_BUILD_BENCH=ON build's, beside the
converter's unless --indd-gen says otherwise)."""
import argparse
import concurrent.futures
import multiprocessing
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

from idml_gen import page, paragraph, rectangle, spread, story, write_package
import make_shown_story

GROWTH = 6.0
TIME_FLOOR, MEMORY_FLOOR = 0.2, 100 << 20
TIME_BOUND, MEMORY_BOUND, SMALL_PACKAGE = 10.0, 1 << 30, 1 << 20
TIME_LIMIT, ADDRESS_LIMIT = 60, 3 << 30

# ---------------------------------------------------------------------------------------------
# Pieces the generators share.

# Text in an installed font: page mode lays out text boxes only with the document's own installed faces.
FONTS = ('<FontFamily Self="di1" Name="DejaVu Sans"><Font Self="di1f" FontFamily="DejaVu Sans" Name="DejaVu Sans" '
         'PostScriptName="DejaVuSans" Status="Installed" FontStyleName="Book" FontType="TrueType"/></FontFamily>')
NORMAL = ('<ParagraphStyle Self="ParagraphStyle/$ID/NormalParagraphStyle" Name="$ID/NormalParagraphStyle"><Properties>'
          '<AppliedFont type="string">DejaVu Sans</AppliedFont></Properties></ParagraphStyle>')
BLACK = '<Color Self="Color/Black" Model="Process" Space="CMYK" ColorValue="0 0 0 100" Name="Black"/>'
CUSTOM = ('<AnchoredObjectSetting AnchoredPosition="Anchored" AnchorPoint="TopLeftAnchor" '
          'HorizontalReferencePoint="AnchorLocation" VerticalReferencePoint="LineBaseline"/>')
WRAP = '<TextWrapPreference TextWrapMode="BoundingBoxTextWrap" TextWrapOffset="4 4 4 4"/>'


def text_frame(self_id, story_id, x, y, w, h, prev='n', next='n', attrs='', inner=''):
    return ('<TextFrame Self="%s" ParentStory="%s" PreviousTextFrame="%s" NextTextFrame="%s" '
            'ItemTransform="1 0 0 1 0 0"%s>%s%s</TextFrame>'
            % (self_id, story_id, prev, next, attrs, rectangle(x, y, w, h), inner))


def box(self_id, x, y, w, h, attrs='', inner='', kind='Rectangle'):
    return ('<%s Self="%s" ItemTransform="1 0 0 1 0 0"%s>%s%s</%s>'
            % (kind, self_id, attrs, rectangle(x, y, w, h), inner, kind))


def one_page(inner, index=0, attrs=''):
    return spread('sp%d' % index, page('pg%d' % index, index + 1, attrs) + inner)


def body(inner, **parts):
    """One story, in a text frame filling one page."""
    frame = text_frame('tf', 'main', 36, 36, 524, 770)
    return dict(stories=[('main', story('main', inner))], spreads=[one_page(frame)], **parts)


def paras(texts, attrs=''):
    return ''.join(paragraph('<Content>%s</Content><Br/>' % t, attrs) for t in texts)


def run(inner, attrs=''):
    return '<CharacterStyleRange%s>%s</CharacterStyleRange>' % (attrs, inner)


def runs_paragraph(runs, attrs=''):
    return '<ParagraphStyleRange%s>%s</ParagraphStyleRange>' % (attrs, ''.join(runs))


def style(kind, self_id, name, attrs='', based=None, props=''):
    based_on = '<BasedOn type="string">%s</BasedOn>' % based if based else ''
    return ('<%s Self="%s" Name="%s"%s><Properties>%s%s</Properties></%s>'
            % (kind, self_id, name, attrs, based_on, props, kind))


def pstyle(name, attrs='', based=None, props=''):
    return style('ParagraphStyle', 'ParagraphStyle/' + name, name, attrs, based and 'ParagraphStyle/' + based, props)


def cstyle(name, attrs='', based=None, props=''):
    return style('CharacterStyle', 'CharacterStyle/' + name, name, attrs, based and 'CharacterStyle/' + based, props)


def applied(name):
    return ' AppliedParagraphStyle="ParagraphStyle/%s"' % name


def tab_list(positions):
    return ('<TabList type="list">' + ''.join(
        '<ListItem type="record"><Alignment type="enumeration">LeftAlign</Alignment>'
        '<AlignmentCharacter type="string">.</AlignmentCharacter><Leader type="string"></Leader>'
        '<Position type="unit">%g</Position></ListItem>' % p for p in positions) + '</TabList>')


def grep_list(rules):
    """GREP styles from (expression, character style) pairs."""
    return ('<AllGREPStyles type="list">' + ''.join(
        '<ListItem type="record"><AppliedCharacterStyle type="object">CharacterStyle/%s</AppliedCharacterStyle>'
        '<GrepExpression type="string">%s</GrepExpression></ListItem>' % (c, e) for e, c in rules) + '</AllGREPStyles>')


def chain(make, n, root_props=''):
    """N styles, each based on the one before."""
    return ''.join(make('s%d' % i, based=('s%d' % (i - 1)) if i else None, props=root_props if not i else '')
                   for i in range(n))


def in_groups(kind, names):
    """Styles in style groups of their own, so that equal names stay apart."""
    return ''.join('<%sGroup Self="%sGroup/g%d" Name="g%d">%s</%sGroup>'
                   % (kind, kind, i, i, style(kind, '%s/g%d:%s' % (kind, i, name), name), kind)
                   for i, name in enumerate(names))


def pages_spread(n, item, index=0, attrs='', page_attrs=''):
    """One spread of N pages side by side, ITEM(i, x) placing each page's items."""
    inner = ''.join(page('pg%d' % i, i + 1, page_attrs, 600 * i) + item(i, 600 * i) for i in range(n))
    return spread('sp%d' % index, inner, attrs=attrs)


def framed_stories(texts, per_page=20):
    """A story per text, each in a frame of its own, PER_PAGE frames a page."""
    stories = [('s%d' % i, story('s%d' % i, t)) for i, t in enumerate(texts)]
    spreads = []
    for p in range(0, len(texts), per_page):
        frames = ''.join(text_frame('f%d' % i, 's%d' % i, 36, 36 + 38 * (i - p), 500, 35)
                         for i in range(p, min(p + per_page, len(texts))))
        spreads.append(one_page(frames, p // per_page))
    return stories, spreads


def threaded(n, story_id, height=35, per_page=20, width=lambda i: 500, extra=lambda i: ''):
    """N text frames threaded in order, PER_PAGE a page, each page's EXTRA(page) beside them."""
    spreads = []
    link = lambda j: 'c%d' % j if 0 <= j < n else 'n'
    for p in range(0, n, per_page):
        frames = ''.join(text_frame('c%d' % k, story_id, 36, 36 + (height + 3) * (k - p), width(k), height,
                                    link(k - 1), link(k + 1)) for k in range(p, min(n, p + per_page)))
        spreads.append(one_page(frames + extra(p // per_page), p // per_page))
    return spreads


def swatches(n):
    return BLACK + ''.join('<Color Self="Color/c%d" Model="Process" Space="RGB" ColorValue="%d %d %d" Name="c%d"/>'
                           % (i, i % 256, i // 256 % 256, 7 * i % 256, i) for i in range(n))


def gradient(self_id, stops):
    return ('<Gradient Self="Gradient/%s" Name="%s" Type="Linear">' % (self_id, self_id) + ''.join(
        '<GradientStop Self="Gradient/%s%d" StopColor="Color/c%d" Location="%g" Midpoint="50"/>'
        % (self_id, i, i, 100.0 * i / max(stops - 1, 1)) for i in range(stops)) + '</Gradient>')


def table(rows, cols, cell=lambda r, c: '<Content>QZ</Content>', spans=lambda r, c: None, self_id='t', attrs='',
          cell_attrs=lambda r, c: ''):
    """A table whose cell (r, c) holds CELL(r, c); SPANS(r, c) gives (rows, columns) for the cells written."""
    out = '<Table Self="%s" BodyRowCount="%d" ColumnCount="%d"%s>' % (self_id, rows, cols, attrs)
    out += ''.join('<Row Self="%sr%d" Name="%d" SingleRowHeight="14"/>' % (self_id, r, r) for r in range(rows))
    out += ''.join('<Column Self="%sc%d" Name="%d" SingleColumnWidth="%g"/>' % (self_id, c, c, max(400.0 / cols, 3))
                   for c in range(cols))
    covered = set()
    for r in range(rows):
        for c in range(cols):
            if (r, c) in covered:
                continue
            rs, cs = spans(r, c) or (1, 1)
            covered.update((r + i, c + j) for i in range(rs) for j in range(cs))
            out += ('<Cell Self="%sx%d_%d" Name="%d:%d" RowSpan="%d" ColumnSpan="%d"%s>%s</Cell>'
                    % (self_id, c, r, c, r, rs, cs, cell_attrs(r, c), paragraph(cell(r, c))))
    return out + '</Table>'


def text_variable(self_id, name, kind='CustomTextType', inner=None):
    inner = inner if inner is not None else '<CustomTextVariablePreference Contents="QZ"/>'
    return '<TextVariable Self="%s" Name="%s" VariableType="%s">%s</TextVariable>' % (self_id, name, kind, inner)


def instance(i, name, key=None, result='QZ'):
    """An instance of the variable NAME, whose Self is dTextVariablen and KEY (the name unless given).
    A running head is worked out only for an instance whose result is a placeholder."""
    return ('<TextVariableInstance Self="tvi%d" Name="%s" ResultText="%s" AssociatedTextVariable="dTextVariablen%s"/>'
            % (i, name, result, name if key is None else key))


def running_head(name, style_name):
    return text_variable('dTextVariablen' + name, name, 'MatchParagraphStyleType',
                         '<MatchParagraphStylePreference AppliedParagraphStyle="ParagraphStyle/%s" '
                         'SearchStrategy="FirstOnPage" ChangeCase="None" TextBefore="" TextAfter=""/>' % style_name)


def master(self_id, pages, inner, based=None):
    attrs = ' Name="%s" NamePrefix="%s" BaseName="M" PageCount="%d"' % (self_id, self_id, pages)
    pages_xml = ''.join(page('%sp%d' % (self_id, i), i + 1, ' AppliedMaster="%s"' % based if based else '')
                        for i in range(pages))
    return spread(self_id, pages_xml + inner, 'MasterSpread', attrs)


def pages_on_master(n, master_id, inner=lambda i: ''):
    """N spreads of one page each, every page on MASTER_ID."""
    return [one_page(inner(i), i, ' AppliedMaster="%s"' % master_id) for i in range(n)]


def words(n, word='w%d'):
    return ' '.join(word % i for i in range(n))


# ---------------------------------------------------------------------------------------------
# One generator per dimension: N -> the parts of a package (write_package's arguments). The reader
# refuses XML nested deeper than 256 and tables of more than 1024 columns, so the nesting and column
# rows stay below.

def tabs_own_in_style(n):
    """N paragraphs with their own one-stop list, in a style of N stops."""
    sheet = pstyle('T', props=tab_list(range(1, n + 1)))
    text = ''.join(paragraph('<Content>QZ\tx</Content><Br/>', applied('T')).replace(
        '><CharacterStyleRange>', '><Properties>%s</Properties><CharacterStyleRange>' % tab_list([n + i + 0.5]), 1)
        for i in range(n))
    return body(text, styles=sheet)


def tabs_style_chain(n):
    """A chain of N styles, each adding a tab stop, a paragraph in each."""
    sheet = ''.join(pstyle('s%d' % i, based='s%d' % (i - 1) if i else None, props=tab_list([i + 1]))
                    for i in range(n))
    return body(''.join(paras(['QZ\tx'], applied('s%d' % i)) for i in range(n)), styles=sheet)


def basedon_loop(n):
    """A loop of N styles, each based on the next, a paragraph in each."""
    sheet = ''.join(pstyle('s%d' % i, ' PointSize="%d"' % (8 + i % 5), based='s%d' % ((i + 1) % n)) for i in range(n))
    return body(''.join(paras(['QZ'], applied('s%d' % i)) for i in range(n)), styles=sheet)


def chain_below_loop(n):
    """A chain of N styles below a loop of two, a paragraph in each."""
    sheet = pstyle('a', based='b') + pstyle('b', based='a')
    sheet += ''.join(pstyle('s%d' % i, ' PointSize="%d"' % (8 + i % 5), based='s%d' % (i - 1) if i else 'a')
                     for i in range(n))
    return body(''.join(paras(['QZ'], applied('s%d' % i)) for i in range(n)), styles=sheet)


def grep_style_chain(n):
    """A chain of N styles, each adding one GREP style."""
    sheet = cstyle('G', ' FontStyle="Bold"')
    sheet += ''.join(pstyle('s%d' % i, based='s%d' % (i - 1) if i else None, props=grep_list([('x%d' % i, 'G')]))
                     for i in range(n))
    return body(paras(['QZ x1 x%d' % (n - 1)], applied('s%d' % (n - 1))), styles=sheet)


def equal_names(n):
    """N paragraph styles in style groups, all named Body, a paragraph in each."""
    sheet = in_groups('ParagraphStyle', ['Body'] * n)
    return body(''.join(paras(['QZ'], ' AppliedParagraphStyle="ParagraphStyle/g%d:Body"' % i) for i in range(n)),
                styles=sheet)


def equal_names_hangul(n):
    """N paragraph styles in style groups, all named in Hangul alike."""
    sheet = in_groups('ParagraphStyle', ['본문'] * n)
    return body(''.join(paras(['QZ'], ' AppliedParagraphStyle="ParagraphStyle/g%d:본문"' % i) for i in range(n)),
                styles=sheet)


SCRIPTS = ('본문', 'Текст', 'نص', 'पाठ', '本文', 'κείμενο', 'טקסט', 'ข้อความ')


def names_in_scripts(n):
    """N paragraph styles named in several scripts, a paragraph in each."""
    names = ['%s %d' % (SCRIPTS[i % len(SCRIPTS)], i // len(SCRIPTS)) for i in range(n)]
    return body(''.join(paras(['QZ'], applied(m)) for m in names), styles=''.join(pstyle(m) for m in names))


def equal_names_character(n):
    """N character styles in style groups, all named Emphasis, a run in each."""
    sheet = in_groups('CharacterStyle', ['Emphasis'] * n)
    text = runs_paragraph(run('<Content>QZ </Content>', ' AppliedCharacterStyle="CharacterStyle/g%d:Emphasis"' % i)
                          for i in range(n))
    return body(text, styles=sheet)


def paragraph_styles(n):
    """N paragraph styles, a paragraph in each."""
    sheet = ''.join(pstyle('s%d' % i, ' PointSize="%d"' % (8 + i % 7)) for i in range(n))
    return body(''.join(paras(['QZ'], applied('s%d' % i)) for i in range(n)), styles=sheet)


def character_styles(n):
    """N character styles, a run in each."""
    sheet = ''.join(cstyle('c%d' % i, ' PointSize="%d"' % (8 + i % 7)) for i in range(n))
    text = runs_paragraph(run('<Content>QZ </Content>', ' AppliedCharacterStyle="CharacterStyle/c%d"' % i)
                          for i in range(n))
    return body(text, styles=sheet)


def paragraph_style_chain(n):
    """A chain of N paragraph styles, a paragraph in each."""
    sheet = chain(lambda name, based, props: pstyle(name, ' PointSize="%d"' % (8 + len(name) % 5), based, props), n)
    return body(''.join(paras(['QZ'], applied('s%d' % i)) for i in range(n)), styles=sheet)


def character_style_chain(n):
    """A chain of N character styles, a run in each."""
    sheet = chain(lambda name, based, props: cstyle(name, ' Tracking="%d"' % len(name), based, props), n)
    text = runs_paragraph(run('<Content>QZ </Content>', ' AppliedCharacterStyle="CharacterStyle/s%d"' % i)
                          for i in range(n))
    return body(text, styles=sheet)


def object_styles(n):
    """N object styles, a rectangle in each."""
    sheet = ''.join(style('ObjectStyle', 'ObjectStyle/o%d' % i, 'o%d' % i, ' FillColor="Color/Black" StrokeWeight="%d"'
                          % (i % 4)) for i in range(n))
    items = ''.join(box('r%d' % i, 36 + 5 * (i % 100), 36 + 5 * (i // 100 % 150), 4, 4,
                        ' AppliedObjectStyle="ObjectStyle/o%d"' % i) for i in range(n))
    return dict(stories=[], spreads=[one_page(items)], styles=sheet, graphic=BLACK)


def table_styles(n):
    """N table styles, a table in each."""
    sheet = ''.join(style('TableStyle', 'TableStyle/t%d' % i, 't%d' % i, ' SpaceBefore="%d"' % (i % 5))
                    for i in range(n))
    text = ''.join(paragraph(table(1, 1, self_id='t%d' % i, attrs=' AppliedTableStyle="TableStyle/t%d"' % i) + '<Br/>')
                   for i in range(n))
    return body(text, styles=sheet)


def cell_styles(n):
    """N cell styles, one cell each, in a table of N rows."""
    sheet = ''.join(style('CellStyle', 'CellStyle/c%d' % i, 'c%d' % i, ' TopInset="%d"' % (i % 5)) for i in range(n))
    return body(paragraph(table(n, 1, cell_attrs=lambda r, c: ' AppliedCellStyle="CellStyle/c%d"' % r)), styles=sheet)


def runs_own_attributes(n):
    """One paragraph of N runs, each with font attributes of its own (the reader shares equal ones)."""
    own = lambda i: ' FontStyle="%s" Tracking="%d"' % (('Bold', 'Book')[i % 2], i)
    return body(runs_paragraph(run('<Content>QZ </Content>', own(i)) for i in range(n)))


def runs_own_leadings(n):
    """One paragraph of N runs, each in a point size (and so a leading) of its own."""
    return body(runs_paragraph(run('<Content>QZ </Content>', ' PointSize="%.3f"' % (8 + i * 0.001)) for i in range(n)))


def runs_own_colors(n):
    """One paragraph of N runs, each in a swatch of its own."""
    return dict(body(runs_paragraph(run('<Content>QZ </Content>', ' FillColor="Color/c%d"' % i) for i in range(n))),
                graphic=swatches(n))


def runs_own_fonts(n):
    """One paragraph of N runs, each in a font family of its own that is not installed."""
    return body(runs_paragraph(run('<Content>QZ </Content>', ' AppliedFont="Family %d"' % i) for i in range(n)))


def runs_styled(n):
    """One paragraph of N runs in two character styles, none with attributes of its own."""
    text = runs_paragraph(run('<Content>QZ </Content>', ' AppliedCharacterStyle="CharacterStyle/c%d"' % (i % 2))
                          for i in range(n))
    return body(text, styles=cstyle('c0', ' PointSize="11"') + cstyle('c1', ' PointSize="12"'))


def paragraphs_per_frame(n):
    """N short paragraphs in one text frame."""
    return body(paras(['QZ'] * n))


def anchored_frame_paragraphs(n):
    """N short paragraphs in an auto-height text frame anchored in a paragraph on a page."""
    frame = text_frame('a', 'big', 0, 0, 300, 40, inner=CUSTOM + '<TextFramePreference AutoSizingType="HeightOnly"/>')
    parts = body(paragraph('<Content>host</Content>' + frame))
    parts['stories'].append(('big', story('big', paras(['QZ short paragraph'] * n))))
    return parts


def paragraphs_per_story(n):
    """N paragraphs of 16 bytes in one story, threaded through a frame per 50."""
    return make_shown_story.build(max(n // 50, 1), 16 * n, 'chain')


def stories(n):
    """N stories, each in a frame of its own."""
    texts, spreads = framed_stories([paragraph('<Content>QZ</Content>')] * n)
    return dict(stories=texts, spreads=spreads)


def frames_per_thread(n):
    """One story threaded through N frames, four paragraphs a frame."""
    return make_shown_story.build(n, 64 * n, 'chain')


def chain_paragraph(n):
    """Page mode's chain of boxes: one paragraph of words through N frames."""
    return make_shown_story.build(n, 1024 * n, 'chain-para')


def chain_box_widths(n):
    """One paragraph of 2 KB a box, through N boxes that each are 0.003 pt narrower."""
    text = paragraph('<Content>%s</Content>' % ' '.join(['QZxxxxxxxxxxxxx'] * (128 * n)))
    return dict(stories=[('big', story('big', text))], spreads=threaded(n, 'big', width=lambda i: 500 - 0.003 * i))


def spreads(n):
    """N spreads of one page, each with a frame of its own story."""
    texts, pages = framed_stories([paragraph('<Content>QZ</Content>')] * n, per_page=1)
    return dict(stories=texts, spreads=pages)


def pages_per_spread(n):
    """One spread of N pages, a frame of one thread and a wrapping rectangle on each."""
    link = lambda j: 'f%d' % j if 0 <= j < n else 'n'
    item = lambda i, x: (text_frame('f%d' % i, 'big', x + 36, 36, 500, 700, link(i - 1), link(i + 1))
                         + box('w%d' % i, x + 100, 40, 50, 50, ' FillColor="Color/Black"', WRAP))
    text = paras(['QZ text beside a rectangle'] * n)
    return dict(stories=[('big', story('big', text))], spreads=[pages_spread(n, item)], graphic=BLACK)


def wraps_beside_chain(n):
    """N wrapping rectangles, one a page, beside a chain of 32N paragraphs."""
    text = paras(['QZ paragraph'] * (32 * n))
    extra = lambda p: box('w%d' % p, 300, 100, 50, 50, ' FillColor="Color/Black"', WRAP)
    return dict(stories=[('big', story('big', text))], spreads=threaded(n, 'big', 700, 1, extra=extra), graphic=BLACK)


def contour_wraps(n):
    """N rectangles wrapped by their contour, one a page, beside a chain of 32N paragraphs."""
    text = paras(['QZ paragraph'] * (32 * n))
    contour = '<TextWrapPreference TextWrapMode="Contour" TextWrapOffset="4 4 4 4"/>'
    extra = lambda p: box('w%d' % p, 300, 100, 50, 50, ' FillColor="Color/Black"', contour)
    return dict(stories=[('big', story('big', text))], spreads=threaded(n, 'big', 700, 1, extra=extra), graphic=BLACK)


def table_rows(n):
    return body(paragraph(table(n, 2)))


def table_columns(n):
    return body(paragraph(table(2, n)))


def table_spans(n):
    """N rows of three columns: a cell spanning two columns in every row, two rows every other."""
    return body(paragraph(table(n, 3, spans=lambda r, c: (2 if r % 2 == 0 and c == 2 and r + 1 < n else 1,
                                                            2 if c == 0 else 1))))


def table_nesting(n):
    """Tables nested N deep, one cell each."""
    inner = '<Content>QZ</Content>'
    for i in range(n):
        inner = table(1, 1, cell=lambda r, c, inner=inner: inner, self_id='t%d' % i)
    return body(paragraph(inner))


def group_depth(n):
    """Groups nested N deep around one rectangle."""
    inner = box('r', 100, 100, 50, 50, ' FillColor="Color/Black"')
    for i in range(n):
        inner = '<Group Self="g%d" ItemTransform="1 0 0 1 0 0">%s</Group>' % (i, inner)
    return dict(stories=[], spreads=[one_page(inner)], graphic=BLACK)


def group_members(n):
    """One group of N rectangles."""
    inner = ''.join(box('r%d' % i, 36 + 5 * (i % 100), 36 + 5 * (i // 100 % 150), 4, 4, ' FillColor="Color/Black"')
                    for i in range(n))
    return dict(stories=[], spreads=[one_page('<Group Self="g" ItemTransform="1 0 0 1 0 0">%s</Group>' % inner)],
                graphic=BLACK)


def anchored_group_frames(n):
    """One paragraph anchoring a group of N text frames, each showing a story of its own."""
    frames = ''.join(text_frame('gf%d' % i, 'g%d' % i, 5 * (i % 100), 5 * (i // 100 % 150), 4, 4) for i in range(n))
    group = '<Group Self="g" ItemTransform="1 0 0 1 0 0">%s%s</Group>' % (frames, CUSTOM)
    parts = body(paragraph('<Content>host</Content>' + group))
    parts['stories'] += [('g%d' % i, story('g%d' % i, paragraph('<Content>QZ</Content>'))) for i in range(n)]
    return parts


def anchored_group_members(n):
    """One paragraph anchoring a group of N rectangles."""
    inner = ''.join(box('r%d' % i, 5 * (i % 100), 5 * (i // 100 % 150), 4, 4, ' FillColor="Color/Black"') for i in range(n))
    group = '<Group Self="g" ItemTransform="1 0 0 1 0 0">%s%s</Group>' % (inner, CUSTOM)
    return dict(body(paragraph('<Content>QZ</Content>' + group)), graphic=BLACK)


def group_text_frames(n):
    """One group on the page of N text frames, each showing a story of its own."""
    frames = ''.join(text_frame('gf%d' % i, 'g%d' % i, 36 + 5 * (i % 100), 36 + 5 * (i // 100 % 150), 4, 4)
                     for i in range(n))
    stories = [('g%d' % i, story('g%d' % i, paragraph('<Content>QZ</Content>'))) for i in range(n)]
    return dict(stories=stories, spreads=[one_page('<Group Self="g" ItemTransform="1 0 0 1 0 0">%s</Group>' % frames)])


def anchored_inline(n):
    """One paragraph of N inline rectangles."""
    items = ''.join(box('r%d' % i, 0, 0, 6, 6, ' FillColor="Color/Black"') + '<Content>QZ</Content>' for i in range(n))
    return body(paragraph(items), graphic=BLACK)


def anchored_per_paragraph(n):
    """N paragraphs, each with an inline rectangle."""
    return body(''.join(paragraph(box('r%d' % i, 0, 0, 6, 6, ' FillColor="Color/Black"') + '<Content>QZ</Content><Br/>')
                        for i in range(n)), graphic=BLACK)


def pictures_opening_paragraph(n):
    """N inline pictures opening a paragraph, then N paragraphs."""
    pictures = ''.join(make_shown_story.PICTURE.replace('%s', rectangle(0, 0, 10, 10)).replace('%d', str(i))
                       for i in range(n))
    return body(paragraph(pictures + '<Content>QZ</Content><Br/>') + paras(['QZ'] * n))


def custom_anchored_stories(n):
    """One paragraph of N frames at a custom anchored position, each showing a story of its own."""
    frames = ''.join(text_frame('a%d' % i, 'n%d' % i, 0, 0, 20, 20, inner=CUSTOM) for i in range(n))
    notes = [('n%d' % i, story('n%d' % i, paragraph('<Content>QZ</Content>'))) for i in range(n)]
    parts = body(paragraph('<Content>host</Content>' + frames))
    parts['stories'] += notes
    return parts


def anchored_in_chain(n):
    """A chain of N frames whose paragraphs, two a frame, each anchor a rectangle at a custom position."""
    text = ''.join(paragraph('<Content>QZ</Content>' + box('r%d' % i, 0, 0, 6, 6, ' FillColor="Color/Black"', CUSTOM)
                             + '<Br/>') for i in range(2 * n))
    return dict(stories=[('big', story('big', text))], spreads=threaded(n, 'big'), graphic=BLACK)


def cases(n):
    """One paragraph of N systems of cases."""
    return make_shown_story.build(n, 16, 'cases')


def footnotes(n):
    """One paragraph with N footnotes."""
    note = '<Footnote>%s</Footnote>' % paragraph('<Content><?ACE 4?> QZ</Content>')
    return body(paragraph(''.join('<Content>x</Content>' + note for _ in range(n))))


def editorial_notes(n):
    """One paragraph with N editorial notes."""
    note = '<Note>%s</Note>' % paragraph('<Content>note</Content>')
    return body(paragraph(''.join('<Content>QZ</Content>' + note for _ in range(n))))


def hyperlinks(n, one_url=False):
    """N hyperlinks to URLs (or ONE_URL: all to one), each from a run of its own."""
    text = paragraph(''.join('<HyperlinkTextSource Self="hs%d" Name="h%d"><Content>QZ</Content></HyperlinkTextSource>'
                             '<Content> </Content>' % (i, i) for i in range(n)))
    design = ''.join('<HyperlinkURLDestination Self="hd%d" Name="d%d" DestinationURL="https://example.com/%s"/>'
                     '<Hyperlink Self="h%d" Name="h%d" Source="hs%d" Visible="false"><Properties><Destination '
                     'type="object">hd%d</Destination></Properties></Hyperlink>'
                     % (i, i, '' if one_url else i, i, i, i, i) for i in range(n))
    return body(text, design=design)


def hyperlinks_one_url(n):
    """N hyperlinks to one URL, each from a run of its own."""
    return hyperlinks(n, one_url=True)


def cross_references(n):
    """N paragraphs, each a destination, and N cross-references to them."""
    text = ''.join(paragraph('<HyperlinkTextDestination Self="dst%d" Name="d%d"/><Content>QZ</Content>'
                             '<CrossReferenceSource Self="xs%d" AppliedFormat="cf"><Content>x</Content>'
                             '</CrossReferenceSource><Br/>' % (i, i, i)) for i in range(n))
    design = '<CrossReferenceFormat Self="cf" Name="Page"/>' + ''.join(
        '<Hyperlink Self="x%d" Name="x%d" Source="xs%d"><Properties><Destination type="object">dst%d</Destination>'
        '</Properties></Hyperlink>' % (i, i, i, i) for i in range(n))
    return body(text, design=design)


def text_variable_definitions(n):
    """N custom text variables, an instance of each."""
    design = ''.join(text_variable('dTextVariablenv%d' % i, 'v%d' % i) for i in range(n))
    return body(paragraph(''.join(instance(i, 'v%d' % i) for i in range(n))), design=design)


def text_variable_instances(n):
    """One custom text variable, N instances."""
    return body(paragraph(''.join(instance(i, 'v') + '<Content> </Content>' for i in range(n))),
                design=text_variable('dTextVariablenv', 'v'))


def text_variable_names(n):
    """N custom text variables of one name, an instance of each."""
    design = ''.join(text_variable('dTextVariablenv%d' % i, 'v') for i in range(n))
    return body(paragraph(''.join(instance(i, 'v', 'v%d' % i) for i in range(n))), design=design)


def running_head_pages(n, definitions=1, headings=None):
    """N pages, the first HEADINGS (all) with a heading, a running head in the master's frame, and
    DEFINITIONS running heads of styles of their own."""
    headings = n if headings is None else headings
    head = ('mh', story('mh', paragraph(instance(0, 'h0', result='&lt;h0&gt;'))))
    sheet = ''.join(pstyle('h%d' % i) for i in range(definitions))
    design = ''.join(running_head('h%d' % i, 'h%d' % i) for i in range(definitions))
    texts = [('s%d' % i, story('s%d' % i, paras(['QZ %d' % i], applied('h%d' % (i % definitions)))))
             for i in range(headings)]
    frame = lambda i: text_frame('f%d' % i, 's%d' % i, 36, 36, 500, 700) if i < headings else ''
    return dict(stories=[head] + texts, styles=sheet, design=design,
                masters=[master('m', 1, text_frame('mf', 'mh', 36, 10, 500, 20))],
                spreads=pages_on_master(n, 'm', frame))


def running_head_definitions(n):
    """N running-head definitions, each with a style of its own, and N pages, the first with a heading."""
    return running_head_pages(n, n, 1)


NUMBERED = ' BulletsAndNumberingListType="NumberedList"'


def list_start_roman(n):
    """16 paragraphs of a roman list that starts at N."""
    attrs = NUMBERED + ' NumberingStartAt="%d" NumberingContinue="false"' % n
    props = '<NumberingFormat type="string">I, II, III, IV...</NumberingFormat>'
    first = paragraph('<Content>QZ</Content><Br/>', attrs).replace(
        '><CharacterStyleRange>', '><Properties>%s</Properties><CharacterStyleRange>' % props, 1)
    rest = paragraph('<Content>QZ</Content><Br/>', NUMBERED).replace(
        '><CharacterStyleRange>', '><Properties>%s</Properties><CharacterStyleRange>' % props, 1)
    return body(first + rest * 15)


def list_levels(n):
    """N numbered paragraphs, each a level deeper."""
    return body(''.join(paras(['QZ'], NUMBERED + ' NumberingLevel="%d"' % (i + 1)) for i in range(n)))


def list_restarts(n):
    """N numbered paragraphs, each restarting its list at its own number."""
    return body(''.join(paras(['QZ'], NUMBERED + ' NumberingContinue="false" NumberingStartAt="%d"' % (i + 1))
                        for i in range(n)))


def list_length(n):
    """N paragraphs of one numbered list."""
    return body(paras(['QZ'] * n, NUMBERED))


def grep_words(n):
    """N GREP styles over one paragraph of N words."""
    sheet = cstyle('G', ' FontStyle="Bold"') + pstyle('P', props=grep_list([('w%d\\b' % i, 'G') for i in range(n)]))
    return body(paras(['QZ ' + words(n)], applied('P')), styles=sheet)


def grep_count(n):
    """N GREP styles over one short paragraph."""
    sheet = cstyle('G', ' FontStyle="Bold"') + pstyle('P', props=grep_list([('w%d\\b' % i, 'G') for i in range(n)]))
    return body(paras(['QZ w1 w2 w3'], applied('P')), styles=sheet)


def grep_paragraph_length(n):
    """One GREP style over one paragraph of N words, every tenth matching."""
    sheet = cstyle('G', ' FontStyle="Bold"') + pstyle('P', props=grep_list([('w\\d*0\\b', 'G')]))
    return body(paras(['QZ ' + words(n)], applied('P')), styles=sheet)


def grep_character_styles(n):
    """N GREP styles, each applying a character style of its own, over a paragraph of N words."""
    sheet = ''.join(cstyle('G%d' % i, ' PointSize="%d"' % (8 + i % 7)) for i in range(n))
    sheet += pstyle('P', props=grep_list([('w%d\\b' % i, 'G%d' % i) for i in range(n)]))
    return body(paras(['QZ ' + words(n)], applied('P')), styles=sheet)


def grep_match_width(n):
    """One GREP style matching one paragraph of N characters whole, and one matching each character."""
    sheet = cstyle('G', ' FontStyle="Bold"') + cstyle('H', ' Underline="true"')
    sheet += pstyle('P', props=grep_list([('x+', 'G'), ('.', 'H')]))
    return body(paras(['QZ' + 'x' * n], applied('P')), styles=sheet)


# GREP styles by each thing they hold (how many, the paragraphs they style, the character styles
# defined, the width of the one applied, the runs matched and their own styles), and the
# running-head names of one text box.

def grep_paragraphs(n):
    """Three GREP styles over N paragraphs."""
    sheet = cstyle('G', ' FontStyle="Bold"') + cstyle('H', ' Underline="true"')
    sheet += pstyle('P', props=grep_list([('QZ', 'G'), ('x\\d', 'H'), ('y', 'G')]))
    return body(paras(['QZ x%d y' % (i % 10) for i in range(n)], applied('P')), styles=sheet)


def grep_paragraph_styles(n):
    """N paragraph styles, each with a GREP style of its own, a paragraph in each."""
    sheet = cstyle('G', ' FontStyle="Bold"')
    sheet += ''.join(pstyle('s%d' % i, props=grep_list([('w%d\\b' % i, 'G')])) for i in range(n))
    return body(''.join(paras(['QZ w%d' % i], applied('s%d' % i)) for i in range(n)), styles=sheet)


def grep_defined_styles(n):
    """N character styles defined, a GREP style applying the last of them over one paragraph."""
    sheet = ''.join(cstyle('c%d' % i, ' PointSize="%d"' % (8 + i % 7)) for i in range(n))
    sheet += pstyle('P', props=grep_list([('QZ', 'c%d' % (n - 1))]))
    return body(paras(['QZ x'], applied('P')), styles=sheet)


def grep_paragraphs_char_styles(n):
    """N paragraphs of a GREP-styled style while N character styles exist, the GREP style applying the last."""
    sheet = ''.join(cstyle('c%d' % i, ' PointSize="%d"' % (8 + i % 7)) for i in range(n))
    sheet += pstyle('P', props=grep_list([('QZ', 'c%d' % (n - 1))]))
    return body(paras(['QZ x'] * n, applied('P')), styles=sheet)


def wide_style(name, n):
    return cstyle(name, ''.join(' A%d="%d"' % (i, i) for i in range(n)))


def grep_style_width(n):
    """A GREP style applying a character style of N attributes to 200 runs."""
    sheet = wide_style('G', n) + pstyle('P', props=grep_list([('QZ', 'G')]))
    return body(paras(['QZ x'] * 200, applied('P')), styles=sheet)


def grep_style_width_own_styles(n):
    """A GREP style applying a character style of N attributes to 200 runs, each with a character style of its own."""
    sheet = wide_style('G', n) + cstyle('O', ' FontStyle="Bold"') + pstyle('P', props=grep_list([('QZ', 'G')]))
    text = ''.join(runs_paragraph([run('<Content>QZ</Content>', ' AppliedCharacterStyle="CharacterStyle/O"'),
                                   run('<Content> x</Content><Br/>')], applied('P')) for _ in range(200))
    return body(text, styles=sheet)


def grep_runs_matched(n):
    """A GREP style matching each of N runs of one paragraph, each run with attributes of its own."""
    sheet = cstyle('G', ' FontStyle="Bold"') + pstyle('P', props=grep_list([('QZ', 'G')]))
    text = runs_paragraph((run('<Content>QZ </Content>', ' PointSize="%d"' % (8 + i % 7)) for i in range(n)),
                          applied('P'))
    return body(text, styles=sheet)


def grep_runs_own_styles(n):
    """A GREP style matching N runs, each with a character style of its own."""
    sheet = cstyle('G', ' FontStyle="Bold" Underline="true"')
    sheet += ''.join(cstyle('c%d' % i, ' PointSize="%d"' % (8 + i % 7)) for i in range(n))
    sheet += pstyle('P', props=grep_list([('QZ', 'G')]))
    text = runs_paragraph((run('<Content>QZ </Content>', ' AppliedCharacterStyle="CharacterStyle/c%d"' % i)
                           for i in range(n)), applied('P'))
    return body(text, styles=sheet)


def running_head_names(n):
    """N running heads, each of a paragraph style no body paragraph uses, an instance of each in one text frame."""
    sheet = ''.join(pstyle('h%d' % i) for i in range(n))
    design = ''.join(running_head('h%d' % i, 'h%d' % i) for i in range(n))
    return body(paragraph(''.join(instance(i, 'h%d' % i) + '<Content> </Content>' for i in range(n))),
                styles=sheet, design=design)


def tab_stops(n):
    """One paragraph with N tab stops of its own and N tabs."""
    text = paragraph('<Content>QZ%s</Content>' % ('\tx' * n)).replace(
        '><CharacterStyleRange>', '><Properties>%s</Properties><CharacterStyleRange>' % tab_list(
            [0.05 * (i + 1) for i in range(n)]), 1)
    return body(text)


def colour_swatches(n):
    """N colours, each on a run of its own."""
    text = runs_paragraph(run('<Content>QZ </Content>', ' FillColor="Color/c%d"' % i) for i in range(n))
    return body(text, graphic=swatches(n))


def tints(n):
    """N tints of one colour, each on a run of its own."""
    graphic = swatches(1) + ''.join('<Tint Self="Tint/c0 %d" BaseColor="Color/c0" TintValue="%g" Name="t%d"/>'
                                    % (i, 1 + 99.0 * i / n, i) for i in range(n))
    text = runs_paragraph(run('<Content>QZ </Content>', ' FillColor="Tint/c0 %d"' % i) for i in range(n))
    return body(text, graphic=graphic)


def gradients(n):
    """N gradients of two stops, each filling a rectangle of its own."""
    graphic = swatches(2) + ''.join(gradient('g%d' % i, 2) for i in range(n))
    items = ''.join(box('r%d' % i, 36 + 5 * (i % 100), 36 + 5 * (i // 100 % 150), 4, 4, ' FillColor="Gradient/g%d"' % i)
                    for i in range(n))
    return dict(stories=[], spreads=[one_page(items)], graphic=graphic)


def gradient_stops(n):
    """One gradient of N stops filling 80 rectangles of as many sizes."""
    items = ''.join(box('r%d' % i, 36 + 60 * (i % 8), 36 + 70 * (i // 8), 40 + i / 8, 60, ' FillColor="Gradient/g"')
                    for i in range(80))
    return dict(stories=[], spreads=[one_page(items)], graphic=swatches(n) + gradient('g', n))


def tracked_changes(n):
    """One paragraph of N tracked insertions and N tracked deletions."""
    text = paragraph(''.join('<Change Self="ci%d" ChangeType="InsertedText"><Content>QZ</Content></Change>'
                             '<Change Self="cd%d" ChangeType="DeletedText"><Content>gone</Content></Change>' % (i, i)
                             for i in range(n)))
    return body(text)


def conditions(n):
    """N conditions, each on a run of its own."""
    design = ''.join('<Condition Self="Condition/c%d" Name="c%d" Visible="true"/>' % (i, i) for i in range(n))
    text = runs_paragraph(run('<Content>QZ </Content>', ' AppliedConditions="Condition/c%d"' % i) for i in range(n))
    return body(text, design=design)


def xml_elements(n):
    """N paragraphs, each in an XML element of its own."""
    text = ''.join('<XMLElement Self="x%d" MarkupTag="XMLTag/p">%s</XMLElement>' % (i, paragraph(
        '<Content>QZ</Content><Br/>')) for i in range(n))
    return body(text)


def xml_depth(n):
    """One paragraph in XML elements nested N deep."""
    text = paragraph('<Content>QZ</Content>')
    for i in range(n):
        text = '<XMLElement Self="x%d" MarkupTag="XMLTag/p">%s</XMLElement>' % (i, text)
    return body(text)


def master_chain(n):
    """A chain of N masters, each based on the one before and holding a rectangle, one page on the last."""
    masters = [master('m%d' % i, 1, box('mr%d' % i, 10 + i % 500, 10, 5, 5, ' FillColor="Color/Black"'),
                      'm%d' % (i - 1) if i else None) for i in range(n)]
    return dict(stories=[], masters=masters, graphic=BLACK,
                spreads=pages_on_master(1, 'm%d' % (n - 1), lambda i: box('r', 100, 100, 50, 50)))


def master_items(n, pages=20):
    """A master of N rectangles, under PAGES pages."""
    items = ''.join(box('mr%d' % i, 36 + 5 * (i % 100), 36 + 5 * (i // 100 % 150), 4, 4, ' FillColor="Color/Black"')
                    for i in range(n))
    return dict(stories=[], masters=[master('m', 1, items)], graphic=BLACK,
                spreads=pages_on_master(pages, 'm', lambda i: box('r%d' % i, 100, 100, 50, 50)))


def master_header_frames(n):
    """A master with N text frames in its header band, each showing a story of its own, under two pages."""
    frames = ''.join(text_frame('mh%d' % i, 'h%d' % i, 36 + 5 * (i % 100), 4 + (i // 100) % 20, 4, 4) for i in range(n))
    stories = [('h%d' % i, story('h%d' % i, paragraph('<Content>QZ</Content>'))) for i in range(n)]
    return dict(stories=stories, masters=[master('m', 1, frames)],
                spreads=pages_on_master(2, 'm', lambda i: box('r%d' % i, 100, 100, 50, 50)))


def master_pages(n):
    """A master of 20 rectangles, under N pages."""
    return master_items(20, n)


# The flow grid and the pictures of many pages: these show only once the package passes 1 MB (a
# story part per frame, a spread part per page).

def grid_of_frames(n, per_row, shift=0.0):
    """N text frames 12 pt tall in rows of PER_ROW on one page that grows with N, each showing a
    story of its own; every other row moved SHIFT to the right."""
    pitch = 500.0 / per_row
    rows = (n + per_row - 1) // per_row
    frames = ''.join(text_frame('gf%d' % i, 'g%d' % i, 36 + pitch * (i % per_row) + shift * (i // per_row % 2),
                                36 + 14 * (i // per_row), pitch - 3, 12) for i in range(n))
    sheet = ('<Page Self="pg0" Name="1" GeometricBounds="0 0 %g 595.28" ItemTransform="1 0 0 1 0 0"/>'
             % (72 + 14 * rows))
    stories = [('g%d' % i, story('g%d' % i, paragraph('<Content>QZ</Content>'))) for i in range(n)]
    return dict(stories=stories, spreads=[spread('sp0', sheet + frames)])


def grid_rows_of_twenty(n):
    """N text frames on one page in rows of 20 on the same column edges: one grid."""
    return grid_of_frames(n, 20)


def grid_rows_apart(n):
    """N text frames on one page in rows of 20, every other row 5 pt to the right: a grid a row."""
    return grid_of_frames(n, 20, 5.0)


def grid_stacked_pairs(n):
    """N text frames on one page in rows of two: N/2 pairs stacked on the same column edges."""
    return grid_of_frames(n, 2)


def page_rectangles(n, colours=False):
    """N spreads of one page, each with a filled rectangle."""
    fill = lambda i: 'Color/c%d' % i if colours else 'Color/Black'
    return dict(stories=[], graphic=swatches(n) if colours else BLACK,
                spreads=[one_page(box('r%d' % i, 100, 100, 50, 50, ' FillColor="%s"' % fill(i)), i) for i in range(n)])


def page_rectangles_coloured(n):
    """N spreads of one page, each with a rectangle of a colour of its own: N pictures alike in size."""
    return page_rectangles(n, True)


def frame_columns(n):
    """One text frame of N columns, 20 paragraphs a column."""
    parts = body(paras(['QZ'] * (20 * n)))
    columns = '<TextFramePreference TextColumnCount="%d" TextColumnGutter="1"/>' % n
    parts['spreads'] = [one_page(text_frame('tf', 'main', 36, 36, 524, 770, inner=columns))]
    return parts


def frames_with_columns(n):
    """N text frames of three columns each, a story each."""
    texts, spreads = framed_stories([paras(['QZ'] * 6)] * n)
    spreads = [s.replace('</TextFrame>', '<TextFramePreference TextColumnCount="3"/></TextFrame>') for s in spreads]
    return dict(stories=texts, spreads=spreads)


def long_paragraph(n):
    """One paragraph of N words in one text frame."""
    return body(paragraph('<Content>%s</Content>' % words(n, 'QZ%d')))


class Dimension:
    def __init__(self, name, make, n, seen=None, modes=('flow', 'page'), product=False, indd=None):
        """SEEN is (part, text, per N): the flow-mode DOCX part must hold TEXT at least per N times N.
        PRODUCT: the row's work is N times N by the input itself, so its time may grow with the square.
        INDD: the row converts an INDD document of this shape that bench/indd_gen writes (MAKE unused)."""
        self.name, self.make, self.n, self.seen, self.modes, self.product = name, make, n, seen, modes, product
        self.indd = indd


def indd_row(shape, n, seen=None):
    """A row of the INDD road: indd_gen's SHAPE (its usage lists them) at N, 4N and 16N."""
    return Dimension('indd-' + shape, None, n, seen, indd=shape)


QZ = ('word/document.xml', 'QZ', 1)
STYLES = ('word/styles.xml', '<w:style ', 1)
PARAGRAPHS = ('word/document.xml', '</w:p>', 1)

DIMENSIONS = [
    # The members the scaling issue found, in the shape it gives.
    Dimension('tabs-own-in-style', tabs_own_in_style, 200, QZ),
    Dimension('tabs-style-chain', tabs_style_chain, 200, QZ),
    Dimension('basedon-loop', basedon_loop, 800, QZ),
    Dimension('chain-below-loop', chain_below_loop, 400, QZ),
    Dimension('grep-style-chain', grep_style_chain, 400),
    Dimension('equal-names', equal_names, 800, STYLES),
    Dimension('runs-own-attributes', runs_own_attributes, 20000, QZ),
    Dimension('anchored-frame-paragraphs', anchored_frame_paragraphs, 10000, QZ),
    Dimension('list-start-roman', list_start_roman, 250000000),
    Dimension('grep-words', grep_words, 400, ('word/document.xml', 'w:val="G"', 1), product=True),
    Dimension('gradient-stops', gradient_stops, 125),
    Dimension('cases', cases, 2000),
    Dimension('pictures-opening-paragraph', pictures_opening_paragraph, 2000, QZ),
    Dimension('custom-anchored-stories', custom_anchored_stories, 300, QZ),
    Dimension('anchored-in-chain', anchored_in_chain, 250, ('word/document.xml', 'QZ', 2)),
    Dimension('pages-per-spread', pages_per_spread, 500, QZ),
    Dimension('wraps-beside-chain', wraps_beside_chain, 125, ('word/document.xml', 'QZ', 32)),
    Dimension('contour-wraps', contour_wraps, 125, ('word/document.xml', 'QZ', 32)),
    Dimension('chain-box-widths', chain_box_widths, 256, ('word/document.xml', 'QZ', 128)),
    Dimension('running-head-definitions', running_head_definitions, 200),
    Dimension('master-items', master_items, 250),
    Dimension('master-header-frames', master_header_frames, 250),
    Dimension('master-pages', master_pages, 25),
    Dimension('master-chain', master_chain, 100),
    # The flow grid and the pictures of many pages, past 1 MB.
    Dimension('grid-rows-of-twenty', grid_rows_of_twenty, 1000, QZ),
    Dimension('grid-rows-apart', grid_rows_apart, 1000, QZ),
    Dimension('grid-stacked-pairs', grid_stacked_pairs, 1000, QZ),
    Dimension('page-rectangles', page_rectangles, 4000),
    Dimension('page-rectangles-coloured', page_rectangles_coloured, 4000),
    Dimension('master-pages-many', master_pages, 400),
    # Every other dimension of a document.
    Dimension('paragraph-styles', paragraph_styles, 1000, QZ),
    Dimension('character-styles', character_styles, 1000, QZ),
    Dimension('paragraph-style-chain', paragraph_style_chain, 400, QZ),
    Dimension('character-style-chain', character_style_chain, 400, QZ),
    Dimension('equal-names-hangul', equal_names_hangul, 800, STYLES),
    Dimension('equal-names-character', equal_names_character, 800, QZ),
    Dimension('names-in-scripts', names_in_scripts, 800, STYLES),
    Dimension('object-styles', object_styles, 500),
    Dimension('table-styles', table_styles, 250, QZ),
    Dimension('cell-styles', cell_styles, 250, QZ),
    Dimension('runs-own-leadings', runs_own_leadings, 5000, QZ),
    Dimension('runs-own-colors', runs_own_colors, 2000, QZ),
    Dimension('runs-own-fonts', runs_own_fonts, 2000, QZ),
    Dimension('runs-styled', runs_styled, 20000, QZ),
    Dimension('paragraphs-per-frame', paragraphs_per_frame, 10000, QZ),
    Dimension('paragraphs-per-story', paragraphs_per_story, 4000, PARAGRAPHS),
    Dimension('stories', stories, 500, QZ),
    Dimension('table-rows', table_rows, 500, QZ),
    Dimension('table-columns', table_columns, 64, QZ),
    Dimension('table-spans', table_spans, 500, QZ),
    Dimension('table-nesting', table_nesting, 2, ('word/document.xml', '<w:tbl>', 1)),
    Dimension('frames-per-thread', frames_per_thread, 200, ('word/document.xml', '</w:p>', 4)),
    Dimension('spreads', spreads, 250, QZ),
    Dimension('group-depth', group_depth, 8),
    Dimension('group-members', group_members, 500),
    Dimension('group-text-frames', group_text_frames, 250, QZ),
    Dimension('anchored-group-frames', anchored_group_frames, 250, QZ),
    Dimension('anchored-group-members', anchored_group_members, 250),
    Dimension('anchored-inline', anchored_inline, 1000, QZ),
    Dimension('anchored-per-paragraph', anchored_per_paragraph, 1000, QZ),
    Dimension('footnotes', footnotes, 500, ('word/footnotes.xml', 'QZ', 1)),
    Dimension('editorial-notes', editorial_notes, 1000, QZ),
    Dimension('hyperlinks', hyperlinks, 1000, QZ),
    Dimension('hyperlinks-one-url', hyperlinks_one_url, 1000, QZ),
    Dimension('cross-references', cross_references, 1000, QZ),
    Dimension('text-variable-definitions', text_variable_definitions, 1000, QZ),
    Dimension('text-variable-instances', text_variable_instances, 1000, QZ),
    Dimension('text-variable-names', text_variable_names, 1000, QZ),
    Dimension('running-head-pages', running_head_pages, 100, QZ),
    Dimension('list-levels', list_levels, 100, QZ),
    Dimension('list-restarts', list_restarts, 1000, QZ),
    Dimension('list-length', list_length, 4000, QZ),
    Dimension('grep-count', grep_count, 250),
    Dimension('grep-paragraph-length', grep_paragraph_length, 2000, ('word/document.xml', 'w:val="G"', 0.1)),
    Dimension('grep-character-styles', grep_character_styles, 100, ('word/document.xml', '<w:rStyle', 1), product=True),
    Dimension('grep-match-width', grep_match_width, 2000, ('word/document.xml', 'w:val="H"', 1)),
    # GREP styles by each thing they hold, and running-head names.
    Dimension('grep-paragraphs', grep_paragraphs, 2000, ('word/document.xml', 'w:val="G"', 1)),
    Dimension('grep-paragraph-styles', grep_paragraph_styles, 1000, ('word/document.xml', 'w:val="G"', 1)),
    Dimension('grep-defined-styles', grep_defined_styles, 4000, STYLES),
    Dimension('grep-paragraphs-char-styles', grep_paragraphs_char_styles, 4000, ('word/document.xml', 'w:rStyle', 1)),
    Dimension('grep-style-width', grep_style_width, 800),
    Dimension('grep-style-width-own-styles', grep_style_width_own_styles, 800),
    Dimension('grep-runs-matched', grep_runs_matched, 2000, ('word/document.xml', 'w:val="G"', 1)),
    Dimension('grep-runs-own-styles', grep_runs_own_styles, 1000, ('word/document.xml', '<w:u ', 1)),
    Dimension('running-head-names', running_head_names, 4000, QZ),
    Dimension('tab-stops', tab_stops, 1000, ('word/document.xml', '<w:tab/>', 1)),
    Dimension('swatches', colour_swatches, 1000, QZ),
    Dimension('tints', tints, 1000, QZ),
    Dimension('gradients', gradients, 250),
    Dimension('tracked-changes', tracked_changes, 1000, QZ),
    Dimension('conditions', conditions, 1000, QZ),
    Dimension('xml-elements', xml_elements, 2000, QZ),
    Dimension('xml-depth', xml_depth, 8),
    Dimension('frame-columns', frame_columns, 4, QZ),
    Dimension('frames-with-columns', frames_with_columns, 250, QZ),
    Dimension('chain-paragraph', chain_paragraph, 50),
    # Page mode's measured characters, and the INDD road: documents written by bench/indd_gen with
    # the test builders, converted whole.
    Dimension('long-paragraph', long_paragraph, 40000, QZ),
    indd_row('stories', 500, QZ),
    indd_row('pieces', 1000, QZ),
    indd_row('items', 500),
    indd_row('spreads', 500, QZ),
    indd_row('styles', 1000, QZ),
]


# ---------------------------------------------------------------------------------------------
# Running the conversions.

def limit_child():
    resource.setrlimit(resource.RLIMIT_AS, (ADDRESS_LIMIT, ADDRESS_LIMIT))
    os.setsid()


class Result:
    def __init__(self, seconds, memory, status, package):
        self.seconds, self.memory, self.status, self.package = seconds, memory, status, package

    def over(self):
        return self.status != 'ok' or (self.package < SMALL_PACKAGE and (self.seconds > TIME_BOUND or
                                                                         self.memory > MEMORY_BOUND))


def convert(converter, path, mode):
    """Wall time, peak memory and status of one conversion under the limits."""
    args = [converter] + (['--page-mode'] if mode == 'page' else []) + [path]
    start = time.monotonic()
    child = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=limit_child)
    timer = threading.Timer(TIME_LIMIT, lambda: os.killpg(child.pid, signal.SIGKILL))
    timer.start()
    _, status, usage = os.wait4(child.pid, 0)
    seconds = time.monotonic() - start
    timer.cancel()
    child.returncode = os.waitstatus_to_exitcode(status)
    if seconds >= TIME_LIMIT:
        text = 'killed at %ds' % TIME_LIMIT
    elif child.returncode < 0:
        text = 'killed (%s)' % signal.Signals(-child.returncode).name
    elif child.returncode:
        text = 'failed (%d)' % child.returncode
    else:
        text = 'ok'
    return Result(seconds, usage.ru_maxrss * 1024, text, os.path.getsize(path))


def docx_part(docx, part):
    with zipfile.ZipFile(docx) as z:
        return z.read(part).decode('utf-8', 'replace')


def measure(dim, mode, args, workdir, launcher):
    """Converts the row's packages from the smallest; a run over the bounds ends the row. A step that
    grows too fast is timed once more, each of its two sizes keeping the shorter time, so that a
    moment's load on a shared machine does not fail the row."""
    results, lost = [], None
    for k, n in enumerate(sizes(dim.n, args.quick)):
        path = os.path.join(workdir, '%s-%s-%d.%s' % (dim.name, mode, k, 'indd' if dim.indd else 'idml'))
        if dim.indd:
            subprocess.run([args.indd_gen, dim.indd, str(n), path], check=True)
        else:
            write_package(path, **in_installed_font(dim.make(n)))
        result = launcher.submit(convert, args.converter, path, mode).result()
        if results and not result.over() and result.seconds > TIME_FLOOR and \
                result.seconds > GROWTH * results[-1].seconds:
            again = launcher.submit(convert, args.converter, path, mode).result()
            result.seconds = min(result.seconds, again.seconds)
            before = launcher.submit(convert, args.converter, previous, mode).result()
            results[-1].seconds = min(results[-1].seconds, before.seconds)
        results.append(result)
        docx = os.path.splitext(path)[0] + '.docx'
        if result.status == 'ok' and dim.seen and mode == 'flow':
            part, text, per = dim.seen
            found = docx_part(docx, part).count(text)
            if found < per * n:
                lost = 'lost: %d of %d %r in %s' % (found, per * n, text, part)
        if not args.keep and k:
            remove_outputs(previous)
        previous = path
        if result.over():
            break
    if not args.keep:
        remove_outputs(previous)
    return results, lost


def in_installed_font(parts):
    parts['fonts'] = FONTS + parts.get('fonts', '')
    parts['styles'] = NORMAL + parts.get('styles', '')
    return parts


def remove_outputs(package):
    for f in (package, os.path.splitext(package)[0] + '.docx'):
        if os.path.exists(f):
            os.remove(f)


def sizes(n, quick):
    return (n, 4 * n) if quick else (n, 4 * n, 16 * n)


def growth(values, floor):
    """The largest ratio of a value to the one before, among those past the floor."""
    ratios = [b / a for a, b in zip(values, values[1:]) if b > floor and a > 0]
    return max(ratios) if ratios else None


def verdict(results, lost, product=False):
    problems = []
    if any(r.status != 'ok' for r in results):
        problems.append(next(r.status for r in results if r.status != 'ok'))
    elif any(r.over() for r in results):
        problems.append('over %gs or 1 GiB' % TIME_BOUND)
    t = growth([r.seconds for r in results], TIME_FLOOR)
    m = growth([r.memory for r in results], MEMORY_FLOOR)
    if t and t > GROWTH * (4 if product else 1):
        problems.append('time grows %.1fx' % t)
    if m and m > GROWTH:
        problems.append('memory grows %.1fx' % m)
    if lost:
        problems.append(lost)
    return t, m, problems


def row_text(dim, mode, results, lost, quick):
    t, m, problems = verdict(results, lost, dim.product)
    count = len(sizes(dim.n, quick))
    cells = ['%7.2f' % r.seconds for r in results] + ['      -'] * (count - len(results))
    cells += ['%6.0f' % (r.memory / (1 << 20)) for r in results] + ['     -'] * (count - len(results))
    ratio = lambda g: '%5.1fx' % g if g else '     -'
    largest = '%6.0f' % (results[-1].package / 1024)
    text = '%-28s %-4s %9d %s %s %s %s %s' % (dim.name, mode, dim.n, largest, ' '.join(cells), ratio(t), ratio(m),
                                               'OK' if not problems else 'OVER: ' + '; '.join(problems))
    return text, bool(problems)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--converter', default=os.path.join(here, '..', 'build', 'tools', 'quillmere-convert'))
    parser.add_argument('--indd-gen', help='the INDD rows\' writer (default: bench/indd_gen of the converter\'s build)')
    parser.add_argument('-k', action='append', default=[], help='dimensions whose name holds this (repeatable)')
    parser.add_argument('--mode', choices=('flow', 'page'), help='only this mode')
    parser.add_argument('-j', type=int, default=1, help='conversions at once (1 for clean timings)')
    parser.add_argument('--quick', action='store_true', help='N and 4N only')
    parser.add_argument('--keep', metavar='DIR', help='keep the packages and DOCX files in DIR')
    parser.add_argument('--list', action='store_true', help='list the dimensions and exit')
    args = parser.parse_args()
    chosen = [d for d in DIMENSIONS if not args.k or any(k in d.name for k in args.k)]
    if args.list:
        for d in chosen:
            about = 'INDD road: indd_gen %s' % d.indd if d.indd else d.make.__doc__ or ''
            print('%-28s N=%-9d %s' % (d.name, d.n, about))
        return 0
    if not os.access(args.converter, os.X_OK):
        sys.exit('no converter at ' + args.converter)
    args.indd_gen = args.indd_gen or os.path.join(os.path.dirname(args.converter), '..', 'bench', 'indd_gen')
    if any(d.indd for d in chosen) and not os.access(args.indd_gen, os.X_OK):
        sys.exit('no INDD writer at %s for the indd- rows: build with -DQM_BUILD_BENCH=ON, pass --indd-gen, '
                 'or pick other rows with -k' % args.indd_gen)
    workdir = args.keep or tempfile.mkdtemp(prefix='scaling.')
    os.makedirs(workdir, exist_ok=True)
    rows = [(d, m) for d in chosen for m in d.modes if not args.mode or m == args.mode]
    count = len(sizes(1, args.quick))
    labels = ('N', '4N', '16N')[:count]
    columns = ' '.join('%7s' % ('s@' + s) for s in labels), ' '.join('%6s' % ('MB@' + s) for s in labels)
    print('%-28s %-4s %9s %6s %s %s %6s %6s' % (('dimension', 'mode', 'N', 'KB') + columns + ('time', 'memory')))
    failed = False
    # The conversions start from small processes of their own: a child records the peak memory of the
    # process it was forked from, and this one grows with the packages it writes.
    spawn = multiprocessing.get_context('spawn')
    with concurrent.futures.ProcessPoolExecutor(max(args.j, 1), spawn) as launcher, \
            concurrent.futures.ThreadPoolExecutor(max(args.j, 1)) as pool:
        jobs = [pool.submit(measure, d, m, args, workdir, launcher) for d, m in rows]
        for (d, m), job in zip(rows, jobs):
            text, over = row_text(d, m, *job.result(), args.quick)
            print(text, flush=True)
            failed = failed or over
    if not args.keep:
        shutil.rmtree(workdir, ignore_errors=True)
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
