#!/usr/bin/env python3
"""Writes tests/fixtures/pictures/: pictures.idml, one A4 page of linked pictures, and its Links
folder: a PNG, an RGB and a CMYK JPEG, a small TIFF, a PSD, a one-page PDF, a two-page TIFF, and
frames linking large.tif (over 8 MiB, so converted instead of embedded: too big to commit, the
tests write it with large_tiff() below's layout) and missing.png (never there).
Each picture is one flat colour, so a rendered page can be checked by sampling pixels.
Needs ImageMagick's convert for the JPEG files. Run it again after changing the parts below."""
import os
import struct
import subprocess
import sys
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, '..', 'tests', 'fixtures', 'pictures')
LINKS = os.path.join(OUT, 'Links')
W, H = 160, 120  # pixels of every picture (4:3)

# name, colour (RGB, or CMYK percent for the CMYK files), label
PICTURES = [
    ('red.png', (220, 30, 30)),
    ('green.jpg', (30, 160, 60)),
    ('cmyk.jpg', (100, 0, 0, 0)),
    ('yellow.tif', (240, 200, 20)),
    ('large.tif', (120, 60, 200)),
    ('orange.psd', (250, 130, 0)),
    ('page.pdf', (0, 100, 0, 0)),
    ('twopage.tif', (40, 40, 40)),
    ('missing.png', None),
]


def png(rgb, w=W, h=H):
    raw = b''.join(b'\0' + bytes(rgb) * w for _ in range(h))
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))


def tiff(pages):
    """Little-endian uncompressed RGB TIFF of (w, h, rgb) pages, one strip each."""
    out = bytearray(b'II*\0\0\0\0\0')
    link = 4
    for (w, h, rgb) in pages:
        bits_at = len(out)
        out += struct.pack('<HHH', 8, 8, 8)
        data_at = len(out)
        out += bytes(rgb) * (w * h)
        if len(out) % 2:
            out += b'\0'
        entries = [(256, 4, 1, w), (257, 4, 1, h), (258, 3, 3, bits_at), (259, 3, 1, 1), (262, 3, 1, 2),
                   (273, 4, 1, data_at), (277, 3, 1, 3), (278, 4, 1, h), (279, 4, 1, w * h * 3)]
        ifd = len(out)
        struct.pack_into('<I', out, link, ifd)
        out += struct.pack('<H', len(entries))
        for tag, typ, count, value in entries:
            if typ == 3 and count == 1:
                out += struct.pack('<HHIHH', tag, typ, count, value, 0)
            else:
                out += struct.pack('<HHII', tag, typ, count, value)
        link = len(out)
        out += b'\0\0\0\0'
    return bytes(out)


def psd(rgb):
    head = b'8BPS' + struct.pack('>H6xHIIHH', 1, 3, H, W, 8, 3)
    sections = struct.pack('>III', 0, 0, 0)
    planes = b''.join(bytes([c]) * (W * H) for c in rgb)
    return head + sections + struct.pack('>H', 0) + planes


def pdf(cmyk):
    c, m, y, k = (v / 100 for v in cmyk)
    content = f'{c} {m} {y} {k} k 0 0 {W} {H} re f'.encode()
    objs = [b'<< /Type /Catalog /Pages 2 0 R >>', b'<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
            f'<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {W} {H}] /Contents 4 0 R >>'.encode(),
            b'<< /Length %d >>\nstream\n' % len(content) + content + b'\nendstream']
    out = bytearray(b'%PDF-1.4\n')
    offsets = []
    for i, o in enumerate(objs):
        offsets.append(len(out))
        out += b'%d 0 obj\n' % (i + 1) + o + b'\nendobj\n'
    xref = len(out)
    out += b'xref\n0 %d\n0000000000 65535 f \n' % (len(objs) + 1)
    for o in offsets:
        out += b'%010d 00000 n \n' % o
    out += b'trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n' % (len(objs) + 1, xref)
    return bytes(out)


