# The include check of the build (cmake/check_layers.cmake) on small trees of two layers, db
# below flow: each case is one file of db and whether the check must let it through. Every
# spelling that reaches flow's header from db must be refused.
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
  "refused|db/detail/user.h|#include \"../../flow/engine.h\"")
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
