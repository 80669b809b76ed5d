# Writes the site's service worker from its template, once every other file of
# the site is in place:
#   cmake -DSITE=<site folder> -DFILES=<name,name,...> -DTEMPLATE=<sw.js.in> \
#         -DPROJECT_VERSION=<x.y.z> -P service_worker.cmake
# The version it caches under is the project's version and a digest of the
# files, so a rebuilt engine or an edited page is a new version too.
string(REPLACE "," ";" files "${FILES}")
list(SORT files)
set(entries "")
set(all "")
foreach(name IN LISTS files)
  file(SHA256 ${SITE}/${name} digest)
  string(APPEND entries "  '${name}': '${digest}',\n")
  string(APPEND all "${name} ${digest}\n")
endforeach()
string(SHA256 site_digest "${all}")
string(SUBSTRING ${site_digest} 0 16 site_digest)
set(SITE_VERSION "${PROJECT_VERSION}-${site_digest}")
string(REGEX REPLACE ",\n$" "" SITE_FILES "${entries}")
configure_file(${TEMPLATE} ${SITE}/sw.js @ONLY)
