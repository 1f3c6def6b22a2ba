#!/usr/bin/env python3
"""Generates the table read views, readers and object builders from the schema files.

flatc gives the verifier; this script gives, for every table, the read view named as the table, the
reader that makes a view at a position of a buffer, and the object builder named after the table with
"ObjectBuilder" appended. Field slots come from the schema's ids, so a view reads vtable entry
4 + 2 * id exactly as the schema declares it.

Usage: generate_tables.py OUTPUT_DIR SCHEMA.fbs...
Writes OUTPUT_DIR/<schema>.h and OUTPUT_DIR/<schema>.cpp for every schema file.
"""

import os
import re
import sys

SCALARS = {
    "bool": "bool",
    "byte": "std::int8_t",
    "ubyte": "std::uint8_t",
    "short": "std::int16_t",
    "ushort": "std::uint16_t",
    "int": "std::int32_t",
    "uint": "std::uint32_t",
    "long": "std::int64_t",
    "ulong": "std::uint64_t",
    "float": "float",
    "double": "double",
}

# How enums and union tags print and how their decoding error ends. Enums stored in a signed byte
# print as "Name{value: n}" and name themselves in the error; the others print as "Name.member".
BRACED_ENUMS = {"Area", "SensorLocation", "SensorGeometryType"}

# Structs the system reads but never writes: they get no object builder, and the object builders of
# the tables that hold them get no value for those fields.
READ_ONLY_STRUCTS = {"NullableUint16"}


class Field:
    def __init__(self, name, type_, slot, default, deprecated):
        self.name = name
        self.type = type_
        self.slot = slot
        self.default = default
        self.deprecated = deprecated

    @property
    def voffset(self):
        return 4 + 2 * self.slot


class Schema:
    def __init__(self, path):
        self.path = path
        self.name = os.path.splitext(os.path.basename(path))[0]
        self.includes = []
        self.enums = []  # (name, stored type, [(member, value)])
        self.unions = []  # (name, [table names])
        self.structs = []  # (name, [(field, type)])
        self.tables = []  # (name, is_root, [Field])


def strip_comments(text):
    return re.sub(r"//[^\n]*", "", text)


def parse(path):
    schema = Schema(path)
    text = strip_comments(open(path, encoding="utf-8").read())
    schema.includes = [os.path.splitext(i)[0] for i in re.findall(r'include\s+"([^"]+)"\s*;', text)]
    for name, stored, body in re.findall(r"enum\s+(\w+)\s*:\s*(\w+)\s*\{([^}]*)\}", text):
        members = []
        for entry in [e.strip() for e in body.split(",") if e.strip()]:
            member, value = [p.strip() for p in entry.split("=")]
            members.append((member, int(value)))
        schema.enums.append((name, stored, members))
    for name, body in re.findall(r"union\s+(\w+)\s*\{([^}]*)\}", text):
        schema.unions.append((name, [m.strip() for m in body.split(",") if m.strip()]))
    for name, body in re.findall(r"struct\s+(\w+)\s*\{([^}]*)\}", text):
        fields = re.findall(r"(\w+)\s*:\s*(\w+)\s*;", body)
        schema.structs.append((name, fields))
    for name, attributes, body in re.findall(r"table\s+(\w+)\s*(\([^)]*\))?\s*\{([^}]*)\}", text):
        fields = []
        for line in [l.strip() for l in body.split(";") if l.strip()]:
            m = re.match(r"(\w+)\s*:\s*(\[?\w+\]?)\s*(?:=\s*([-\w.]+))?\s*\(([^)]*)\)$", line)
            if not m:
                raise SystemExit(f"{path}: cannot read field '{line}' of {name}")
            field_name, type_, default, meta = m.groups()
            slot = int(re.search(r"id\s*:\s*(\d+)", meta).group(1))
            fields.append(Field(field_name, type_, slot, default, "deprecated" in meta))
        schema.tables.append((name, "zelvo_root" in (attributes or ""), fields))
    return schema


def lower_first(name):
    return name[0].lower() + name[1:]


