# Includes between the tree's folders point one way, down. Each folder has a
# level; its sources include only their own folder and folders of a lower
# level, so two folders never include each other and nothing reaches up.
# Inside a folder, files never include each other in a loop (a.h includes
# b.h, which includes a.h, directly or through others): each loop is named.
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
  # Every file of the folders, for the loops' graph.
  set(_nodes "")
  foreach(folder IN LISTS _folders)
    file(GLOB_RECURSE _src ${root}/${folder}/*.cpp ${root}/${folder}/*.h)
    foreach(file IN LISTS _src)
      file(RELATIVE_PATH _rel ${root} ${file})
      set(_node_${_rel} 1)
      set(_inc_${_rel} "")
      list(APPEND _nodes ${_rel})
    endforeach()
  endforeach()
  foreach(folder IN LISTS _folders)
    file(GLOB_RECURSE _src ${root}/${folder}/*.cpp ${root}/${folder}/*.h)
    foreach(file IN LISTS _src)
      file(STRINGS ${file} _includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
      file(RELATIVE_PATH _rel ${root} ${file})
      foreach(line IN LISTS _includes)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" _path "${line}")
        if(_path MATCHES "^${folder}/" AND DEFINED _node_${_path})
          list(APPEND _inc_${_rel} ${_path})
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

# The include loops among _nodes, whose includes inside their folder are
# _inc_<file> (the caller's variables), one line each. Files that include
# nothing that is left are taken off until only the loops, and the files
# that lead into them, are left; a walk from each of those finds its loop.
function(_kelvane_include_loops out)
  set(_queue "")
  foreach(n IN LISTS _nodes)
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
  set(_found "")
  foreach(n IN LISTS _nodes)
    if(DEFINED _off_${n} OR DEFINED _named_${n})
      continue()
    endif()
    # Every file left includes one that is left: the walk comes round.
    set(_path ${n})
    set(_at ${n})
    set(_i -1)
    while(_i LESS 0)
      foreach(t IN LISTS _inc_${_at})
        if(NOT DEFINED _off_${t})
          set(_at ${t})
          break()
        endif()
      endforeach()
      list(FIND _path ${_at} _i)
      if(_i LESS 0)
        list(APPEND _path ${_at})
      endif()
    endwhile()
    list(SUBLIST _path ${_i} -1 _loop)
    set(_seen FALSE)
    foreach(m IN LISTS _loop)
      if(DEFINED _named_${m})
        set(_seen TRUE)
      endif()
      set(_named_${m} 1)
    endforeach()
    if(NOT _seen)
      list(APPEND _loop ${_at})
      string(REPLACE ";" " -> " _shown "${_loop}")
      string(APPEND _found "  an include loop: ${_shown}\n")
    endif()
  endforeach()
  set(${out} "${_found}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  kelvane_check_include_layers(${SOURCE_DIR})
endif()
