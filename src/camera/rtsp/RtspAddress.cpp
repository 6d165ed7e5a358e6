#include "camera/rtsp/RtspAddress.h"

#include <cctype>
#include <cstring>

#include "platform/InetAddr.h"

namespace {

const char* const kDefaultPaths[] = {"/stream1", "/stream2", "/live", "/h264", "/video1"};
constexpr char kScheme[] = "rtsp://";

bool IsHostChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
}

bool StartsWithIgnoringCase(const char* text, const char* prefix) {
  for (; *prefix != '\0'; ++text, ++prefix)
    if (std::tolower(static_cast<unsigned char>(*text)) != *prefix) return false;
  return true;
}

// Percent-escapes everything but the unreserved characters of a URL.
std::string EscapeUserInfo(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace

bool ParseRtspAddress(const char* address, int port, RtspAddress* out) {
  if (address == nullptr) return false;
  if (StartsWithIgnoringCase(address, kScheme)) address += sizeof(kScheme) - 1;
  const char* slash = std::strchr(address, '/');
  const size_t hostLength = slash ? static_cast<size_t>(slash - address) : std::strlen(address);
  if (hostLength == 0) return false;
  RtspAddress parsed;
  for (size_t i = 0; i < hostLength; ++i) {
    if (!IsHostChar(address[i])) return false;
    parsed.strHost += static_cast<char>(std::tolower(static_cast<unsigned char>(address[i])));
  }
  // A lone "/" names no path: the channel picks one.
  if (slash && slash[1] != '\0') parsed.strPath = slash;
  const uint16_t wPort = static_cast<uint16_t>(port);
  parsed.wPort = wPort == 0 ? kRtspDefaultPort : wPort;
  *out = std::move(parsed);
  return true;
}

const char* DefaultRtspPath(int channel) {
  const int count = static_cast<int>(sizeof(kDefaultPaths) / sizeof(kDefaultPaths[0]));
  return channel >= 1 && channel <= count ? kDefaultPaths[channel - 1] : nullptr;
}

std::string RtspStreamPath(const RtspAddress& address, int channel) {
  if (!address.strPath.empty()) return address.strPath;
  const char* path = DefaultRtspPath(channel);
  return path ? path : std::string();
}

std::string RtspUrl(const RtspAddress& address, const std::string& path, const std::string& user,
                    const std::string& password) {
  std::string url = kScheme;
  if (!user.empty()) url += EscapeUserInfo(user) + ":" + EscapeUserInfo(password) + "@";
  url += address.strHost + ":" + std::to_string(address.wPort) + path;
  return url;
}

DevKey RtspDevKey(const char* address, int port) {
  DevKey key;
  RtspAddress parsed;
  if (!ParseRtspAddress(address, port, &parsed)) {
    // Unusable text still gets a key of its own; its device refuses every channel.
    key.wPort = static_cast<uint16_t>(port);
    key.strName = std::string("?") + (address ? address : "");
    return key;
  }
  key.dwAddress = zemrix::InetAddr(parsed.strHost.c_str());
  key.wPort = parsed.wPort;
  key.strName = parsed.strHost + parsed.strPath;
  return key;
}
