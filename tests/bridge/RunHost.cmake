# Second stage of a bridge run: zemrix-host, once the server has written its
# port (or at once against PORT when given, for runs without a server).
#   cmake -DHOST=PROGRAM [-DEMULATOR=wine] -DDIR=OUT [-DPORT=N] [-DOPTIONS=a|b] -P RunHost.cmake
# Its output goes to DIR/host.txt and DIR/host.err, its exit status to
# DIR/host.rc.
string(REPLACE "|" ";" options "${OPTIONS}")
set(port "${PORT}")
if(NOT port)
  # The server needs a moment, more under Wine; a bounded wait.
  foreach(attempt RANGE 600)
    if(EXISTS ${DIR}/port)
      file(READ ${DIR}/port text)
      if(text MATCHES "^([0-9]+)\n")
        set(port ${CMAKE_MATCH_1})
        break()
      endif()
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 0.1)
  endforeach()
endif()
if(NOT port)
  file(WRITE ${DIR}/host.rc "no port: the server did not start")
  return()
endif()
execute_process(
  COMMAND ${EMULATOR} ${HOST} ${options} --server 127.0.0.1:${port}
  OUTPUT_FILE ${DIR}/host.txt
  ERROR_FILE ${DIR}/host.err
  RESULT_VARIABLE result)
file(WRITE ${DIR}/host.rc "${result}")
