# zemrix_add_unit(NAME [DEPENDS unit...]): the folder src/NAME as the OBJECT
# library zemrix_NAME; the folder's CMakeLists adds its sources. Each unit
# names every unit it includes headers of: those are linked PUBLIC, so CMake
# refuses a cycle among them, and before the unit compiles a check stops the
# build on any #include "<folder>/..." of a folder of src/ not named.
set(ZEMRIX_UNIT_CHECK ${CMAKE_CURRENT_LIST_DIR}/CheckUnitIncludes.cmake)

function(zemrix_add_unit name)
  cmake_parse_arguments(U "" "" "DEPENDS" ${ARGN})
  set(unit zemrix_${name})
  add_library(${unit} OBJECT)
  target_include_directories(${unit} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_definitions(${unit} PUBLIC ZEMRIX_BUILD)
  target_link_libraries(${unit} PUBLIC zemrix_compile Threads::Threads)
  foreach(dep IN LISTS U_DEPENDS)
    target_link_libraries(${unit} PUBLIC zemrix_${dep})
  endforeach()

  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${unit}_includes.stamp)
  # A list would be split into separate arguments on the way to the script.
  string(REPLACE ";" "," allowed "${U_DEPENDS}")
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DSRC=${PROJECT_SOURCE_DIR}/src -DUNIT=${name} -DALLOWED=${allowed}
            -DSTAMP=${stamp} -P ${ZEMRIX_UNIT_CHECK}
    DEPENDS ${files} ${ZEMRIX_UNIT_CHECK}
    COMMENT "Checking what src/${name} includes"
    VERBATIM)
  add_custom_target(${unit}_includes DEPENDS ${stamp})
  add_dependencies(${unit} ${unit}_includes)
endfunction()
