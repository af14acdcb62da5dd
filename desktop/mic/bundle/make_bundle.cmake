# Assembles the driver bundle the program carries: copies the payload into CONTENTS and writes
# Info.plist with VZDriverHash, the SHA-256 over the payload (each file's SHA-256 and relative
# path, one line each in path order), so that any change of a payload file changes the hash.
#   -DCONTENTS=<bundle>/Contents -DPLIST_IN=<Info.plist.in> -DPROJECT_VERSION=<x.y.z>
#   -DPAYLOAD=<relative path>=<source file>;...
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${CONTENTS})
set(manifest "")
set(paths "")
foreach(entry IN LISTS PAYLOAD)
  string(FIND "${entry}" "=" eq)
  string(SUBSTRING "${entry}" 0 ${eq} rel)
  math(EXPR from "${eq} + 1")
  string(SUBSTRING "${entry}" ${from} -1 source)
  get_filename_component(dir "${CONTENTS}/${rel}" DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  file(COPY_FILE ${source} ${CONTENTS}/${rel})
  list(APPEND paths ${rel})
endforeach()
list(SORT paths)
foreach(rel IN LISTS paths)
  file(SHA256 ${CONTENTS}/${rel} sum)
  string(APPEND manifest "${sum}  ${rel}\n")
endforeach()
string(SHA256 VZ_DRIVER_HASH "${manifest}")
configure_file(${PLIST_IN} ${CONTENTS}/Info.plist @ONLY)
