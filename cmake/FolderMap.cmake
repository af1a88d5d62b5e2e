# The folder map: docs/ARCHITECTURE.md names every folder of the build, each
# KORVEX_FOLDERS entry and each sub-folder an entry adds with a CMakeLists.txt
# of its own. A top folder `top/` needs its table row, a line starting
# "| `top/` |"; a sub-folder `top/sub/` needs `sub/` or `top/sub/` in that row.
#
# Included, this file defines korvex_add_folder_map_tests(), which registers
# the check as a ctest test. Run as a script, it is the check:
#
#   cmake -DFOLDERS=<folder>,<folder>... -DDOC=<file> -P cmake/FolderMap.cmake

if(NOT CMAKE_SCRIPT_MODE_FILE)
  function(_korvex_sub_folders dir out)
    set(_found ${${out}})
    get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(subdir IN LISTS _subdirs)
      file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR} ${subdir})
      list(APPEND _found ${_rel})
      _korvex_sub_folders(${subdir} _found)
    endforeach()
    set(${out} ${_found} PARENT_SCOPE)
  endfunction()

  # Called once every folder is added.
  function(korvex_add_folder_map_tests)
    set(_folders ${KORVEX_FOLDERS})
    foreach(folder IN LISTS KORVEX_FOLDERS)
      if(EXISTS "${CMAKE_SOURCE_DIR}/${folder}/CMakeLists.txt")
        _korvex_sub_folders(${CMAKE_SOURCE_DIR}/${folder} _folders)
      endif()
    endforeach()
    list(REMOVE_DUPLICATES _folders)
    list(JOIN _folders "," _joined)
    set(_doc ${CMAKE_SOURCE_DIR}/docs/ARCHITECTURE.md)
    add_test(NAME ArchitectureFolderMap
      COMMAND ${CMAKE_COMMAND} -DFOLDERS=${_joined} -DDOC=${_doc}
              -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE})
    # The check itself: a sub-folder its top folder's row leaves out and a
    # top folder without a row are both named.
    add_test(NAME ArchitectureFolderMapNamesWhatIsMissing
      COMMAND ${CMAKE_COMMAND}
              -DFOLDERS=tiles,tiles/unnamed_sub_folder,unnamed_top_folder
              -DDOC=${_doc} -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE})
    set_tests_properties(ArchitectureFolderMapNamesWhatIsMissing PROPERTIES
      PASS_REGULAR_EXPRESSION
      "Not named in [^ ]*ARCHITECTURE.md: tiles/unnamed_sub_folder/ unnamed_top_folder/\n")
  endfunction()
  return()
endif()

if(NOT FOLDERS OR NOT EXISTS "${DOC}")
  message(FATAL_ERROR "FolderMap.cmake needs FOLDERS and an existing DOC.")
endif()
file(READ "${DOC}" _text)
set(_text "\n${_text}\n")
string(REPLACE "," ";" _folders "${FOLDERS}")
set(_missing "")
foreach(folder IN LISTS _folders)
  string(REGEX REPLACE "/.*" "" _top "${folder}")
  string(FIND "${_text}" "\n| `${_top}/` |" _start)
  if(_start LESS 0)
    string(APPEND _missing " ${folder}/")
    continue()
  endif()
  if(folder STREQUAL _top)
    continue()
  endif()
  math(EXPR _start "${_start} + 1")
  string(SUBSTRING "${_text}" ${_start} -1 _row)
  string(FIND "${_row}" "\n" _end)
  string(SUBSTRING "${_row}" 0 ${_end} _row)
  string(REGEX REPLACE "^[^/]*/" "" _sub "${folder}")
  string(FIND "${_row}" "`${_sub}/`" _short)
  string(FIND "${_row}" "`${folder}/`" _full)
  if(_short LESS 0 AND _full LESS 0)
    string(APPEND _missing " ${folder}/")
  endif()
endforeach()
if(_missing)
  message(NOTICE "Not named in ${DOC}:${_missing}")
  message(FATAL_ERROR "Give each folder above its line in the folder table.")
endif()
