# The layout check on small trees of its own: one whose includes only point
# down, and whose units only depend one way, passes; loops planted inside a
# folder are each named once, by their units: between headers (two files,
# three files, a file that includes itself), between units whose headers
# include nothing (a.cpp includes b.h, b.cpp includes a.h), a tangle of
# three units, in a subfolder. A unit that only leads into a loop is not
# named as one.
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

# The loops named, each as its units joined by " -> ", in the order named.
function(_named_loops text out)
  string(REGEX REPLACE "[ \n]+" " " _flat "${text}")
  string(REGEX MATCHALL "an include loop: [^ ]+( -> [^ ]+)*" _named "${_flat}")
  list(TRANSFORM _named REPLACE "^an include loop: " "")
  set(${out} "${_named}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${_tree})
# Headers one way; a source includes its own header and one of another unit.
_tree_file(platform/a.h platform/b.h)
_tree_file(platform/b.h)
_tree_file(platform/a.cpp platform/a.h platform/b.h)
_tree_file(core/c.h platform/a.h)
_tree_file(tags/d.h tags/e.h)
_tree_file(tags/e.h tags/f.h)
_tree_file(tags/f.h)
# Units one way, through their sources only: m -> n -> o, and a source alone
# (p.cpp) and a header alone (o.h) among them.
_tree_file(settings/m.h)
_tree_file(settings/m.cpp settings/m.h settings/n.h)
_tree_file(settings/n.h)
_tree_file(settings/n.cpp settings/n.h settings/o.h)
_tree_file(settings/o.h)
_tree_file(settings/p.cpp settings/m.h settings/o.h)
# A subfolder's units one way.
_tree_file(lists/sub/q.h)
_tree_file(lists/sub/q.cpp lists/sub/q.h lists/sub/r.h)
_tree_file(lists/sub/r.h)
_tree_file(lists/sub/r.cpp lists/sub/r.h)
_run_check(_rc _text)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "a tree without a loop was refused:\n${_text}")
endif()

# The loops planted. Between headers:
_tree_file(platform/b.h platform/a.h)
_tree_file(tags/f.h tags/d.h)
_tree_file(core/g.h core/g.h)
# between units, their headers including nothing:
_tree_file(settings/o.cpp settings/o.h settings/n.h)
# a tangle of three units (three loops), with a unit leading into it:
_tree_file(lists/s.h)
_tree_file(lists/s.cpp lists/s.h lists/t.h lists/u.h)
_tree_file(lists/t.h)
_tree_file(lists/t.cpp lists/t.h lists/s.h)
_tree_file(lists/u.h)
_tree_file(lists/u.cpp lists/u.h lists/s.h lists/t.h)
_tree_file(lists/v.cpp lists/s.h)
# in a subfolder:
_tree_file(lists/sub/r.cpp lists/sub/r.h lists/sub/q.h)
_run_check(_rc _text)
if(_rc EQUAL 0)
  message(FATAL_ERROR "the planted loops passed the check:\n${_text}")
endif()
_named_loops("${_text}" _named)
set(_planted "platform/a -> platform/b -> platform/a"
             "tags/d -> tags/e -> tags/f -> tags/d"
             "core/g -> core/g"
             "settings/n -> settings/o -> settings/n"
             "lists/s -> lists/t -> lists/s"
             "lists/s -> lists/u -> lists/s"
             "lists/s -> lists/u -> lists/t -> lists/s"
             "lists/sub/q -> lists/sub/r -> lists/sub/q")
foreach(loop IN LISTS _planted)
  list(FIND _named "${loop}" _at)
  if(_at LESS 0)
    message(FATAL_ERROR "the loop ${loop} was not named:\n${_text}")
  endif()
endforeach()
list(LENGTH _planted _want)
list(LENGTH _named _count)
if(NOT _count EQUAL _want)
  message(FATAL_ERROR "${_want} loops planted, ${_count} named:\n${_text}")
endif()

# A tangle of eight units that all include each other has thousands of
# loops: the first hundred are named, and that there are more.
file(REMOVE_RECURSE ${_tree})
set(_all "")
foreach(i RANGE 1 8)
  list(APPEND _all core/k${i}.h)
endforeach()
foreach(i RANGE 1 8)
  _tree_file(core/k${i}.cpp ${_all})
  _tree_file(core/k${i}.h)
endforeach()
_run_check(_rc _text)
_named_loops("${_text}" _named)
list(LENGTH _named _count)
list(REMOVE_DUPLICATES _named)
list(LENGTH _named _distinct)
string(FIND "${_text}" "there are more" _more)
if(_rc EQUAL 0 OR NOT _count EQUAL 100 OR NOT _distinct EQUAL 100 OR _more LESS 0)
  message(FATAL_ERROR "a tangle of eight units: ${_count} loops named, ${_distinct} of them distinct:\n${_text}")
endif()
file(REMOVE_RECURSE ${_tree})
