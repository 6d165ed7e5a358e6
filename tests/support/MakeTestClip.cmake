# Makes one test clip and ffprobe's list of its frames:
#   cmake -DFFMPEG=... -DFFPROBE=... -DCLIP=out.h264 [-DSIZE=WxH] [-DSECONDS=S] [-DGOP=N]
#         -P MakeTestClip.cmake
# The clip: SECONDS (10) of testsrc2, SIZE (640x480) at 25 frames per second,
# H.264 Annex B with a GOP of GOP (50) frames and two B-frames that nothing
# refers to (no pyramid).
# CLIP.frames.csv: one line per frame, "key_frame,pkt_pos,pkt_size,pict_type".
if(NOT SIZE)
  set(SIZE 640x480)
endif()
if(NOT SECONDS)
  set(SECONDS 10)
endif()
if(NOT GOP)
  set(GOP 50)
endif()
execute_process(
  COMMAND ${FFMPEG} -nostdin -v error -y -f lavfi -i testsrc2=size=${SIZE}:rate=25 -t ${SECONDS}
          -c:v libx264 -g ${GOP} -bf 2 -x264-params b-pyramid=none:scenecut=0 -pix_fmt yuv420p
          -f h264 ${CLIP}.tmp
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "ffmpeg could not make ${CLIP}")
endif()
execute_process(
  COMMAND ${FFPROBE} -v error -select_streams v:0
          -show_entries frame=key_frame,pkt_pos,pkt_size,pict_type -of csv=p=0 ${CLIP}.tmp
  OUTPUT_FILE ${CLIP}.frames.csv
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "ffprobe could not read ${CLIP}")
endif()
file(RENAME ${CLIP}.tmp ${CLIP})
