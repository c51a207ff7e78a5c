#!/usr/bin/env python3
"""Writes samples/textbook-sample.idml: a one-page Korean science lesson made by the project
(styles with inheritance, a heading, body text, a numbered list, a table, a footer story), used
by the README's demo command. Run it again after changing the parts below."""
import os
import zipfile

NS = 'xmlns:idPkg="http://ns.adobe.com/AdobeInDesign/idml/1.0/packaging"'
HEAD = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
DOM = 'DOMVersion="16.0"'

designmap = HEAD + f'''<?aid style="50" type="document" readerVersion="6.0" featureSet="257" product="16.0(171)" ?>
<Document {NS} {DOM} Self="d" StoryList="u200 u300" ActiveLayer="u90">
\t<Language Self="Language/$ID/Korean" Name="$ID/Korean" SingleQuotes="‘’" DoubleQuotes="“”" PrimaryLanguageName="$ID/Korean" SublanguageName="$ID/" Id="277" />
\t<idPkg:Graphic src="Resources/Graphic.xml" />
\t<idPkg:Fonts src="Resources/Fonts.xml" />
\t<idPkg:Styles src="Resources/Styles.xml" />
\t<NumberingList Self="NumberingList/$ID/[Default]" Name="$ID/[Default]" ContinueNumbersAcrossStories="false" ContinueNumbersAcrossDocuments="false" />
\t<idPkg:Preferences src="Resources/Preferences.xml" />
\t<Layer Self="u90" Name="레이어 1" Visible="true" Locked="false" Printable="true" />
\t<idPkg:MasterSpread src="MasterSpreads/MasterSpread_u80.xml" />
\t<idPkg:Spread src="Spreads/Spread_u100.xml" />
\t<Section Self="u95" Length="1" Name="" PageNumberStyle="Arabic" ContinueNumbering="true" IncludeSectionPrefix="false" Marker="" PageStart="u110" SectionPrefix="" />
\t<idPkg:Story src="Stories/Story_u200.xml" />
\t<idPkg:Story src="Stories/Story_u300.xml" />
</Document>
'''

graphic = HEAD + f'''<idPkg:Graphic {NS} {DOM}>
\t<Color Self="Color/Black" Model="Process" Space="CMYK" ColorValue="0 0 0 100" Name="Black" />
\t<Color Self="Color/Paper" Model="Process" Space="CMYK" ColorValue="0 0 0 0" Name="Paper" />
\t<Color Self="Color/Registration" Model="Registration" Space="CMYK" ColorValue="100 100 100 100" Name="Registration" />
\t<Color Self="Color/Sky" Model="Process" Space="CMYK" ColorValue="60 10 0 0" Name="Sky" />
\t<Swatch Self="Swatch/None" Name="None" />
</idPkg:Graphic>
'''

fonts = HEAD + f'''<idPkg:Fonts {NS} {DOM}>
\t<FontFamily Self="di1" Name="NanumGothic">
\t\t<Font Self="di1FontnNanumGothic" FontFamily="NanumGothic" Name="NanumGothic" PostScriptName="NanumGothic" Status="Installed" FontStyleName="Regular" FontType="TrueType" />
\t\t<Font Self="di1FontnNanumGothicBold" FontFamily="NanumGothic" Name="NanumGothic Bold" PostScriptName="NanumGothicBold" Status="Installed" FontStyleName="Bold" FontType="TrueType" />
\t</FontFamily>
\t<FontFamily Self="di2" Name="NanumMyeongjo">
\t\t<Font Self="di2FontnNanumMyeongjo" FontFamily="NanumMyeongjo" Name="NanumMyeongjo" PostScriptName="NanumMyeongjo" Status="Installed" FontStyleName="Regular" FontType="TrueType" />
\t</FontFamily>
</idPkg:Fonts>
'''