def jpeg(colour, cmyk=False):
    ppm = b'P6 %d %d 255\n' % (W, H) + bytes(colour if not cmyk else (0, 160, 230)) * (W * H)
    args = ['convert', 'ppm:-']
    if cmyk:
        args += ['-colorspace', 'CMYK']
    args += ['-quality', '90', 'jpg:-']
    return subprocess.run(args, input=ppm, stdout=subprocess.PIPE, check=True).stdout


def make_links():
    os.makedirs(LINKS, exist_ok=True)
    files = {
        'red.png': png(PICTURES[0][1]),
        'green.jpg': jpeg(PICTURES[1][1]),
        'cmyk.jpg': jpeg(None, cmyk=True),
        'yellow.tif': tiff([(W, H, PICTURES[3][1])]),
        'orange.psd': psd(PICTURES[5][1]),
        'page.pdf': pdf(PICTURES[6][1]),
        'twopage.tif': tiff([(W, H, PICTURES[7][1]), (W // 2, H // 2, (255, 255, 255))]),
    }
    for name, data in files.items():
        with open(os.path.join(LINKS, name), 'wb') as f:
            f.write(data)


NS = 'xmlns:idPkg="http://ns.adobe.com/AdobeInDesign/idml/1.0/packaging"'
HEAD = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
DOM = 'DOMVersion="16.0"'
PAGE_W, PAGE_H = 595.2755905511812, 841.8897637795275
TOP = -PAGE_H / 2  # the page's top edge in spread coordinates


def rect_path(x0, y0, x1, y1):
    pts = [(x0, y0), (x0, y1), (x1, y1), (x1, y0)]
    return ('<Properties><PathGeometry><GeometryPathType PathOpen="false"><PathPointArray>'
            + ''.join(f'<PathPointType Anchor="{x} {y}" LeftDirection="{x} {y}" RightDirection="{x} {y}" />' for x, y in pts)
            + '</PathPointArray></GeometryPathType></PathGeometry></Properties>')


def graphic_frame(i, name):
    """Frame i of a 3-column grid, 150 × 112.5 pt, the graphic scaled to fill it."""
    col, row = i % 3, i // 3
    x0 = 56.7 + col * 166
    y0 = TOP + 120 + row * 150
    x1, y1 = x0 + 150, y0 + 112.5
    s = 150 / W
    element = 'PDF' if name.endswith('.pdf') else 'Image'
    extra = '<PDFAttribute PageNumber="1" TransparentBackground="true" />' if element == 'PDF' else ''
    return (f'\t\t<Rectangle Self="uf{i}" ContentType="GraphicType" ItemLayer="u90" Visible="true" '
            f'ItemTransform="1 0 0 1 0 0" Name="{name}">' + rect_path(x0, y0, x1, y1)
            + f'<{element} Self="ui{i}" ItemTransform="{s} 0 0 {s} {x0} {y0}"><Properties>'
            f'<GraphicBounds Left="0" Top="0" Right="{W}" Bottom="{H}" /></Properties>{extra}'
            f'<Link Self="ul{i}" LinkResourceURI="file:///Volumes/Work/Links/{name}" StoredState="Normal" />'
            f'</{element}></Rectangle>\n')


def package():
    designmap = HEAD + f'''<Document {NS} {DOM} Self="d" StoryList="u200" ActiveLayer="u90">
\t<idPkg:Graphic src="Resources/Graphic.xml" />
\t<idPkg:Styles src="Resources/Styles.xml" />
\t<idPkg:Preferences src="Resources/Preferences.xml" />
\t<Layer Self="u90" Name="Layer 1" Visible="true" Locked="false" Printable="true" />
\t<idPkg:Spread src="Spreads/Spread_u100.xml" />
\t<Section Self="u95" Length="1" Name="" PageNumberStyle="Arabic" ContinueNumbering="true" IncludeSectionPrefix="false" Marker="" PageStart="u110" SectionPrefix="" />
\t<idPkg:Story src="Stories/Story_u200.xml" />
</Document>
'''
    graphic = HEAD + f'''<idPkg:Graphic {NS} {DOM}>
\t<Color Self="Color/Black" Model="Process" Space="CMYK" ColorValue="0 0 0 100" Name="Black" />
\t<Color Self="Color/Paper" Model="Process" Space="CMYK" ColorValue="0 0 0 0" Name="Paper" />
\t<Swatch Self="Swatch/None" Name="None" />
</idPkg:Graphic>
'''
    styles = HEAD + f'''<idPkg:Styles {NS} {DOM}>
\t<RootCharacterStyleGroup Self="u73"><CharacterStyle Self="CharacterStyle/$ID/[No character style]" Name="$ID/[No character style]" /></RootCharacterStyleGroup>
\t<RootParagraphStyleGroup Self="u72">
\t\t<ParagraphStyle Self="ParagraphStyle/$ID/[No paragraph style]" Name="$ID/[No paragraph style]" FillColor="Color/Black" PointSize="12" />
\t\t<ParagraphStyle Self="ParagraphStyle/$ID/NormalParagraphStyle" Name="$ID/NormalParagraphStyle"><Properties><BasedOn type="string">$ID/[No paragraph style]</BasedOn></Properties></ParagraphStyle>
\t</RootParagraphStyleGroup>
\t<RootObjectStyleGroup Self="u76"><ObjectStyle Self="ObjectStyle/$ID/[None]" Name="$ID/[None]" /></RootObjectStyleGroup>
</idPkg:Styles>
'''
    preferences = HEAD + f'''<idPkg:Preferences {NS} {DOM}>
\t<DocumentPreference PageHeight="{PAGE_H}" PageWidth="{PAGE_W}" PagesPerDocument="1" FacingPages="false" />
</idPkg:Preferences>
'''
    frames = ''.join(graphic_frame(i, name) for i, (name, _) in enumerate(PICTURES))
    spread = HEAD + f'''<idPkg:Spread {NS} {DOM}>
\t<Spread Self="u100" PageCount="1" ItemTransform="1 0 0 1 0 0" ShowMasterItems="true" BindingLocation="0">
\t\t<Page Self="u110" Name="1" GeometricBounds="0 0 {PAGE_H} {PAGE_W}" ItemTransform="1 0 0 1 0 {TOP}">
\t\t\t<MarginPreference ColumnCount="1" ColumnGutter="12" Top="56.7" Bottom="56.7" Left="56.7" Right="56.7" />
\t\t</Page>
\t\t<TextFrame Self="u120" ParentStory="u200" PreviousTextFrame="n" NextTextFrame="n" ContentType="TextType" ItemLayer="u90" Visible="true" ItemTransform="1 0 0 1 0 0">{rect_path(56.7, TOP + 56.7, 538.6, TOP + 100)}</TextFrame>
{frames}\t</Spread>
</idPkg:Spread>
'''
    story = HEAD + f'''<idPkg:Story {NS} {DOM}>
\t<Story Self="u200" AppliedTOCStyle="n" TrackChanges="false" StoryTitle="$ID/">
\t\t<ParagraphStyleRange AppliedParagraphStyle="ParagraphStyle/$ID/NormalParagraphStyle"><CharacterStyleRange AppliedCharacterStyle="CharacterStyle/$ID/[No character style]"><Content>Linked pictures</Content></CharacterStyleRange></ParagraphStyleRange>
\t</Story>
</idPkg:Story>
'''
    container = HEAD + '''<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="designmap.xml" media-type="text/xml"></rootfile></rootfiles></container>
'''
    parts = [('mimetype', 'application/vnd.adobe.indesign-idml-package'), ('designmap.xml', designmap),
             ('META-INF/container.xml', container), ('Resources/Graphic.xml', graphic),
             ('Resources/Styles.xml', styles), ('Resources/Preferences.xml', preferences),
             ('Spreads/Spread_u100.xml', spread), ('Stories/Story_u200.xml', story)]
    write_idml(os.path.join(OUT, 'pictures.idml'), parts)


def write_idml(path, parts):
    """The package of (name, text) parts, the mimetype stored first, every date fixed."""
    with zipfile.ZipFile(path, 'w') as z:
        for name, text in parts:
            info = zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_STORED if name == 'mimetype' else zipfile.ZIP_DEFLATED
            z.writestr(info, text.encode('utf-8'))


if __name__ == '__main__':
    make_links()
    package()
    print(os.path.normpath(OUT))
