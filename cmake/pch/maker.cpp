// The source of the targets that make the shared precompiled headers; it needs no code of its own.
