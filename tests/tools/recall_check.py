#!/usr/bin/env python3
"""Recall of the printed text: how much of what a document prints reaches its DOCX.

    recall_check.py --converter TOOL --corpus DIR [--keep DIR] [--explain] INPUT...
    recall_check.py --stories INPUT.idml          (the expected side of one package, story by story)

Each input is converted in flow and in page mode (in parallel, each in a folder of its own with
the folders beside the input copied in). The expected side is read from the document itself,
never through the converter:

IDML. A story is printed when one of its frames (TextFrame or TextPath) stands on a page of a
spread: the frame's box (its path points through its ItemTransform and those of the items around
it) overlaps the box of a page (GeometricBounds through the page's ItemTransform; packages of
older versions give no bounds, and their pages take the document's page size beside the spine),
the frame and the items around it are not hidden (Visible="false") and its layer is visible and
printable. One frame on a page is enough: a thread that starts on the pasteboard or in a hidden
frame and runs onto a page is printed, and the whole story is counted (which part of it each
frame shows is the composer's). A page's own copy of a master frame (the second id of a pair in
Page/@OverrideList) is a page frame like any other. A story anchored in a printed story (a frame
inside its XML) is printed. Master stories are expected optionally: InDesign prints them on every
page that applies the master, the DOCX writes only those of the header and footer bands, once;
their characters are reported as found or not and are never missing. Page copies whose text is
the text of the master item they override are that master's text: required once for the master
item, as a header may hold it once. Text variables are optional too (their results depend on the
page); ruby is printed. Left out by policy and counted apart: stories on the pasteboard only, on
hidden or non-printing layers or in hidden items only, on masters no page applies, in no frame
at all (unplaced); inside printed stories, the bodies of notes (Note), deleted tracked changes
(Change ChangeType="DeletedText") and text whose conditions are all hidden. Processing
instructions (page numbers, markers) are generated and not counted.

INDD and INDT. The expected side is the IDML twin beside it (same name, .idml) when there is one;
InDesign's own PDF beside a document (a .pdf whose name starts with the document's) is a second
reference, read by pdftotext (an IDML with a PDF is held against both). A document with neither
must convert to a DOCX that holds text; a document that REJECTED names must be refused.

The found side is the text of the DOCX: word/document.xml, headers, footers, footnotes and
endnotes; w:t, w:sym and m:t, text boxes included (each of their paragraphs its own), and the
signs Word draws for an equation's radical, delimiters and n-ary operator; not w:delText,
w:instrText, runs marked w:vanish, or mc:Fallback (a second copy of what mc:Choice says).
Comments are not printed and not read.

Characters, not words, are compared, so text the DOCX writes one run per character still counts.
Both sides are normalised the same way: NFKC (maths alphanumerics, ligatures, full-width forms
fold to their letters), case folded (capitalisation is a format: all-caps text keeps its
lower-case letters under w:caps), white space, control and format characters (soft hyphens,
zero-width marks, U+FEFF), U+FFFC object marks and variation selectors dropped, and the pieces of
a tall bracket (a brace set as five glyphs) one bracket. A character of the private-use area (a
symbol or maths font's own code) or set in a symbol font (SYMBOL_FONTS) may be remapped by the
converter to the Unicode character it shows: it counts as found while the DOCX holds characters
that nothing expected accounts for. Generated text (list numbers, page numbers) is never expected.

A character counts as found when both hold: the DOCX holds as many of it as the document prints
(the multiset of the document's characters), and it stands in the DOCX in its place: a window
of WINDOW characters around it in its story is found in the DOCX's text, a shorter piece of text
is found whole (as a paragraph of its own when it is a whole paragraph of a story in its own
frame). The first catches text written once where it is printed many times, the second text
whose letters happen to stand elsewhere. Against a PDF only the multiset is compared.

Recall = found of expected characters. A file passes when its recall reaches its tolerance in
both modes (100 % unless TOLERANCES says otherwise, with a reason).
"""
import argparse
import collections
import concurrent.futures
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import unicodedata
import urllib.parse
import xml.etree.ElementTree as ET
import zipfile

# Minimum recall in percent, by path below the corpus folder ("(PDF)" added for the row held
# against InDesign's PDF): (flow, page, reason). Every other file must reach 100 % in both modes.
TOLERANCES = {
    "metanorma/sample-with-table-more/sample-with-table-more.idml (PDF)": (
        99.6, 99.6, "the PDF prints text InDesign generates (note numbers, the endnotes heading) that the DOCX"
        " writes as note marks"),
    "indd/format-corpus/Neddy_Flyer_HeatherRyan.indd (PDF)": (
        91, 91, "the PDF was exported before the venue and date were changed (its author says so): it"
        " prints 'Monday, July 10th, 7:30pm @ SML Coffee', the document 'Saturday, September 9th, 8pm'"),
}

# Documents whose pages print no text, with the tables their DOCX must hold instead and why.
NO_TEXT = {
    "indd/calendar/template.indt": (12, "a calendar template: twelve month grids whose 600 cells each hold one empty"
                                        " paragraph (the dates are filled in later), as its own preview shows"),
}

# Documents that must be refused, with the reason.
REJECTED = {
    "indd/exiftool/InDesign.indd": "a truncated INDD (header and XMP only)",
}

# Fonts whose characters stand for other characters (the converter maps them to Unicode).
SYMBOL_FONTS = re.compile(r"^(symbol|wingdings.*|webdings|zapf ?dingbats.*|mt extra|np_.*|eh(?![a-z]).*)$", re.I)

MODES = ("flow", "page")
POLICIES = ["pasteboard", "master pasteboard", "hidden layer or item", "non-printing layer", "unused master", "unplaced",
            "notes", "deleted text", "hidden condition"]
