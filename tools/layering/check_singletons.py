#!/usr/bin/env python3
"""Fails on process-wide state in product code: an instance() accessor, a function-local static or
thread_local that is not const, a mutable static data member, or a mutable variable at namespace
scope. The root tree (or the runner) owns each object and passes it down, and tests make their
own. The few that hold no behaviour across calls (id counters, a lock that guards nothing else,
pure memoisation) are named in an allow-list with their reason; an entry that no longer matches
fails too, so the list stays true. Test and benchmark folders are not product code."""
import argparse
import os
import re
import sys

ACCESSOR = re.compile(r'\bstatic\s+[\w:<>]+\s*&\s*instance\s*\(\s*\)')
TOKEN = re.compile(r'[A-Za-z_]\w*|\d[\w.\']*|::|->|\S')
MACRO = re.compile(r'[A-Z][A-Z0-9_]+$')
ACCESS = {'public', 'private', 'protected', 'signals', 'slots', 'Q_SIGNALS', 'Q_SLOTS'}
NOT_A_VARIABLE = {'using', 'typedef', 'extern', 'friend', 'namespace', 'static_assert', 'concept', 'operator',
                  'class', 'struct', 'union', 'enum', 'return', 'requires'}
CONSTANT = {'const', 'constexpr'}
LOCAL_STATE = {'static', 'thread_local'}


HIDDEN = re.compile(r'''//[^\n]*|/\*.*?\*/|(?<![\w])(?:u8|u|U|L)?R"([^(\s]*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"'''
                    r'''|(?<![\w])'(?:\\.|[^'\\\n])*'|^[ \t]*\#(?:[^\n]*\\\n)*[^\n]*''', re.S | re.M)


def blank(text):
    """The text with comments, literals and preprocessor lines blanked; lines stay where they were."""
    def hide(match):
        kept = '""' if match.group().endswith('"') else ' '
        return kept + '\n' * match.group().count('\n')
    return HIDDEN.sub(hide, text)


def tokens(text):
    line = 1
    position = 0
    for match in TOKEN.finditer(text):
        line += text.count('\n', position, match.start())
        position = match.start()
        yield match.group(), line


def top_level(stmt):
    """The tokens of a statement that sit outside (), [], <> and {}, with their indices."""
    depth = 0
    for index, (word, _) in enumerate(stmt):
        if word in '([{':
            if depth == 0:
                yield index, word
            depth += 1
        elif word in ')]}':
            depth -= 1
            if depth == 0:
                yield index, word
        elif word == '<' and index > 0 and re.match(r'\w', stmt[index - 1][0]):
            depth += 1
        elif word == '>' and depth > 0:
            depth -= 1
        elif depth == 0:
            yield index, word


def without_prefixes(stmt):
    """Drops what may stand before a declaration without ending a statement: access labels,
    attributes, macros such as Q_OBJECT or Q_DECLARE_METATYPE(X), and a template head."""
    while stmt:
        word = stmt[0][0]
        if word in ACCESS and len(stmt) > 1 and stmt[1][0] == ':':
            stmt = stmt[2:]
        elif word == '[' and len(stmt) > 1 and stmt[1][0] == '[':
            end = next((i for i in range(2, len(stmt) - 1) if stmt[i][0] == ']' and stmt[i + 1][0] == ']'), None)
            if end is None:
                return []
            stmt = stmt[end + 2:]
        elif MACRO.match(word) and not (len(stmt) > 1 and stmt[1][0] in ('::', '<')):
            if len(stmt) > 1 and stmt[1][0] == '(':
                depth, i = 0, 1
                while i < len(stmt):
                    depth += {'(': 1, ')': -1}.get(stmt[i][0], 0)
                    i += 1
                    if depth == 0:
                        break
                stmt = stmt[i:]
            else:
                stmt = stmt[1:]
        elif word == 'template' and len(stmt) > 1 and stmt[1][0] == '<':
            depth, i = 0, 1
            while i < len(stmt):
                depth += {'<': 1, '>': -1}.get(stmt[i][0], 0)
                i += 1
                if depth == 0:
                    break
            stmt = stmt[i:]
        else:
            return stmt
    return stmt


