#!/bin/sh
# Runs the compiler through ccache with paths inside the build directory made relative to it.
# ccache rewrites the paths it knows under CCACHE_BASEDIR, but not those CMake passes to clang
# behind -Xclang (the precompiled header) or the unity batches as sources, and an absolute path
# there would give a clone at another path other cache entries.
build=$PWD/
for arg in "$@"; do
  shift
  case $arg in
    "$build"*) arg=${arg#"$build"} ;;
  esac
  set -- "$@" "$arg"
done
exec env CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime "$QUANTORIUM_CCACHE" "$@"
