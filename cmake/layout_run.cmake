# Lays out the run folder: copies each data file only where the run folder
# lacks it (map.html aside) and makes an empty DATA.mdb from the schema where none is.
file(MAKE_DIRECTORY "${DST}")
file(GLOB_RECURSE _files RELATIVE "${SRC}" "${SRC}/*")
foreach(_f IN LISTS _files)
  # map.html is the program's own page: map_assets.cmake keeps it current.
  if(_f STREQUAL "schema.sql" OR _f STREQUAL "map.html")
    continue()
  endif()
  if(NOT EXISTS "${DST}/${_f}")
    get_filename_component(_dir "${DST}/${_f}" DIRECTORY)
    file(MAKE_DIRECTORY "${_dir}")
    file(COPY_FILE "${SRC}/${_f}" "${DST}/${_f}")
    # config.xml holds the mail servers' passwords: owner-only.
    if(_f STREQUAL "config.xml")
      file(CHMOD "${DST}/${_f}" PERMISSIONS OWNER_READ OWNER_WRITE)
    endif()
  endif()
endforeach()
if(EXISTS "${SRC}/schema.sql" AND NOT EXISTS "${DST}/DATA.mdb")
  if(NOT SQLITE3)
    message(FATAL_ERROR "sqlite3 is needed to make DATA.mdb")
  endif()
  # The schema's PRAGMAs answer on standard output (journal_mode says "wal"):
  # kept, and shown only when making the database fails.
  file(REMOVE "${DST}/DATA.mdb.new")
  execute_process(COMMAND "${SQLITE3}" -bail "${DST}/DATA.mdb.new" ".read ${SRC}/schema.sql"
                  RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
  if(NOT _rc EQUAL 0)
    file(REMOVE "${DST}/DATA.mdb.new" "${DST}/DATA.mdb.new-wal" "${DST}/DATA.mdb.new-shm")
    message(FATAL_ERROR "could not make DATA.mdb from schema.sql:\n${_out}${_err}")
  endif()
  file(RENAME "${DST}/DATA.mdb.new" "${DST}/DATA.mdb")
endif()
