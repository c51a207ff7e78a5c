"""Pieces of an IDML package for the benchmark generators: stories, paragraphs, spreads, frame
geometry, and one function that writes the package."""
import zipfile

NS = 'xmlns:idPkg="http://ns.adobe.com/AdobeInDesign/idml/1.0/packaging"'
HEAD = '<?xml version="1.0" encoding="UTF-8"?>\n'


def story(story_id, inner):
    return ('%s<idPkg:Story %s DOMVersion="7.5"><Story Self="%s">%s</Story></idPkg:Story>'
            % (HEAD, NS, story_id, inner))


def paragraph(inner, attrs=''):
    return '<ParagraphStyleRange%s><CharacterStyleRange>%s</CharacterStyleRange></ParagraphStyleRange>' % (attrs, inner)


def rectangle(x, y, w, h):
    """The path geometry of an axis-aligned rectangle, as a page item's Properties."""
    return ('<Properties><PathGeometry><GeometryPathType PathOpen="false"><PathPointArray>'
            + ''.join('<PathPointType Anchor="%g %g"/>' % p for p in ((x, y), (x, y + h), (x + w, y + h), (x + w, y)))
            + '</PathPointArray></GeometryPathType></PathGeometry></Properties>')


def spread(self_id, inner, kind='Spread', attrs=''):
    """A spread (or, with kind MasterSpread, a master spread) part holding INNER."""
    return ('%s<idPkg:%s %s DOMVersion="7.5"><%s Self="%s"%s>%s</%s></idPkg:%s>'
            % (HEAD, kind, NS, kind, self_id, attrs, inner, kind, kind))


def page(self_id, name, attrs='', x=0):
    """An A4 page, moved X to the right in its spread."""
    return ('<Page Self="%s" Name="%s" GeometricBounds="0 0 841.89 595.28" ItemTransform="1 0 0 1 %g 0"%s/>'
            % (self_id, name, x, attrs))


def spread_name(i):
    return 'Spread_sp%s.xml' % (i or '')


def write_package(target, stories, spreads=(), masters=(), styles='', graphic='', fonts='', preferences=None,
                  design=''):
    """Writes an IDML package: STORIES are (id, part text) pairs, SPREADS and MASTERS part texts,
    the resources the inner text of their parts, DESIGN more elements of the design map."""
    refs = ''.join('<idPkg:MasterSpread src="MasterSpreads/MasterSpread_m%d.xml"/>' % i for i in range(len(masters)))
    refs += ''.join('<idPkg:Spread src="Spreads/%s"/>' % spread_name(i) for i in range(len(spreads)))
    refs += ''.join('<idPkg:Story src="Stories/Story_%s.xml"/>' % s for s, _ in stories)
    resources = [('Styles', styles), ('Graphic', graphic), ('Fonts', fonts)]
    if preferences is not None:
        resources.append(('Preferences', preferences))
    prefs_ref = '<idPkg:Preferences src="Resources/Preferences.xml"/>' if preferences is not None else ''
    designmap = ('%s<Document %s DOMVersion="7.5" Self="d">'
                 '<idPkg:Graphic src="Resources/Graphic.xml"/><idPkg:Fonts src="Resources/Fonts.xml"/>'
                 '<idPkg:Styles src="Resources/Styles.xml"/>%s%s%s</Document>' % (HEAD, NS, prefs_ref, design, refs))
    with zipfile.ZipFile(target, 'w') as z:
        z.writestr('mimetype', 'application/vnd.adobe.indesign-idml-package', zipfile.ZIP_STORED)
        z.writestr('designmap.xml', designmap, zipfile.ZIP_DEFLATED)
        for part, inner in resources:
            z.writestr('Resources/%s.xml' % part, '<idPkg:%s %s>%s</idPkg:%s>' % (part, NS, inner, part),
                       zipfile.ZIP_DEFLATED)
        for i, text in enumerate(masters):
            z.writestr('MasterSpreads/MasterSpread_m%d.xml' % i, text, zipfile.ZIP_DEFLATED)
        for i, text in enumerate(spreads):
            z.writestr('Spreads/' + spread_name(i), text, zipfile.ZIP_DEFLATED)
        for story_id, text in stories:
            z.writestr('Stories/Story_%s.xml' % story_id, text, zipfile.ZIP_DEFLATED)