WILDCARD = "\uffff"  # stands for one remapped character in an expected multiset
# Marks in a story's text, never characters: SEAM where the DOCX may cut the text or write it in
# another order (a footnote, a marker, an anchored frame), PARA where a paragraph ends.
SEAM, PARA = "\x00", "\x01"
MARKS = (SEAM, PARA)
# Elements whose text is its own paragraphs (PARA inside) but sits within a paragraph of the
# text around it (SEAM outside), and elements that only cut the text (SEAM on both sides).
OWN_PARAGRAPHS = {"Table", "Footnote", "Note", "TextFrame", "TextPath", "Group", "Rectangle", "Oval", "Polygon"}
CUTS = {"Change", "XMLElement", "HyperlinkTextSource"}


def local(tag):
    return tag.rsplit("}", 1)[-1] if isinstance(tag, str) else ""


def keep_char(ch):
    if ch.isspace() or ch == "\ufffc":
        return False
    if "\ufe00" <= ch <= "\ufe0f" or "\U000e0100" <= ch <= "\U000e01ef":
        return False
    return unicodedata.category(ch) not in ("Cc", "Cf", "Zs", "Zl", "Zp")


def norm(text, remapped=False):
    """The characters of a text that are compared, in order."""
    out = []
    for ch in unicodedata.normalize("NFKC", text).casefold():
        if not keep_char(ch):
            continue
        out.append(WILDCARD if remapped or unicodedata.category(ch) == "Co" else ch)
    return out


# Pieces of tall brackets (a brace set as five glyphs one over the other): one bracket to Word,
# which draws a delimiter of any height. A run of pieces counts as the bracket it builds.
BRACKET_PIECES = {**dict.fromkeys("\u239b\u239c\u239d", "("), **dict.fromkeys("\u239e\u239f\u23a0", ")"),
                  **dict.fromkeys("\u23a1\u23a2\u23a3", "["), **dict.fromkeys("\u23a4\u23a5\u23a6", "]"),
                  **dict.fromkeys("\u23a7\u23a8\u23a9", "{"), **dict.fromkeys("\u23ab\u23ac\u23ad", "}"),
                  "\u23aa": None, "\u23ae": None, "\u2320": "\u222b", "\u2321": "\u222b"}


def fold_pieces(chars):
    """The characters with each run of bracket pieces (marks between them aside) made one bracket."""
    out, run = [], None
    for ch in chars:
        if ch in BRACKET_PIECES:
            if run is None:
                run = BRACKET_PIECES[ch]
                out.append(run or "|")
            elif out[-1] == "|" and BRACKET_PIECES[ch]:
                run = out[-1] = BRACKET_PIECES[ch]
            continue
        if ch not in MARKS:
            run = None
        out.append(ch)
    return out


# ---------------------------------------------------------------------------------------------
# The expected side of an IDML package.

def matrix(text):
    try:
        v = [float(x) for x in (text or "").split()]
    except ValueError:
        v = []
    return tuple(v) if len(v) == 6 else (1.0, 0.0, 0.0, 1.0, 0.0, 0.0)


def compose(outer, inner):
    a, b, c, d, e, f = outer
    ia, ib, ic, id_, ie, if_ = inner
    return (a * ia + c * ib, b * ia + d * ib, a * ic + c * id_, b * ic + d * id_,
            a * ie + c * if_ + e, b * ie + d * if_ + f)


def apply(m, x, y):
    return (m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5])


def box_of(points):
    if not points:
        return None
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    return (min(xs), min(ys), max(xs), max(ys))


def path_box(element, m):
    """The box of an item's path points (anchors and directions) in the coordinates m maps to."""
    points = []
    for pt in element.iter():
        if local(pt.tag) != "PathPointType":
            continue
        for key in ("Anchor", "LeftDirection", "RightDirection"):
            try:
                x, y = (float(v) for v in pt.get(key, "").split())
            except ValueError:
                continue
            points.append(apply(m, x, y))
    if not points:
        points.append(apply(m, 0.0, 0.0))  # no geometry: the item's origin stands for it
    return box_of(points)


def page_box(page, position, count, spread, legacy):
    """A page's box in its spread. Packages of older versions write no GeometricBounds: there every
    page has the document's page size, the spread's origin on the spine (facing pages, the
    BindingLocation-th page starts there) or in the middle of its pages (single pages)."""
    try:
        top, left, bottom, right = (float(v) for v in page.get("GeometricBounds", "").split())
        m = matrix(page.get("ItemTransform"))
    except ValueError:
        if legacy is None:
            return None
        width, height, facing = legacy
        top, left, bottom, right = 0.0, 0.0, height, width
        first = -count / 2
        if facing:
            try:
                first = -float(spread.get("BindingLocation", "0"))
            except ValueError:
                first = 0.0
        m = (1.0, 0.0, 0.0, 1.0, (position + first) * width, -height / 2)
    return box_of([apply(m, x, y) for x, y in ((left, top), (right, top), (left, bottom), (right, bottom))])


def overlaps(a, b):
    if a is None or b is None:
        return False
    if a[2] - a[0] <= 0 or a[3] - a[1] <= 0:  # a line or a point: on the page when it touches it
        return a[0] <= b[2] and a[2] >= b[0] and a[1] <= b[3] and a[3] >= b[1]
    return a[0] < b[2] and a[2] > b[0] and a[1] < b[3] and a[3] > b[1]


