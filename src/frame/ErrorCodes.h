#pragma once

// Result codes the host sees, as results or through IErrorCallback::OnError.
// ZemrixErrorText gives each its meaning; the camera codes (-1 to -16 but -6,
// -12 and -13) come from the device, and ZemrixDeviceErrorText words them
// for its type.
enum ZemrixError : int {
  ERR_DEVICE_LOGIN = -1,         // user or password refused, or the device is logged in with others
  ERR_DEVICE_CHANNEL = -2,       // no such channel (RTSP: no stream at that path)
  ERR_DEVICE_CONNECTIONS = -3,   // the device takes no more connections
  ERR_DEVICE_UNREACHABLE = -4,   // not reachable or no answer in time (also: no thread for a channel, or no frame for 3 s)
  ERR_DEVICE_OPERATION = -5,     // the device could not carry out the request
  ERR_NO_MEMORY = -6,
  ERR_DEVICE_NO_USER = -7,       // no such user on the device
  ERR_DEVICE_USER_LIMIT = -8,    // the device has as many users logged in as it allows
  ERR_STREAM_PARSE = -9,         // the stream could not be parsed
  ERR_STREAM_FAULT = -10,        // the live stream failed or was lost
  ERR_DEVICE_HTTP = -11,         // the camera rejected the login properties or a control request
  ERR_LINK_START = -12,
  ERR_LINK_RETRIES = -13,
  ERR_STREAM_SETTINGS = -14,     // stream settings unreadable, or live play refused
  ERR_DEVICE_CONTROL = -15,      // control command refused, or the channel is not playing
  ERR_STREAM_CODEC = -16,        // the stream is not H.264 video
  ERR_LINK_LOST = -17,           // a link was lost; it is being made again
  ERR_TASK_REFUSED = -1024,
  // Results of a facade used out of order.
  ERR_NOT_OPENED = -1025,      // no OpenCamera yet
  ERR_ALREADY_OPENED = -1026,  // a second OpenCamera
  ERR_NO_CAMERA = -1027,       // ControlCamera while no camera is open
  ERR_CLOSED = -1028,          // the facade was closed
  ERR_BAD_ARGUMENT = -1029,    // a null pointer or a record too small
};
