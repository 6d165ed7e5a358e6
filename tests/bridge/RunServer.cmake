# First stage of a bridge run: the media server, until the host's status file
# DIR/host.rc appears or its --duration is over.
#   cmake -DSERVER=PROGRAM [-DEMULATOR=wine] -DDIR=OUT -DDURATION=S [-DOPTIONS=a|b] -P RunServer.cmake
# It writes its port to DIR/port and its outputs to DIR; its own output goes
# to DIR/server.txt and DIR/server.err, its exit status to DIR/server.rc.
string(REPLACE "|" ";" options "${OPTIONS}")
execute_process(
  COMMAND ${EMULATOR} ${SERVER} --listen 127.0.0.1:0 --port-file ${DIR}/port --out ${DIR}
          --duration ${DURATION} --stop-file ${DIR}/host.rc ${options}
  OUTPUT_FILE ${DIR}/server.txt
  ERROR_FILE ${DIR}/server.err
  RESULT_VARIABLE result)
file(WRITE ${DIR}/server.rc "${result}")