def declared(stmt, in_function):
    """(name, specifiers) when the statement declares a variable, else None. In a function body a
    static cannot declare a function, so there a ( opens the initialiser."""
    head = []
    for index, word in top_level(stmt):
        if word in ('=', '{', '[', ';', ',') or (word == '(' and in_function):
            break
        if word == '(':
            return None  # a function, or a variable initialised with (), which this code does not write
        if word in NOT_A_VARIABLE and not (word in ('struct', 'class', 'union', 'enum') and elaborated(stmt, index)):
            return None
        head.append(index)
    names = [stmt[i][0] for i in head]
    if not names or not re.match(r'[A-Za-z_]\w*$', names[-1]) or names[-1] in CONSTANT | LOCAL_STATE:
        return None
    start = len(names) - 1  # where the (maybe qualified) declared name begins
    while start >= 2 and names[start - 1] == '::' and re.match(r'[A-Za-z_]\w*$|>', names[start - 2]):
        start -= 2
    if start == 0:
        return None  # a bare expression, as a branch of an #if leaves behind
    specifiers = [word for _, word in top_level(stmt[:head[start]])]
    return names[-1], specifiers


def elaborated(stmt, index):
    """Whether `struct sigaction former[3]` names a type to declare a variable, not a type."""
    words = [word for word, _ in stmt[index + 1:index + 3]]
    return len(words) == 2 and all(re.match(r'[A-Za-z_]\w*$', word) for word in words) and words[1] != 'final'


def is_constant(specifiers):
    if 'constexpr' in specifiers:
        return True
    if '*' in specifiers:
        last = len(specifiers) - 1 - specifiers[::-1].index('*')
        return 'const' in specifiers[last + 1:]
    return 'const' in specifiers and '&' not in specifiers


class Finding:
    def __init__(self, path, line, name, kind):
        self.path, self.line, self.name, self.kind = path, line, name, kind


def findings_in(path, text):
    """Every instance() accessor and every piece of mutable static state in one file."""
    found = []
    lines = text.splitlines()
    for number, line in enumerate(lines, 1):
        if ACCESSOR.search(line):
            found.append(Finding(path, number, 'instance', 'instance() accessor'))

    def judge(stmt, scope):
        stmt = without_prefixes(stmt)
        if not stmt:
            return
        first = stmt[0][0]
        if scope == 'function':
            if first not in LOCAL_STATE:
                return
            kind = 'function static'
        elif scope == 'class':
            if first not in LOCAL_STATE:
                return
            kind = 'static data member'
        else:
            kind = 'namespace-scope variable'
        variable = declared(stmt, scope == 'function')
        if variable is None or is_constant(variable[1]):
            return
        found.append(Finding(path, stmt[0][1], variable[0], kind))

    scopes = [('namespace', None)]
    stmt = []
    for word, line in tokens(blank(text)):
        scope = scopes[-1][0]
        if word == '{':
            if scope == 'function':
                judge(stmt, scope)
                kind = 'function'
            elif scope == 'enum':
                kind = 'enum'
            elif scope == 'init':
                previous = stmt[-1][0] if stmt else ''
                kind = 'function' if previous in (')', ']', 'mutable', 'noexcept') else 'init'
            else:
                kind = brace_kind(without_prefixes(stmt))
            if kind == 'init':
                scopes.append((kind, None))
                stmt.append((word, line))
            else:
                scopes.append((kind, stmt))
                stmt = []
            continue
        if word == '}':
            kind, saved = scopes.pop() if len(scopes) > 1 else ('namespace', None)
            if kind == 'init':
                stmt.append((word, line))
            elif scopes[-1][0] == 'init' or (kind == 'function' and '=' in (w for _, w in top_level(saved))):
                stmt = saved + [(word, line)]  # a lambda's body ends, its statement goes on
            else:
                stmt = []
            continue
        if word == ';' and scope != 'init':
            judge(stmt, scope)
            stmt = []
            continue
        stmt.append((word, line))
    return found


