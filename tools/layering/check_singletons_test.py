#!/usr/bin/env python3
"""The static-state check passes on owned objects and on test helpers, and fails on each planted
instance(), function static, static member and namespace-scope variable; the allow-list lets a
reasoned one through and fails when an entry lacks its reason or matches nothing."""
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

    def run_allowing(self, lines):
        allow = os.path.join(self.tmp.name, 'allowed.txt')
        write(allow, ''.join(line + '\n' for line in lines))
        return subprocess.run([sys.executable, CHECK, '--allow', allow, self.app], capture_output=True, text=True)

    def test_stateless_code_passes(self):
        # Each shape holds no state across calls, though a careless reading sees a static or a global.
        cases = {
            'constants.cpp': 'namespace {\nconstexpr int kLimit = 3;\nconst std::string kName = "x";\n'
                             'const char* const kText = "y";\n}\n'
                             'int twice(int v) {\n  static constexpr int kTwo = 2;\n'
                             '  static const std::vector<std::pair<int, const char*>> order = {{1, "a"}};\n'
                             '  return v * kTwo;\n}\n',
            'members.h': 'class Page {\n public:\n  static Page create(int a = {}, Options o = {1, 2});\n'
                         '  static constexpr int kRows = 4;\n  static void paint() { int x = 0; (void)x; }\n};\n',
            'functions.cpp': 'namespace quantorium {\nint helper(int);\nstatic void local() {}\n'
                             'Task<> call(Platform& p, Value arguments = {}) {\n  auto v = std::vector<int>{1};\n}\n'
                             'Page::Page(int a) : Base(a, Names{std::move(a), {}}), _items{1, 2} {\n'
                             '  auto* label = new QLabel(text, parent);\n}\n}  // namespace quantorium\n',
            'branches.cpp': 'constexpr Platform kBuild =\n#if defined(Q_OS_WIN)\n    Platform::windows;\n#else\n'
                            '    Platform::linux;\n#endif\nQ_DECLARE_METATYPE(quantorium::Page)\n'
                            '// static int commented = 0;\nconst char* text() { return "static int quoted = 0;"; }\n',
        }
        for name, text in cases.items():
            with self.subTest(name=name):
                write(os.path.join(self.app, 'widgets', name), text)
                result = self.run_check()
                self.assertEqual(result.returncode, 0, result.stdout)

    def test_each_piece_of_static_state_is_named(self):
        # (file, text, line and name the check reports)
        cases = [
            ('clock.cpp', 'Clock& Clock::system() {\n  static SystemClock clock;\n  return clock;\n}\n', '2: function static clock'),
            ('turns.cpp', 'namespace {\nauto& queues() {\n  if (x) {\n    static std::map<int, int> byFile{};\n'
                          '  }\n}\n}\n', '4: function static byFile'),
            ('links.cpp', 'Links& links() {\n  static Links connections(std::make_shared<Repo>());\n}\n',
             '2: function static connections'),
            ('format.cpp', 'std::string f() {\n  static thread_local char buffer[40];\n}\n', '2: function static buffer'),
            ('lambda.cpp', 'const auto next = [] {\n  static int n = 0;\n  return ++n;\n};\n', '2: function static n'),
            ('flag.cpp', 'namespace {\n// Cleared by the first init.\nbool gResetPending = false;\n}\n',
             '3: namespace-scope variable gResetPending'),
            ('table.cpp', 'static std::map<std::string, int> table;\n', '1: namespace-scope variable table'),
            ('pointer.cpp', 'const char* kNotHere = " cannot";\n', '1: namespace-scope variable kNotHere'),
            ('member.h', 'class Menu {\n public:\n  static inline Menu* delegate = nullptr;\n};\n',
             '3: static data member delegate'),
            ('defined.cpp', 'int Menu::count = 0;\n', '1: namespace-scope variable count'),
            ('signals.cpp', 'struct sigaction gFormer[3];\n', '1: namespace-scope variable gFormer'),
            ('ctor.cpp', 'Page::Page(int a) : _a{a} {\n  static int opened = 0;\n}\n', '2: function static opened'),
        ]
        for name, text, expected in cases:
            with self.subTest(name=name):
                path = os.path.join(self.app, 'shell', name)
                write(path, text)
                result = self.run_check()
                os.remove(path)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(os.path.join('shell', name) + ':' + expected + ':', result.stdout)
                self.assertIn('1 piece(s) of static state', result.stdout)

    def test_allow_list_lets_a_reasoned_static_through_and_stays_true(self):
        write(os.path.join(self.app, 'hub', 'ids.cpp'),
              'int nextId() {\n  static std::atomic<int> counter{0};\n  return ++counter;\n}\n')
        write(os.path.join(self.app, 'hub', 'loop.cpp'), 'Loop& loop() {\n  static Loop current;\n}\n')
        allowed = 'app/hub/ids.cpp counter  an atomic id counter'
        result = self.run_allowing([allowed])
        self.assertEqual(result.returncode, 1)
        self.assertNotIn('ids.cpp', result.stdout)
        self.assertIn(os.path.join('hub', 'loop.cpp') + ':2: function static current', result.stdout)

        result = self.run_allowing(['# a comment', allowed, 'app/hub/loop.cpp current  the one loop'])
        self.assertEqual(result.returncode, 0, result.stdout)

        for lines, message in [([allowed, 'app/hub/loop.cpp current'], 'needs a file, a name and the reason'),
                               ([allowed, 'app/hub/loop.cpp current  the one loop', 'app/hub/gone.cpp cache  moved'],
                                'app/hub/gone.cpp cache is allowed but no longer there')]:
            with self.subTest(message=message):
                result = self.run_allowing(lines)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(message, result.stdout)

    def test_an_allowed_name_does_not_excuse_an_instance_accessor(self):
        write(os.path.join(self.app, 'core', 'channels.h'), 'struct Channels {\n  static Channels& instance();\n};\n')
        result = self.run_allowing(['app/core/channels.h instance  is wrong here'])
        self.assertEqual(result.returncode, 1)
        self.assertIn('1 instance() accessor(s)', result.stdout)


if __name__ == '__main__':
    unittest.main()
