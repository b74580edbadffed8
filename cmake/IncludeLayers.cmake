# Includes between the tree's folders point one way, down. Each folder has a
# level; its sources include only their own folder and folders of a lower
# level, so two folders never include each other and nothing reaches up.
# Inside a folder, units never depend on each other in a loop. A unit is a
# file name.h with its name.cpp beside it (or either alone); it depends on
# another when any of its files includes the other's header. So a.cpp
# including b.h while b.cpp includes a.h is a loop, though neither header
# includes the other. Each loop is named once, by its units.
# Runs at every configure (included by KelvaneLayout.cmake) and as the test
# include_layers: cmake -DSOURCE_DIR=<root> -P IncludeLayers.cmake
#
#   0 platform id3      the settings store and services; the ID3 byte codec
#   1 components        controls, audio, disc
#   2 core
#   3 settings tags
#   4 lists
#   5 toolframe
#   6 audiotools
#   7 cdtools
#   8 mainwindow
#   9 app
set(_levels platform=0 id3=0 components=1 core=2 settings=3 tags=3 lists=4 toolframe=5
    audiotools=6 cdtools=7 mainwindow=8 app=9)

# Inside a folder its subfolders are layered too, bottom first; "." stands
# for the folder's own files. A file includes only its own subfolder and the
# ones before it; a subfolder the order does not name is a fault, so that a
# new one is given its place.
#
#   tags  io     a file's bytes, its write lock, the drive it lies on
#         write  the crash-safe change, its journal, marks and recovery
#         .      the tag classes and the tag work built on them
set(_inner_levels "tags=io,write,.")

# The subfolder that the path below the root `rel` lies in, as its folder's
# order names it ("." for the folder's own files), and that subfolder as a
# message shows it.
function(_kelvane_inner_part rel out shown)
  string(REPLACE "/" ";" _parts "${rel}")
  list(LENGTH _parts _n)
  list(GET _parts 0 _folder)
  if(_n GREATER 2)
    list(GET _parts 1 _part)
    set(${shown} "${_folder}/${_part}/" PARENT_SCOPE)
  else()
    set(_part ".")
    set(${shown} "${_folder}/ (its own files)" PARENT_SCOPE)
  endif()
  set(${out} ${_part} PARENT_SCOPE)
endfunction()

