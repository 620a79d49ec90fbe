# kv2bridge as a service: the program in bin/ and its systemd unit in lib/systemd/system/,
# where systemd looks for units of the /usr and /usr/local prefixes. The unit names the
# program by its installed path, so it is written at install time, when the prefix is known.
set_target_properties(kv2bridge PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
install(TARGETS kv2bridge RUNTIME DESTINATION bin)
install(CODE "set(kv2_unit_source \"${PROJECT_SOURCE_DIR}/contrib/kv2bridge.service\")")
install(CODE [[
  set(kv2_unit "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/systemd/system/kv2bridge.service")
  file(READ "${kv2_unit_source}" kv2_unit_text)
  string(REPLACE "/usr/local/bin/kv2bridge" "${CMAKE_INSTALL_PREFIX}/bin/kv2bridge" kv2_unit_text "${kv2_unit_text}")
  file(WRITE "${kv2_unit}" "${kv2_unit_text}")
  message(STATUS "Installing: ${kv2_unit}")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${kv2_unit}")
]])
