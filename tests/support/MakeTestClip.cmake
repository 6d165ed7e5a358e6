# Makes one test clip and ffprobe's list of its frames:
#   cmake -DFFMPEG=... -DFFPROBE=... -DCLIP=out.h264 -P MakeTestClip.cmake
# The clip: 10 s of testsrc2, 704 x 576 (a size of the DVR resolution table)
# at 25 frames per second, H.264 Annex B with a GOP of 50 and two B-frames
# that nothing refers to (no pyramid).
# CLIP.frames.csv: one line per frame, "key_frame,pkt_pos,pkt_size,pict_type".
execute_process(
  COMMAND ${FFMPEG} -nostdin -v error -y -f lavfi -i testsrc2=size=704x576:rate=25 -t 10
          -c:v libx264 -g 50 -bf 2 -x264-params b-pyramid=none:scenecut=0 -pix_fmt yuv420p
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
