# Installs BUILD_DIR for PREFIX into the staging folder WORK_DIR/stage
# (DESTDIR), as a package build does, then from the staged tree: runs each
# of TOOLS ('|'-separated), and builds CONSUMER with the flags of the staged
# zemrix.pc and runs it.
include(${CMAKE_CURRENT_LIST_DIR}/RunStep.cmake)
string(REPLACE "|" ";" TOOLS "${TOOLS}")
set(stage ${WORK_DIR}/stage)
set(root ${stage}${PREFIX})
file(REMOVE_RECURSE ${WORK_DIR})

run("cmake --install into DESTDIR"
    ${CMAKE_COMMAND} -E env DESTDIR=${stage} ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})

# The library under its SONAME, with the usual links.
foreach(link libzemrix.so libzemrix.so.1 liblarkspan.so liblarkspan.so.1)
  if(NOT IS_SYMLINK ${root}/lib/${link})
    message(FATAL_ERROR "not installed as a link: lib/${link}")
  endif()
endforeach()

# The tools find the libraries next to them, not on the loader's path.
foreach(tool IN LISTS TOOLS)
  run("the installed ${tool}" ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${root}/bin/${tool} --help)
endforeach()

# The flags name the final prefix, plainly, under the staging folder.
set(ENV{PKG_CONFIG_LIBDIR} ${root}/lib/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${stage})
unset(ENV{PKG_CONFIG_PATH})
run("pkg-config" ${PKG_CONFIG} --cflags --libs zemrix)
string(STRIP "${run_output}" flags)
if(NOT flags STREQUAL "-I${root}/include -L${root}/lib -lzemrix")
  message(FATAL_ERROR "zemrix.pc gives: ${flags}")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
run("build a host with the staged zemrix.pc" ${CXX} -std=c++17 ${CONSUMER} ${flags} -o ${WORK_DIR}/host)
run("run it" ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${root}/lib ${WORK_DIR}/host)
message(STATUS "${run_output}")