class Story:
    def __init__(self, sid):
        self.id = sid
        self.text = []          # printed characters, in order
        self.optional = []      # text variable results
        self.policy = collections.Counter()  # characters left out inside the story, by policy
        self.anchored = []      # (story id, shown)
        self.status = "unplaced"
        self.why = ""
        self.anchored_in = False  # whether another story holds it in an anchored frame

    def chars(self):
        return [c for c in self.text if c not in MARKS]

    def pieces(self):
        """The runs of text between marks and remapped characters, each with whether it is a
        whole paragraph (a paragraph end, or the story's start or end, on both sides) of a story
        of its own frame (an anchored story may be written inline, as an equation)."""
        out = []
        for m in re.finditer(f"[^{SEAM}{PARA}{WILDCARD}]+", "".join(self.text)):
            before = self.text[m.start() - 1] if m.start() > 0 else PARA
            after = self.text[m.end()] if m.end() < len(self.text) else PARA
            out.append((m.group(), before == PARA and after == PARA and not self.anchored_in))
        return out


def condition_table(designmap):
    table = {}
    for el in designmap.iter():
        if local(el.tag) == "Condition" and el.get("Self"):
            table[el.get("Self")] = el.get("Visible", "true") != "false"
    return table


def hidden_by_conditions(element, conditions):
    """True when every condition applied to a range is hidden (text with a shown one shows)."""
    applied = [urllib.parse.unquote(t) for t in element.get("AppliedConditions", "").split()]
    if not applied:
        return False
    return all(c in conditions and not conditions[c] for c in applied)


def font_of(range_el):
    font = range_el.get("AppliedFont")
    for props in range_el:
        if local(props.tag) == "Properties":
            for p in props:
                if local(p.tag) == "AppliedFont" and p.text:
                    font = p.text
    return (font or "").replace("$ID/", "")


def read_story(root, sid, conditions):
    story = Story(sid)

    def add(chars, where):
        if where == "text":
            story.text += chars
        else:
            story.policy[where] += len(chars)

    def walk(el, where, shown, remapped):
        for child in el:
            tag = local(child.tag)
            if child.tag is ET.PI:  # generated text (page numbers) or a marker: a seam
                story.text.append(SEAM)
                add(norm(child.tail or "", remapped), where)
                continue
            if tag == "Properties":
                continue
            w, s, r = where, shown, remapped
            if tag == "Note":
                w = "notes" if w == "text" else w
            elif tag == "Change" and child.get("ChangeType") == "DeletedText":
                w = "deleted text" if w == "text" else w
            elif tag in ("CharacterStyleRange", "ParagraphStyleRange"):
                if hidden_by_conditions(child, conditions):
                    w = "hidden condition" if w == "text" else w
                font = font_of(child)
                if font:
                    r = bool(SYMBOL_FONTS.match(font.split("\t")[0].strip()))
            if child.get("Visible") == "false":
                s = False
            if tag in OWN_PARAGRAPHS:
                story.text += [SEAM, PARA]
            elif tag in CUTS:
                story.text.append(SEAM)
            elif tag in ("ParagraphStyleRange", "Cell", "Br"):
                story.text.append(PARA)
            if tag == "Content":
                add(norm(child.text or "", r), w)
                for sub in child:  # an instruction is a seam; text in stray elements is kept
                    if sub.tag is ET.PI:
                        story.text.append(SEAM)
                    else:
                        add(norm("".join(sub.itertext()), r), w)
                    add(norm(sub.tail or "", r), w)
                continue
            if tag == "CharacterStyleRange" and child.get("RubyFlag") in ("1", "true") and child.get("RubyString"):
                story.text.append(SEAM)  # Word writes the ruby before its base
                walk(child, w, s, r)
                story.text.append(SEAM)
                add(norm(child.get("RubyString"), r), w)  # the ruby InDesign prints by its base
                story.text.append(SEAM)
                continue
            if tag == "TextVariableInstance":
                result = child.get("ResultText", "")
                if not (result.startswith("<") and result.endswith(">")) and w == "text":
                    story.optional += norm(result, r)
                story.text.append(SEAM)
                continue
            if tag in ("TextFrame", "TextPath") and child.get("ParentStory"):
                story.anchored.append((child.get("ParentStory"), s and w == "text"))
            walk(child, w, s, r)
            if tag in OWN_PARAGRAPHS:
                story.text += [PARA, SEAM]
            elif tag in CUTS:
                story.text.append(SEAM)
            elif tag in ("ParagraphStyleRange", "Cell"):
                story.text.append(PARA)

    walk(root, "text", True, False)
    story.text = fold_pieces(story.text)
    return story


