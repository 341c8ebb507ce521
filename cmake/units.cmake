# Compiling files a few at a time as one unit (each unit a generated file
# that includes them), so the headers they share are parsed once per unit
# instead of once per file: with GCC 12 about 5 s of each file's compile is
# the headers alone (JSON, fmt, the standard library, the project's own).
# CMake's own UNITY_BUILD is not used: its units include the files by
# absolute path, which would put this clone's folder into every object
# (debug information) and keep other clones from hitting the compiler cache;
# these include them relative to `base`, which must be on the include path.
option(BRISEL_UNITY "Compile the sources a few at a time as one unit" ON)

# Writes the units of `name` below the current binary folder and sets `out`
# to what the target compiles: the units, and the files themselves marked as
# headers (kept in the target for editors, compiled only through the units).
# Files in `separate` (paths relative to `base`) are compiled on their own:
# those that define helpers of the same name as another file's in an
# anonymous namespace, or whose code reads differently after another file's
# declarations. `batch` is the most files to a unit; the units are of even
# size, so 5 files at 4 make units of 3 and 2, not of 4 and 1.
function(brisel_units out name base batch)
  cmake_parse_arguments(PARSE_ARGV 4 arg "" "" "SOURCES;SEPARATE")
  set(srcs ${arg_SOURCES})
  # The files below `base`, in their order; a file listed as separate keeps
  # its place there, so taking one out leaves the other units as they were.
  set(placed)
  set(alone)
  foreach(src ${srcs})
    file(RELATIVE_PATH rel ${base} ${src})
    if(rel MATCHES "^\\.\\./")
      list(APPEND alone ${src})
    else()
      list(APPEND placed ${src})
    endif()
  endforeach()
  list(LENGTH placed count)
  if(NOT BRISEL_UNITY OR count LESS 2)
    set(${out} ${srcs} PARENT_SCOPE)
    return()
  endif()
  math(EXPR batches "(${count} + ${batch} - 1) / ${batch}")
  math(EXPR per_unit "(${count} + ${batches} - 1) / ${batches}")
  set(units)
  set(joined)
  set(content "")
  set(in_unit 0)
  set(done 0)
  foreach(src ${placed})
    file(RELATIVE_PATH rel ${base} ${src})
    if(rel IN_LIST arg_SEPARATE)
      list(APPEND alone ${src})
    else()
      string(APPEND content "#include \"${rel}\"\n")
      list(APPEND joined ${src})
    endif()
    math(EXPR in_unit "${in_unit} + 1")
    math(EXPR done "${done} + 1")
    if((in_unit EQUAL per_unit OR done EQUAL count) AND NOT content STREQUAL "")
      list(LENGTH units index)
      set(unit ${CMAKE_CURRENT_BINARY_DIR}/units/${name}_${index}.cpp)
      # Written only when the list changes, so a reconfigure rebuilds nothing.
      file(CONFIGURE OUTPUT ${unit} CONTENT "${content}")
      list(APPEND units ${unit})
    endif()
    if(in_unit EQUAL per_unit)
      set(content "")
      set(in_unit 0)
    endif()
  endforeach()
  if(NOT joined)
    set(${out} ${srcs} PARENT_SCOPE)
    return()
  endif()
  set_source_files_properties(${joined} PROPERTIES HEADER_FILE_ONLY ON)
  # GCC warns of a class whose member's type is in an anonymous namespace
  # only when the class is in an included file, as a header's would be
  # compiled into several objects; a source included by its unit is
  # compiled into one.
  set_source_files_properties(${units} PROPERTIES COMPILE_OPTIONS -Wno-subobject-linkage)
  set(${out} ${units} ${alone} ${joined} PARENT_SCOPE)
endfunction()
