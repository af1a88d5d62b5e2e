# Checks README.md against what the programs print. README holds each
# generated section between "<!-- NAME:begin -->" and "<!-- NAME:end -->"
# lines; a check fails naming the section and showing both texts.
#
#   cmake -DMODE=table -DREADME=<file> -DTOOL=<korvex_supported_ops> -P ...
#       The section supported-operations is the tool's output, and the
#       section log-statuses its output with --statuses.
#   cmake -DMODE=demo -DREADME=<file> -DMAKE_MODEL=<korvex_make_demo_model>
#         -DCOMPILER=<korvex_compiler> -DWORK=<folder> -P ...
#       The section demo-summary is a fenced block of the worked example's
#       two commands and what the compiler prints for them, run in WORK on
#       the demo model; only the compile time may differ.
#   cmake -DMODE=lines -DREADME=<file> -P ...
#       No line is longer than 200 characters.

function(readme_section name out)
  file(READ "${README}" _text)
  set(_begin "<!-- ${name}:begin -->\n")
  set(_end "<!-- ${name}:end -->")
  string(FIND "${_text}" "${_begin}" _b)
  string(FIND "${_text}" "${_end}" _e)
  if(_b LESS 0 OR _e LESS _b)
    message(FATAL_ERROR "README.md has no section ${name} between its markers.")
  endif()
  string(LENGTH "${_begin}" _skip)
  math(EXPR _b "${_b} + ${_skip}")
  math(EXPR _n "${_e} - ${_b}")
  string(SUBSTRING "${_text}" ${_b} ${_n} _section)
  set(${out} "${_section}" PARENT_SCOPE)
endfunction()

function(compare name expected actual)
  if(NOT expected STREQUAL actual)
    message(FATAL_ERROR "README.md's section ${name} differs from the "
      "programs' output.\n--- README.md:\n${actual}\n--- expected:\n${expected}")
  endif()
endfunction()

if(MODE STREQUAL "table")
  foreach(_name supported-operations log-statuses)
    set(_args "")
    if(_name STREQUAL "log-statuses")
      set(_args --statuses)
    endif()
    execute_process(COMMAND "${TOOL}" ${_args} OUTPUT_VARIABLE _out
      RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "${TOOL} ${_args} failed: ${_rc}")
    endif()
    readme_section(${_name} _section)
    compare(${_name} "${_out}" "${_section}")
  endforeach()
elseif(MODE STREQUAL "demo")
  set(_model build-release/demo/demo_image_classifier.tflite)
  file(REMOVE_RECURSE "${WORK}")
  file(MAKE_DIRECTORY "${WORK}/build-release/demo" "${WORK}/out")
  execute_process(COMMAND "${MAKE_MODEL}" ${_model}
    WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "${MAKE_MODEL} failed: ${_rc}")
  endif()
  execute_process(COMMAND "${COMPILER}" -o out ${_model}
    WORKING_DIRECTORY "${WORK}" OUTPUT_VARIABLE _out RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "${COMPILER} failed: ${_rc}\n${_out}")
  endif()
  set(_expected "```\n$ mkdir -p out\n$ build-release/driver/korvex_compiler -o out ${_model}\n${_out}```\n")
  readme_section(demo-summary _section)
  foreach(_var _expected _section)
    string(REGEX REPLACE "compiled successfully in [0-9]+ ms" "compiled successfully in N ms"
           ${_var} "${${_var}}")
  endforeach()
  compare(demo-summary "${_expected}" "${_section}")
elseif(MODE STREQUAL "lines")
  file(STRINGS "${README}" _lines)
  set(_number 0)
  foreach(_line IN LISTS _lines)
    math(EXPR _number "${_number} + 1")
    string(LENGTH "${_line}" _length)
    if(_length GREATER 200)
      message(FATAL_ERROR "README.md line ${_number} has ${_length} characters, more than 200.")
    endif()
  endforeach()
else()
  message(FATAL_ERROR "ReadmeSection.cmake needs MODE table, demo or lines.")
endif()
