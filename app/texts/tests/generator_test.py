#!/usr/bin/env python3
"""The catalogue generator accepts sound tables and stops the build on broken ones."""

import json
import pathlib
import subprocess
import sys
import tempfile
import unittest

GENERATOR = sys.argv.pop(1) if len(sys.argv) > 1 else str(pathlib.Path(__file__).parents[1] / "generate_catalogue.py")

ENGLISH = {"save": "Save", "savedTo": "Saved to {path}", "copied": "{done} of {total}"}
ARGUMENTS = {"savedTo": ["path: text"], "copied": ["done: integer", "total: integer"]}
GERMAN = {"save": "Speichern", "savedTo": "Gespeichert unter {path}", "copied": "{done} von {total}"}


class GeneratorTest(unittest.TestCase):
    def run_generator(self, tables, arguments=ARGUMENTS):
        with tempfile.TemporaryDirectory() as folder:
            folder = pathlib.Path(folder)
            for name, table in tables.items():
                (folder / f"{name}.json").write_text(json.dumps(table, ensure_ascii=False), encoding="utf-8")
            if arguments is not None:
                (folder / "arguments.json").write_text(json.dumps(arguments), encoding="utf-8")
            header, source = folder / "out" / "t.h", folder / "out" / "t.cpp"
            done = subprocess.run(
                [sys.executable, GENERATOR, "--name", "T", "--tables", str(folder), "--include", "texts/t.h",
                 "--header", str(header), "--source", str(source)],
                capture_output=True, text=True)
            header_text = header.read_text(encoding="utf-8") if header.exists() else ""
            return done.returncode, done.stderr, header_text

    def test_sound_tables_give_typed_operations(self):
        code, error, header = self.run_generator({"en": ENGLISH, "de": GERMAN, "zh": GERMAN, "zh_Hant": {"save": "x"}})
        self.assertEqual(code, 0, error)
        self.assertIn("QString save() const", header)
        self.assertIn("QString savedTo(const QString& path) const", header)
        self.assertIn("QString copied(qint64 done, qint64 total) const", header)
        self.assertIn("class TZhHant : public TZh", header)

    def test_broken_tables_stop_the_build(self):
        cases = [
            ("a language lacks a key", {"en": ENGLISH, "de": {"save": "Speichern", "savedTo": "{path}"}}, ARGUMENTS,
             "de.json: no text for copied"),
            ("a key the reference does not have", {"en": ENGLISH, "de": {**GERMAN, "extra": "x"}}, ARGUMENTS,
             "key 'extra' is not in the reference table"),
            ("a translation drops an argument", {"en": ENGLISH, "de": {**GERMAN, "savedTo": "Gespeichert"}}, ARGUMENTS,
             "does not place the argument(s) path"),
            ("a misspelt placeholder", {"en": ENGLISH, "de": {**GERMAN, "savedTo": "{path} {pth}"}}, ARGUMENTS,
             "names unknown argument(s) pth"),
            ("an empty text", {"en": ENGLISH, "de": {**GERMAN, "save": ""}}, ARGUMENTS, "needs a non-empty text"),
            ("an unknown argument type", {"en": ENGLISH}, {**ARGUMENTS, "savedTo": ["path: file"]}, "argument type 'file'"),
            ("arguments of an unknown key", {"en": ENGLISH}, {**ARGUMENTS, "nothing": ["a: text"]}, "unknown key 'nothing'"),
            ("a key that is a C++ keyword", {"en": {**ENGLISH, "delete": "Delete"}}, ARGUMENTS, "key 'delete'"),
            ("no reference table", {"de": GERMAN}, ARGUMENTS, "reference table en.json is missing"),
            ("a script table without its language", {"en": ENGLISH, "zh_Hant": {"save": "x"}}, ARGUMENTS,
             "no table 'zh' to fall back to"),
        ]
        for what, tables, arguments, message in cases:
            with self.subTest(what):
                code, error, _ = self.run_generator(tables, arguments)
                self.assertNotEqual(code, 0)
                self.assertIn(message, error)


if __name__ == "__main__":
    unittest.main()
