#!/usr/bin/env python3
"""Fails on a process-wide instance() accessor in product code: the root tree (or the runner)
owns each object and passes it down, and tests make their own. Test and benchmark folders are
not product code."""
import argparse
import os
import re
import sys

ACCESSOR = re.compile(r'\bstatic\s+[\w:<>]+\s*&\s*instance\s*\(\s*\)')


def offenders(roots):
    found = []
    for root in roots:
        for folder, dirs, files in os.walk(root):
            dirs[:] = sorted(d for d in dirs if d not in ('tests', 'bench'))
            for name in sorted(files):
                if not name.endswith(('.h', '.hpp', '.cpp')):
                    continue
                path = os.path.join(folder, name)
                with open(path, encoding='utf-8', errors='replace') as f:
                    for number, line in enumerate(f, 1):
                        if ACCESSOR.search(line):
                            found.append(f'{path}:{number}: {line.strip()}')
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument('roots', nargs='+', help='folders of product code')
    found = offenders(parser.parse_args().roots)
    for line in found:
        print(line)
    if found:
        print(f'{len(found)} instance() accessor(s): own the object in the root tree and pass it down')
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
