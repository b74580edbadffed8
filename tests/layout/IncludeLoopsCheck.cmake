# The layout check on small trees of its own: one whose includes only point
# down passes; loops planted inside a folder (two files, three files, a
# file that includes itself) are each named once, and a file that only
# leads into a loop is not named as one.
#   cmake -DCHECK=<IncludeLayers.cmake> -DWORK_DIR=<folder> -P IncludeLoopsCheck.cmake
set(_tree ${WORK_DIR}/include-loops-tree)

function(_tree_file rel)
  set(_text "#pragma once\n")
  foreach(inc IN LISTS ARGN)
    string(APPEND _text "#include \"${inc}\"\n")
  endforeach()
  file(WRITE ${_tree}/${rel} "${_text}")
endfunction()

function(_run_check out_rc out_text)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${_tree} -P ${CHECK}
                  RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
  set(${out_rc} ${_rc} PARENT_SCOPE)
  set(${out_text} "${_out}${_err}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${_tree})
_tree_file(platform/a.h platform/b.h)
_tree_file(platform/b.h)
_tree_file(platform/a.cpp platform/a.h platform/b.h)
_tree_file(core/c.h platform/a.h)
_tree_file(tags/d.h tags/e.h)
_tree_file(tags/e.h tags/f.h)
_tree_file(tags/f.h)
_run_check(_rc _text)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "a tree without a loop was refused:\n${_text}")
endif()

# The loops planted.
_tree_file(platform/b.h platform/a.h)
_tree_file(tags/f.h tags/d.h)
_tree_file(core/g.h core/g.h)
_run_check(_rc _text)
if(_rc EQUAL 0)
  message(FATAL_ERROR "the planted loops passed the check:\n${_text}")
endif()
string(REGEX REPLACE "[ \n]+" " " _flat "${_text}")
foreach(loop IN ITEMS "platform/a.h -> platform/b.h -> platform/a.h"
                      "tags/d.h -> tags/e.h -> tags/f.h -> tags/d.h"
                      "core/g.h -> core/g.h")
  string(FIND "${_flat}" "an include loop: ${loop}" _at)
  if(_at LESS 0)
    message(FATAL_ERROR "the loop ${loop} was not named:\n${_text}")
  endif()
endforeach()
string(REGEX MATCHALL "an include loop:" _named "${_flat}")
list(LENGTH _named _count)
if(NOT _count EQUAL 3)
  message(FATAL_ERROR "3 loops planted, ${_count} named:\n${_text}")
endif()
file(REMOVE_RECURSE ${_tree})
