# Lays the map page and what it loads into the run folder: map.html (the
# program's own page, kept up to date), Leaflet from its Debian package, the
# TopoJSON reader and the world's country outlines from the npm packages that
# scripts/deps put into NPM_CACHE. The outlines are wrapped into a script file
# so that the page loads them with a plain script tag from a file address.
#   SRC: data/, DST: the run folder, LEAFLET: Leaflet's folder,
#   NPM_CACHE: the package cache, WORK: a scratch folder of the build.
foreach(_v SRC DST LEAFLET NPM_CACHE WORK)
  if(NOT DEFINED ${_v})
    message(FATAL_ERROR "map_assets.cmake needs -D${_v}=")
  endif()
endforeach()

set(_atlas "${NPM_CACHE}/world-atlas-2.0.2.tgz")
set(_topo "${NPM_CACHE}/topojson-client-3.1.0.tgz")
foreach(_f "${LEAFLET}/leaflet.js" "${LEAFLET}/leaflet.css" "${_atlas}" "${_topo}")
  if(NOT EXISTS "${_f}")
    message(FATAL_ERROR "The map page needs ${_f}: run scripts/deps once (it installs libjs-leaflet "
                        "and fetches the npm packages into ${NPM_CACHE})")
  endif()
endforeach()

file(MAKE_DIRECTORY "${DST}/map/images" "${WORK}")
file(COPY_FILE "${SRC}/map.html" "${DST}/map.html" ONLY_IF_DIFFERENT)
file(COPY_FILE "${LEAFLET}/leaflet.js" "${DST}/map/leaflet.js" ONLY_IF_DIFFERENT)
file(COPY_FILE "${LEAFLET}/leaflet.css" "${DST}/map/leaflet.css" ONLY_IF_DIFFERENT)
file(GLOB _images "${LEAFLET}/images/*.png")
foreach(_i IN LISTS _images)
  get_filename_component(_n "${_i}" NAME)
  file(COPY_FILE "${_i}" "${DST}/map/images/${_n}" ONLY_IF_DIFFERENT)
endforeach()

foreach(_pkg atlas topo)
  set(_out "${WORK}/${_pkg}")
  if(NOT EXISTS "${_out}/package/package.json" OR "${_${_pkg}}" IS_NEWER_THAN "${_out}/package/package.json")
    file(REMOVE_RECURSE "${_out}")
    file(MAKE_DIRECTORY "${_out}")
    file(ARCHIVE_EXTRACT INPUT "${_${_pkg}}" DESTINATION "${_out}")
    file(TOUCH "${_out}/package/package.json")
  endif()
endforeach()
file(COPY_FILE "${WORK}/topo/package/dist/topojson-client.min.js" "${DST}/map/topojson-client.min.js" ONLY_IF_DIFFERENT)
file(COPY_FILE "${WORK}/topo/package/LICENSE" "${DST}/map/LICENSE.topojson-client" ONLY_IF_DIFFERENT)
file(COPY_FILE "${WORK}/atlas/package/LICENSE" "${DST}/map/LICENSE.world-atlas" ONLY_IF_DIFFERENT)
if(EXISTS /usr/share/doc/libjs-leaflet/copyright)
  file(COPY_FILE /usr/share/doc/libjs-leaflet/copyright "${DST}/map/LICENSE.leaflet" ONLY_IF_DIFFERENT)
endif()

set(_world "${DST}/map/world.js")
if(NOT EXISTS "${_world}" OR "${WORK}/atlas/package/countries-50m.json" IS_NEWER_THAN "${_world}")
  file(READ "${WORK}/atlas/package/countries-50m.json" _json)
  file(WRITE "${_world}.new" "var VARN_WORLD_TOPOLOGY = ${_json};\n")
  file(RENAME "${_world}.new" "${_world}")
endif()
