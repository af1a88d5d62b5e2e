# Compiler launcher of the precompiled-header sets:
#
#   cmake -DSOURCE_DIR=<checkout> -P PchLauncher.cmake -- <command>...
#
# runs the compile command; when it writes a precompiled header
# (`-o <file>.pch`), it then writes `<file>.pch.sum`, a checksum of what the
# header was built from: the command with the checkout's path taken out,
# and the path within the checkout and the contents of every file the
# header read (from the command's dependency file). ccache keys the files
# that use the header on this checksum instead of the header itself, whose
# bytes hold the checkout's path, so that a clone in another folder hits
# the cache of this one.

set(_command)
set(_after_separator OFF)
foreach(i RANGE 1 ${CMAKE_ARGC})
  if(i EQUAL CMAKE_ARGC)
    break()
  endif()
  set(_arg "${CMAKE_ARGV${i}}")
  if(_after_separator)
    list(APPEND _command "${_arg}")
  elseif(_arg STREQUAL "--")
    set(_after_separator ON)
  endif()
endforeach()

set(_output "")
set(_depfile "")
set(_next "")
foreach(arg IN LISTS _command)
  if(_next STREQUAL "o")
    set(_output "${arg}")
  elseif(_next STREQUAL "MF")
    set(_depfile "${arg}")
  endif()
  set(_next "")
  if(arg STREQUAL "-o")
    set(_next o)
  elseif(arg STREQUAL "-MF")
    set(_next MF)
  endif()
endforeach()

set(_sum "${_output}.sum")
if(_output MATCHES "\\.pch$")
  # A checksum from an earlier header must never outlive it.
  file(REMOVE "${_sum}")
endif()

execute_process(COMMAND ${_command} RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
  # The compiler has said why.
  message(FATAL_ERROR "Precompiled header not built")
endif()
if(NOT _output MATCHES "\\.pch$" OR _depfile STREQUAL "")
  return()
endif()

string(REPLACE "${SOURCE_DIR}" "" _text "${_command}")
file(READ "${_depfile}" _deps)
# Make syntax: "target: dep dep \" with continuation lines.
string(REGEX REPLACE "^[^:]*:" "" _deps "${_deps}")
string(REGEX REPLACE "\\\\\n" " " _deps "${_deps}")
string(REGEX REPLACE "[ \t\r\n]+" ";" _deps "${_deps}")
foreach(dep IN LISTS _deps)
  if(dep STREQUAL "")
    continue()
  endif()
  file(SHA256 "${dep}" _hash)
  string(REPLACE "${SOURCE_DIR}" "" _relative "${dep}")
  string(APPEND _text "\n${_relative} ${_hash}")
endforeach()
string(SHA256 _checksum "${_text}")
file(WRITE "${_sum}.tmp" "${_checksum}\n")
file(RENAME "${_sum}.tmp" "${_sum}")
