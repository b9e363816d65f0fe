# Compiling in batches: a library's or a test program's files are compiled
# a few at a time, each batch as one translation unit. Most of a file's
# compile is the headers it shares with its neighbours (the JSON library,
# GoogleTest, our own layers' headers and the templates they instantiate),
# and a batch pays for those once. Each batch file names its members by
# their path under a folder on the target's include path, never by an
# absolute path, so the same commit compiles the same way in every clone and
# a compiler cache serves them all.
#
# The cost is a rule: files of one batch share a translation unit, so two
# files of one folder must not define the same name in an unnamed namespace
# or as a static function (the compiler refuses a second definition with the
# same signature; with another signature it would quietly join the overload
# set, so such names are kept apart by folder, not by luck).
option(VELLACORT_BATCHES "Compile libraries and test programs in batches" ON)
set(VELLACORT_BATCH_SIZE 8 CACHE STRING "Files per batch when VELLACORT_BATCHES is on")
# A test file is mostly GoogleTest's macros over headers its neighbours
# include too, so test programs take larger batches: a third less to
# compile, and few enough batches still to keep two cores busy.
set(VELLACORT_TEST_BATCH_SIZE 16 CACHE STRING "Files per batch of a test program when VELLACORT_BATCHES is on")

# vellacort_batched_sources(name BASE OUT sources...): sets OUT to the
# sources the target `name` compiles. With VELLACORT_BATCHES on, that is the
# batch files written for `sources` (in the order given, so a folder's files
# stay together), each member named relative to BASE, with the members still
# listed, for editors only. A file that declares a Qt object includes its own
# moc output, which Qt's tools generate only for a file compiled as itself,
# and a file with options of its own must keep them to itself: both are
# compiled alone, as is a file whose VELLACORT_ALONE property is set (one
# whose headers define macros that would rename what later members declare). A batch file is rewritten only when its list changes, so an
# unchanged batch is not compiled again.
function(vellacort_batched_sources name base out)
  if(NOT VELLACORT_BATCHES)
    set(${out} ${ARGN} PARENT_SCOPE)
    return()
  endif()
  set(alone)
  set(members)
  foreach(source IN LISTS ARGN)
    file(STRINGS "${source}" qt_object LIMIT_COUNT 1 REGEX "Q_OBJECT")
    get_source_file_property(own_options "${source}" COMPILE_OPTIONS)
    get_source_file_property(asked_alone "${source}" VELLACORT_ALONE)
    if(qt_object OR own_options OR asked_alone)
      list(APPEND alone "${source}")
    else()
      list(APPEND members "${source}")
    endif()
  endforeach()
  set(batches)
  list(LENGTH members total)
  set(start 0)
  set(index 0)
  while(start LESS total)
    list(SUBLIST members ${start} ${VELLACORT_BATCH_SIZE} batch_members)
    set(content "")
    foreach(member IN LISTS batch_members)
      file(RELATIVE_PATH relative "${base}" "${member}")
      string(APPEND content "#include \"${relative}\"\n")
    endforeach()
    set(batch "${CMAKE_CURRENT_BINARY_DIR}/batches/${name}-${index}.cpp")
    file(CONFIGURE OUTPUT "${batch}" CONTENT "${content}" @ONLY)
    list(APPEND batches "${batch}")
    math(EXPR start "${start} + ${VELLACORT_BATCH_SIZE}")
    math(EXPR index "${index} + 1")
  endwhile()
  if(batches)
    # g++ takes a member's types as a header's, and warns when a class there
    # holds one from an unnamed namespace; in a batch that is the member's
    # own file, where such a class is fine.
    set_source_files_properties(${batches} PROPERTIES COMPILE_OPTIONS
      "$<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>")
  endif()
  if(members)
    set_source_files_properties(${members} PROPERTIES HEADER_FILE_ONLY ON)
  endif()
  set(${out} ${batches} ${alone} ${members} PARENT_SCOPE)
endfunction()