styles = HEAD + f'''<idPkg:Styles {NS} {DOM}>
\t<RootCharacterStyleGroup Self="u73">
\t\t<CharacterStyle Self="CharacterStyle/$ID/[No character style]" Name="$ID/[No character style]" />
\t\t<CharacterStyle Self="CharacterStyle/강조" Name="강조" FontStyle="Bold" FillColor="Color/Sky" />
\t</RootCharacterStyleGroup>
\t<RootParagraphStyleGroup Self="u72">
\t\t<ParagraphStyle Self="ParagraphStyle/$ID/[No paragraph style]" Name="$ID/[No paragraph style]" FillColor="Color/Black" FontStyle="Regular" PointSize="12" AutoLeading="120" Justification="LeftAlign">
\t\t\t<Properties><AppliedFont type="string">NanumMyeongjo</AppliedFont><Leading type="enumeration">Auto</Leading></Properties>
\t\t</ParagraphStyle>
\t\t<ParagraphStyle Self="ParagraphStyle/$ID/NormalParagraphStyle" Name="$ID/NormalParagraphStyle" NextStyle="ParagraphStyle/$ID/NormalParagraphStyle">
\t\t\t<Properties><BasedOn type="string">$ID/[No paragraph style]</BasedOn></Properties>
\t\t</ParagraphStyle>
\t\t<ParagraphStyle Self="ParagraphStyle/본문" Name="본문" PointSize="10.5" SpaceAfter="6" FirstLineIndent="10">
\t\t\t<Properties><BasedOn type="string">ParagraphStyle/$ID/NormalParagraphStyle</BasedOn></Properties>
\t\t</ParagraphStyle>
\t\t<ParagraphStyle Self="ParagraphStyle/제목" Name="제목" PointSize="20" FontStyle="Bold" SpaceAfter="12" FillColor="Color/Sky">
\t\t\t<Properties><BasedOn type="string">ParagraphStyle/본문</BasedOn><AppliedFont type="string">NanumGothic</AppliedFont></Properties>
\t\t</ParagraphStyle>
\t\t<ParagraphStyle Self="ParagraphStyle/번호 목록" Name="번호 목록" BulletsAndNumberingListType="NumberedList" NumberingExpression="^#.^t" LeftIndent="18" FirstLineIndent="-18">
\t\t\t<Properties><BasedOn type="string">ParagraphStyle/본문</BasedOn><AppliedNumberingList type="object">NumberingList/$ID/[Default]</AppliedNumberingList><NumberingFormat type="string">1, 2, 3, 4...</NumberingFormat></Properties>
\t\t</ParagraphStyle>
\t</RootParagraphStyleGroup>
\t<RootTableStyleGroup Self="u74">
\t\t<TableStyle Self="TableStyle/$ID/[Basic Table]" Name="$ID/[Basic Table]" />
\t</RootTableStyleGroup>
\t<RootCellStyleGroup Self="u75">
\t\t<CellStyle Self="CellStyle/$ID/[None]" Name="$ID/[None]" />
\t</RootCellStyleGroup>
\t<RootObjectStyleGroup Self="u76">
\t\t<ObjectStyle Self="ObjectStyle/$ID/[None]" Name="$ID/[None]" />
\t\t<ObjectStyle Self="ObjectStyle/$ID/[Normal Text Frame]" Name="$ID/[Normal Text Frame]" />
\t</RootObjectStyleGroup>
</idPkg:Styles>
'''

preferences = HEAD + f'''<idPkg:Preferences {NS} {DOM}>
\t<DocumentPreference PageHeight="841.8897637795275" PageWidth="595.2755905511812" PagesPerDocument="1" FacingPages="false" DocumentBleedTopOffset="0" DocumentBleedBottomOffset="0" DocumentBleedInsideOrLeftOffset="0" DocumentBleedOutsideOrRightOffset="0" PageBinding="LeftToRight" />
\t<TextWrapPreference Inverse="false" ApplyToMasterPageOnly="false" TextWrapSide="BothSides" TextWrapMode="None" />
\t<TextPreference AbutTextToTextWrap="true" ZOrderTextWrap="false" />
</idPkg:Preferences>
'''

