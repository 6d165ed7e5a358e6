# GoogleTest from Debian's source package, built with this project's flags so
# that sanitizers and the Windows cross build see one consistent runtime.
set(ZEMRIX_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(${ZEMRIX_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
foreach(t gtest gtest_main gmock gmock_main)
  if(ZEMRIX_SANITIZE)
    target_compile_options(${t} PRIVATE -fsanitize=${ZEMRIX_SANITIZE} -fno-omit-frame-pointer)
  endif()
  if(WIN32)
    target_link_options(${t} INTERFACE -static -static-libgcc -static-libstdc++)
  endif()
endforeach()

# GoogleTest and the standard headers most tests use, compiled once and
# shared by every test program: parsing them dominates a test's build. Its
# holder is a program, so it is compiled with the test programs' flags.
file(WRITE ${CMAKE_BINARY_DIR}/zemrix_test_pch.cpp "")
add_executable(zemrix_test_pch EXCLUDE_FROM_ALL ${CMAKE_BINARY_DIR}/zemrix_test_pch.cpp)
target_link_libraries(zemrix_test_pch PRIVATE GTest::gtest_main zemrix_compile)
target_precompile_headers(zemrix_test_pch PRIVATE
  <gtest/gtest.h> <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstring> <functional>
  <memory> <mutex> <string> <thread> <vector>)

# zemrix_add_test(NAME SOURCES... LIBS...): one test program, one CTest entry.
# Under the cross build CTest runs it through the emulator (Wine).
function(zemrix_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main zemrix_compile)
  target_precompile_headers(${name} REUSE_FROM zemrix_test_pch)
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()
