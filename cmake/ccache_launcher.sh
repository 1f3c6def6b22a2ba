#!/bin/sh
# Runs the compiler through ccache with paths inside the build directory made relative to it.
# ccache rewrites the paths it knows under CCACHE_BASEDIR, but not those CMake passes to clang
# behind -Xclang (the precompiled header) or the unity batches as sources, and an absolute path
# there would give a clone at another path other cache entries.
# A precompiled header is never taken from the cache: clang records the absolute paths of the
# headers in it, so one made in another clone names that clone's headers, and a source compiled
# here on it includes each of them a second time.
build=$PWD/
makesHeader=0
for arg in "$@"; do
  shift
  case $arg in
    "$build"*) arg=${arg#"$build"} ;;
    -emit-pch) makesHeader=1 ;;
  esac
  set -- "$@" "$arg"
done
if [ "$makesHeader" = 1 ]; then
  exec "$@"
fi
exec env CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime "$QUANTORIUM_CCACHE" "$@"