def brace_kind(stmt):
    """What a { opens at namespace or class scope, read from the statement before it."""
    words = [word for _, word in top_level(stmt)]
    if sum({'(': 1, ')': -1}.get(word, 0) for word, _ in stmt) > 0:
        return 'init'  # inside an argument list: a default argument or a braced value
    if not words or 'namespace' in words or words == ['extern']:
        return 'namespace'
    if 'enum' in words:
        return 'enum'
    if '=' in words:
        return 'function' if words[-1] in (')', ']', 'mutable', 'noexcept') else 'init'  # a lambda's body
    if any(word in ('class', 'struct', 'union') for word in words) and '(' not in words:
        return 'class'
    if '(' in words:
        # A constructor's member initialiser, like _items{...}, follows ") :" and ends in a name.
        initialisers = any(a == ')' and b == ':' for a, b in zip(words, words[1:]))
        if initialisers and re.match(r'[A-Za-z_]\w*$|>', words[-1]):
            return 'init'
        return 'function'
    return 'init'


def product_files(roots):
    for root in roots:
        base = os.path.dirname(os.path.abspath(root))
        for folder, dirs, files in os.walk(root):
            dirs[:] = sorted(d for d in dirs if d not in ('tests', 'bench'))
            for name in sorted(files):
                if name.endswith(('.h', '.hpp', '.cpp')):
                    path = os.path.join(folder, name)
                    yield path, os.path.relpath(path, base).replace(os.sep, '/')


def read_allowed(path):
    """{(file, name): reason} from lines 'app/x/y.cpp name  reason'; a missing reason is an error."""
    allowed, errors = {}, []
    if not path:
        return allowed, errors
    with open(path, encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith('#'):
                continue
            parts = line.split(None, 2)
            if len(parts) < 3:
                errors.append(f'{path}:{number}: an allowed static needs a file, a name and the reason')
                continue
            allowed[(parts[0], parts[1])] = parts[2]
    return allowed, errors


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument('roots', nargs='+', help='folders of product code')
    parser.add_argument('--allow', help='the allowed statics: file, name and reason per line')
    arguments = parser.parse_args()
    allowed, errors = read_allowed(arguments.allow)
    used = set()
    offending = []
    for path, relative in product_files(arguments.roots):
        with open(path, encoding='utf-8', errors='replace') as f:
            text = f.read()
        for finding in findings_in(path, text):
            key = (relative, finding.name)
            if finding.kind != 'instance() accessor' and key in allowed:
                used.add(key)
                continue
            offending.append(finding)
    lines = {}
    for finding in offending:
        if finding.path not in lines:
            with open(finding.path, encoding='utf-8', errors='replace') as f:
                lines[finding.path] = f.read().splitlines()
        source = lines[finding.path][finding.line - 1].strip()
        print(f'{finding.path}:{finding.line}: {finding.kind} {finding.name}: {source}')
    for error in errors:
        print(error)
    for key in sorted(set(allowed) - used):
        print(f'{arguments.allow}: {key[0]} {key[1]} is allowed but no longer there: drop the line')
    accessors = sum(1 for finding in offending if finding.kind == 'instance() accessor')
    if accessors:
        print(f'{accessors} instance() accessor(s): own the object in the root tree and pass it down')
    if len(offending) > accessors:
        print(f'{len(offending) - accessors} piece(s) of static state: own it in the root tree (or the object '
              'that uses it) and pass it down, or allow it with the reason it holds no behaviour')
    return 1 if offending or errors or set(allowed) - used else 0


if __name__ == '__main__':
    sys.exit(main())
