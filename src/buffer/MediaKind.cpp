/*
 * Sorts payload types by numeric range; 95, for example, is audio, 96 video, and unlisted values
 * are other.
 */
#include "buffer/MediaKind.h"

MediaKind GetMediaKind(uint8_t payloadType) {
  if (payloadType <= 8 || (payloadType >= 32 && payloadType <= 40) || payloadType == 95)
    return MEDIA_KIND_AUDIO;
  if (payloadType >= 96 && payloadType <= 102) return MEDIA_KIND_VIDEO;
  if (payloadType == 16) return MEDIA_KIND_CONTROL;
  return MEDIA_KIND_OTHER;
}
