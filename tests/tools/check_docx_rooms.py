#!/usr/bin/env python3
"""The DOCX writer's rooms, lowest first: a file includes only headers of its own room, of the
rooms below it and of the shared context. Prints every include that runs upwards, or one that
names no room; exits 1 when there is any."""
import pathlib
import re
import sys

ROOMS = ["context", "math", "composition", "drawings", "pages", "package"]

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[2])
lib = root / "libs" / "docx_gen"
include = re.compile(r'^\s*#\s*include\s+"(?:docx/)?([a-z_]+)/[^"]+"', re.M)
faults = []
checked = 0
for base in (lib / "include" / "docx", lib / "src"):
    for path in sorted(base.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        checked += 1
        rel = path.relative_to(base)
        if len(rel.parts) != 2 or rel.parts[0] not in ROOMS:
            faults.append(f"{path.relative_to(root)}: not in a room")
            continue
        own = ROOMS.index(rel.parts[0])
        text = path.read_text(encoding="utf-8")
        for m in include.finditer(text):
            target = m.group(1)
            if target not in ROOMS:
                continue  # another library's header
            if ROOMS.index(target) > own:
                line = text.count("\n", 0, m.start()) + 1
                faults.append(f"{path.relative_to(root)}:{line}: {rel.parts[0]} includes {target}")
for f in faults:
    print(f)
if not checked:
    print("no sources found under", lib)
    sys.exit(1)
print(f"{checked} files checked, {len(faults)} upward includes")
sys.exit(1 if faults else 0)