class Generator:
    def __init__(self, schemas):
        self.schemas = schemas
        self.enums = {}
        self.unions = {}
        self.structs = {}
        self.tables = {}
        self.table_schema = {}
        for s in schemas:
            for name, stored, members in s.enums:
                self.enums[name] = (stored, members)
            for name, members in s.unions:
                self.unions[name] = members
            for name, fields in s.structs:
                self.structs[name] = fields
            for name, is_root, fields in s.tables:
                self.tables[name] = (is_root, fields)
                self.table_schema[name] = s.name
        self._texts = {}

    # -- kinds -------------------------------------------------------------------------------------

    def kind(self, type_):
        if type_.startswith("["):
            return "vector"
        if type_ in SCALARS:
            return "scalar"
        if type_ == "string":
            return "string"
        if type_ in self.enums:
            return "enum"
        if type_ in self.unions:
            return "union"
        if type_ in self.structs:
            return "struct"
        if type_ in self.tables:
            return "table"
        raise SystemExit(f"unknown type {type_}")

    def has_texts(self, table):
        """Whether a table holds a text, itself or in a table below it."""
        if table in self._texts:
            return self._texts[table]
        self._texts[table] = False
        result = False
        for f in self.tables[table][1]:
            if f.deprecated:
                continue
            t = f.type.strip("[]")
            if t == "string":
                result = True
            elif t in self.tables and self.has_texts(t):
                result = True
            elif t in self.unions and any(self.has_texts(m) for m in self.unions[t]):
                result = True
        self._texts[table] = result
        return result

    def enum_stored(self, name):
        if name in self.enums:
            return SCALARS[self.enums[name][0]]
        return "std::uint8_t"  # union tags

    def enum_members(self, name):
        if name in self.enums:
            return self.enums[name][1]
        return [("NONE", 0)] + [(m, i + 1) for i, m in enumerate(self.unions[name])]

    def view_vector_type(self, element):
        k = self.kind(element)
        if k == "scalar":
            return f"ScalarVector<{SCALARS[element]}>"
        if k == "string":
            return "StringVector"
        if k == "enum":
            return f"EnumVector<{element}, &{lower_first(element)}FromValue, {self.enum_stored(element)}>"
        if k == "table":
            return f"TableVector<{element}, {element}Reader>"
        raise SystemExit(f"vector of {element} is not supported")

    def builder_vector_type(self, element):
        k = self.kind(element)
        if k == "scalar":
            return f"std::vector<{SCALARS[element]}>"
        if k == "string":
            return "std::vector<std::string>"
        if k == "enum":
            return f"std::vector<{element}>"
        if k == "table":
            return f"std::vector<{element}ObjectBuilder>"
        raise SystemExit(f"vector of {element} is not supported")

    def default_literal(self, f):
        cpp = SCALARS.get(f.type)
        if f.default is None:
            return "false" if cpp == "bool" else "0"
        if cpp == "bool":
            return f.default
        if cpp in ("float", "double"):
            return f.default if "." in f.default else f.default + ".0"
        return f.default

    # -- header ------------------------------------------------------------------------------------

    def ordered_tables(self, schema):
        """The schema's tables with every table after the tables of the same file it holds."""
        own = {name for name, _, _ in schema.tables}
        done, order = set(), []

        def visit(name):
            if name in done:
                return
            done.add(name)
            for f in self.tables[name][1]:
                t = f.type.strip("[]")
                if t in own:
                    visit(t)
                if t in self.unions:
                    for m in self.unions[t]:
                        if m in own:
                            visit(m)
            order.append(name)

        for name, _, _ in schema.tables:
            visit(name)
        return order

    def header(self, schema):
        out = []
        w = out.append
        w("#pragma once")
        w(f"// Generated from {schema.name}.fbs by generate_tables.py; do not edit.")
        w("")
        w('#include "schemas/table_support.h"')
        for inc in schema.includes:
            w(f'#include "schemas/tables/{inc}.h"')
        w("")
        w("namespace quantorium::zelvo_buffers {")
        w("")
        enum_names = [e[0] for e in schema.enums] + [u[0] for u in schema.unions]
        for name in enum_names:
            stored = self.enum_stored(name)
            members = ", ".join(f"{m} = {v}" for m, v in self.enum_members(name))
            w(f"enum class {name} : {stored} {{ {members} }};")
            w(f"// The member with that value, or the decoding failure \"Invalid value ...\".")
            w(f"Result<std::string, {name}> {lower_first(name)}FromValue(std::int64_t value);")
            w(f"std::string toString({name} value);")
            w("")
        for name, fields in schema.structs:
            w(f"class {name} {{")
            w(" public:")
            ctor_args = ", ".join(f"{SCALARS[t]} {n}" for n, t in fields)
            inits = ", ".join(f"_{n}({n})" for n, _ in fields)
            w(f"  explicit {name}({ctor_args}) : {inits} {{}}")
            for n, t in fields:
                w(f"  {SCALARS[t]} {n}() const {{ return _{n}; }}")
            w("  std::string toString() const;")
            w(f"  friend bool operator==(const {name}&, const {name}&) = default;")
            w("")
            w(" private:")
            for n, t in fields:
                w(f"  {SCALARS[t]} _{n};")
            w("};")
            w("")
        order = self.ordered_tables(schema)
        for name in order:
            w(f"class {name};")
            w(f"struct {name}Reader;")
            w(f"struct {name}ObjectBuilder;")
        w("")
        for name in schema.unions:
            uname, members = name
            w(f"using {uname}Table = std::variant<{', '.join(members)}>;")
        w("")
        for name in order:
            self.view_declaration(name, w)
        for uname, members in schema.unions:
            w(f"using {uname}TableBuilder = std::variant<{', '.join(m + 'ObjectBuilder' for m in members)}>;")
            w("")
        for name, fields in schema.structs:
            if name in READ_ONLY_STRUCTS:
                continue
            w(f"struct {name}ObjectBuilder {{")
            for n, t in fields:
                w(f"  {SCALARS[t]} {n} = 0;")
            w("};")
            w("")
        for name in order:
            self.builder_declaration(name, w)
        w("}  // namespace quantorium::zelvo_buffers")
        w("")
        return "\n".join(out)

    def accessor_type(self, f):
        k = self.kind(f.type)
        if k == "scalar":
            return SCALARS[f.type]
        if k == "string":
            return "std::optional<std::string_view>"
        if k == "enum":
            return f"Result<std::string, {f.type}>"
        if k == "struct":
            return f"std::optional<{f.type}>"
        if k == "table":
            return f"std::optional<{f.type}>"
        if k == "vector":
            return f"std::optional<{self.view_vector_type(f.type[1:-1])}>"
        raise SystemExit(k)

    def view_declaration(self, name, w):
        is_root, fields = self.tables[name]
        w(f"class {name} {{")
        w(" public:")
        if is_root:
            w("  // The root table of a whole buffer (without the separator that followed it), after the")
            w("  // FlatBuffers verifier has accepted the buffer. The bytes must outlive the view.")
            w(f"  static Result<std::string, {name}> fromBytes(std::span<const std::uint8_t> bytes);")
            w("  // The same over bytes that the view and every view reached from it keep alive.")
            w(f"  static Result<std::string, {name}> fromBytes(std::vector<std::uint8_t>&& bytes);")
            w("")
        for f in fields:
            if f.deprecated:
                continue
            k = self.kind(f.type)
            if k == "union":
                w(f"  Result<std::string, std::optional<{f.type}>> {f.name}Type() const;")
                w(f"  Result<std::string, std::optional<{f.type}Table>> {f.name}() const;")
            else:
                w(f"  {self.accessor_type(f)} {f.name}() const;")
        w("")
        w("  std::string toString() const;")
        w("")
        w(" private:")
        w(f"  friend struct {name}Reader;")
        w(f"  {name}(BufferRef buffer, std::uint32_t position) : _buffer(std::move(buffer)), _position(position) {{}}")
        w("  const std::uint8_t* table() const { return _buffer.data + _position; }")
        w("")
        w("  BufferRef _buffer;")
        w("  std::uint32_t _position;")
        w("};")
        w("")
        w(f"struct {name}Reader {{")
        w(f"  static {name} createObject(const BufferRef& buffer, std::uint32_t position) {{ return {{buffer, position}}; }}")
        if self.has_texts(name):
            w("  // Whether every text of the table at `table` of a verified buffer is valid UTF-8.")
            w("  static bool textsAreValid(const std::uint8_t* table);")
        w("};")
        w("")

    def builder_member_type(self, f):
        k = self.kind(f.type)
        if k == "scalar":
            return f"std::optional<{SCALARS[f.type]}>"
        if k == "string":
            return "std::optional<std::string>"
        if k == "enum":
            return f"std::optional<{f.type}>"
        if k == "struct":
            return f"std::optional<{f.type}ObjectBuilder>"
        if k == "table":
            return f"std::optional<{f.type}ObjectBuilder>"
        if k == "vector":
            return f"std::optional<{self.builder_vector_type(f.type[1:-1])}>"
        raise SystemExit(k)

    def builder_declaration(self, name, w):
        is_root, fields = self.tables[name]
        w(f"struct {name}ObjectBuilder {{")
        for f in fields:
            if f.deprecated or f.type in READ_ONLY_STRUCTS:
                continue
            k = self.kind(f.type)
            if k == "union":
                w(f"  std::optional<{f.type}> {f.name}Type;")
                w(f"  std::optional<{f.type}TableBuilder> {f.name};")
            else:
                w(f"  {self.builder_member_type(f)} {f.name};")
        w("")
        w("  // Writes the table and everything it holds into `builder`; returns the table's offset.")
        w("  std::uint32_t finish(flatbuffers::FlatBufferBuilder& builder) const;")
        if is_root:
            w("  // A finished buffer with this table as its root, without file identifier.")
            w("  std::vector<std::uint8_t> toBytes() const;")
        w("};")
        w("")

    # -- source ------------------------------------------------------------------------------------

    def source(self, schema):
        out = []
        w = out.append
        w(f"// Generated from {schema.name}.fbs by generate_tables.py; do not edit.")
        w(f'#include "schemas/tables/{schema.name}.h"')
        w("")
        w("#include <flatbuffers/flatbuffers.h>")
        w("")
        w(f'#include "schemas/flatbuffers/{schema.name}_generated.h"')
        w("")
        w("namespace quantorium::zelvo_buffers {")
        w("")
        w("namespace {")
        w("[[maybe_unused]] const flatbuffers::Table* asTable(const std::uint8_t* table) {")
        w("  return reinterpret_cast<const flatbuffers::Table*>(table);")
        w("}")
        w("[[maybe_unused]] std::uint32_t positionIn(const BufferRef& buffer, const std::uint8_t* at) {")
        w("  return static_cast<std::uint32_t>(at - buffer.data);")
        w("}")
        w("}  // namespace")
        w("")
        for name in [e[0] for e in schema.enums] + [u[0] for u in schema.unions]:
            self.enum_source(name, w)
        for name, fields in schema.structs:
            parts = ' + ", " + '.join(f'"{n}: " + textOfValue({n}())' for n, _ in fields)
            w(f"std::string {name}::toString() const {{ return std::string(\"{name}{{\") + {parts} + \"}}\"; }}")
            w("")
        for name in self.ordered_tables(schema):
            self.view_source(name, w)
            self.builder_source(name, w)
        w("}  // namespace quantorium::zelvo_buffers")
        w("")
        return "\n".join(out)

    def enum_source(self, name, w):
        members = self.enum_members(name)
        ending = f" for bit flag enum {name}" if name in BRACED_ENUMS else " for bit flag enum"
        fn = f"{lower_first(name)}FromValue"
        w(f"Result<std::string, {name}> {fn}(std::int64_t value) {{")
        w("  switch (value) {")
        for m, v in members:
            w(f"    case {v}: return Success({name}::{m});")
        w("    default: break;")
        w("  }")
        w(f'  return Failure(invalidEnumValueText(value, "{ending}"));')
        w("}")
        w("")
        w(f"std::string toString({name} value) {{")
        if name in BRACED_ENUMS:
            w(f'  return "{name}{{value: " + std::to_string(static_cast<int>(value)) + "}}";')
        else:
            w("  switch (value) {")
            for m, _ in members:
                w(f'    case {name}::{m}: return "{name}.{m}";')
            w("  }")
            w(f'  return invalidEnumValueText(static_cast<int>(value), "{ending}");')
        w("}")
        w("")

    def view_source(self, name, w):
        is_root, fields = self.tables[name]
        if is_root:
            text_check = f"&{name}Reader::textsAreValid" if self.has_texts(name) else "nullptr"
            w("namespace {")
            w(f"Result<std::string, {name}> open{name}(std::span<const std::uint8_t> bytes, std::shared_ptr<const void> owner) {{")
            w("  auto verify = [](const std::uint8_t* data, std::size_t size) {")
            w("    flatbuffers::Verifier::Options options;")
            w("    // Every table takes at least four bytes, so a valid buffer never has more tables than this.")
            w("    options.max_tables = static_cast<flatbuffers::uoffset_t>(std::max<std::size_t>(options.max_tables, size / 4));")
            w("    flatbuffers::Verifier verifier(data, size, options);")
            w(f"    return verifier.VerifyBuffer<raw::{name}>(nullptr);")
            w("  };")
            w(f'  auto opened = detail::openRoot(bytes, std::move(owner), "{name}", verify, {text_check});')
            w("  if (opened.isFailure()) return Failure(*opened.failure());")
            w("  const auto& root = opened.value();")
            w(f"  return Success({name}Reader::createObject(root.buffer, root.rootPosition));")
            w("}")
            w("}  // namespace")
            w("")
            w(f"Result<std::string, {name}> {name}::fromBytes(std::vector<std::uint8_t>&& bytes) {{")
            w("  auto owned = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));")
            w(f"  return open{name}(*owned, owned);")
            w("}")
            w("")
            w(f"Result<std::string, {name}> {name}::fromBytes(std::span<const std::uint8_t> bytes) {{ return open{name}(bytes, nullptr); }}")
            w("")
        for f in fields:
            if f.deprecated:
                continue
            k = self.kind(f.type)
            vo = f.voffset
            if k == "scalar":
                cpp = SCALARS[f.type]
                stored = "std::uint8_t" if cpp == "bool" else cpp
                value = f"asTable(table())->GetField<{stored}>({vo}, {self.default_literal(f) if cpp != 'bool' else ('1' if f.default == 'true' else '0')})"
                if cpp == "bool":
                    value += " != 0"
                w(f"{cpp} {name}::{f.name}() const {{ return {value}; }}")
            elif k == "string":
                w(f"std::optional<std::string_view> {name}::{f.name}() const {{")
                w(f"  const auto* text = asTable(table())->GetPointer<const flatbuffers::String*>({vo});")
                w("  if (text == nullptr) return std::nullopt;")
                w("  return text->string_view();")
                w("}")
            elif k == "enum":
                stored = self.enum_stored(f.type)
                members = dict(self.enum_members(f.type))
                default = "0" if f.default is None else str(members.get(f.default, f.default))
                w(f"Result<std::string, {f.type}> {name}::{f.name}() const {{")
                w(f"  return {lower_first(f.type)}FromValue(asTable(table())->GetField<{stored}>({vo}, {default}));")
                w("}")
            elif k == "struct":
                sfields = self.structs[f.type]
                w(f"std::optional<{f.type}> {name}::{f.name}() const {{")
                w(f"  const auto* stored = asTable(table())->GetStruct<const raw::{f.type}*>({vo});")
                w("  if (stored == nullptr) return std::nullopt;")
                args = ", ".join(f"stored->{n}()" for n, _ in sfields)
                w(f"  return {f.type}({args});")
                w("}")
            elif k == "table":
                w(f"std::optional<{f.type}> {name}::{f.name}() const {{")
                w(f"  const auto* child = asTable(table())->GetPointer<const std::uint8_t*>({vo});")
                w("  if (child == nullptr) return std::nullopt;")
                w(f"  return {f.type}Reader::createObject(_buffer, positionIn(_buffer, child));")
                w("}")
            elif k == "vector":
                element = f.type[1:-1]
                ek = self.kind(element)
                vtype = self.view_vector_type(element)
                if ek == "scalar":
                    raw = "std::uint8_t" if element == "bool" else SCALARS[element]
                elif ek == "enum":
                    raw = self.enum_stored(element)
                else:
                    raw = "flatbuffers::uoffset_t"
                w(f"std::optional<{vtype}> {name}::{f.name}() const {{")
                w(f"  const auto* vector = asTable(table())->GetPointer<const flatbuffers::Vector<{raw}>*>({vo});")
                w("  if (vector == nullptr) return std::nullopt;")
                w("  const auto* elements = reinterpret_cast<const std::uint8_t*>(vector->Data());")
                if ek == "table":
                    w(f"  return {vtype}(_buffer, elements, vector->size());")
                else:
                    w(f"  return {vtype}(elements, vector->size());")
                w("}")
            elif k == "union":
                tag_vo = vo - 2
                tag = f.type
                w(f"Result<std::string, std::optional<{tag}>> {name}::{f.name}Type() const {{")
                w(f"  if (!asTable(table())->CheckField({tag_vo})) return Success(std::optional<{tag}>());")
                w(f"  auto tag = {lower_first(tag)}FromValue(asTable(table())->GetField<std::uint8_t>({tag_vo}, 0));")
                w("  if (tag.isFailure()) return Failure(*tag.failure());")
                w(f"  return Success(std::optional<{tag}>(tag.value()));")
                w("}")
                w(f"Result<std::string, std::optional<{tag}Table>> {name}::{f.name}() const {{")
                w(f"  using Value = std::optional<{tag}Table>;")
                w(f"  auto tag = {f.name}Type();")
                w("  if (tag.isFailure()) return Failure(*tag.failure());")
                w(f"  const auto* child = asTable(table())->GetPointer<const std::uint8_t*>({vo});")
                w("  if (!tag.value() || child == nullptr) return Success(Value());")
                w("  switch (*tag.value()) {")
                w(f"    case {tag}::NONE: return Success(Value());")
                for m in self.unions[tag]:
                    w(f"    case {tag}::{m}: return Success(Value({m}Reader::createObject(_buffer, positionIn(_buffer, child))));")
                w("  }")
                w("  return Success(Value());")
                w("}")
            w("")
        # Text form.
        w(f"std::string {name}::toString() const {{")
        w(f'  std::string text = "{name}{{";')
        first = True
        for f in fields:
            if f.deprecated:
                continue
            names = [f.name + "Type", f.name] if self.kind(f.type) == "union" else [f.name]
            for n in names:
                sep = "" if first else ", "
                first = False
                w(f'  text += "{sep}{n}: " + textOfValue({n}());')
        w('  return text + "}";')
        w("}")
        w("")
        if self.has_texts(name):
            w(f"bool {name}Reader::textsAreValid(const std::uint8_t* table) {{")
            checks = []
            for f in fields:
                if f.deprecated:
                    continue
                k = self.kind(f.type)
                vo = f.voffset
                if f.type == "string":
                    checks.append(f"detail::stringIsValidUtf8(table, {vo})")
                elif f.type == "[string]":
                    checks.append(f"detail::stringVectorIsValidUtf8(table, {vo})")
                elif k == "table" and self.has_texts(f.type):
                    checks.append(f"detail::tableFieldTextsAreValid(table, {vo}, &{f.type}Reader::textsAreValid)")
                elif k == "vector" and f.type[1:-1] in self.tables and self.has_texts(f.type[1:-1]):
                    e = f.type[1:-1]
                    checks.append(f"detail::tableVectorTextsAreValid(table, {vo}, &{e}Reader::textsAreValid)")
                elif k == "union":
                    members = [m for m in self.unions[f.type] if self.has_texts(m)]
                    if members:
                        lines = [f"[&] {{",
                                 f"    if (!asTable(table)->CheckField({vo - 2})) return true;",
                                 f"    switch (asTable(table)->GetField<std::uint8_t>({vo - 2}, 0)) {{"]
                        for m in members:
                            idx = self.unions[f.type].index(m) + 1
                            lines.append(f"      case {idx}: return detail::tableFieldTextsAreValid(table, {vo}, &{m}Reader::textsAreValid);")
                        lines.append("      default: return true;")
                        lines.append("    }")
                        lines.append("  }()")
                        checks.append("\n".join(lines))
            w("  return " + "\n      && ".join(checks) + ";")
            w("}")
            w("")

    def builder_source(self, name, w):
        is_root, fields = self.tables[name]
        live = [f for f in fields if not f.deprecated and f.type not in READ_ONLY_STRUCTS]
        w(f"std::uint32_t {name}ObjectBuilder::finish(flatbuffers::FlatBufferBuilder& builder) const {{")
        # Everything stored by offset first, in slot order.
        for f in live:
            k = self.kind(f.type)
            off = f"{f.name}Offset"
            if k == "string":
                w(f"  const std::uint32_t {off} = {f.name} ? detail::writeText(builder, *{f.name}) : 0;")
            elif k == "table":
                w(f"  const std::uint32_t {off} = {f.name} ? {f.name}->finish(builder) : 0;")
            elif k == "union":
                w(f"  const std::uint32_t {off} =")
                w(f"      {f.name} ? std::visit([&](const auto& child) {{ return child.finish(builder); }}, *{f.name}) : 0;")
            elif k == "vector":
                element = f.type[1:-1]
                ek = self.kind(element)
                w(f"  std::uint32_t {off} = 0;")
                w(f"  if ({f.name}) {{")
                if ek == "scalar":
                    if element == "bool":
                        w(f"    {off} = builder.CreateVector(*{f.name}).o;")
                    else:
                        w(f"    {off} = builder.CreateVector({f.name}->data(), {f.name}->size()).o;")
                elif ek == "string":
                    w(f"    {off} = detail::writeTextVector(builder, *{f.name});")
                elif ek == "enum":
                    stored = self.enum_stored(element)
                    w(f"    std::vector<{stored}> stored;")
                    w(f"    stored.reserve({f.name}->size());")
                    w(f"    for (const auto value : *{f.name}) stored.push_back(static_cast<{stored}>(value));")
                    w(f"    {off} = builder.CreateVector(stored).o;")
                else:
                    w("    // Written last to first: the builder grows downwards, so the elements then lie in the buffer")
                    w("    // in their own order and a reader walks them forwards through memory.")
                    w(f"    std::vector<flatbuffers::Offset<flatbuffers::Table>> children({f.name}->size());")
                    w(f"    for (std::size_t i = children.size(); i-- > 0;) children[i] = (*{f.name})[i].finish(builder);")
                    w(f"    {off} = builder.CreateVector(children).o;")
                w("  }")
        w("  const auto start = builder.StartTable();")
        for f in live:
            k = self.kind(f.type)
            vo = f.voffset
            if k == "scalar":
                cpp = SCALARS[f.type]
                if cpp == "bool":
                    w(f"  if ({f.name}) builder.AddElement<std::uint8_t>({vo}, *{f.name} ? 1 : 0);")
                else:
                    w(f"  if ({f.name}) builder.AddElement<{cpp}>({vo}, *{f.name});")
            elif k == "enum":
                stored = self.enum_stored(f.type)
                w(f"  if ({f.name}) builder.AddElement<{stored}>({vo}, static_cast<{stored}>(*{f.name}));")
            elif k == "struct":
                args = ", ".join(f"{f.name}->{n}" for n, _ in self.structs[f.type])
                w(f"  if ({f.name}) {{")
                w(f"    const raw::{f.type} stored({args});")
                w(f"    builder.AddStruct({vo}, &stored);")
                w("  }")
            elif k == "union":
                w(f"  if ({f.name}Type) builder.AddElement<std::uint8_t>({vo - 2}, static_cast<std::uint8_t>(*{f.name}Type));")
                w(f"  if ({f.name}) builder.AddOffset({vo}, flatbuffers::Offset<void>({f.name}Offset));")
            else:
                w(f"  if ({f.name}) builder.AddOffset({vo}, flatbuffers::Offset<void>({f.name}Offset));")
        w("  return builder.EndTable(start);")
        w("}")
        w("")
        if is_root:
            w(f"std::vector<std::uint8_t> {name}ObjectBuilder::toBytes() const {{")
            w("  return detail::finishedBytes(this, [](const void* self, flatbuffers::FlatBufferBuilder& builder) {")
            w(f"    return static_cast<const {name}ObjectBuilder*>(self)->finish(builder);")
            w("  });")
            w("}")
            w("")


def write_if_changed(path, text):
    if os.path.exists(path) and open(path, encoding="utf-8").read() == text:
        return
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    out_dir = sys.argv[1]
    schemas = [parse(p) for p in sys.argv[2:]]
    gen = Generator(schemas)
    os.makedirs(out_dir, exist_ok=True)
    for s in schemas:
        write_if_changed(os.path.join(out_dir, s.name + ".h"), gen.header(s))
        write_if_changed(os.path.join(out_dir, s.name + ".cpp"), gen.source(s))


if __name__ == "__main__":
    main()
