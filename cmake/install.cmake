# Installs like desktop software: the programs in bin/, the module and the shared platform
# libraries in lib/ (the programs find them through their RPATH $ORIGIN/../lib, the module
# and the platform libraries through $ORIGIN), the resources in share/vistrel/, a desktop entry and an icon. Then the
# module is registered for the installing user (KV2_REGISTER_ON_INSTALL), except in a staged
# install (DESTDIR), where the package's own step runs "kv2reg <prefix>/lib/libvistrel.so".
option(KV2_REGISTER_ON_INSTALL "Register the module for the installing user at install time" ON)

set_target_properties(kv2cam PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
install(TARGETS kv2view kv2cam kv2reg RUNTIME DESTINATION bin)
install(TARGETS vistrel kv2_platform_os kv2_platform_com kv2_platform_ui kv2_platform_ui_gtk
                kv2_platform_audio kv2_platform_avi LIBRARY DESTINATION lib)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/ DESTINATION share/vistrel/resources
        FILES_MATCHING PATTERN "*.rc" PATTERN "*.h" PATTERN "*.idl" PATTERN "*.rgs")
install(FILES ${PROJECT_SOURCE_DIR}/resources/vistrel.svg DESTINATION share/icons/hicolor/scalable/apps)

# The desktop entry names kv2view by its installed path, so it works whether or not the
# prefix's bin/ is on the desktop session's PATH; the prefix is only known at install time.
install(CODE "set(KV2_REGISTER_ON_INSTALL ${KV2_REGISTER_ON_INSTALL})")
install(CODE [[
  set(kv2_root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  set(kv2_desktop "${kv2_root}/share/applications/vistrel-kv2view.desktop")
  file(WRITE "${kv2_desktop}" "[Desktop Entry]
Type=Application
Name=vistrel camera viewer
Comment=View and steer your network cameras (those kept with Add, else a simulated one)
Exec=${CMAKE_INSTALL_PREFIX}/bin/kv2view
Icon=vistrel
Terminal=false
Categories=AudioVideo;Video;
")
  message(STATUS "Installing: ${kv2_desktop}")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${kv2_desktop}")
  if(KV2_REGISTER_ON_INSTALL AND "$ENV{DESTDIR}" STREQUAL "")
    execute_process(COMMAND "${CMAKE_INSTALL_PREFIX}/bin/kv2reg" "${CMAKE_INSTALL_PREFIX}/lib/libvistrel.so"
                    RESULT_VARIABLE kv2_registered)
    if(NOT kv2_registered EQUAL 0)
      message(WARNING "The module was installed but not registered; run: ${CMAKE_INSTALL_PREFIX}/bin/kv2reg ${CMAKE_INSTALL_PREFIX}/lib/libvistrel.so")
    endif()
  else()
    message(STATUS "Not registered; register with: ${CMAKE_INSTALL_PREFIX}/bin/kv2reg ${CMAKE_INSTALL_PREFIX}/lib/libvistrel.so")
  endif()
]])
include(${CMAKE_CURRENT_LIST_DIR}/install_bridge.cmake)
