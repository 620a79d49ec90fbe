cmake_minimum_required(VERSION 3.25)
# Fails when a file includes a header it may not depend on:
# - Dependencies point one way: control -> subsystems -> state -> platform, and among the
#   subsystems only the arrows listed here. resources/ holds data and the ids that name it.
# - platform/ is split by concern into pieces (os, com, ui, ui/gtk, media), each a library
#   with its own arrows. Only programs that open windows (host/, tests/, bench/) reach the GTK
#   back-end; kv2cam (sim/) reaches os only.
# - Internal headers are reachable only from their own folder and the folders beneath it.
# Run with -DROOT=<source folder>.
set(allowed_platform platform)
set(allowed_state    state platform)
set(allowed_jpeg     jpeg)
set(allowed_snapshot snapshot jpeg state platform resources)
set(allowed_link     link state platform resources)
set(allowed_camera   camera link snapshot state platform resources)
set(allowed_motion   motion camera snapshot state platform resources)
set(allowed_video    video jpeg snapshot motion state platform resources)
set(allowed_audio    audio state platform resources)
set(allowed_record   record snapshot state platform resources)
set(allowed_control  control video motion camera link audio record snapshot jpeg state platform resources)
# kv2bridge: of video/ only the filters and the picture settings (frame.jpg?adjust=1).
set(allowed_bridge   bridge link audio camera jpeg snapshot video state platform resources)

# The platform pieces each folder may include; a folder not named here may include every piece.
set(platform_pieces os com ui ui/gtk media)
set(pieces_platform/os     os)
set(pieces_platform/com    com os)
set(pieces_platform/ui     ui os)
set(pieces_platform/ui/gtk ui/gtk ui os)
set(pieces_platform/media  media com os)
set(pieces_sim             os)
foreach(folder state jpeg snapshot link camera motion video audio record control bridge)
  set(pieces_${folder} os com ui media)
endforeach()

# Internal headers of a piece: the window record, the back-end interface, the GDI internals
# and the AVI sink.
set(internal_headers platform/ui/ui_window.h platform/ui/ui_backend.h platform/ui/gdi_internal.h
    platform/media/avi_sink.h)

# The platform piece of a path below platform/ ("platform/ui/gtk/x.h" -> ui/gtk), else empty.
function(platform_piece path out)
  set(piece "")
  if(path MATCHES "^platform/ui/gtk/")
    set(piece ui/gtk)
  elseif(path MATCHES "^platform/([^/]+)/")
    set(piece ${CMAKE_MATCH_1})
  endif()
  set(${out} ${piece} PARENT_SCOPE)
endfunction()

set(project_folders platform state jpeg snapshot link camera motion video audio record control
    host sim tests bench bridge resources)
set(checked_folders platform state jpeg snapshot link camera motion video audio record control bridge)
set(failures "")
foreach(folder ${project_folders})
  file(GLOB_RECURSE sources ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.cpp)
  foreach(source ${sources})
    file(RELATIVE_PATH shown ${ROOT} ${source})
    get_filename_component(source_dir ${shown} DIRECTORY)
    # A platform file is ruled by its piece, any other by its top folder.
    set(rules ${folder})
    if(folder STREQUAL "platform")
      platform_piece(${shown} piece)
      if(piece)
        set(rules platform/${piece})
      endif()
    endif()
    file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"[^\"]+\"")
    foreach(line ${includes})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*" "\\1" header "${line}")
      string(REGEX MATCH "^[^/]+" target "${header}")
      if(NOT header MATCHES "/" OR NOT target IN_LIST project_folders)
        continue()
      endif()
      if(header IN_LIST internal_headers)
        get_filename_component(header_dir ${header} DIRECTORY)
        if(NOT source_dir STREQUAL header_dir AND NOT source_dir MATCHES "^${header_dir}/")
          list(APPEND failures "${shown}: ${header} is internal to ${header_dir}/")
        endif()
      endif()
      if(target STREQUAL "platform" AND DEFINED pieces_${rules})
        platform_piece(${header} piece)
        if(NOT piece IN_LIST pieces_${rules})
          list(APPEND failures "${shown}: ${rules}/ may not include ${header}")
        endif()
      endif()
      if(NOT folder IN_LIST checked_folders)
        continue()
      endif()
      if(folder STREQUAL "bridge" AND target STREQUAL "video" AND NOT header STREQUAL "video/filters.h"
         AND NOT header STREQUAL "video/picture_settings.h")
        list(APPEND failures "${shown}: bridge/ may include only video/filters.h and video/picture_settings.h of video/")
      endif()
      if(NOT target IN_LIST allowed_${folder})
        list(APPEND failures "${shown}: ${folder}/ may not include ${header}")
      endif()
    endforeach()
  endforeach()
endforeach()
if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "Includes that point the wrong way:\n  ${text}")
endif()
