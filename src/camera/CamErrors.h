#pragma once

// Codes of the camera sources, as results and through the receivers.
enum CamError : int {
  ERR_CAM_CREDENTIALS = -1,   // other user or password than the device's login
  ERR_CAM_CHANNEL = -2,       // channel number outside the device's channels
  ERR_CAM_NO_THREAD = -4,     // no task thread for a channel
  ERR_CAM_NO_DATA = -4,       // the stream was lost, or sent nothing for a while
  ERR_CAM_PARSE = -9,         // the stream parser refused the data, or unknown data
  ERR_CAM_STREAM = -10,       // the device reported a fault of the live stream
  ERR_CAM_SETTINGS = -14,     // compression settings unreadable, or live play refused
  ERR_CAM_CONTROL = -15,      // command refused, or the channel is not playing
};
