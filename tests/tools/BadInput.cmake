# The tools refuse bad input with a message naming the cause and exit 2 for
# bad usage; --help and --version exit 0.
#   cmake -DHOST=.. -DSERVER=.. -DCAMVIEW=.. [-DEMULATOR=wine] -DWORK=DIR -DRTSP=ON|OFF -P BadInput.cmake
file(MAKE_DIRECTORY ${WORK})
set(ENV{BAD_INPUT_PASSWORD} secret)
set(not_h264 ${WORK}/not-h264.mp3)
file(WRITE ${not_h264} "ID3 this is no H.264 stream")
set(camera "--device|hkdvr|--address|127.0.0.1|--id|1-2|--server|127.0.0.1:9")

# Each case: program, expected status, what the message says, arguments.
set(cases
  "HOST|2|--device is required"
  "HOST|2|--port: given more than once|${camera}|--port|1|--port|2"
  "HOST|2|an IPv6 address goes in brackets|--device|hkdvr|--address|a|--id|1-2|--server|::1:9000"
  "HOST|2|--duration: Value 86401 not in range|${camera}|--duration=86401"
  "HOST|2|--video-connections: Value 65 not in range|${camera}|--video-links|65"
  "HOST|2|--password-env excludes --password|${camera}|--password|x|--password-env|BAD_INPUT_PASSWORD"
  "HOST|2|--stats-csv: cannot write ${WORK}/no-such-dir/stats.csv|${camera}|--stats-csv|${WORK}/no-such-dir/stats.csv"
  "HOST|2|is not H.264|${camera}|--sim-media|${not_h264}"
  "HOST|2|--sim-media: cannot read ${WORK}/no-such-clip|${camera}|--sim-media|${WORK}/no-such-clip"
  "HOST|2|was not expected: stray|${camera}|stray"
  "HOST|0|until Ctrl-C|--help"
  "HOST|0|zemrix-host 1.|--version"
  "SERVER|2|--listen is required"
  "SERVER|2|is not HOST:PORT|--listen|127.0.0.1"
  "SERVER|2|unknown fault 'nonsense'|--listen|127.0.0.1:0|--fault|nonsense"
  "SERVER|2|--duration: Value 0 not in range|--listen|127.0.0.1:0|--duration|0"
  "SERVER|0|PORT 0 takes a free port|-h"
  "CAMVIEW|2|TYPE: nosuch not in|nosuch|a|1|u|p|1"
  "CAMVIEW|2|PORT is required|hkdvr|127.0.0.1"
  "CAMVIEW|0|zemrix-camview 1.|--version")
if(RTSP)
  list(APPEND cases "HOST|0|rtsp,rtsp-udp}|--help")
else()
  # A build without FFmpeg has no RTSP device: its tools neither list nor take one.
  list(APPEND cases "HOST|2|--device: rtsp not in {hkdvr,IPCam}|--device|rtsp|--address|a|--id|1-2|--server|h:1"
                    "CAMVIEW|2|TYPE: rtsp-udp not in {hkdvr,IPCam}|rtsp-udp|a|1|u|p|1")
endif()

set(failures "")
foreach(entry IN LISTS cases)
  string(REPLACE "|" ";" fields "${entry}")
  list(POP_FRONT fields program status says)
  set(command ${${program}} ${fields})
  if(EMULATOR)
    list(PREPEND command ${EMULATOR})
  endif()
  execute_process(COMMAND ${command}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(FIND "${out}${err}" "${says}" at)
  if(NOT rc STREQUAL status OR at EQUAL -1)
    string(APPEND failures "\n  ${program} ${fields}: status ${rc} (expected ${status}), said:\n${out}${err}"
                           "  expected it to say '${says}'")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "bad input handled wrongly:${failures}")
endif()
list(LENGTH cases count)
message(STATUS "all ${count} cases of input handled as expected")
