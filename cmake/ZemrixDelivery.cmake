# What a host project gets: the import libraries of both Windows toolchains,
# and an installed tree (include/, lib/, bin/ on Windows) with a CMake
# package and, on Linux, a pkg-config file.
#
#   include/frame/   Zemrix.h and exactly the headers it includes
#   lib/             libzemrix.so (Linux); libzemrix.dll.a (MinGW hosts) and
#                    Zemrix.lib (hosts built with Microsoft's compiler)
#   bin/             the tools; Windows: Zemrix.dll and every DLL it loads
#   lib/cmake/Zemrix find_package(Zemrix) gives Zemrix::zemrix
#   lib/pkgconfig    zemrix.pc (Linux)

# The host's header and what it includes; the install test checks that this
# is the header's whole include closure.
set(ZEMRIX_PUBLIC_HEADERS
  frame/Zemrix.h
  frame/CCallBackInterface.h
  frame/CRefCount.h
  frame/ErrorCodes.h
  frame/IErrorCallback.h
  frame/ZemrixApi.h
  frame/ZemrixErrorText.h
  frame/ZemrixLog.h
  frame/ZemrixStats.h)

# The libraries that the library loads at run time: the peer-network library
# and the camera SDKs (here their stand-ins with the simulation behind them).
set(ZEMRIX_RUNTIME_LIBRARIES larkspan HCNetSDK AnalyzeData DvrSim ServerUtl DataBroker SrvDepResource VvtkSim)

set(ZEMRIX_PACKAGE_VERSION ${PROJECT_VERSION})

if(WIN32)
  # MinGW hosts link libzemrix.dll.a; Microsoft-compiled hosts Zemrix.lib,
  # made from the same export definitions by LLVM's dlltool.
  set_target_properties(zemrix PROPERTIES ARCHIVE_OUTPUT_NAME zemrix)
  find_program(ZEMRIX_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)
  set(ZEMRIX_MSVC_IMPLIB ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/Zemrix.lib)
  add_custom_command(OUTPUT ${ZEMRIX_MSVC_IMPLIB}
    COMMAND ${ZEMRIX_LLVM_DLLTOOL} -m i386 -D $<TARGET_FILE_NAME:zemrix>
            -d ${PROJECT_SOURCE_DIR}/src/platform/Zemrix.def -l ${ZEMRIX_MSVC_IMPLIB}
    DEPENDS ${PROJECT_SOURCE_DIR}/src/platform/Zemrix.def
    COMMENT "Import library for Microsoft-compiled hosts: Zemrix.lib"
    VERBATIM)
  add_custom_target(zemrix_msvc_implib ALL DEPENDS ${ZEMRIX_MSVC_IMPLIB})
else()
  # Installed libraries find each other next to themselves.
  set_target_properties(zemrix ${ZEMRIX_RUNTIME_LIBRARIES} PROPERTIES INSTALL_RPATH "$ORIGIN")
endif()

foreach(header IN LISTS ZEMRIX_PUBLIC_HEADERS)
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/src/${header} DESTINATION include/${folder})
endforeach()

# Import libraries go to lib/ for the library itself only: hosts link nothing else.
install(TARGETS zemrix RUNTIME DESTINATION bin LIBRARY DESTINATION lib ARCHIVE DESTINATION lib)
install(TARGETS ${ZEMRIX_RUNTIME_LIBRARIES} RUNTIME DESTINATION bin LIBRARY DESTINATION lib)

# The tools (zemrix-bridge installs itself with its service files); on Linux
# they find the libraries in ../lib.
set(ZEMRIX_TOOLS zemrix-host zemrix-mediaserver zemrix-camview)
if(NOT WIN32)
  set_target_properties(${ZEMRIX_TOOLS} PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
endif()
install(TARGETS ${ZEMRIX_TOOLS} RUNTIME DESTINATION bin)
if(WIN32)
  install(FILES ${ZEMRIX_MSVC_IMPLIB} DESTINATION lib)
endif()

include(CMakePackageConfigHelpers)
configure_file(${PROJECT_SOURCE_DIR}/cmake/package/ZemrixConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package/ZemrixConfig.cmake @ONLY)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/ZemrixConfigVersion.cmake
  VERSION ${ZEMRIX_PACKAGE_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/ZemrixConfig.cmake ${CMAKE_BINARY_DIR}/package/ZemrixConfigVersion.cmake
  DESTINATION lib/cmake/Zemrix)
if(NOT WIN32)
  # zemrix.pc names the prefix of the install (--prefix counts) as an
  # absolute path without "..", so hosts get plain -I and -L flags; a staged
  # install (DESTDIR) is used with PKG_CONFIG_SYSROOT_DIR.
  install(CODE "
    set(ZEMRIX_PACKAGE_VERSION ${ZEMRIX_PACKAGE_VERSION})
    get_filename_component(ZEMRIX_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\" ABSOLUTE)
    set(pc \"\$ENV{DESTDIR}\${ZEMRIX_PC_PREFIX}/lib/pkgconfig/zemrix.pc\")
    message(STATUS \"Installing: \${pc}\")
    configure_file(\"${PROJECT_SOURCE_DIR}/cmake/package/zemrix.pc.in\" \"\${pc}\" @ONLY)")
endif()

# The Windows programs and DLLs ship stripped, their debug information beside
# them in bin/.debug/NAME.debug (found by the debuggers through the link
# each file keeps to it).
option(ZEMRIX_SPLIT_DEBUG "Windows: install stripped files, their debug information in bin/.debug" OFF)
if(WIN32 AND ZEMRIX_SPLIT_DEBUG)
  set(shipped)
  foreach(target zemrix ${ZEMRIX_RUNTIME_LIBRARIES} ${ZEMRIX_TOOLS})
    list(APPEND shipped "$<TARGET_FILE_NAME:${target}>")
  endforeach()
  install(CODE "
    set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
    file(MAKE_DIRECTORY \"\${bin}/.debug\")
    foreach(name IN ITEMS ${shipped})
      message(STATUS \"Splitting off: \${bin}/.debug/\${name}.debug\")
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --only-keep-debug \"\${bin}/\${name}\" \"\${bin}/.debug/\${name}.debug\"
                      COMMAND_ERROR_IS_FATAL ANY)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --strip-all \"--add-gnu-debuglink=\${bin}/.debug/\${name}.debug\"
                      \"\${bin}/\${name}\" COMMAND_ERROR_IS_FATAL ANY)
    endforeach()")
endif()
