# Helpers that give every subsystem the same shape: one static library, one test executable,
# optional benchmarks. Sources are collected from the subsystem's folder so that adding a file
# needs no edit here (CONFIGURE_DEPENDS re-globs on the next build).

set(QUANTORIUM_APP_DIR ${PROJECT_SOURCE_DIR}/app)
set(QUANTORIUM_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers)
set_property(GLOBAL PROPERTY QUANTORIUM_LIBRARIES "")
include(${CMAKE_CURRENT_LIST_DIR}/TestPrograms.cmake)

function(quantorium_warnings target)
  target_compile_options(${target} PRIVATE ${QUANTORIUM_WARNINGS})
endfunction()

# quantorium_test_code(<target>): test code is compiled without optimisation. The rooms it tests
# stay optimised; the optimiser was more than half of a test file's compile time, and the tests'
# own code is not what they measure.
function(quantorium_test_code target)
  target_compile_options(${target} PRIVATE ${QUANTORIUM_TEST_OPTIMIZATION})
endfunction()

# One precompiled header for every library and one for every test executable, each made once by
# a small target of its own (pch/library.h, pch/tests.h) and reused by the others: making one took
# 5-9 s, more than many a library's own sources. clang accepts a header made with fewer Qt module
# definitions than the target that uses it; it refuses one whose macros have other values, so
# every definition the headers depend on is the same for all targets (QT_NO_KEYWORDS, QT_NO_EMIT).
function(quantorium_precompiled_header_makers)
  if(NOT QUANTORIUM_PCH)
    return()
  endif()
  set(kinds library)
  if(QUANTORIUM_BUILD_TESTS)
    list(APPEND kinds tests)
  endif()
  foreach(kind IN LISTS kinds)
    set(maker quantorium_pch_${kind})
    add_library(${maker} STATIC ${PROJECT_SOURCE_DIR}/cmake/pch/maker.cpp)
    # Named through an include path, not by its absolute path, so a clone elsewhere makes the same header.
    target_include_directories(${maker} PRIVATE ${QUANTORIUM_APP_DIR} ${PROJECT_SOURCE_DIR}/cmake)
    target_link_libraries(${maker} PRIVATE Qt6::Widgets QCoro6::Core nlohmann_json::nlohmann_json)
    if(kind STREQUAL "tests")
      target_link_libraries(${maker} PRIVATE Qt6::Test GTest::gmock)
      quantorium_test_code(${maker})
    endif()
    quantorium_warnings(${maker})
    target_precompile_headers(${maker} PRIVATE "\"pch/${kind}.h\"")
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      # Without a timestamp in the header, ccache can reuse the compiled header and what uses it.
      target_compile_options(${maker} PRIVATE -Xclang -fno-pch-timestamp)
    endif()
  endforeach()
endfunction()

# quantorium_precompile(<target> library|tests): the target uses the shared precompiled header.
function(quantorium_precompile target kind)
  if(NOT QUANTORIUM_PCH)
    return()
  endif()
  target_precompile_headers(${target} REUSE_FROM quantorium_pch_${kind})
  # ccache preprocesses a source whose entry it does not know, and the preprocessor reads the
  # header itself, not the compiled one.
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake)
endfunction()

# quantorium_unity(<target> <sources>): the sources compiled in batches of QUANTORIUM_UNITY_BATCH,
# each batch one translation unit, so the headers they share are parsed once per batch. The batch
# files include the sources by their path under app/ (the include root), not an absolute one, so
# clones at other paths still share ccache entries; they are rewritten only when their list changes.
# Sets <out> to what the target compiles.
function(quantorium_unity target out)
  set(sources ${ARGN})
  list(LENGTH sources count)
  if(NOT QUANTORIUM_UNITY OR count LESS 2)
    set(${out} ${sources} PARENT_SCOPE)
    return()
  endif()
  list(SORT sources)
  set(batches "")
  set(index 0)
  set(content "")
  set(inBatch 0)
  set(position 0)
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH relative ${QUANTORIUM_APP_DIR} ${source})
    string(APPEND content "#include \"${relative}\"\n")
    math(EXPR inBatch "${inBatch} + 1")
    math(EXPR position "${position} + 1")
    # A batch ends when full or with the last source.
    if(inBatch EQUAL QUANTORIUM_UNITY_BATCH OR position EQUAL count)
      set(batch ${CMAKE_CURRENT_BINARY_DIR}/${target}_unity/unity_${index}.cpp)
      file(CONFIGURE OUTPUT ${batch} CONTENT "${content}" @ONLY)
      list(APPEND batches ${batch})
      math(EXPR index "${index} + 1")
      set(content "")
      set(inBatch 0)
    endif()
  endforeach()
  # The sources stay listed (IDEs, the layering check reads the tree itself) but are not compiled alone.
  set_source_files_properties(${sources} PROPERTIES HEADER_FILE_ONLY ON)
  set(${out} ${batches} ${sources} PARENT_SCOPE)
endfunction()

# Every library, test and benchmark executable records its folder and DEPENDS, so the layering
# check reads the dependencies exactly as the build uses them (build/layering.txt).
function(quantorium_register_layering kind role deps)
  string(REPLACE ";" "," deps "${deps}")
  set_property(GLOBAL APPEND PROPERTY QUANTORIUM_LAYERING "${kind}|${role}|${CMAKE_CURRENT_SOURCE_DIR}|${deps}")
endfunction()

