#!/usr/bin/env python3
"""Builds a package whose one paragraph holds N inline text frames that all show one story of
SIZE bytes (one paragraph, or two halves with TWO), for timing how a conversion's work grows with
the frames that show one story against the same package with a 16-byte story:
    make_shown_story.py N SIZE OUTPUT.idml [TWO]
    make_shown_story.py 100000 16777216 /tmp/shown-16m.idml
    make_shown_story.py 100000 16 /tmp/shown-16.idml
then build-bench/bench/convert_bench /tmp/shown-16m.idml /tmp/shown-16.idml"""
import sys
import zipfile

NS = 'xmlns:idPkg="http://ns.adobe.com/AdobeInDesign/idml/1.0/packaging"'


def story(story_id, inner):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<idPkg:Story %s DOMVersion="7.5"><Story Self="%s">%s'
            '</Story></idPkg:Story>' % (NS, story_id, inner))


def paragraph(inner):
    return '<ParagraphStyleRange><CharacterStyleRange>%s</CharacterStyleRange></ParagraphStyleRange>' % inner


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    frames, size, target = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    two = len(sys.argv) == 5
    host = paragraph('<Content>host</Content>' +
                     ''.join('<TextFrame Self="f%d" ParentStory="big"/>' % i for i in range(frames)))
    text = 'BIG' + 'x' * max(size - 3, 0)
    if two:
        half = len(text) // 2
        shown = paragraph('<Content>%s</Content><Br/>' % text[:half]) + paragraph('<Content>%s</Content>' % text[half:])
    else:
        shown = paragraph('<Content>%s</Content>' % text)
    design = ('<?xml version="1.0" encoding="UTF-8"?>\n<Document %s DOMVersion="7.5" Self="d">'
              '<idPkg:Graphic src="Resources/Graphic.xml"/><idPkg:Fonts src="Resources/Fonts.xml"/>'
              '<idPkg:Styles src="Resources/Styles.xml"/><idPkg:Story src="Stories/Story_host.xml"/>'
              '<idPkg:Story src="Stories/Story_big.xml"/></Document>' % NS)
    with zipfile.ZipFile(target, 'w') as z:
        z.writestr('mimetype', 'application/vnd.adobe.indesign-idml-package', zipfile.ZIP_STORED)
        z.writestr('designmap.xml', design, zipfile.ZIP_DEFLATED)
        for part in ('Styles', 'Graphic', 'Fonts'):
            z.writestr('Resources/%s.xml' % part, '<idPkg:%s %s></idPkg:%s>' % (part, NS, part), zipfile.ZIP_DEFLATED)
        z.writestr('Stories/Story_host.xml', story('host', host), zipfile.ZIP_DEFLATED)
        z.writestr('Stories/Story_big.xml', story('big', shown), zipfile.ZIP_DEFLATED)


if __name__ == '__main__':
    main()