class Package:
    def __init__(self, path):
        self.path = path
        self.stories = {}
        self.order = []
        self.frames = []  # (story, frame id, kind, status) kind: spread|master
        with zipfile.ZipFile(path) as z:
            names = set(z.namelist())
            design = ET.fromstring(z.read("designmap.xml"))
            self.conditions = condition_table(design)
            self.layers = {}
            for el in design.iter():
                if local(el.tag) == "Layer" and el.get("Self"):
                    self.layers[el.get("Self")] = (el.get("Visible", "true") != "false",
                                                   el.get("Printable", "true") != "false")
            self.legacy = None
            if "Resources/Preferences.xml" in names:
                for el in ET.fromstring(z.read("Resources/Preferences.xml")).iter():
                    if local(el.tag) == "DocumentPreference":
                        try:
                            self.legacy = (float(el.get("PageWidth")), float(el.get("PageHeight")),
                                           el.get("FacingPages") == "true")
                        except (TypeError, ValueError):
                            pass
                        break
            spreads, masters, story_parts = [], [], []
            for el in design:
                src = el.get("src")
                if not src or src not in names:
                    continue
                kind = local(el.tag)
                if kind == "Spread":
                    spreads.append(src)
                elif kind == "MasterSpread":
                    masters.append(src)
                elif kind == "Story":
                    story_parts.append(src)
            for src in story_parts:
                try:
                    root = ET.fromstring(z.read(src), ET.XMLParser(target=ET.TreeBuilder(insert_pis=True)))
                except ET.ParseError:
                    continue
                st = root if local(root.tag) == "Story" else next(
                    (e for e in root.iter() if local(e.tag) == "Story"), None)
                if st is None:
                    continue
                sid = st.get("Self") or re.sub(r"^(Story_)+", "", src.rsplit("/", 1)[-1][:-4])
                self.stories[sid] = read_story(st, sid, self.conditions)
                self.order.append(sid)
            self.copies = {}         # page copy frame id -> master item id
            self.applied = set()     # masters some page shows
            master_applies = {}      # master id -> masters its pages apply
            self.frame_story = {}
            for src in spreads:
                self.read_spread(ET.fromstring(z.read(src)), "spread")
            master_roots = [ET.fromstring(z.read(src)) for src in masters]
            for root in master_roots:
                for ms in root.iter():
                    if local(ms.tag) == "MasterSpread":
                        master_applies[ms.get("Self")] = {
                            p.get("AppliedMaster") for p in ms if local(p.tag) == "Page"} - {None, "n", ""}
            todo = list(self.applied)
            while todo:
                for nxt in master_applies.get(todo.pop(), ()):
                    if nxt not in self.applied:
                        self.applied.add(nxt)
                        todo.append(nxt)
            for root in master_roots:
                self.read_spread(root, "master")
        self.classify()

    def read_spread(self, root, kind):
        tag = "Spread" if kind == "spread" else "MasterSpread"
        for spread in root.iter():
            if local(spread.tag) != tag:
                continue
            pages = []
            page_elements = [p for p in spread if local(p.tag) == "Page"]
            for position, page in enumerate(page_elements):
                pages.append(page_box(page, position, len(page_elements), spread, self.legacy))
                if kind == "spread":
                    if spread.get("ShowMasterItems") != "false" and page.get("AppliedMaster") not in (None, "", "n"):
                        self.applied.add(page.get("AppliedMaster"))
                    tokens = page.get("OverrideList", "").split()
                    for master_item, copy in zip(tokens[0::2], tokens[1::2]):
                        if copy != "n":
                            self.copies[copy] = master_item
            hidden_spread = spread.get("SpreadHidden") == "true"
            used = kind == "spread" or spread.get("Self") in self.applied
            self.walk_items(spread, (1.0, 0.0, 0.0, 1.0, 0.0, 0.0), not hidden_spread, None, pages, kind, used)

    def walk_items(self, parent, m, shown, layer, pages, kind, used):
        for item in parent:
            tag = local(item.tag)
            if tag in ("Page", "Properties", "PathGeometry", "TextFramePreference"):
                continue
            s = shown and item.get("Visible") != "false"
            lay = item.get("ItemLayer") or layer
            im = compose(m, matrix(item.get("ItemTransform"))) if item.get("ItemTransform") else m
            if tag in ("TextFrame", "TextPath") and item.get("ParentStory"):
                # A text path follows the path of the item it belongs to.
                box = path_box(item, im) if tag == "TextFrame" else path_box(parent, m)
                visible, printable = self.layers.get(lay, (True, True))
                on_page = any(overlaps(box, p) for p in pages)
                if not (s and visible):
                    status = "hidden layer or item"
                elif not printable:
                    status = "non-printing layer"
                elif not on_page:
                    status = "pasteboard" if kind == "spread" else "master pasteboard"
                elif kind == "master":
                    status = "master" if used else "unused master"
                else:
                    status = "printed"
                sid = item.get("ParentStory")
                self.frames.append((sid, item.get("Self"), kind, status))
                self.frame_story[item.get("Self")] = sid
            self.walk_items(item, im, s, lay, pages, kind, used)

    RANK = ["printed", "master", "pasteboard", "master pasteboard", "hidden layer or item",
            "non-printing layer", "unused master", "unplaced"]

    def classify(self):
        def better(a, b):
            return a if self.RANK.index(a) <= self.RANK.index(b) else b

        self.once = {}  # master item -> a page copy of it with the master's text, counted once
        for sid, fid, kind, status in self.frames:
            st = self.stories.get(sid)
            if st is None:
                continue
            if status == "printed" and fid in self.copies:
                master_story = self.stories.get(self.frame_story.get(self.copies[fid]))
                if master_story is not None and master_story.chars() == st.chars():
                    # The master's text on this page: the DOCX may write it once, as a header.
                    status = "master"
                    st.why = "page copy with its master's text"
                    self.once.setdefault(self.copies[fid], sid)
            st.status = better(status, st.status)
        # Anchored stories share the fate of the story that holds them.
        changed = True
        while changed:
            changed = False
            for st in self.stories.values():
                for child_id, shown in st.anchored:
                    child = self.stories.get(child_id)
                    if child is None:
                        continue
                    child.anchored_in = True
                    status = st.status if shown else "hidden layer or item"
                    new = better(status, child.status)
                    if new != child.status:
                        child.status, changed = new, True

    def required_stories(self):
        return [sid for sid in self.order if self.stories[sid].status == "printed"] + sorted(set(self.once.values()))

    def expected(self):
        """(required multiset, optional multiset, policy counter)"""
        required, optional, policy = collections.Counter(), collections.Counter(), collections.Counter()
        for sid in self.order:
            st = self.stories[sid]
            if st.status == "printed":
                required.update(st.chars())
                optional.update(st.optional)
                policy.update(st.policy)
            elif st.status == "master":
                optional.update(st.chars() + st.optional)
            else:
                policy[st.status] += len(st.chars())
        for sid in self.once.values():
            required.update(self.stories[sid].chars())
        return required, optional, policy


# ---------------------------------------------------------------------------------------------
# The found side: the text of a DOCX.

