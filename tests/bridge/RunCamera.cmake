# Stage of an RTSP bridge run beside the server and the host: GStreamer's RTSP
# server serving CLIP at /clip on a loopback port of its choosing, until the
# host's status file DIR/host.rc appears or its --duration is over.
#   cmake -DPYTHON=python3 -DSCRIPT=rtsp_clip_server.py -DCLIP=FILE.mp4 -DDIR=OUT -DDURATION=S
#         [-DUSER=U] -P RunCamera.cmake
# USER logs in with the password in the environment's BRIDGE_CAMERA_PASSWORD.
# Its "port N" line goes to DIR/camera.txt, its errors to DIR/camera.err, its
# exit status to DIR/camera.rc. Should this stage be killed, the server ends
# with it (it asks for a signal when its parent dies).
set(login "")
if(USER)
  set(login --user ${USER} --password $ENV{BRIDGE_CAMERA_PASSWORD})
endif()
execute_process(
  COMMAND ${PYTHON} ${SCRIPT} --clip ${CLIP} --path /clip ${login} --stop-file ${DIR}/host.rc --duration ${DURATION}
  OUTPUT_FILE ${DIR}/camera.txt
  ERROR_FILE ${DIR}/camera.err
  RESULT_VARIABLE result)
file(WRITE ${DIR}/camera.rc "${result}")
