# Compiler settings shared by every target of the project.
add_library(zemrix_compile INTERFACE)
target_compile_options(zemrix_compile INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wno-unused-parameter)
# clang checks the lock annotations of platform/ThreadAnnotations.h.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  target_compile_options(zemrix_compile INTERFACE -Wthread-safety)
endif()

if(ZEMRIX_SANITIZE)
  target_compile_options(zemrix_compile INTERFACE
    -fsanitize=${ZEMRIX_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(zemrix_compile INTERFACE -fsanitize=${ZEMRIX_SANITIZE})
endif()

if(WIN32)
  # The DLL and the test programs carry their own runtime, so a host needs
  # nothing but the DLLs of this project.
  target_link_options(zemrix_compile INTERFACE -static -static-libgcc -static-libstdc++)
  target_compile_definitions(zemrix_compile INTERFACE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
endif()

# Hidden by default: shared libraries export only what they mark.
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
