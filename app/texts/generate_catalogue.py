#!/usr/bin/env python3
"""Generates a text catalogue's C++ accessors from its language tables.

A catalogue folder holds one JSON object per language, named after the locale ("en.json",
"zh_Hant.json"), mapping each key to its text, and "arguments.json", mapping each key that takes
arguments to its argument list in call order ("path: text", "count: integer"). The reference
language must define every key; a table named <language>_<Script> falls back to <language> for the
keys it leaves out, every other table must define them all. {name} in a text marks where the
argument of that name goes.

The build stops with a message naming the file and key when a table breaks these rules.
"""

import argparse
import json
import pathlib
import re
import sys

IDENTIFIER = re.compile(r"^[a-z][A-Za-z0-9]*$")
PLACEHOLDER = re.compile(r"\{([A-Za-z_][A-Za-z0-9_]*)\}")
LOCALE_NAME = re.compile(r"^([a-z]{2,3})(?:_([A-Z][a-z]{3}))?$")

# Words a C++ member function cannot be called.
CPP_RESERVED = {
    "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break", "case",
    "catch", "char", "char8_t", "char16_t", "char32_t", "class", "compl", "concept", "const", "consteval",
    "constexpr", "constinit", "const_cast", "continue", "co_await", "co_return", "co_yield", "decltype",
    "default", "delete", "do", "double", "dynamic_cast", "else", "enum", "explicit", "export", "extern",
    "false", "float", "for", "friend", "goto", "if", "inline", "int", "long", "mutable", "namespace", "new",
    "noexcept", "not", "not_eq", "nullptr", "operator", "or", "or_eq", "private", "protected", "public",
    "register", "reinterpret_cast", "requires", "return", "short", "signed", "sizeof", "static",
    "static_assert", "static_cast", "struct", "switch", "template", "this", "thread_local", "throw", "true",
    "try", "typedef", "typeid", "typename", "union", "unsigned", "using", "virtual", "void", "volatile",
    "wchar_t", "while", "xor", "xor_eq",
    # members of the generated classes themselves
    "of", "delegate", "keys", "keyCount", "keyName", "localeName", "textAt", "supportedLocales",
    "text", "fill",
}
# Keys that are C++ keywords; their operation carries a trailing underscore ("register_()").
KEYWORD_KEYS = {"register"}


def operation_name(key):
    return key + "_" if key in KEYWORD_KEYS else key

ARGUMENT_TYPES = {
    "text": ("const QString&", "{name}"),
    "integer": ("qint64", "QString::number({name})"),
}


class CatalogueError(Exception):
    pass


def load_object(path):
    try:
        with open(path, encoding="utf-8") as f:
            value = json.load(f)
    except (OSError, json.JSONDecodeError) as e:
        raise CatalogueError(f"{path}: {e}")
    if not isinstance(value, dict):
        raise CatalogueError(f"{path}: expected a JSON object")
    return value


def class_suffix(locale):
    return "".join(part[:1].upper() + part[1:] for part in locale.split("_"))


def cpp_string(text):
    """A UTF-8 narrow string literal; non-ASCII bytes as octal escapes so no encoding can bite."""
    out = ['"']
    for byte in text.encode("utf-8"):
        ch = chr(byte)
        if ch == '"':
            out.append('\\"')
        elif ch == "\\":
            out.append("\\\\")
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\t":
            out.append("\\t")
        elif 0x20 <= byte < 0x7F and ch != "?":
            out.append(ch)
        else:
            out.append("\\%03o" % byte)
    out.append('"')
    return "".join(out)


def parse_arguments(path, raw, keys):
    arguments = {}
    for key, items in raw.items():
        if key not in keys:
            raise CatalogueError(f"{path}: arguments given for unknown key '{key}'")
        if not isinstance(items, list) or not items:
            raise CatalogueError(f"{path}: '{key}' needs a non-empty list of arguments")
        parsed = []
        for item in items:
            match = re.fullmatch(r"\s*([A-Za-z_][A-Za-z0-9_]*)\s*:\s*([a-z]+)\s*", item) if isinstance(item, str) else None
            if not match:
                raise CatalogueError(f"{path}: '{key}': argument '{item}' is not 'name: type'")
            name, kind = match.groups()
            if kind not in ARGUMENT_TYPES:
                raise CatalogueError(f"{path}: '{key}': argument type '{kind}' is not one of {sorted(ARGUMENT_TYPES)}")
            if name in CPP_RESERVED:
                raise CatalogueError(f"{path}: '{key}': argument name '{name}' is reserved")
            if any(name == other for other, _ in parsed):
                raise CatalogueError(f"{path}: '{key}': argument '{name}' given twice")
            parsed.append((name, kind))
        arguments[key] = parsed
    return arguments


