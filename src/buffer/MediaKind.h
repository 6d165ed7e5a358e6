#pragma once
#include <cstdint>

// What a payload type carries; decides where a received packet goes.
enum MediaKind : int {
  MEDIA_KIND_AUDIO = 0,
  MEDIA_KIND_VIDEO = 1,
  MEDIA_KIND_CONTROL = 2,
  MEDIA_KIND_OTHER = 3,
};

MediaKind GetMediaKind(uint8_t payloadType);
