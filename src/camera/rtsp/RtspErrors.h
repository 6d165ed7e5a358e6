#pragma once
#include "camera/CamErrors.h"

// Codes of the RTSP device type, as results of opening a camera and through
// the receivers. Where a vendor device has a code for the same failure, the
// RTSP device gives that one.
enum RtspError : int {
  ERR_RTSP_LOGIN = ERR_CAM_CREDENTIALS,  // the camera refused the user or password
  ERR_RTSP_NO_STREAM = ERR_CAM_CHANNEL,  // no stream at that path, or no path for that channel
  ERR_RTSP_CONNECT = -4,                 // host unknown or unreachable, or no answer in time
  ERR_RTSP_LOST = ERR_CAM_STREAM,        // the stream ended, broke off or stopped sending
  ERR_RTSP_REFUSED = ERR_CAM_SETTINGS,   // the camera refused to play for another reason
  ERR_RTSP_NO_PTZ = ERR_CAM_CONTROL,     // RTSP carries no camera control
  ERR_RTSP_CODEC = -16,                  // the stream is not H.264 video
};
