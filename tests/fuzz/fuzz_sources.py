#!/usr/bin/env python3
"""The room sources the fuzz targets reach, for the sanitizer build to compile only those.

Starts from tests/fuzz/*_fuzz.cpp and follows every `#include "..."` (resolved under app/, beside
the including file, or under runner/). A header brings its own source and the sources of its
folder that include it and have no header of their own; a header with no source of its own brings
every source of its folder that includes it; a generated header brings its whole room. Writes the
sources under app/ it reached, one per line, and every file it read (the build configures again
when one of them changes). A source that defines what another header declares must include that
header, or the fuzz program's link names the missing symbol.

  fuzz_sources.py <source root> <sources out> <read out>
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def includes(path):
    with open(path, encoding='utf-8', errors='replace') as file:
        return INCLUDE.findall(file.read())


def reached(root):
    app = os.path.join(root, 'app')
    runner = os.path.join(root, 'runner')
    fuzz = os.path.join(root, 'tests', 'fuzz')
    todo = sorted(os.path.join(fuzz, name) for name in os.listdir(fuzz) if name.endswith('_fuzz.cpp'))
    # The sources of each header's folder that include it.
    includers = {}
    for folder, _, names in os.walk(app):
        for name in names:
            if name.endswith('.cpp'):
                source = os.path.join(folder, name)
                for header in includes(source):
                    target = os.path.normpath(os.path.join(app, header))
                    if os.path.dirname(target) == folder:
                        includers.setdefault(target, []).append(source)
    seen = set()
    while todo:
        path = todo.pop()
        if path in seen:
            continue
        seen.add(path)
        for name in includes(path):
            for folder in (app, os.path.dirname(path), runner):
                candidate = os.path.normpath(os.path.join(folder, name))
                if os.path.isfile(candidate):
                    todo.append(candidate)
                    stem, extension = os.path.splitext(candidate)
                    if extension == '.h':
                        own = stem + '.cpp'
                        if os.path.isfile(own):
                            todo.append(own)
                        for source in includers.get(candidate, []):
                            # A source with no header of its own implements some other header; a
                            # header with no source of its own is implemented in those that include it.
                            if not os.path.isfile(own) or not os.path.isfile(os.path.splitext(source)[0] + '.h'):
                                todo.append(source)
                    break
            else:
                # A generated header (the text catalogue, the tables): its room is compiled whole.
                room = os.path.join(app, name.split('/')[0])
                if '/' in name and os.path.isdir(room):
                    todo.extend(os.path.join(room, file) for file in os.listdir(room) if file.endswith('.cpp'))
    prefix = app + os.sep
    sources = sorted(path for path in seen if path.startswith(prefix) and path.endswith('.cpp'))
    return sources, sorted(seen)


def main():
    root, sources_out, read_out = sys.argv[1:4]
    sources, read = reached(os.path.abspath(root))
    for out, lines in ((sources_out, sources), (read_out, read)):
        content = ''.join(line + '\n' for line in lines)
        # Rewritten only when it changes, so an unchanged list does not configure again.
        if not os.path.isfile(out) or open(out, encoding='utf-8').read() != content:
            with open(out, 'w', encoding='utf-8') as file:
                file.write(content)


if __name__ == '__main__':
    main()
