# Lays out a run folder in a scratch folder as the build does (cmake/layout_run.cmake)
# and fails when that prints anything, leaves no DATA.mdb made from the schema,
# or, laid out again, overwrites what the operator changed.
#   SOURCE_DIR: the project, WORK: a scratch folder, SQLITE3: the sqlite3 program.
foreach(_v SOURCE_DIR WORK SQLITE3)
  if(NOT DEFINED ${_v})
    message(FATAL_ERROR "layout_run_check.cmake needs -D${_v}=")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")

function(lay_out)
  execute_process(COMMAND "${CMAKE_COMMAND}" "-DSRC=${SOURCE_DIR}/data" "-DDST=${WORK}" "-DSQLITE3=${SQLITE3}"
                          -P "${SOURCE_DIR}/cmake/layout_run.cmake"
                  RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "laying out the run folder failed (${_rc}):\n${_out}${_err}")
  endif()
  if(NOT "${_out}${_err}" STREQUAL "")
    message(FATAL_ERROR "laying out the run folder printed (it should print nothing):\n${_out}${_err}")
  endif()
endfunction()

lay_out()
foreach(_f DATA.mdb config.xml language.xml img/banner.png)
  if(NOT EXISTS "${WORK}/${_f}")
    message(FATAL_ERROR "the run folder lacks ${_f}")
  endif()
endforeach()
if(EXISTS "${WORK}/DATA.mdb.new")
  message(FATAL_ERROR "DATA.mdb.new was left behind")
endif()
execute_process(COMMAND "${SQLITE3}" "${WORK}/DATA.mdb" "PRAGMA journal_mode; SELECT count(*) FROM sqlite_master WHERE type = 'table';"
                RESULT_VARIABLE _rc OUTPUT_VARIABLE _out)
string(REPLACE "\n" ";" _lines "${_out}")
list(GET _lines 0 _mode)
list(GET _lines 1 _tables)
if(NOT _rc EQUAL 0 OR NOT _mode STREQUAL "wal" OR _tables LESS 3)
  message(FATAL_ERROR "DATA.mdb is not the schema's database (journal ${_mode}, ${_tables} tables)")
endif()

# What the operator changed survives a second layout.
file(WRITE "${WORK}/config.xml" "operator's own")
file(WRITE "${WORK}/DATA.mdb" "operator's own")
lay_out()
foreach(_f config.xml DATA.mdb)
  file(READ "${WORK}/${_f}" _text)
  if(NOT _text STREQUAL "operator's own")
    message(FATAL_ERROR "a second layout overwrote ${_f}")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
