# FFmpeg's libavformat, libavcodec and libavutil for the RTSP device, as the
# target Zemrix::Libav, defined only where they are found:
#   Linux    the system's, through pkg-config
#   Windows  the cross build scripts/ffmpeg-mingw keeps (ZEMRIX_FFMPEG_ROOT);
#            its DLLs are copied beside the binaries in bin/ and installed
#            with FFmpeg's licence. Zemrix.dll imports them, so they ship
#            beside it.
if(NOT WIN32)
  find_package(PkgConfig)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(ZemrixLibav IMPORTED_TARGET GLOBAL libavformat libavcodec libavutil)
  endif()
  if(ZemrixLibav_FOUND)
    add_library(Zemrix::Libav ALIAS PkgConfig::ZemrixLibav)
  endif()
  return()
endif()

set(ZEMRIX_FFMPEG_ROOT "" CACHE PATH
    "FFmpeg cross-built for this toolchain; empty: where scripts/ffmpeg-mingw keeps it")
set(root "${ZEMRIX_FFMPEG_ROOT}")
if(NOT root)
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/ffmpeg-mingw --print-dir
    OUTPUT_VARIABLE root OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT root OR NOT EXISTS ${root}/.complete)
  message(STATUS "No cross-built FFmpeg (scripts/ffmpeg-mingw builds it): no RTSP device")
  return()
endif()
message(STATUS "FFmpeg for the RTSP device: ${root}")

add_library(Zemrix::Libav INTERFACE IMPORTED GLOBAL)
target_include_directories(Zemrix::Libav INTERFACE ${root}/include)
target_link_libraries(Zemrix::Libav INTERFACE
  ${root}/lib/libavformat.dll.a ${root}/lib/libavcodec.dll.a ${root}/lib/libavutil.dll.a)

file(GLOB dlls ${root}/bin/*.dll)
set(copies)
set(names)
foreach(dll IN LISTS dlls)
  get_filename_component(name ${dll} NAME)
  set(copy ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${name})
  add_custom_command(OUTPUT ${copy}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${dll} ${copy}
    DEPENDS ${dll} VERBATIM)
  list(APPEND copies ${copy})
  list(APPEND names ${name})
endforeach()
add_custom_target(zemrix_libav_dlls ALL DEPENDS ${copies})

install(FILES ${dlls} DESTINATION bin)
install(DIRECTORY ${root}/share/licenses/ffmpeg DESTINATION share/licenses)
# For the install test: what lands in bin/ and the licence beside it.
set_property(GLOBAL PROPERTY ZEMRIX_LIBAV_DLLS ${names})
set_property(GLOBAL PROPERTY ZEMRIX_LIBAV_LICENCE share/licenses/ffmpeg/COPYING.LGPLv2.1)
