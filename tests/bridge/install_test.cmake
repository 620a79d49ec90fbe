# Installs the build into a temporary prefix and checks kv2bridge there: the program runs
# from the prefix (not from the build tree) and its systemd unit names it by its installed path.
# Run with -DBUILD=<build folder> -DWORK=<temporary folder>.
file(REMOVE_RECURSE "${WORK}")
set(prefix "${WORK}/prefix")
execute_process(COMMAND ${CMAKE_COMMAND} -E env KV2_REGISTRY_DIR=${WORK}/registry
                        ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${prefix}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed: ${out}${err}")
endif()
foreach(file bin/kv2bridge lib/systemd/system/kv2bridge.service)
  if(NOT EXISTS "${prefix}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
file(READ "${prefix}/lib/systemd/system/kv2bridge.service" unit)
if(NOT unit MATCHES "\nExecStart=${prefix}/bin/kv2bridge --listen " OR unit MATCHES "/usr/local/bin")
  message(FATAL_ERROR "the unit does not name the installed program: ${unit}")
endif()
execute_process(COMMAND "${prefix}/bin/kv2bridge" --help RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
                TIMEOUT 20)
if(NOT rc EQUAL 0 OR NOT out MATCHES "Usage: kv2bridge")
  message(FATAL_ERROR "installed kv2bridge --help (${rc}): ${out}${err}")
endif()
execute_process(COMMAND readelf -d "${prefix}/bin/kv2bridge" OUTPUT_VARIABLE dynamic)
if(dynamic MATCHES "${BUILD}" OR NOT dynamic MATCHES "\\$ORIGIN/../lib")
  message(FATAL_ERROR "the installed kv2bridge does not find its library in the prefix: ${dynamic}")
endif()
file(REMOVE_RECURSE "${WORK}")
message(STATUS "kv2bridge and its unit installed into ${prefix}")