def check_text(path, key, text, argument_names):
    if not isinstance(text, str) or not text:
        raise CatalogueError(f"{path}: '{key}' needs a non-empty text")
    used = set(PLACEHOLDER.findall(text)) & set(argument_names)
    missing = set(argument_names) - used
    if missing:
        raise CatalogueError(f"{path}: '{key}' does not place the argument(s) {', '.join(sorted(missing))}")
    strays = [name for name in PLACEHOLDER.findall(text) if name not in argument_names]
    if strays and argument_names:
        raise CatalogueError(f"{path}: '{key}' names unknown argument(s) {', '.join(strays)}")


def load_catalogue(folder, reference):
    folder = pathlib.Path(folder)
    tables = {}
    for path in sorted(folder.glob("*.json")):
        if path.name == "arguments.json":
            continue
        if not LOCALE_NAME.match(path.stem):
            raise CatalogueError(f"{path}: file name is not a locale such as 'de' or 'zh_Hant'")
        tables[path.stem] = (path, load_object(path))
    if reference not in tables:
        raise CatalogueError(f"{folder}: the reference table {reference}.json is missing")

    ref_path, ref_table = tables[reference]
    keys = list(ref_table.keys())
    for key in keys:
        if not IDENTIFIER.match(key) or (key in CPP_RESERVED and key not in KEYWORD_KEYS):
            raise CatalogueError(f"{ref_path}: key '{key}' is not usable as an operation name")
    arguments_path = folder / "arguments.json"
    arguments = parse_arguments(arguments_path, load_object(arguments_path), set(keys)) if arguments_path.exists() else {}

    parents = {}
    for locale in tables:
        language, script = LOCALE_NAME.match(locale).groups()
        if script:
            if language not in tables:
                raise CatalogueError(f"{tables[locale][0]}: no table '{language}' to fall back to")
            parents[locale] = language

    for locale, (path, table) in tables.items():
        for key, text in table.items():
            if key not in ref_table:
                raise CatalogueError(f"{path}: key '{key}' is not in the reference table {reference}.json")
            check_text(path, key, text, [name for name, _ in arguments.get(key, [])])
        if locale not in parents:
            missing = [key for key in keys if key not in table]
            if missing:
                raise CatalogueError(f"{path}: no text for {', '.join(missing)}")
    return keys, arguments, tables, parents


