# Installs BUILD_DIR into WORK_DIR/prefix, checks the layout, then builds the
# sample host against the installed tree alone and runs it.
#   find_package on every platform; pkg-config on Linux; on Windows (WINDOWS)
#   with the MinGW toolchain, run by EMULATOR with only the installed bin/ on
#   the DLL search path, and the Microsoft-ABI host linked against the
#   installed Zemrix.lib.
# Lists come '|'-separated: PUBLIC_HEADERS, RUNTIME_FILES (in the runtime
# folder), TOOLS, THIRD_PARTY_FILES (relative to the prefix).
string(REPLACE "|" ";" PUBLIC_HEADERS "${PUBLIC_HEADERS}")
string(REPLACE "|" ";" RUNTIME_FILES "${RUNTIME_FILES}")
string(REPLACE "|" ";" TOOLS "${TOOLS}")
string(REPLACE "|" ";" THIRD_PARTY_FILES "${THIRD_PARTY_FILES}")
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})

include(${CMAKE_CURRENT_LIST_DIR}/RunStep.cmake)

function(expect_same what expected actual)
  list(SORT expected)
  list(SORT actual)
  if(NOT "${expected}" STREQUAL "${actual}")
    message(FATAL_ERROR "${what}:\n  expected ${expected}\n  found    ${actual}")
  endif()
endfunction()

function(expect_files)
  foreach(file IN LISTS ARGN)
    if(NOT EXISTS ${prefix}/${file})
      message(FATAL_ERROR "not installed: ${file}")
    endif()
  endforeach()
endfunction()

run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# include/ holds the public headers, and they are exactly what the host's
# header pulls in.
file(GLOB_RECURSE installed RELATIVE ${prefix}/include ${prefix}/include/*)
expect_same("installed headers" "${PUBLIC_HEADERS}" "${installed}")
run("the host's header alone" ${CXX} -std=c++17 -MM -I${prefix}/include ${prefix}/include/frame/Zemrix.h)
string(REGEX REPLACE "^[^:]*:" "" deps "${run_output}")
string(REGEX REPLACE "[ \t\r\n\\\\]+" ";" deps "${deps}")
set(closure)
foreach(dep IN LISTS deps)
  if(dep STREQUAL "")
    continue()
  endif()
  file(RELATIVE_PATH dep ${prefix}/include ${dep})
  list(APPEND closure ${dep})
endforeach()
expect_same("what the host's header includes" "${installed}" "${closure}")

expect_files(lib/cmake/Zemrix/ZemrixConfig.cmake lib/cmake/Zemrix/ZemrixConfigVersion.cmake)
if(WINDOWS)
  set(runtime_dir bin)
  # Both import libraries, and no other: hosts link the library alone.
  file(GLOB libs RELATIVE ${prefix}/lib ${prefix}/lib/*.a ${prefix}/lib/*.lib)
  expect_same("import libraries" "libzemrix.dll.a;Zemrix.lib" "${libs}")
else()
  set(runtime_dir lib)
  expect_files(lib/pkgconfig/zemrix.pc)
  if(BRIDGE)
    # zemrix-bridge with its service unit naming where it went, its user and the sample.
    expect_files(bin/zemrix-bridge lib/systemd/system/zemrix-bridge.service lib/sysusers.d/zemrix.conf
                 share/zemrix/bridge.sample.toml)
    file(READ ${prefix}/lib/systemd/system/zemrix-bridge.service unit)
    if(NOT unit MATCHES "ExecStart=${prefix}/bin/zemrix-bridge /etc/zemrix/bridge.toml")
      message(FATAL_ERROR "the service unit does not start the installed zemrix-bridge")
    endif()
    run("the installed zemrix-bridge" ${prefix}/bin/zemrix-bridge --help)
  endif()
endif()
foreach(file IN LISTS RUNTIME_FILES)
  expect_files(${runtime_dir}/${file})
endforeach()
foreach(tool IN LISTS TOOLS)
  expect_files(bin/${tool})
endforeach()
expect_files(${THIRD_PARTY_FILES})

# The sample host, with find_package.
set(sample ${WORK_DIR}/sample-cmake)
if(WINDOWS)
  # A cross build finds packages inside its target's root only: name the package's folder.
  set(configure_args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DZemrix_DIR=${prefix}/lib/cmake/Zemrix)
else()
  set(configure_args -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix})
endif()
run("configure the sample host" ${CMAKE_COMMAND} -S ${SAMPLE_HOST} -B ${sample} -G ${GENERATOR} ${configure_args})
run("build the sample host" ${CMAKE_COMMAND} --build ${sample})
if(WINDOWS)
  run("run the sample host" ${CMAKE_COMMAND} -E env WINEPATH=${prefix}/bin ${EMULATOR} ${sample}/sample_host.exe)
else()
  run("run the sample host" ${sample}/sample_host)
endif()
message(STATUS "${run_output}")

# Windows: the Microsoft-ABI host, linked against the installed Zemrix.lib
# and run with only the installed bin/ on the DLL search path.
if(WINDOWS)
  string(REPLACE "|" ";" MSVC_HOST_LIBS "${MSVC_HOST_LIBS}")
  string(REPLACE "|" ";" MSVC_HOST_ARGS "${MSVC_HOST_ARGS}")
  file(MAKE_DIRECTORY ${WORK_DIR}/msvc-host)
  set(msvc_host ${WORK_DIR}/msvc-host/msvc_host.exe)
  run("link the Microsoft-ABI host against the installed Zemrix.lib"
      ${LLD_LINK} /nologo /machine:x86 /subsystem:console /entry:HostMain /nodefaultlib /safeseh:no
      /out:${msvc_host} ${MSVC_HOST_OBJ} ${prefix}/lib/Zemrix.lib ${MSVC_HOST_LIBS})
  run("run the Microsoft-ABI host"
      ${CMAKE_COMMAND} -E env WINEPATH=${prefix}/bin ZEMRIX_DVR_SIM=${DVR_SIM} ${EMULATOR} ${msvc_host} ${MSVC_HOST_ARGS})
  string(REGEX MATCH "msvc host: [^\n]*" verdict "${run_output}")
  message(STATUS "${verdict}")
endif()

# The sample host, with pkg-config, as a makefile would build it.
if(NOT WINDOWS)
  set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
  run("pkg-config" ${PKG_CONFIG} --cflags --libs zemrix)
  separate_arguments(flags UNIX_COMMAND "${run_output}")
  run("build the sample host with pkg-config"
      ${CXX} -std=c++17 ${SAMPLE_HOST}/main.cpp ${flags} -o ${WORK_DIR}/sample_host_pc)
  run("run the sample host built with pkg-config"
      ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/lib ${WORK_DIR}/sample_host_pc)
  message(STATUS "${run_output}")
endif()
