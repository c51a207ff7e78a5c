#!/usr/bin/env python3
"""Builds a long book for the benchmarks: an IDML package's spreads and stories repeated N times,
every copy under fresh ids, the section lengthened to match.
    make_book.py INPUT.idml N OUTPUT.idml
The whole-process measurement of the issue's 308-page book is
    make_book.py ../shared/corpus/okapi/sample_book2.idml 22 /tmp/book22.idml"""
import re
import sys
import zipfile

ID = re.compile(r'\bu[0-9a-f]+\b')
SRC = re.compile(r'<idPkg:(Spread|Story) src="([^"]+)"\s*/>')


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    source, copies, target = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    with zipfile.ZipFile(source) as z:
        parts = {i.filename: z.read(i) for i in z.infolist()}
    design = parts['designmap.xml'].decode('utf-8')
    repeated = [m.group(2) for m in SRC.finditer(design)]
    # The ids the repeated parts define; every copy renames them, and only them, wherever they appear.
    own = set()
    for name in repeated:
        own.update(re.findall(r'\bSelf="(u[0-9a-f]+)"', parts[name].decode('utf-8')))
    top = max(int(i[1:], 16) for i in ID.findall(design + ''.join(p.decode('utf-8', 'replace') for p in parts.values()
                                                                 if p[:5] == b'<?xml')))
    step = 1 << (top.bit_length() + 1)

    def renamed(text, k):
        return ID.sub(lambda m: f'u{int(m.group(0)[1:], 16) + k * step:x}' if m.group(0) in own else m.group(0), text)

    out = dict(parts)
    lines = {kind: [] for kind in ('Spread', 'Story')}
    story_list = re.search(r'StoryList="([^"]*)"', design).group(1).split()
    extra_stories = []
    for k in range(1, copies):
        for name in repeated:
            new_name = re.sub(r'(?<=_)u[0-9a-f]+(?=\.xml$)', lambda m: renamed(m.group(0), k), name)
            out[new_name] = renamed(parts[name].decode('utf-8'), k).encode('utf-8')
            kind = 'Spread' if name.startswith('Spreads/') else 'Story'
            lines[kind].append(f'<idPkg:{kind} src="{new_name}"/>')
        extra_stories += [renamed(s, k) for s in story_list if s in own]
    # Copies follow the last original of their kind, in copy order.
    for kind, added in lines.items():
        last = [m for m in SRC.finditer(design) if m.group(1) == kind][-1]
        design = design[:last.end()] + '\n\t' + '\n\t'.join(added) + design[last.end():]
    design = design.replace(f'StoryList="{" ".join(story_list)}"', f'StoryList="{" ".join(story_list + extra_stories)}"')
    design = re.sub(r'(<Section [^>]*Length=")(\d+)"', lambda m: f'{m.group(1)}{int(m.group(2)) * copies}"', design,
                    count=1)
    out['designmap.xml'] = design.encode('utf-8')
    with zipfile.ZipFile(target, 'w') as z:
        z.writestr(zipfile.ZipInfo('mimetype'), out.pop('mimetype'), zipfile.ZIP_STORED)
        for name, data in out.items():
            z.writestr(name, data, zipfile.ZIP_DEFLATED, 6)


if __name__ == '__main__':
    main()
