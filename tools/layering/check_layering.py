#!/usr/bin/env python3
"""Checks that every room includes only the rooms it may.

Reads the rooms as CMake registered them (build/layering.txt: one line per library, test or
benchmark executable: kind|role|folder|dependencies), then every #include of the room's sources.
A room may include its own headers and those of the rooms it names in DEPENDS, directly or through
them, and each room it names must be registered before it. Tests and benchmarks may also include
what their own DEPENDS add, their own folder and the shared helpers of tests/support, which are
checked against the same rooms, include by include.

With --tools, every developer tool (each folder of tools/) is checked too: a tool writes the
protocols' bytes itself and may include a room of app/ only where its CMakeLists.txt links that
room (quantorium::<room>), directly or through it.
"""
import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
TOOL_LINK = re.compile(r'quantorium::(\w+)')
SOURCE_SUFFIXES = ('.h', '.hpp', '.cpp', '.cc', '.inc')


def read_registry(path):
    libraries, executables = [], []
    with open(path, encoding='utf-8') as f:
        for line in f:
            line = line.rstrip('\n')
            if not line:
                continue
            kind, role, folder, deps = line.split('|')
            entry = {'kind': kind, 'role': role, 'folder': os.path.normpath(folder),
                     'deps': [d for d in deps.split(',') if d]}
            (libraries if kind == 'library' else executables).append(entry)
    return libraries, executables


def room_deps(deps):
    return [d.split('::', 1)[1] for d in deps if d.startswith('quantorium::')]


def includes_of(path):
    with open(path, encoding='utf-8', errors='replace') as f:
        return INCLUDE.findall(f.read())


class Checker:
    def __init__(self, app_dir, support_dir, libraries):
        self.app_dir = os.path.normpath(app_dir)
        self.support_dir = os.path.normpath(support_dir)
        self.libraries = libraries
        self.order = {lib['role']: i for i, lib in enumerate(libraries)}
        self.by_role = {lib['role']: lib for lib in libraries}
        # Include prefix ("link/device/") of each room, longest first.
        self.prefixes = sorted(((os.path.relpath(lib['folder'], self.app_dir) + '/', lib['role'])
                                for lib in libraries
                                if lib['folder'].startswith(self.app_dir + os.sep)),
                               key=lambda p: -len(p[0]))
        self.room_folders = {lib['folder'] for lib in libraries}
        self.problems = []

    def closure(self, roles):
        seen, stack = set(), list(roles)
        while stack:
            role = stack.pop()
            if role in seen or role not in self.by_role:
                continue
            seen.add(role)
            stack.extend(room_deps(self.by_role[role]['deps']))
        return seen

    def room_of_include(self, include):
        for prefix, role in self.prefixes:
            if include.startswith(prefix):
                return role
        return None

    def own_files(self, folder, with_subfolders):
        """The sources of a folder, without the sub-folders that are rooms of their own."""
        for root, dirs, files in os.walk(folder):
            dirs[:] = [d for d in dirs
                       if os.path.join(root, d) not in self.room_folders
                       and (with_subfolders or d not in ('tests', 'bench'))]
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.join(root, name)

    def check_file(self, path, allowed, what, local_dirs, seen_helpers, own_tests=None):
        for include in includes_of(path):
            if own_tests and include.startswith(own_tests):
                continue
            if '/' not in include:
                for local in local_dirs:
                    if os.path.exists(os.path.join(local, include)):
                        break
                else:
                    helper = os.path.join(self.support_dir, include)
                    if os.path.exists(helper) and helper not in seen_helpers:
                        seen_helpers.add(helper)
                        self.check_file(helper, allowed, what + ' through ' + include,
                                        [self.support_dir], seen_helpers)
                continue
            parts = include.split('/')
            if 'tests' in parts[:-1] or 'bench' in parts[:-1]:
                self.problems.append(f'{path}: {what} includes "{include}", another room\'s test folder')
                continue
            role = self.room_of_include(include)
            if role is not None and role not in allowed:
                self.problems.append(f'{path}: {what} includes "{include}" of room {role}, '
                                     f'which it does not name in DEPENDS')

    def check(self, executables):
        for lib in self.libraries:
            role = lib['role']
            for dep in room_deps(lib['deps']):
                if dep not in self.order:
                    self.problems.append(f'{role}: DEPENDS names {dep}, which is no room')
                elif self.order[dep] >= self.order[role]:
                    self.problems.append(f'{role}: DEPENDS names {dep}, which comes after it '
                                         f'in app/CMakeLists.txt')
            allowed = self.closure([role])
            for path in self.own_files(lib['folder'], with_subfolders=False):
                self.check_file(path, allowed, f'room {role}', [os.path.dirname(path)], set())
        for exe in executables:
            if exe['role'] not in self.by_role:
                continue
            allowed = self.closure([exe['role']] + room_deps(exe['deps']))
            sub = 'tests' if exe['kind'] == 'tests' else 'bench'
            folder = os.path.join(self.by_role[exe['role']]['folder'], sub)
            if not os.path.isdir(folder):
                continue
            for path in self.own_files(folder, with_subfolders=True):
                own = os.path.relpath(folder, self.app_dir) + '/'
                self.check_file(path, allowed, f'{exe["role"]} {sub}', [os.path.dirname(path), folder], set(),
                                own_tests=own)
        return self.problems

    def check_tools(self, tools_dir):
        for name in sorted(os.listdir(tools_dir)):
            folder = os.path.join(tools_dir, name)
            cmake = os.path.join(folder, 'CMakeLists.txt')
            if not os.path.isfile(cmake):
                continue
            with open(cmake, encoding='utf-8') as f:
                linked = [role for role in TOOL_LINK.findall(f.read()) if role in self.by_role]
            allowed = self.closure(linked)
            for root, dirs, files in os.walk(folder):
                dirs.sort()
                for file in sorted(files):
                    if not file.endswith(SOURCE_SUFFIXES):
                        continue
                    path = os.path.join(root, file)
                    for include in includes_of(path):
                        role = self.room_of_include(include)
                        if role is not None and role not in allowed:
                            self.problems.append(f'{path}: tool {name} includes "{include}" of room {role}, '
                                                 f'which it does not link')
        return self.problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--registry', required=True, help='layering.txt written by CMake')
    parser.add_argument('--app', required=True, help='the app/ folder (the include root)')
    parser.add_argument('--support', required=True, help='tests/support')
    parser.add_argument('--tools', help='tools/ (the developer tools)')
    args = parser.parse_args()
    libraries, executables = read_registry(args.registry)
    checker = Checker(args.app, args.support, libraries)
    problems = checker.check(executables)
    if args.tools:
        problems = checker.check_tools(args.tools)
    for problem in problems:
        print(problem)
    if problems:
        print(f'{len(problems)} layering problem(s)')
        return 1
    print(f'{len(libraries)} rooms checked, no layering problem')
    return 0


if __name__ == '__main__':
    sys.exit(main())
