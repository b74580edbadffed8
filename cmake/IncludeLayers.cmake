# Includes between the tree's folders point one way, down. Each folder has a
# level; its sources include only their own folder and folders of a lower
# level, so two folders never include each other and nothing reaches up.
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

function(kelvane_check_include_layers root)
  foreach(entry IN LISTS _levels)
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 name)
    list(GET pair 1 level)
    set(_level_${name} ${level})
    list(APPEND _folders ${name})
  endforeach()
  set(_faults "")
  foreach(folder IN LISTS _folders)
    file(GLOB_RECURSE _src ${root}/${folder}/*.cpp ${root}/${folder}/*.h)
    foreach(file IN LISTS _src)
      file(STRINGS ${file} _includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
      file(RELATIVE_PATH _rel ${root} ${file})
      foreach(line IN LISTS _includes)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"/]*)/.*" "\\1" _target "${line}")
        if(_target STREQUAL line OR _target STREQUAL folder OR NOT DEFINED _level_${_target})
          continue()
        endif()
        if(NOT _level_${_target} LESS _level_${folder})
          string(APPEND _faults "  ${_rel} includes from ${_target}/, which is not below ${folder}/\n")
        endif()
      endforeach()
    endforeach()
  endforeach()
  if(_faults)
    message(FATAL_ERROR "Layout: includes that do not point down:\n${_faults}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  kelvane_check_include_layers(${SOURCE_DIR})
endif()