def frame(self_id, story, x0, y0, x1, y1, extra=''):
    return f'''\t\t<TextFrame Self="{self_id}" ParentStory="{story}" PreviousTextFrame="n" NextTextFrame="n" ContentType="TextType" ItemLayer="u90" AppliedObjectStyle="ObjectStyle/$ID/[Normal Text Frame]" Visible="true" ItemTransform="1 0 0 1 0 0"{extra}>
\t\t\t<Properties><PathGeometry><GeometryPathType PathOpen="false"><PathPointArray>
\t\t\t\t<PathPointType Anchor="{x0} {y0}" LeftDirection="{x0} {y0}" RightDirection="{x0} {y0}" />
\t\t\t\t<PathPointType Anchor="{x0} {y1}" LeftDirection="{x0} {y1}" RightDirection="{x0} {y1}" />
\t\t\t\t<PathPointType Anchor="{x1} {y1}" LeftDirection="{x1} {y1}" RightDirection="{x1} {y1}" />
\t\t\t\t<PathPointType Anchor="{x1} {y0}" LeftDirection="{x1} {y0}" RightDirection="{x1} {y0}" />
\t\t\t</PathPointArray></GeometryPathType></PathGeometry></Properties>
\t\t\t<TextFramePreference TextColumnCount="1" />
\t\t</TextFrame>
'''

master = HEAD + f'''<idPkg:MasterSpread {NS} {DOM}>
\t<MasterSpread Self="u80" Name="A-마스터" NamePrefix="A" BaseName="마스터" ItemTransform="1 0 0 1 0 0" PageCount="1">
\t\t<Page Self="u81" Name="A" GeometricBounds="0 0 841.8897637795275 595.2755905511812" ItemTransform="1 0 0 1 0 -420.94488188976376">
\t\t\t<MarginPreference ColumnCount="1" ColumnGutter="12" Top="56.7" Bottom="56.7" Left="56.7" Right="56.7" />
\t\t</Page>
''' + frame('u82', 'u300', 56.7, 380, 538.6, 400) + '''\t</MasterSpread>
</idPkg:MasterSpread>
'''

spread = HEAD + f'''<idPkg:Spread {NS} {DOM}>
\t<Spread Self="u100" PageCount="1" ItemTransform="1 0 0 1 0 0" ShowMasterItems="true" BindingLocation="0">
\t\t<Page Self="u110" Name="1" AppliedMaster="u80" GeometricBounds="0 0 841.8897637795275 595.2755905511812" ItemTransform="1 0 0 1 0 -420.94488188976376" OverrideList="">
\t\t\t<MarginPreference ColumnCount="1" ColumnGutter="12" Top="56.7" Bottom="56.7" Left="56.7" Right="56.7" />
\t\t</Page>
''' + frame('u120', 'u200', 56.7, -364.2, 538.6, 364.2) + '''\t</Spread>
</idPkg:Spread>
'''

def para(style, *ranges):
    body = ''.join(ranges)
    return f'\t\t<ParagraphStyleRange AppliedParagraphStyle="ParagraphStyle/{style}">\n{body}\t\t</ParagraphStyleRange>\n'

def run(text, cstyle='$ID/[No character style]', br=True, attrs=''):
    br_el = '\t\t\t\t<Br />\n' if br else ''
    return (f'\t\t\t<CharacterStyleRange AppliedCharacterStyle="CharacterStyle/{cstyle}"{attrs}>\n'
            f'\t\t\t\t<Content>{text}</Content>\n{br_el}\t\t\t</CharacterStyleRange>\n')

def cell(name, text):
    return (f'\t\t\t\t\t<Cell Self="u200i1{name.replace(":", "")}" Name="{name}" RowSpan="1" ColumnSpan="1" AppliedCellStyle="CellStyle/$ID/[None]">\n'
            f'\t\t\t\t\t\t<ParagraphStyleRange AppliedParagraphStyle="ParagraphStyle/본문"><CharacterStyleRange AppliedCharacterStyle="CharacterStyle/$ID/[No character style]"><Content>{text}</Content></CharacterStyleRange></ParagraphStyleRange>\n'
            '\t\t\t\t\t</Cell>\n')