function(kelvane_check_include_layers root)
  foreach(entry IN LISTS _levels)
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 name)
    list(GET pair 1 level)
    set(_level_${name} ${level})
    list(APPEND _folders ${name})
  endforeach()
  foreach(entry IN LISTS _inner_levels)
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 name)
    list(GET pair 1 order)
    string(REPLACE "," ";" order "${order}")
    set(_inner_${name} ${order})
  endforeach()
  set(_faults "")
  # Every file of the folders and its unit (its path without the extension),
  # for the loops' graph.
  set(_units "")
  foreach(folder IN LISTS _folders)
    file(GLOB_RECURSE _src ${root}/${folder}/*.cpp ${root}/${folder}/*.h)
    foreach(file IN LISTS _src)
      file(RELATIVE_PATH _rel ${root} ${file})
      string(REGEX REPLACE "\\.(cpp|h)$" "" _unit "${_rel}")
      set(_unit_${_rel} ${_unit})
      if(NOT DEFINED _inc_${_unit})
        set(_inc_${_unit} "")
        list(APPEND _units ${_unit})
      endif()
    endforeach()
  endforeach()
  foreach(folder IN LISTS _folders)
    file(GLOB_RECURSE _src ${root}/${folder}/*.cpp ${root}/${folder}/*.h)
    foreach(file IN LISTS _src)
      file(STRINGS ${file} _includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
      file(RELATIVE_PATH _rel ${root} ${file})
      set(_unit ${_unit_${_rel}})
      foreach(line IN LISTS _includes)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" _path "${line}")
        if(_path MATCHES "^${folder}/" AND DEFINED _unit_${_path})
          # A unit's files include each other freely; a file that includes
          # itself is a loop all the same.
          if(NOT _unit_${_path} STREQUAL _unit OR _path STREQUAL _rel)
            list(APPEND _inc_${_unit} ${_unit_${_path}})
          endif()
        endif()
      endforeach()
      set(_own "")
      if(DEFINED _inner_${folder})
        _kelvane_inner_part(${_rel} _own _own_shown)
        list(FIND _inner_${folder} ${_own} _own_level)
        if(_own_level LESS 0)
          string(APPEND _faults "  ${_rel} lies in ${_own_shown}, which has no place in the order of ${folder}/\n")
          continue()
        endif()
      endif()
      foreach(line IN LISTS _includes)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" _path "${line}")
        string(REGEX REPLACE "^([^/]*)/.*" "\\1" _target "${_path}")
        if(_target STREQUAL _path OR NOT DEFINED _level_${_target})
          continue()
        endif()
        if(_target STREQUAL folder)
          if(_own STREQUAL "")
            continue()
          endif()
          _kelvane_inner_part(${_path} _part _part_shown)
          list(FIND _inner_${folder} ${_part} _part_level)
          if(NOT _part STREQUAL _own AND NOT (_part_level GREATER_EQUAL 0 AND _part_level LESS _own_level))
            string(APPEND _faults "  ${_rel} includes from ${_part_shown}, which is not below ${_own_shown}\n")
          endif()
        elseif(NOT _level_${_target} LESS _level_${folder})
          string(APPEND _faults "  ${_rel} includes from ${_target}/, which is not below ${folder}/\n")
        endif()
      endforeach()
    endforeach()
  endforeach()
  _kelvane_include_loops(_loops)
  string(APPEND _faults "${_loops}")
  if(_faults)
    message(FATAL_ERROR "Layout: includes that do not point down, or go round:\n${_faults}")
  endif()
endfunction()

# The loops among _units, whose units each depends on are _inc_<unit> (the
# caller's variables), one line each. Units that depend on nothing that is
# left are taken off until only the loops, and the units that lead into
# them, are left. Among those, each elementary loop is found once, from its
# first unit in the order of _units, by Johnson's search: a unit that led
# to no loop stays blocked until one it leads to is freed, so no dead end is
# walked twice and the time grows with the loops found, not the paths.
function(_kelvane_include_loops out)
  set(_queue "")
  foreach(n IN LISTS _units)
    list(REMOVE_DUPLICATES _inc_${n})
    list(LENGTH _inc_${n} _out_${n})
    foreach(t IN LISTS _inc_${n})
      list(APPEND _rev_${t} ${n})
    endforeach()
    if(_out_${n} EQUAL 0)
      list(APPEND _queue ${n})
    endif()
  endforeach()
  while(_queue)
    list(POP_FRONT _queue n)
    set(_off_${n} 1)
    foreach(p IN LISTS _rev_${n})
      math(EXPR _out_${p} "${_out_${p}} - 1")
      if(_out_${p} EQUAL 0)
        list(APPEND _queue ${p})
      endif()
    endforeach()
  endwhile()
  set(_left "")
  set(_count 0)
  foreach(n IN LISTS _units)
    if(NOT DEFINED _off_${n})
      list(APPEND _left ${n})
      set(_ord_${n} ${_count})
      math(EXPR _count "${_count} + 1")
    endif()
  endforeach()
  set(_found "")
  set(_named 0)
  # A tangle of many units has more loops than anyone reads.
  set(_most 100)
  foreach(s IN LISTS _left)
    if(_named EQUAL _most)
      break()
    endif()
    # Loops through s over units after it in the order; those through an
    # earlier unit were found from that one.
    set(_from ${_ord_${s}})
    foreach(n IN LISTS _left)
      set(_blocked_${n} 0)
      set(_waits_${n} "")
    endforeach()
    set(_path ${s})
    set(_blocked_${s} 1)
    set(_next_${s} 0)
    set(_hit_${s} 0)
    while(_path AND _named LESS _most)
      list(GET _path -1 v)
      list(LENGTH _inc_${v} _len)
      if(_next_${v} LESS _len)
        list(GET _inc_${v} ${_next_${v}} w)
        math(EXPR _next_${v} "${_next_${v}} + 1")
        if(NOT DEFINED _ord_${w} OR _ord_${w} LESS _from)
          continue()
        endif()
        if(w STREQUAL s)
          set(_loop ${_path} ${s})
          string(REPLACE ";" " -> " _shown "${_loop}")
          string(APPEND _found "  an include loop: ${_shown}\n")
          math(EXPR _named "${_named} + 1")
          set(_hit_${v} 1)
        elseif(NOT _blocked_${w})
          list(APPEND _path ${w})
          set(_blocked_${w} 1)
          set(_next_${w} 0)
          set(_hit_${w} 0)
        endif()
        continue()
      endif()
      list(POP_BACK _path)
      if(_hit_${v})
        # Freed, and with it every unit that waited on it.
        set(_free ${v})
        while(_free)
          list(POP_BACK _free x)
          if(_blocked_${x})
            set(_blocked_${x} 0)
            list(APPEND _free ${_waits_${x}})
            set(_waits_${x} "")
          endif()
        endwhile()
        if(_path)
          list(GET _path -1 u)
          set(_hit_${u} 1)
        endif()
      else()
        foreach(w IN LISTS _inc_${v})
          if(DEFINED _ord_${w} AND NOT _ord_${w} LESS _from)
            list(FIND _waits_${w} ${v} _at)
            if(_at LESS 0)
              list(APPEND _waits_${w} ${v})
            endif()
          endif()
        endforeach()
      endif()
    endwhile()
  endforeach()
  if(_named EQUAL _most)
    string(APPEND _found "  (the first ${_most} loops; there are more)\n")
  endif()
  if(_found)
    set(_found "  (a unit is a folder's name.h with its name.cpp; it depends on another when any of its files includes the other's header)\n${_found}")
  endif()
  set(${out} "${_found}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  kelvane_check_include_layers(${SOURCE_DIR})
endif()