def generate(name, header_include, folder, reference, out_header, out_source):
    keys, arguments, tables, parents = load_catalogue(folder, reference)
    locales = sorted(tables)
    index = {key: i for i, key in enumerate(keys)}

    h = []
    h.append("// Generated from the language tables by generate_catalogue.py; edit the tables, not this file.")
    h.append("#pragma once\n")
    h.append("#include <QString>\n")
    h.append("#include <array>\n#include <cstddef>\n#include <memory>\n#include <string_view>\n#include <vector>\n")
    h.append('#include "texts/locale.h"\n#include "texts/localizations.h"\n#include "texts/text_table.h"\n')
    h.append("namespace quantorium {\n")
    h.append(f"class {name} : public TextTable {{\n public:")
    h.append(f"  static constexpr std::size_t keyCount = {len(keys)};")
    h.append("  // Every key in the order of the reference table.")
    h.append("  static const std::array<std::string_view, keyCount>& keys();")
    h.append("  // The table in force at `place`, or null where none is installed.")
    h.append(f"  static const {name}* of(const QObject* place) {{ return Localizations::of<{name}>(place); }}")
    h.append(f"  static const LocalizationsDelegate<{name}>& delegate();")
    h.append("  static const std::vector<Locale>& supportedLocales();\n")
    for key in keys:
        i = index[key]
        args = arguments.get(key)
        if not args:
            h.append(f"  QString {operation_name(key)}() const {{ return textAt({i}); }}")
        else:
            params = ", ".join(ARGUMENT_TYPES[kind][0] + " " + arg for arg, kind in args)
            values = ", ".join("{u\"%s\", %s}" % (arg, ARGUMENT_TYPES[kind][1].format(name=arg)) for arg, kind in args)
            h.append(f"  QString {operation_name(key)}({params}) const {{ return fill({i}, {{{values}}}); }}")
    h.append("\n protected:\n  using TextTable::TextTable;\n};\n")
    for locale in locales:
        cls = name + class_suffix(locale)
        base = name + class_suffix(parents[locale]) if locale in parents else name
        h.append(f"class {cls} : public {base} {{\n public:\n  {cls}();")
        if any(parents.get(other) == locale for other in locales):
            h.append("\n protected:\n  explicit " + cls + "(TextTable::Columns columns);")
        h.append("};\n")
    h.append(f"// A new table for the locale; throws std::invalid_argument for a locale without one.")
    h.append(f"std::unique_ptr<{name}> lookup{name}(const Locale& locale);\n")
    h.append("}  // namespace quantorium")

    c = []
    c.append("// Generated from the language tables by generate_catalogue.py; edit the tables, not this file.")
    c.append(f'#include "{header_include}"\n')
    c.append("#include <stdexcept>\n#include <string>\n")
    c.append("namespace quantorium {\nnamespace {\n")
    c.append(f"constexpr std::size_t kKeys = {len(keys)};\n")
    c.append("constexpr std::array<std::string_view, kKeys> kKeyNames = {")
    for key in keys:
        c.append(f"    \"{key}\",")
    c.append("};\n")
    for locale in locales:
        _, table = tables[locale]
        c.append(f"// {locale}: {len(table)} of {len(keys)} keys")
        c.append(f"constexpr std::array<const char*, kKeys> k{class_suffix(locale)} = {{")
        for key in keys:
            text = table.get(key)
            c.append(f"    {cpp_string(text) if text is not None else 'nullptr'},  // {key}")
        c.append("};\n")
    c.append("}  // namespace\n")
    c.append(f"const std::array<std::string_view, {name}::keyCount>& {name}::keys() {{ return kKeyNames; }}\n")

    def chain(locale):
        columns = []
        while locale:
            columns.append(f"k{class_suffix(locale)}.data()")
            locale = parents.get(locale)
        return columns

    for locale in locales:
        cls = name + class_suffix(locale)
        base = name + class_suffix(parents[locale]) if locale in parents else name
        columns = ", ".join(chain(locale))
        c.append(f"{cls}::{cls}() : {base}(TextTable::Columns{{\"{locale}\", kKeys, {{{columns}}}}}) {{}}")
        if any(parents.get(other) == locale for other in locales):
            c.append(f"{cls}::{cls}(TextTable::Columns columns) : {base}(std::move(columns)) {{}}")
    c.append("")

    c.append(f"std::unique_ptr<{name}> lookup{name}(const Locale& locale) {{")
    c.append("  const std::string language = locale.canonicalLanguageCode();")
    for locale in locales:
        if locale in parents:
            language, script = LOCALE_NAME.match(locale).groups()
            c.append(f"  if (language == \"{language}\" && locale.scriptCode == \"{script}\") return std::make_unique<{name + class_suffix(locale)}>();")
    for locale in locales:
        if locale not in parents:
            c.append(f"  if (language == \"{locale}\") return std::make_unique<{name + class_suffix(locale)}>();")
    c.append(f"  throw std::invalid_argument(\"{name}.delegate failed to load unsupported locale \\\"\" + locale.toString() +")
    c.append("                              \"\\\". This is likely an issue with the localizations generation tool. \"")
    c.append("                              \"Please report this fault together with the catalogue generator's configuration \"")
    c.append(f"                              \"(the language tables and arguments.json of {name}).\");")
    c.append("}\n")

    c.append("namespace {")
    c.append(f"class {name}Delegate final : public LocalizationsDelegate<{name}> {{\n public:")
    languages = sorted({LOCALE_NAME.match(locale).group(1) for locale in locales})
    tests = " || ".join(f"language == \"{lang}\"" for lang in languages)
    c.append("  bool isSupported(const Locale& locale) const override {")
    c.append("    const std::string language = locale.canonicalLanguageCode();")
    c.append(f"    return {tests};")
    c.append("  }")
    c.append(f"  std::shared_ptr<const {name}> load(const Locale& locale) const override {{ return lookup{name}(locale); }}")
    c.append(f"  bool shouldReload(const LocalizationsDelegate<{name}>&) const override {{ return false; }}")
    c.append("};")
    c.append("}  // namespace\n")
    c.append(f"const LocalizationsDelegate<{name}>& {name}::delegate() {{")
    c.append(f"  static const {name}Delegate instance;")
    c.append("  return instance;")
    c.append("}\n")
    c.append(f"const std::vector<Locale>& {name}::supportedLocales() {{")
    entries = []
    for locale in locales:
        language, script = LOCALE_NAME.match(locale).groups()
        entries.append(f"Locale{{\"{language}\", \"{script or ''}\", \"\"}}")
    c.append(f"  static const std::vector<Locale> locales = {{{', '.join(entries)}}};")
    c.append("  return locales;")
    c.append("}\n")
    c.append("}  // namespace quantorium")

    write_if_changed(out_header, "\n".join(h) + "\n")
    write_if_changed(out_source, "\n".join(c) + "\n")


def write_if_changed(path, text):
    path = pathlib.Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    if path.exists() and path.read_text(encoding="utf-8") == text:
        return
    path.write_text(text, encoding="utf-8")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--name", required=True, help="class name of the catalogue, e.g. AppLocalizations")
    parser.add_argument("--tables", required=True, help="folder of the language tables")
    parser.add_argument("--reference", default="en", help="the table that defines every key")
    parser.add_argument("--include", required=True, help="include path of the generated header")
    parser.add_argument("--header", required=True)
    parser.add_argument("--source", required=True)
    options = parser.parse_args()
    try:
        generate(options.name, options.include, options.tables, options.reference, options.header, options.source)
    except CatalogueError as e:
        print(f"text catalogue {options.name}: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
