# Installs the build into a temporary prefix with a registry in a temporary folder, then
# runs the installed kv2view from there: it must find the installed, registered module.
# Run with -DBUILD=<build folder> -DWORK=<temporary folder>.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/root")
set(prefix "${WORK}/prefix")
# The installed programs run outside the test programs, so in a sanitizer build they get the
# tests' leak suppressions (libraries that keep process-lifetime allocations) as a file.
file(READ "${CMAKE_CURRENT_LIST_DIR}/../support/lsan_suppressions.cpp" suppressions)
string(REGEX MATCHALL "leak:[A-Za-z0-9_.+-]+" suppressions "${suppressions}")
list(JOIN suppressions "\n" suppressions)
file(WRITE "${WORK}/lsan.supp" "${suppressions}\n")
# XDG_CONFIG_HOME of its own: kv2view without an address opens the kept cameras, and those of
# the person running the tests are not the test's.
set(env KV2_REGISTRY_DIR=${WORK}/registry KV2_ROOT=${WORK}/root XDG_CONFIG_HOME=${WORK}/config
    LSAN_OPTIONS=suppressions=${WORK}/lsan.supp)
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${env} ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${prefix}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed: ${out}${err}")
endif()
foreach(file bin/kv2view bin/kv2cam bin/kv2reg lib/libvistrel.so lib/libvistrel-platform.so
        share/vistrel/resources/vistrel.idl share/vistrel/resources/vistrel.rgs share/vistrel/resources/menu.rc
        share/applications/vistrel-kv2view.desktop share/icons/hicolor/scalable/apps/vistrel.svg)
  if(NOT EXISTS "${prefix}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
file(READ "${prefix}/share/applications/vistrel-kv2view.desktop" desktop)
if(NOT desktop MATCHES "Exec=${prefix}/bin/kv2view\n" OR NOT desktop MATCHES "Icon=vistrel\n")
  message(FATAL_ERROR "desktop entry: ${desktop}")
endif()
# The installed programs must not reach into the build tree.
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${env} "${prefix}/bin/kv2view" --headless --seconds 2
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
if(NOT rc EQUAL 0 OR NOT out MATCHES "vistrel.KV2 is \\{462CD4FB-7CCE-4B11-B0E6-E1291DE674AA\\} in ${prefix}/lib/libvistrel.so"
   OR NOT out MATCHES "no kept cameras; add yours with")
  message(FATAL_ERROR "installed kv2view (${rc}): ${out}${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${env} "${prefix}/bin/kv2reg" --list
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "vistrel.KV2  \"CKV2 Object\"  ${prefix}/lib/libvistrel.so")
  message(FATAL_ERROR "kv2reg --list (${rc}): ${out}${err}")
endif()
execute_process(COMMAND readelf -d "${prefix}/bin/kv2view" OUTPUT_VARIABLE dynamic)
if(dynamic MATCHES "${BUILD}")
  message(FATAL_ERROR "the installed kv2view still names the build folder: ${dynamic}")
endif()
file(REMOVE_RECURSE "${WORK}")
message(STATUS "installed, registered and ran from ${prefix}")
