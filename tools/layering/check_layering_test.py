#!/usr/bin/env python3
"""The layering check passes on a small clean tree and fails on each planted fault."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'check_layering.py')


def write(path, text=''):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text)


class LayeringCheckTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        root = self.tmp.name
        self.app = os.path.join(root, 'app')
        self.support = os.path.join(root, 'tests', 'support')
        self.tools = os.path.join(root, 'tools')
        self.registry = [
            ('library', 'base', 'base', ''),
            ('library', 'link_device', 'link/device', 'quantorium::base'),
            ('library', 'link', 'link', 'quantorium::link_device'),
            ('library', 'top', 'top', 'quantorium::link,Qt6::Widgets'),
            ('tests', 'top', 'top', 'Qt6::Test'),
            ('tests', 'base', 'base', ''),
        ]
        write(os.path.join(self.app, 'base', 'value.h'), '#include <vector>\n')
        write(os.path.join(self.app, 'link', 'device', 'device.h'), '#include "base/value.h"\n')
        write(os.path.join(self.app, 'link', 'link.h'), '#include "link/device/device.h"\n')
        write(os.path.join(self.app, 'top', 'page.cpp'),
              '#include "page.h"\n#include "link/link.h"\n#include "base/value.h"\n')
        write(os.path.join(self.app, 'top', 'page.h'))
        write(os.path.join(self.app, 'top', 'tests', 'page_test.cpp'),
              '#include "test_support.h"\n#include "top/page.h"\n#include "fixture.h"\n')
        write(os.path.join(self.app, 'top', 'tests', 'fixture.h'))
        write(os.path.join(self.app, 'base', 'tests', 'value_test.cpp'), '#include "base/value.h"\n')
        write(os.path.join(self.support, 'test_support.h'), '#include "base/value.h"\n')
        write(os.path.join(self.support, 'device_support.h'), '#include "link/device/device.h"\n')
        write(os.path.join(self.tools, 'responder', 'CMakeLists.txt'), 'add_executable(responder main.cpp)\n')
        write(os.path.join(self.tools, 'responder', 'main.cpp'), '#include <cstdio>\n#include "wire.h"\n')
        write(os.path.join(self.tools, 'responder', 'wire.h'))
        write(os.path.join(self.tools, 'emulator', 'CMakeLists.txt'),
              'add_executable(emulator main.cpp)\ntarget_link_libraries(emulator PRIVATE quantorium::link)\n')
        write(os.path.join(self.tools, 'emulator', 'main.cpp'), '#include "link/device/device.h"\n')

    def tearDown(self):
        self.tmp.cleanup()

    def run_check(self):
        path = os.path.join(self.tmp.name, 'layering.txt')
        with open(path, 'w', encoding='utf-8') as f:
            for kind, role, folder, deps in self.registry:
                f.write(f'{kind}|{role}|{os.path.join(self.app, folder)}|{deps}\n')
        return subprocess.run([sys.executable, CHECK, '--registry', path, '--app', self.app,
                               '--support', self.support, '--tools', self.tools], capture_output=True, text=True)

    def test_clean_tree_passes(self):
        result = self.run_check()
        self.assertEqual(result.returncode, 0, result.stdout)

    def test_each_planted_fault_is_reported(self):
        cases = [
            # An include upwards, from a lower room.
            ('base/oops.cpp', '#include "top/page.h"\n', 'of room top'),
            # A sub-room including its parent, which it does not name.
            ('link/device/oops.h', '#include "link/link.h"\n', 'of room link'),
            # A test reaching another room's tests.
            ('base/tests/oops_test.cpp', '#include "top/tests/fixture.h"\n', "another room's test folder"),
            # A shared helper brings in what the including test may not use.
            ('base/tests/helper_test.cpp', '#include "device_support.h"\n', 'through device_support.h'),
            # A tool sharing a room's code it does not link.
            ('../tools/responder/codec.cpp', '#include "base/value.h"\n', 'tool responder includes'),
            # A tool reaching past the room it links.
            ('../tools/emulator/page.cpp', '#include "top/page.h"\n', 'tool emulator includes'),
        ]
        for path, text, expected in cases:
            with self.subTest(path=path):
                full = os.path.normpath(os.path.join(self.app, path))
                write(full, text)
                result = self.run_check()
                os.remove(full)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(expected, result.stdout)
        self.assertEqual(self.run_check().returncode, 0)

    def test_a_dependency_named_before_it_is_registered_is_reported(self):
        self.registry.insert(0, ('library', 'early', 'early', 'quantorium::top'))
        result = self.run_check()
        self.assertEqual(result.returncode, 1)
        self.assertIn('early: DEPENDS names top, which comes after it', result.stdout)


if __name__ == '__main__':
    unittest.main()
