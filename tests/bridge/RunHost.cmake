# Second stage of a bridge run: zemrix-host, once the server has written its
# port (or at once against PORT when given, for runs without a server), and
# with CAMERA, once the RTSP camera of RunCamera.cmake has printed its port.
#   cmake -DHOST=PROGRAM [-DEMULATOR=wine] -DDIR=OUT [-DPORT=N] [-DCAMERA=ON] [-DOPTIONS=a|b] -P RunHost.cmake
# Its output goes to DIR/host.txt and DIR/host.err, its exit status to
# DIR/host.rc.
string(REPLACE "|" ";" options "${OPTIONS}")

# The port in FILE's first line, read as PATTERN, once it is there; empty
# when the stage that writes it ends first (ENDED appears) or never writes
# it. Programs need a moment to start, more under Wine: a bounded wait.
function(wait_for_port file pattern ended out)
  set(${out} "" PARENT_SCOPE)
  foreach(attempt RANGE 600)
    if(EXISTS ${file})
      file(READ ${file} text)
      if(text MATCHES "${pattern}")
        set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
        return()
      endif()
    endif()
    if(EXISTS ${ended})
      return()
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 0.1)
  endforeach()
endfunction()

set(port "${PORT}")
if(NOT port)
  wait_for_port(${DIR}/port "^([0-9]+)\n" ${DIR}/server.rc port)
endif()
if(NOT port)
  file(WRITE ${DIR}/host.rc "no port: the server did not start")
  return()
endif()
if(CAMERA)
  wait_for_port(${DIR}/camera.txt "^port ([0-9]+)\n" ${DIR}/camera.rc camera_port)
  if(NOT camera_port)
    file(WRITE ${DIR}/host.rc "no port: the RTSP camera did not start")
    return()
  endif()
  list(APPEND options --port ${camera_port})
endif()
execute_process(
  COMMAND ${EMULATOR} ${HOST} ${options} --server 127.0.0.1:${port}
  OUTPUT_FILE ${DIR}/host.txt
  ERROR_FILE ${DIR}/host.err
  RESULT_VARIABLE result)
file(WRITE ${DIR}/host.rc "${result}")
