# Compiles a file whose one line includes HEADER, with the include directories of the library
# LIBRARY (INCLUDES, "|" between them), and passes only when the compiler cannot find that header:
# the library may not use it. Run by ctest (tests/CMakeLists.txt).
string(REPLACE "|" ";" _includes "${INCLUDES}")
set(_flags)
foreach(_folder IN LISTS _includes)
  list(APPEND _flags "-I${_folder}")
endforeach()
string(MAKE_C_IDENTIFIER "${LIBRARY}_${HEADER}" _name)
set(_probe ${CMAKE_CURRENT_BINARY_DIR}/include_check/${_name}.cpp)
file(WRITE ${_probe} "#include \"${HEADER}\"\n")
execute_process(COMMAND ${COMPILER} -std=c++20 -fsyntax-only ${_flags} ${_probe}
                RESULT_VARIABLE _status OUTPUT_VARIABLE _output ERROR_VARIABLE _output)
if(_status EQUAL 0)
  message(FATAL_ERROR "${LIBRARY} can include ${HEADER}, which it may not use")
endif()
# GCC says "HEADER: No such file or directory", Clang "'HEADER' file not found": any other
# failure is the probe's, not a verdict on the include.
string(REPLACE "." "\\." _pattern "${HEADER}")
if(NOT _output MATCHES "${_pattern}'?:? (No such file or directory|file not found)")
  message(FATAL_ERROR "the probe of ${HEADER} in ${LIBRARY} failed otherwise:\n${_output}")
endif()