W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"
M = "{http://schemas.openxmlformats.org/officeDocument/2006/math}"
MC = "{http://schemas.openxmlformats.org/markup-compatibility/2006}"
TEXT_PARTS = re.compile(r"^word/(document|header\d*|footer\d*|footnotes|endnotes)\.xml$")


MATH_MARKS = {M + "rad", M + "d", M + "nary"}


def math_marks(el):
    """The characters Word draws for an equation structure: a radical sign, a delimiter's
    brackets and separators, an n-ary operator (their defaults when the properties name none)."""
    def prop(name, default):
        pr = el.find(el.tag + "Pr")
        node = pr.find(M + name) if pr is not None else None
        return default if node is None else node.get(M + "val", default)

    if el.tag == M + "rad":
        return "\u221a", ""
    if el.tag == M + "nary":
        return prop("chr", "\u222b"), ""
    n = len(el.findall(M + "e"))
    return prop("begChr", "(") + prop("sepChr", "|") * max(0, n - 1), prop("endChr", ")")


def vanished(run):
    rpr = run.find(W + "rPr")
    if rpr is None:
        return False
    v = rpr.find(W + "vanish")
    return v is not None and v.get(W + "val", "true") not in ("0", "false", "off")


def docx_paragraphs(path):
    """The text of each paragraph of a DOCX (a text box's paragraphs are their own, not part of
    the paragraph that anchors the box), headers, footers and notes included."""
    paras = []

    def walk(el, hidden, buf):
        for child in el:
            tag = child.tag
            if tag in (MC + "Fallback", W + "del", W + "delText", W + "instrText", W + "rPr", W + "pPr"):
                continue
            h = hidden or (tag in (W + "r", M + "r") and vanished(child))
            if tag == W + "p":
                own = []
                walk(child, h, own)
                paras.append("".join(own))
            elif tag in (W + "t", M + "t"):
                if not h:
                    buf.append(child.text or "")
            elif tag in MATH_MARKS and not h:
                before, after = math_marks(child)
                buf.append(before)
                walk(child, h, buf)
                buf.append(after)
            elif tag == W + "sym":
                if not h:
                    try:
                        buf.append(chr(int(child.get(W + "char", ""), 16)))
                    except ValueError:
                        pass
            else:
                walk(child, h, buf)

    with zipfile.ZipFile(path) as z:
        for name in sorted(z.namelist()):
            if TEXT_PARTS.match(name):
                rest = []
                walk(ET.fromstring(z.read(name)), False, rest)
                paras.append("".join(rest))
    return [p for p in paras if p]


class Found:
    """The normalised characters of a DOCX, as a multiset and as text in paragraphs, and the
    number of tables its body holds."""

    def __init__(self, path):
        with zipfile.ZipFile(path) as z:
            self.tables = sum(1 for _ in ET.fromstring(z.read("word/document.xml")).iter(W + "tbl"))
        folded = "".join(fold_pieces(list(PARA.join("".join(norm(p)) for p in docx_paragraphs(path)))))
        self.paragraphs = [t for t in folded.split(PARA) if t]
        self.counter = collections.Counter("".join(self.paragraphs))
        self.text = PARA.join(self.paragraphs)
        self.whole = set(self.paragraphs)
        self.grams = {self.text[i:i + WINDOW] for i in range(len(self.text) - WINDOW + 1)}


def pdf_text(path):
    try:
        out = subprocess.run(["pdftotext", "-enc", "UTF-8", str(path), "-"], capture_output=True, timeout=120)
    except (OSError, subprocess.TimeoutExpired):
        return None
    return out.stdout.decode("utf-8", "replace") if out.returncode == 0 else None


WINDOW = 10


def recall(required, found):
    """(characters of required found, remapped ones matched by characters left over)"""
    exact = sum(min(n, found[c]) for c, n in required.items() if c != WILDCARD)
    leftover = sum(max(0, n - required.get(c, 0)) for c, n in found.items())
    return exact, min(required.get(WILDCARD, 0), leftover)


# ---------------------------------------------------------------------------------------------
# Conversions and the table.

def convert_all(tool, inputs, work):
    jobs = []
    for i, path in enumerate(inputs):
        for mode in ("flow", "page"):
            d = work / f"{i}.{mode}"
            d.mkdir(parents=True)
            shutil.copy(path, d)
            for sub in path.parent.iterdir():
                if sub.is_dir():
                    shutil.copytree(sub, d / sub.name)
            jobs.append((path, mode, d))

    def run(job):
        path, mode, d = job
        args = [tool] + (["--page-mode"] if mode == "page" else []) + [path.name]
        try:
            p = subprocess.run(args, cwd=d, capture_output=True, timeout=300)
            log = (p.stdout + p.stderr).decode("utf-8", "replace")
        except subprocess.TimeoutExpired:
            log = "timed out after 300 s"
        (d / "convert.log").write_text(log, encoding="utf-8")
        docx = d / (path.stem + ".docx")
        return (path, mode), (docx if docx.is_file() else None, log)

    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        return dict(pool.map(run, jobs))


def references(path):
    """(expected side from an IDML, its source; PDF text or None, the PDF's name)"""
    pkg, source = None, None
    if path.suffix.lower() == ".idml":
        pkg, source = Package(path), "itself"
    else:
        twin = path.with_suffix(".idml")
        if twin.is_file():
            pkg, source = Package(twin), twin.name
    pdf = next((p for p in sorted(path.parent.glob("*.pdf")) if p.stem.startswith(path.stem)), None)
    return pkg, source, pdf