function(quantorium_write_layering)
  get_property(entries GLOBAL PROPERTY QUANTORIUM_LAYERING)
  string(REPLACE ";" "\n" entries "${entries}")
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/layering.txt CONTENT "${entries}\n" @ONLY)
endfunction()

# quantorium_library(<role> [DEPENDS targets...] [EXTRA_SOURCES files...] [BATCH_EXTRA])
# Builds quantorium_<role> (alias quantorium::<role>) from the *.cpp beside the calling CMakeLists.txt.
# BATCH_EXTRA: the extra sources (under app/, not generated) join the unity batches too.
function(quantorium_library role)
  cmake_parse_arguments(ARG "BATCH_EXTRA" "" "DEPENDS;EXTRA_SOURCES" ${ARGN})
  quantorium_register_layering(library ${role} "${ARG_DEPENDS}")
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(target quantorium_${role})
  if(NOT sources AND NOT ARG_EXTRA_SOURCES)
    # A subsystem whose first files have not landed yet still offers its include path.
    add_library(${target} INTERFACE)
    add_library(quantorium::${role} ALIAS ${target})
    target_include_directories(${target} INTERFACE ${QUANTORIUM_APP_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPENDS})
    return()
  endif()
  if(ARG_BATCH_EXTRA)
    list(APPEND sources ${ARG_EXTRA_SOURCES})
    set(ARG_EXTRA_SOURCES "")
  endif()
  if(DEFINED QUANTORIUM_FUZZ_SOURCES)
    # The sanitizer build: only what the fuzz targets reach (generated sources stay).
    set(reached "")
    foreach(source IN LISTS sources)
      string(FIND "${source}" "${QUANTORIUM_APP_DIR}/" underApp)
      if(source IN_LIST QUANTORIUM_FUZZ_SOURCES OR NOT underApp EQUAL 0)
        list(APPEND reached ${source})
      endif()
    endforeach()
    if(NOT reached AND NOT ARG_EXTRA_SOURCES)
      # The target stays a library, so what the room's folder adds to it still applies.
      set(reached ${PROJECT_SOURCE_DIR}/cmake/empty_room.cpp)
    endif()
    set(sources ${reached})
  endif()
  quantorium_unity(${target} sources ${sources})
  add_library(${target} STATIC ${sources} ${ARG_EXTRA_SOURCES})
  add_library(quantorium::${role} ALIAS ${target})
  target_include_directories(${target} PUBLIC ${QUANTORIUM_APP_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPENDS})
  quantorium_warnings(${target})
  quantorium_precompile(${target} library)
  set_property(GLOBAL APPEND PROPERTY QUANTORIUM_LIBRARIES ${target})
endfunction()

# quantorium_tests(<role> [DEPENDS targets...] [GUI])
# One GoogleTest executable per subsystem from tests/*.cpp; each test case becomes a CTest entry.
function(quantorium_tests role)
  if(NOT QUANTORIUM_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "GUI" "" "DEPENDS" ${ARGN})
  quantorium_register_layering(tests ${role} "${ARG_DEPENDS}")
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT sources)
    return()
  endif()
  set(target ${role}_tests)
  quantorium_unity(${target} sources ${sources})
  add_executable(${target} ${sources})
  if(ARG_GUI)
    set(main quantorium::test_main_gui)
  else()
    set(main quantorium::test_main)
  endif()
  target_link_libraries(${target} PRIVATE quantorium::${role} ${ARG_DEPENDS} ${main} GTest::gmock)
  quantorium_warnings(${target})
  quantorium_test_code(${target})
  quantorium_precompile(${target} tests)
  quantorium_discover_tests(${target}
    # One value per property: a list here would be split into further property names, and the
    # TIMEOUT after it was lost (a hung test then ran into CTest's default of 25 minutes).
    PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen TIMEOUT 120)
endfunction()

# quantorium_benchmarks(<role> [DEPENDS targets...]) from bench/*.cpp; never registered with CTest.
function(quantorium_benchmarks role)
  if(NOT QUANTORIUM_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  quantorium_register_layering(bench ${role} "${ARG_DEPENDS}")
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${role}_bench ${sources} ${PROJECT_SOURCE_DIR}/bench/support/bench_main.cpp)
  target_link_libraries(${role}_bench PRIVATE quantorium::${role} ${ARG_DEPENDS} quantorium_bench_support
                        benchmark::benchmark)
  # The shared bench helpers (bench_support.h) and test fixtures.
  target_include_directories(${role}_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  quantorium_warnings(${role}_bench)
endfunction()

# quantorium_test_tools(<target> tools...): a test or benchmark executable that starts developer
# tools (tesmar_emulator, mdns_responder, tesmar_sd_card) as processes gets them built first and
# their paths as TESMAR_EMULATOR_PATH, MDNS_RESPONDER_PATH, TESMAR_SD_CARD_PATH, relative to the
# executable's folder (testToolPath in tests/support/test_tools.h resolves them).
function(quantorium_test_tools target)
  if(NOT TARGET ${target})
    return()
  endif()
  foreach(tool IN LISTS ARGN)
    string(TOUPPER ${tool} macro)
    add_dependencies(${target} ${tool})
    target_compile_definitions(${target} PRIVATE
      ${macro}_PATH="$<PATH:RELATIVE_PATH,$<TARGET_FILE:${tool}>,$<TARGET_FILE_DIR:${target}>>")
  endforeach()
endfunction()
