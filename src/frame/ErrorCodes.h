#pragma once

// Result codes the host sees, as results or through IErrorCallback::OnError.
enum ZemrixError : int {
  ERR_NO_MEMORY = -6,
  ERR_LINK_START = -12,
  ERR_LINK_RETRIES = -13,
  ERR_TASK_REFUSED = -1024,
};