def in_place(pieces, found):
    """How many characters of a story's pieces stand in the DOCX as they stand in the story: a
    character counts when a window of WINDOW characters around it is found, a shorter piece when
    it is found whole: as a paragraph of its own when it is one, else anywhere in the text."""
    n = 0
    for p, whole in pieces:
        if len(p) <= WINDOW:
            n += len(p) if (p in found.whole if whole else p in found.text) else 0
            continue
        covered = bytearray(len(p))
        for i in range(len(p) - WINDOW + 1):
            if p[i:i + WINDOW] in found.grams:
                covered[i:i + WINDOW] = b"\x01" * WINDOW
        n += sum(covered)
    return n


def story_recall(pkg, found):
    """(characters in place over every required story, [(story, characters, in place, first piece)]
    for the stories not wholly in place)."""
    total, out = 0, []
    for sid in pkg.required_stories():
        pieces = pkg.stories[sid].pieces()
        n = sum(len(p) for p, _ in pieces)
        got = in_place(pieces, found)
        total += got
        if got < n:
            out.append((sid, n, got, pieces[0][0]))
    return total, out


def check_document(path, name, results, explain):
    """Prints the rows of one document; returns its failures."""
    failures = []
    docs = {m: results[(path, m)] for m in MODES}
    found = {m: Found(d) if d else None for m, (d, _) in docs.items()}
    row = f"{name:56} {{:9}} {{:>8}} {{:>8}} {{:>6}} {{:>8}} {{:>6}} {{:>10}}  {{}}"
    if name in REJECTED:
        bad = [m for m in MODES if found[m] is not None]
        verdict = f"converted in {' and '.join(bad)} mode, but must be refused" if bad else "refused, as it must be"
        print(row.format("-", "-", "", "", "", "", "", f"{REJECTED[name]}: {verdict}"))
        return [f"{name}: {verdict}"] if bad else []
    for m in MODES:
        if found[m] is None:
            log = [l for l in docs[m][1].strip().splitlines() if l.strip()]
            failures.append(f"{name} ({m}): not converted: {log[0] if log else 'no output'}")
    try:
        pkg, source, pdf = references(path)
    except (OSError, KeyError, ValueError, zipfile.BadZipFile, ET.ParseError) as e:
        return failures + [f"{name}: the expected side cannot be read: {e}"]
    rows = []
    if pkg is not None:
        rows.append(("package" if source == "itself" else "IDML twin", name, pkg) + pkg.expected())
    if pdf is not None:
        ptext = pdf_text(pdf)
        if ptext is None:
            failures.append(f"{name}: pdftotext could not read {pdf.name}")
        else:
            rows.append(("PDF", f"{name} (PDF)", None, collections.Counter(fold_pieces(norm(ptext))),
                         collections.Counter(), collections.Counter()))
    if not rows and name in NO_TEXT:
        tables, reason = NO_TEXT[name]
        got = [found[m].tables if found[m] else 0 for m in MODES]
        print(row.format("no text", "-", got[0], "", got[1], "", "", f"{tables} tables expected: {reason}"))
        for m, n in zip(MODES, got):
            if found[m] is not None and n != tables:
                failures.append(f"{name} ({m}): {n} tables in the DOCX, {tables} expected")
        return failures
    if not rows:
        got = [sum(found[m].counter.values()) if found[m] else 0 for m in MODES]
        print(row.format("nothing", "-", got[0], "", got[1], "", "", "no reference: the DOCX must hold text"))
        for m, n in zip(MODES, got):
            if found[m] is not None and n == 0:
                failures.append(f"{name} ({m}): converted \"ok\" to a DOCX without text")
        return failures
    for against, key, ref_pkg, required, optional, policy in rows:
        total = sum(required.values())
        tol = TOLERANCES.get(key, (100.0, 100.0, ""))
        cells, lost = [], {}
        for m, minimum in zip(MODES, tol[:2]):
            got = 0
            if found[m] is not None:
                exact, wild = recall(required, found[m].counter)
                got = exact + wild
                if ref_pkg is not None:
                    placed, lost[m] = story_recall(ref_pkg, found[m])
                    got = min(got, placed + wild)
            cells += [got, f"{pct(got, total):.1f}"]
            if pct(got, total) + 1e-9 < minimum:
                failures.append(f"{key} ({m}): {got} of {total} characters ({pct(got, total):.1f} %), below {minimum:g} %")
        notes = [f"{k} {policy[k]}" for k in POLICIES if policy.get(k)]
        if optional:
            seen = [sum(recall(optional, found[m].counter - required)) if found[m] else 0 for m in MODES]
            notes.append(f"optional {sum(optional.values())} (found {seen[0]} flow, {seen[1]} page)")
        print(row.format(against, total, *cells, f"{tol[0]:g}/{tol[1]:g}", ", ".join(notes) or "-"))
        if not explain:
            continue
        for m in MODES:
            if found[m] is None:
                continue
            missing = required - found[m].counter
            missing.pop(WILDCARD, None)
            if missing:
                text = "".join(c * n for c, n in missing.most_common())
                print(f"    {m}: not in the DOCX ({sum(missing.values())}): {text[:200]}")
            for sid, n, got, first in lost.get(m, []):
                print(f"    {m}: story {sid}: {got} of {n} characters in place; it begins {first[:40]!r}")
    return failures


def pct(a, b):
    return 100.0 * a / b if b else 100.0


# ---------------------------------------------------------------------------------------------
# The instrument's own check: a small package and a small DOCX built here, each case a row.

def frame(tag, self_id, story, x, y, w=100, h=50, extra=""):
    points = "".join(f'<PathPointType Anchor="{px} {py}"/>' for px, py in ((0, 0), (0, h), (w, h), (w, 0)))
    return (f'<{tag} Self="{self_id}" ParentStory="{story}" ItemTransform="1 0 0 1 {x} {y}" {extra}>'
            f"<Properties><PathGeometry><GeometryPathType><PathPointArray>{points}</PathPointArray>"
            f"</GeometryPathType></PathGeometry></Properties></{tag}>")


