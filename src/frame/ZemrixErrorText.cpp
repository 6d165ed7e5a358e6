/*
 * Turns a numeric error code into static English text by searching constant tables. A device
 * lookup first finds the table of the given type, then the code in it, and falls back to the
 * general table, which in turn falls back to kUnknown, so the caller gets a string in every case.
 * The tables are constexpr and nothing here is written at run time, so the lookups need no lock
 * and no set-up call.
 */
#include "frame/ZemrixErrorText.h"

#include <cctype>
#include <iterator>

#include "frame/ErrorCodes.h"

namespace {

// One row of a table. The text points to a string literal, which lives as long as the program, so
// the pointer can be handed to the host as it is.
struct CodeText {
  int code;
  const char* text;
};

constexpr char kUnknown[] = "unknown error";

// The last table asked, whatever the device. It alone has a row for 0, so a device lookup of 0
// also ends here with "success". A code missing here reads as kUnknown even if a device table
// words it.
constexpr CodeText kGeneral[] = {
    {0, "success"},
    {ERR_DEVICE_LOGIN, "wrong user or password, or the device is logged in with other credentials"},
    {ERR_DEVICE_CHANNEL, "no such channel or stream on the device"},
    {ERR_DEVICE_CONNECTIONS, "the device takes no more connections"},
    {ERR_DEVICE_UNREACHABLE, "the device cannot be reached, did not answer in time, or sent no frames for 3 s"},
    {ERR_DEVICE_OPERATION, "the device could not carry out the request"},
    {ERR_NO_MEMORY, "out of memory, or an unknown device type"},
    {ERR_DEVICE_NO_USER, "no such user on the device"},
    {ERR_DEVICE_USER_LIMIT, "the device has as many users logged in as it allows"},
    {ERR_STREAM_PARSE, "the camera's stream could not be parsed"},
    {ERR_STREAM_FAULT, "the camera's live stream failed or was lost"},
    {ERR_DEVICE_HTTP, "the camera rejected the login properties or a control request"},
    {ERR_LINK_START, "a link to the media server could not be started"},
    {ERR_LINK_RETRIES, "links to the media server failed three times in a row"},
    {ERR_STREAM_SETTINGS, "the camera's stream settings could not be read, or it refused to play"},
    {ERR_DEVICE_CONTROL, "the camera refused the control command"},
    {ERR_STREAM_CODEC, "the stream is not H.264 video"},
    {ERR_LINK_LOST, "a link was lost; it is being made again"},
    {ERR_TASK_REFUSED, "the library refused the request: no task thread took it, a camera did not restart, "
                       "or the device failed without a code of its own"},
    {ERR_NOT_OPENED, "no camera was opened on this facade yet"},
    {ERR_ALREADY_OPENED, "this facade has opened its camera already"},
    {ERR_NO_CAMERA, "no camera is open"},
    {ERR_CLOSED, "the facade was closed"},
    {ERR_BAD_ARGUMENT, "a null pointer, or a record too small"},
};

// Holds just the codes that need a DVR wording. A code left out, such as ERR_NO_MEMORY, gets its
// text from kGeneral.
constexpr CodeText kDvr[] = {
    {ERR_DEVICE_LOGIN, "the DVR refused the user or password, or is logged in with other credentials"},
    {ERR_DEVICE_CHANNEL, "the DVR has no such channel"},
    {ERR_DEVICE_CONNECTIONS, "the DVR takes no more connections"},
    {ERR_DEVICE_UNREACHABLE,
     "the DVR cannot be reached, no thread is free for its channel, or its stream sent nothing for 3 s"},
    {ERR_DEVICE_OPERATION, "the DVR could not carry out the login"},
    {ERR_DEVICE_NO_USER, "the DVR has no such user"},
    {ERR_DEVICE_USER_LIMIT, "the DVR has as many users logged in as it allows"},
    {ERR_STREAM_PARSE, "the DVR's stream could not be parsed"},
    {ERR_STREAM_FAULT, "the DVR reported a fault of the live stream"},
    {ERR_STREAM_SETTINGS, "the DVR channel's compression settings could not be read, or it refused live play"},
    {ERR_DEVICE_CONTROL, "the DVR refused the control command, or the channel is not playing"},
};

constexpr CodeText kVvtk[] = {
    {ERR_DEVICE_LOGIN, "the camera refused the user or password, or its stream would not connect"},
    {ERR_DEVICE_UNREACHABLE, "the camera's stream was lost, or sent nothing for 3 s"},
    {ERR_NO_MEMORY, "the camera could not be set up, or out of memory"},
    {ERR_STREAM_FAULT, "the camera reported a fault of the live stream"},
    {ERR_DEVICE_HTTP, "the camera rejected the login properties or a control request"},
    {ERR_DEVICE_CONTROL, "the camera has no such control command"},
};

constexpr CodeText kRtsp[] = {
    {ERR_DEVICE_LOGIN, "the camera refused the user or password"},
    {ERR_DEVICE_CHANNEL, "the camera has no stream at that path, or the channel has no common path"},
    {ERR_DEVICE_UNREACHABLE, "the host is unknown or unreachable, did not answer in time, the address "
                             "cannot be read, or the stream sent nothing for 3 s"},
    {ERR_STREAM_FAULT, "the stream was lost"},
    {ERR_STREAM_SETTINGS, "the camera refused to play"},
    {ERR_DEVICE_CONTROL, "RTSP carries no camera control"},
    {ERR_STREAM_CODEC, "the stream is not H.264 video"},
};

// Ties a device type to the half-open range [begin, end) of its table, because the tables differ
// in length.
struct DeviceTexts {
  const char* type;
  const CodeText* begin;
  const CodeText* end;
};

// Two types may share one table, as "rtsp" and "rtsp-udp" do. The types must differ in more than
// letter case to be told apart by SameType.
constexpr DeviceTexts kDevices[] = {
    {"hkdvr", std::begin(kDvr), std::end(kDvr)},
    {"IPCam", std::begin(kVvtk), std::end(kVvtk)},
    {"rtsp", std::begin(kRtsp), std::end(kRtsp)},
    {"rtsp-udp", std::begin(kRtsp), std::end(kRtsp)},
};

// Scans in order, so with a duplicate code the first row would win. Null means "no row here" and
// lets the caller try the next table; it is not passed on to the host.
const char* Find(const CodeText* begin, const CodeText* end, int code) {
  for (const CodeText* entry = begin; entry != end; ++entry)
    if (entry->code == code) return entry->text;
  return nullptr;
}

// Compares without regard to letter case. The casts to unsigned char are needed because tolower is
// undefined for negative values other than EOF, which a signed char can hold.
bool SameType(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b)
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  // At least one text has ended here, so equality means both have. "rtsp" against "rtsp-udp" stops
  // at '\0' and '-' and is no match, though one begins with the other.
  return *a == *b;
}

}  // namespace

const char* ZemrixErrorText(int code) {
  const char* text = Find(std::begin(kGeneral), std::end(kGeneral), code);
  return text != nullptr ? text : kUnknown;
}

const char* ZemrixDeviceErrorText(const char* deviceType, int code) {
  if (deviceType != nullptr)
    for (const DeviceTexts& device : kDevices)
      if (SameType(device.type, deviceType)) {
        const char* text = Find(device.begin, device.end, code);
        // A matching type without a row for the code does not end the search: the loop finds no
        // other match and the general text is returned, as for a null or unknown type.
        if (text != nullptr) return text;
      }
  return ZemrixErrorText(code);
}
