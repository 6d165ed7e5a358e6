# zemrix_export_only(TARGET MAP): on Linux the shared library TARGET exports
# what the linker version script MAP names and nothing else: no symbol of the
# static libraries it links (Asio's, the C++ library's templates).
function(zemrix_export_only target map)
  if(WIN32)
    return()
  endif()
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
  target_link_options(${target} PRIVATE -Wl,--version-script=${map} -Wl,--exclude-libs,ALL)
endfunction()

# zemrix_versioned_soname(TARGET...): lib<name>.so.1 with the usual links, for
# the project's own libraries. The vendor libraries' stand-ins keep the
# vendor's unversioned name, so the vendor's files can take their place.
function(zemrix_versioned_soname)
  if(NOT WIN32)
    set_target_properties(${ARGN} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  endif()
endfunction()