def story_xml(sid, body):
    return (f'<idPkg:Story xmlns:idPkg="http://ns.adobe.com/AdobeInDesign/idml/1.0/packaging">'
            f'<Story Self="{sid}">{body}</Story></idPkg:Story>')


def text(t, attrs=""):
    return f"<ParagraphStyleRange><CharacterStyleRange {attrs}><Content>{t}</Content></CharacterStyleRange></ParagraphStyleRange>"


def self_test():
    # Two pages side by side, x from -600 to 600; anything beyond is pasteboard.
    page = '<Page Self="p{0}" AppliedMaster="m1" OverrideList="{1}" GeometricBounds="0 0 800 600" ItemTransform="1 0 0 1 {2} -400"/>'
    spread = ('<idPkg:Spread xmlns:idPkg="http://ns.adobe.com/AdobeInDesign/idml/1.0/packaging"><Spread Self="s1">'
              + page.format(1, "", -600) + page.format(2, "mf1 cp1 mf2 cp2 mf3 n", 0)
              + frame("TextFrame", "f1", "onpage", -500, -300, extra='ItemLayer="shown"')
              + frame("TextFrame", "f2", "pasteboard", 900, 0, extra='ItemLayer="shown"')
              + frame("TextFrame", "f3", "hiddenlayer", 100, 0, extra='ItemLayer="hidden"')
              + frame("TextFrame", "f4", "hiddenitem", 100, 100, extra='ItemLayer="shown" Visible="false"')
              + frame("TextFrame", "f5", "thread", -2000, 0, extra='ItemLayer="shown"')  # starts off the pages
              + frame("TextFrame", "f6", "thread", 200, 200, extra='ItemLayer="shown"')
              + frame("TextFrame", "cp1", "copy", 0, -390, extra='ItemLayer="shown"')
              + frame("TextFrame", "cp2", "samecopy", 0, 350, extra='ItemLayer="shown"')
              + '<Group Self="g1" ItemTransform="1 0 0 1 -2000 0" ItemLayer="shown">'  # moved back onto a page
              + frame("TextFrame", "f7", "grouped", 1600, 0) + "</Group>"
              + frame("TextFrame", "f8", "noprint", 300, 0, extra='ItemLayer="noprint"')
              + "</Spread></idPkg:Spread>")
    master = ('<idPkg:MasterSpread xmlns:idPkg="http://ns.adobe.com/AdobeInDesign/idml/1.0/packaging"><MasterSpread Self="m1">'
              '<Page Self="mp1" GeometricBounds="0 0 800 600" ItemTransform="1 0 0 1 -600 -400"/>'
              '<Page Self="mp2" GeometricBounds="0 0 800 600" ItemTransform="1 0 0 1 0 -400"/>'
              + frame("TextFrame", "mf1", "masterlabel", 0, -390, extra='ItemLayer="shown"')
              + frame("TextFrame", "mf2", "masterhead", 0, 350, extra='ItemLayer="shown"')
              + "</MasterSpread></idPkg:MasterSpread>")
    stories = {
        "onpage": text("Printed text") + text("kept", 'AppliedConditions="Condition/Shown"')
        + text("gone", 'AppliedConditions="Condition/Hidden"')
        + '<ParagraphStyleRange><CharacterStyleRange><Content>a</Content><Note><ParagraphStyleRange><CharacterStyleRange>'
          '<Content>note body</Content></CharacterStyleRange></ParagraphStyleRange></Note>'
          '<Change ChangeType="DeletedText"><Content>struck</Content></Change>'
          '<Change ChangeType="InsertedText"><Content>added</Content></Change>'
          '<TextFrame Self="a1" ParentStory="anchored"/><Content>b<?ACE 18?>c</Content></CharacterStyleRange>'
          '<CharacterStyleRange RubyFlag="1" RubyString="yomi"><Content>base</Content></CharacterStyleRange>'
          '<CharacterStyleRange AppliedFont="Symbol"><Content>p</Content></CharacterStyleRange></ParagraphStyleRange>',
        "anchored": text("Inside"), "pasteboard": text("Off the page"), "hiddenlayer": text("On a hidden layer"),
        "hiddenitem": text("Hidden frame"), "thread": text("Runs onto the page"), "copy": text("Page 7"),
        "samecopy": text("Chapter"), "masterlabel": text("Page 0"), "masterhead": text("Chapter"),
        "grouped": text("In a group"), "noprint": text("Not printed"), "unplaced": text("Nowhere"),
        "brace": "".join(text(c) for c in "\u23a7\u23aa\u23a8\u23aa\u23a9"),
    }
    stories["onpage"] += '<TextFrame Self="a2" ParentStory="brace"/>'
    design = ('<Document xmlns:idPkg="http://ns.adobe.com/AdobeInDesign/idml/1.0/packaging">'
              '<Layer Self="shown" Visible="true"/><Layer Self="hidden" Visible="false"/>'
              '<Layer Self="noprint" Visible="true" Printable="false"/>'
              '<Condition Self="Condition/Shown" Visible="true"/><Condition Self="Condition/Hidden" Visible="false"/>'
              '<idPkg:MasterSpread src="MasterSpreads/m1.xml"/><idPkg:Spread src="Spreads/s1.xml"/>'
              + "".join(f'<idPkg:Story src="Stories/Story_{k}.xml"/>' for k in stories) + "</Document>")
    failures = []

    def expect(what, got, want):
        if got != want:
            failures.append(f"{what}: {got!r}, expected {want!r}")

    with tempfile.TemporaryDirectory() as tmp:
        path = pathlib.Path(tmp) / "t.idml"
        with zipfile.ZipFile(path, "w") as z:
            z.writestr("designmap.xml", design)
            z.writestr("Spreads/s1.xml", spread)
            z.writestr("MasterSpreads/m1.xml", master)
            for sid, body in stories.items():
                z.writestr(f"Stories/Story_{sid}.xml", story_xml(sid, body))
        pkg = Package(path)
        for sid, status in [("onpage", "printed"), ("anchored", "printed"), ("pasteboard", "pasteboard"),
                            ("hiddenlayer", "hidden layer or item"), ("hiddenitem", "hidden layer or item"),
                            ("thread", "printed"), ("copy", "printed"), ("samecopy", "master"),
                            ("masterlabel", "master"), ("masterhead", "master"), ("grouped", "printed"),
                            ("noprint", "non-printing layer"), ("unplaced", "unplaced"), ("brace", "printed")]:
            expect(f"status of {sid}", pkg.stories[sid].status, status)
        expect("text of onpage", "".join(pkg.stories["onpage"].chars()),
               "printedtextkeptaaddedbcbaseyomi" + WILDCARD)
        expect("text of the brace", "".join(pkg.stories["brace"].chars()), "{")
        required, optional, policy = pkg.expected()
        expect("policy", dict(policy), {"hidden condition": 4, "notes": 8, "deleted text": 6, "pasteboard": 10,
                                        "hidden layer or item": 25, "non-printing layer": 10, "unplaced": 7})
        expect("required once: the copy with its master's text", required["h"], 2)  # "chapter" once, "the page"
        expect("optional", sum(optional.values()), len("page0chapterchapter"))

        docx = pathlib.Path(tmp) / "t.docx"
        wns = ('xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" '
               'xmlns:m="http://schemas.openxmlformats.org/officeDocument/2006/math" '
               'xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006"')
        body = ('<w:p><w:r><w:t>Ab</w:t></w:r><w:r><w:rPr><w:vanish/></w:rPr><w:t>hidden</w:t></w:r>'
                '<w:del><w:r><w:delText>gone</w:delText></w:r></w:del><w:r><w:instrText>PAGE</w:instrText></w:r>'
                '<w:r><w:t>\U0001d465</w:t></w:r><m:oMath><m:rad><m:e><m:r><m:t>2</m:t></m:r></m:e></m:rad>'
                '<m:d><m:dPr><m:begChr m:val="{"/><m:endChr m:val=""/></m:dPr><m:e/></m:d></m:oMath>'
                '<w:r><mc:AlternateContent><mc:Choice><w:txbxContent><w:p><w:r><w:t>box</w:t></w:r></w:p>'
                '</w:txbxContent></mc:Choice><mc:Fallback><w:t>box</w:t></mc:Fallback></mc:AlternateContent></w:r></w:p>')
        with zipfile.ZipFile(docx, "w") as z:
            z.writestr("word/document.xml", f"<w:document {wns}><w:body>{body}</w:body></w:document>")
            z.writestr("word/comments.xml", f"<w:comments {wns}><w:p><w:r><w:t>comment</w:t></w:r></w:p></w:comments>")
        found = Found(docx)
        expect("paragraphs of the DOCX", found.paragraphs, ["box", "abx\u221a2{"])
        # a piece is found anywhere, a whole paragraph only as a paragraph, a long one by its windows
        pieces = [("ab", False), ("box", True), ("abx", True), ("zz", False), ("abx\u221a2{", True)]
        expect("characters in place", in_place(pieces, found), 11)
    for f in failures:
        print("FAIL:", f)
    print("the instrument's own cases hold" if not failures else f"{len(failures)} case(s) fail")
    return 1 if failures else 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--converter")
    ap.add_argument("--corpus", help="folder the table's file names are relative to")
    ap.add_argument("--keep", help="keep the conversions in this folder")
    ap.add_argument("--explain", action="store_true", help="list the characters missed per file")
    ap.add_argument("--stories", action="store_true", help="print the expected side story by story")
    ap.add_argument("--self-test", action="store_true", help="check the instrument on cases it builds")
    ap.add_argument("inputs", nargs="*")
    args = ap.parse_args()
    if args.self_test:
        return self_test()
    inputs = [pathlib.Path(p).resolve() for p in args.inputs]

    if args.stories:
        for path in inputs:
            pkg = Package(path)
            for sid in pkg.order:
                st = pkg.stories[sid]
                text = "".join(c for c in st.chars() if c != WILDCARD)
                print(f"{sid}\t{st.status}\t{len(st.chars())}\t{st.why}\t{text[:60]}")
        return 0

    corpus = pathlib.Path(args.corpus).resolve() if args.corpus else None

    def label(p):
        try:
            return str(p.relative_to(corpus)) if corpus else p.name
        except ValueError:
            return p.name

    if not shutil.which("pdftotext"):
        print("FAIL: pdftotext is not installed (poppler-utils)")
        return 1
    work = pathlib.Path(args.keep).resolve() if args.keep else pathlib.Path(tempfile.mkdtemp())
    if args.keep:
        shutil.rmtree(work, ignore_errors=True)
        work.mkdir(parents=True)
    try:
        results = convert_all(pathlib.Path(args.converter).resolve(), inputs, work)
        failures = []
        print(f"{'document':56} {'against':9} {'expected':>8} {'flow':>8} {'%':>6} {'page':>8} {'%':>6}"
              f" {'min % f/p':>10}  left out by policy, optional text (characters)")
        for path in inputs:
            failures += check_document(path, label(path), results, args.explain)
        for name, (_, _, reason) in sorted(TOLERANCES.items()):
            print(f"tolerance of {name}: {reason}")
        if failures:
            for f in failures:
                print("FAIL:", f)
            return 1
        print(f"every document reaches its tolerance in both modes ({len(inputs)} documents)")
        return 0
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
