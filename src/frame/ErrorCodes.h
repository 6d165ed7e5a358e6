#pragma once

// Result codes the host sees, as results or through IErrorCallback::OnError.
enum ZemrixError : int {
  ERR_NO_MEMORY = -6,
  ERR_LINK_START = -12,
  ERR_LINK_RETRIES = -13,
  ERR_LINK_LOST = -17,  // a link was lost; it is being made again
  ERR_TASK_REFUSED = -1024,
  // Results of a facade used out of order.
  ERR_NOT_OPENED = -1025,      // no OpenCamera yet
  ERR_ALREADY_OPENED = -1026,  // a second OpenCamera
  ERR_NO_CAMERA = -1027,       // ControlCamera while no camera is open
  ERR_CLOSED = -1028,          // the facade was closed
  ERR_BAD_ARGUMENT = -1029,    // a null pointer or a record too small
};
