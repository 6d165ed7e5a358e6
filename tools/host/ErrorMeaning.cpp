/*
 * Maps a result code to a fixed English phrase with a single switch, for messages to people.
 */
#include "ErrorMeaning.h"

// Returns string literals, so the result is never null and needs no freeing. Codes that share a
// line cannot be told apart by the text: -3 and -8 read the same.
const char* ErrorMeaning(int code) {
  switch (code) {
    case 0: return "success";
    case -1: return "wrong user or password, or the device is logged in with other credentials";
    case -2: return "no such channel, or the device refused the login";
    case -3: case -5: case -7: case -8: return "the DVR refused the login";
    case -4: return "the device is not reachable, or no thread for the channel";
    case -6: return "out of memory, or an unknown device type";
    case -9: return "the camera's stream could not be parsed";
    case -10: return "the camera reported a fault of the live stream";
    case -11: return "the camera rejected the login or the control request";
    case -12: return "a link to the media server could not be started";
    case -13: return "links to the media server failed three times in a row";
    case -14: return "the camera's stream settings could not be read";
    case -15: return "the camera refused the control command";
    case -1024: return "the library refused the request (not initialised, or a device error)";
    // Positive codes and unlisted negative ones such as -16 end here.
    default: return "unknown error";
  }
}
