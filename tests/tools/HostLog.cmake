# ZEMRIX_LOG picks what the library's trace lines say on standard error:
# at debug the link trace appears with its monotonic time and level on a line
# of its own; at warn it does not.
#   cmake -DHOST=zemrix-host -DCLIP=FILE -DWORK=DIR -P HostLog.cmake
file(MAKE_DIRECTORY ${WORK})
set(ENV{TMPDIR} ${WORK})
set(ENV{HOST_LOG_PASSWORD} secret)
set(run ${HOST} --device hkdvr --address 127.0.0.1 --user admin --password-env HOST_LOG_PASSWORD --id 1-2
        --server 127.0.0.1:1 --duration 1 --sim-media ${CLIP})
set(trace "\\[ *[0-9]+\\.[0-9][0-9][0-9][0-9][0-9][0-9]\\] debug CClientEnd::HandleCreateLink\\(\\)\n")
foreach(level debug warn)
  set(ENV{ZEMRIX_LOG} ${level})
  execute_process(COMMAND ${run} OUTPUT_QUIET ERROR_VARIABLE err)
  if(level STREQUAL "debug" AND NOT err MATCHES "(^|\n)${trace}")
    message(FATAL_ERROR "ZEMRIX_LOG=debug: no timed, levelled link trace on a line of its own in:\n${err}")
  endif()
  if(level STREQUAL "warn" AND err MATCHES "debug ")
    message(FATAL_ERROR "ZEMRIX_LOG=warn: debug lines came through:\n${err}")
  endif()
endforeach()
message(STATUS "ZEMRIX_LOG picks the level of the trace lines")