table = ('\t\t\t<CharacterStyleRange AppliedCharacterStyle="CharacterStyle/$ID/[No character style]">\n'
         '\t\t\t\t<Table Self="u200i1" HeaderRowCount="1" FooterRowCount="0" BodyRowCount="2" ColumnCount="2" AppliedTableStyle="TableStyle/$ID/[Basic Table]">\n'
         '\t\t\t\t\t<Row Self="u200i1Row0" Name="0" SingleRowHeight="20" />\n'
         '\t\t\t\t\t<Row Self="u200i1Row1" Name="1" SingleRowHeight="20" />\n'
         '\t\t\t\t\t<Row Self="u200i1Row2" Name="2" SingleRowHeight="20" />\n'
         '\t\t\t\t\t<Column Self="u200i1Column0" Name="0" SingleColumnWidth="120" />\n'
         '\t\t\t\t\t<Column Self="u200i1Column1" Name="1" SingleColumnWidth="240" />\n'
         + cell('0:0', '상태') + cell('1:0', '입자의 배열')
         + cell('0:1', '고체') + cell('1:1', '규칙적이고 촘촘하다')
         + cell('0:2', '기체') + cell('1:2', '불규칙하고 매우 멀다')
         + '\t\t\t\t</Table>\n\t\t\t\t<Br />\n\t\t\t</CharacterStyleRange>\n')

story_main = HEAD + f'''<idPkg:Story {NS} {DOM}>
\t<Story Self="u200" AppliedTOCStyle="n" TrackChanges="false" StoryTitle="$ID/">
\t\t<StoryPreference OpticalMarginAlignment="false" FrameType="TextFrameType" StoryOrientation="Horizontal" StoryDirection="LeftToRightDirection" />
''' + para('제목', run('1. 물질의 상태 변화')) \
    + para('본문', run('물질은 온도와 압력에 따라 ', br=False), run('고체, 액체, 기체', '강조', br=False),
           run('의 세 가지 상태로 존재한다. 얼음이 녹아 물이 되고, 물이 끓어 수증기가 되는 것처럼 상태가 바뀌어도 물질의 종류는 변하지 않는다.')) \
    + para('번호 목록', run('고체를 가열하면 입자의 운동이 활발해진다.')) \
    + para('번호 목록', run('액체가 기체로 변하는 현상을 기화라고 한다.')) \
    + para('본문', run('상태에 따른 입자의 배열을 표로 정리하면 다음과 같다.')) \
    + para('본문', table) \
    + para('본문', run('탐구 활동: 비커에 얼음을 넣고 가열하며 온도 변화를 관찰해 보자.', br=False)) + '''\t</Story>
</idPkg:Story>
'''

story_footer = HEAD + f'''<idPkg:Story {NS} {DOM}>
\t<Story Self="u300" AppliedTOCStyle="n" TrackChanges="false" StoryTitle="$ID/">
\t\t<StoryPreference OpticalMarginAlignment="false" FrameType="TextFrameType" StoryOrientation="Horizontal" StoryDirection="LeftToRightDirection" />
''' + para('본문', run('중학교 과학 · Ⅳ. 물질의 상태 변화', br=False)) + '''\t</Story>
</idPkg:Story>
'''

container = HEAD + '''<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">
\t<rootfiles>
\t\t<rootfile full-path="designmap.xml" media-type="text/xml">
\t\t</rootfile>
\t</rootfiles>
</container>
'''

parts = [
    ('mimetype', 'application/vnd.adobe.indesign-idml-package', zipfile.ZIP_STORED),
    ('designmap.xml', designmap, zipfile.ZIP_DEFLATED),
    ('META-INF/container.xml', container, zipfile.ZIP_DEFLATED),
    ('Resources/Graphic.xml', graphic, zipfile.ZIP_DEFLATED),
    ('Resources/Fonts.xml', fonts, zipfile.ZIP_DEFLATED),
    ('Resources/Styles.xml', styles, zipfile.ZIP_DEFLATED),
    ('Resources/Preferences.xml', preferences, zipfile.ZIP_DEFLATED),
    ('MasterSpreads/MasterSpread_u80.xml', master, zipfile.ZIP_DEFLATED),
    ('Spreads/Spread_u100.xml', spread, zipfile.ZIP_DEFLATED),
    ('Stories/Story_u200.xml', story_main, zipfile.ZIP_DEFLATED),
    ('Stories/Story_u300.xml', story_footer, zipfile.ZIP_DEFLATED),
]

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'textbook-sample.idml')
with zipfile.ZipFile(out, 'w') as z:
    for name, text, method in parts:
        info = zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0))
        info.compress_type = method
        z.writestr(info, text.encode('utf-8'))
print(out)
