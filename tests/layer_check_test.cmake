# The include check of the build (cmake/check_layers.cmake) on small trees of two layers, db
# below flow, where db has a sub-folder `part` and both db and db/part keep internal headers in
# a detail/ folder: each case is one file and whether the check must let it through. Every
# spelling that reaches flow's header from db must be refused, and so must every spelling that
# reaches a detail/ header from outside the folder that holds that detail/.
# Run as: cmake -DCHECK=<check_layers.cmake> -DWORK=<empty folder> -P layer_check_test.cmake
cmake_minimum_required(VERSION 3.25)
set(cases
  "passes|db/user.h|#include \"db/sql.h\""
  "passes|db/user.h|#include \"sql.h\""
  "passes|db/detail/user.h|#include \"../sql.h\""
  "passes|db/user.h|#include <nlohmann/json.hpp>"
  "refused|db/user.h|#include \"flow/engine.h\""
  "refused|db/user.h|#include \"../flow/engine.h\""
  "refused|db/user.h|#include \"./../flow/engine.h\""
  "refused|db/user.h|#include \"db/../flow/engine.h\""
  "refused|db/user.h|#include <flow/engine.h>"
  "refused|db/user.cpp|  #  include \"../flow/engine.h\""
  "refused|db/detail/user.h|#include \"flow/engine.h\""
  "refused|db/detail/user.h|#include \"../../flow/engine.h\""
  # A sub-folder is its layer's, with the layer's rule.
  "passes|db/part/user.cpp|#include \"db/sql.h\""
  "refused|db/part/user.cpp|#include \"flow/engine.h\""
  "refused|db/part/detail/user.h|#include \"../../../flow/engine.h\""
  # A detail/ header, from the folder that holds it and from below it.
  "passes|db/user.cpp|#include \"db/detail/rows.h\""
  "passes|db/user.cpp|#include \"detail/rows.h\""
  "passes|db/detail/user.cpp|#include \"rows.h\""
  "passes|db/part/user.cpp|#include \"db/detail/rows.h\""
  "passes|db/part/user.cpp|#include \"../detail/rows.h\""
  "passes|db/part/user.cpp|#include \"detail/inner.h\""
  "passes|db/part/detail/user.h|#include \"inner.h\""
  "passes|db/user.h|#include <nlohmann/detail/meta.hpp>"
  # ... and from anywhere else, however it is spelt.
  "refused|db/user.cpp|#include \"db/part/detail/inner.h\""
  "refused|db/user.cpp|#include \"part/detail/inner.h\""
  "refused|db/detail/user.h|#include \"../part/detail/inner.h\""
  "refused|db/other/user.cpp|#include \"db/part/detail/inner.h\""
  "refused|db/other/user.cpp|#include \"../part/detail/inner.h\""
  "refused|db/other/user.cpp|#include <db/part/detail/inner.h>"
  "refused|db/partner/user.cpp|#include \"db/part/detail/inner.h\""
  "refused|db/other/user.cpp|#include \"../other/../part/./detail/inner.h\""
  "passes|flow/user.cpp|#include \"db/part/part.h\""
  "refused|flow/user.cpp|#include \"db/detail/rows.h\""
  "refused|flow/user.cpp|#include \"../db/part/detail/inner.h\""
  "refused|flow/user.cpp|#include \"flow/../db/detail/rows.h\"")
set(wrong "")
set(n 0)
foreach(entry IN LISTS cases)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 want)
  list(GET parts 1 file)
  list(GET parts 2 line)
  math(EXPR n "${n} + 1")
  set(src "${WORK}/case${n}/src")
  file(REMOVE_RECURSE "${WORK}/case${n}")
  file(WRITE "${src}/db/sql.h" "#pragma once\n")
  file(WRITE "${src}/db/detail/rows.h" "#pragma once\n#include \"db/sql.h\"\n")
  file(WRITE "${src}/db/part/part.h" "#pragma once\n#include \"db/part/detail/inner.h\"\n")
  file(WRITE "${src}/db/part/detail/inner.h" "#pragma once\n#include \"db/detail/rows.h\"\n")
  file(WRITE "${src}/flow/engine.h" "#pragma once\n#include \"db/sql.h\"\n")
  file(WRITE "${src}/${file}" "${line}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DSRC=${src} -DSTAMP=${WORK}/case${n}/stamp -DLAYERS=db,flow
                          -DUSES_db= -DUSES_flow=db -P ${CHECK}
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(rc EQUAL 0)
    set(got passes)
  else()
    set(got refused)
  endif()
  if(NOT got STREQUAL want)
    string(APPEND wrong "  ${file}: ${line}: ${got}, expected ${want}\n")
  endif()
endforeach()
if(wrong)
  message(FATAL_ERROR "The include check judged wrongly:\n${wrong}")
endif()
