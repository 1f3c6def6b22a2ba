#!/usr/bin/env python3
"""The instance() check passes on owned objects and on test helpers, and fails on a planted one."""
import os
import subprocess
import sys
import tempfile
import unittest

from check_layering_test import write

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'check_singletons.py')


class SingletonCheckTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.app = os.path.join(self.tmp.name, 'app')
        write(os.path.join(self.app, 'core', 'registry.h'),
              'class Registry {\n public:\n  static Registry create();\n  Registry& instanceFor(int);\n};\n')
        write(os.path.join(self.app, 'core', 'tests', 'fake.h'), 'struct Fake { static Fake& instance(); };\n')
        write(os.path.join(self.app, 'core', 'bench', 'load.cpp'), 'static Load& instance() { static Load l; return l; }\n')

    def tearDown(self):
        self.tmp.cleanup()

    def run_check(self):
        return subprocess.run([sys.executable, CHECK, self.app], capture_output=True, text=True)

    def test_owned_objects_and_test_helpers_pass(self):
        result = self.run_check()
        self.assertEqual(result.returncode, 0, result.stdout)

    def test_each_accessor_in_product_code_is_named(self):
        write(os.path.join(self.app, 'camera', 'frames.h'), 'class Frames {\n  static Frames& instance();\n};\n')
        write(os.path.join(self.app, 'core', 'channels.cpp'),
              'quantorium::Channels& quantorium::Channels::instance() { return x; }\n'
              'static quantorium::Channels & instance ( ) ;\n')
        result = self.run_check()
        self.assertEqual(result.returncode, 1)
        self.assertIn(os.path.join('camera', 'frames.h') + ':2:', result.stdout)
        self.assertIn(os.path.join('core', 'channels.cpp') + ':2:', result.stdout)
        self.assertIn('2 instance() accessor(s)', result.stdout)


if __name__ == '__main__':
    unittest.main()
