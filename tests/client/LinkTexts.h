#pragma once
// Link-setup texts written out by hand, to hold the library's against.
#include <string>

#include "client/LinkMessage.h"
#include "client/LinkRecord.h"

// The request's text for the given values (already formatted), without the
// zero bytes that pad it to kLinkMessageSize.
inline std::string RequestText(const std::string& room, const std::string& self, const std::string& src,
                               const std::string& mediaType, const std::string& linkNumber) {
  std::string text =
      "POST / HTTP/1.1\r\n"
      "Accept: */*\r\n"
      "Accept-Language: en-us\r\n"
      "Accept-Encoding: gzip, deflate\r\n"
      "User-Agent: Kestrum/4.0\r\n"
      "Pragma: no-cache\r\n"
      "Cache-Control: no-cache\r\n"
      "extension-header: infotype = 1\troomid = " +
      room + "\tselfmmid = " + self + "\tsrcmmid = " + src + "\tmediatype = " + mediaType +
      "\tlinknumber = " + linkNumber + "\tendtag \r\nContent-Length: ";
  const std::string length = std::to_string(2040 - static_cast<int>(text.size()));
  return text + std::string(4 - length.size(), ' ') + length + "\r\n\r\n";
}

// A server's reply line with these values, in the request's form.
inline std::string ReplyText(const std::string& room, const std::string& self, const std::string& src,
                             const std::string& mediaType, const std::string& linkNumber) {
  return "HTTP/1.1 200 OK\r\nextension-header: infotype = 1\troomid = " + room + "\tselfmmid = " + self +
         "\tsrcmmid = " + src + "\tmediatype = " + mediaType + "\tlinknumber = " + linkNumber +
         "\tendtag \r\n\r\n";
}

// `text` padded with zero bytes to a full message.
inline std::string Padded(std::string text) {
  text.resize(kLinkMessageSize, '\0');
  return text;
}

// The link the tests ask for: video, room 42, self 0x12-0x34, source 0-5,
// link number 3.
inline LinkRecord ExampleLink() {
  LinkRecord link;
  link.nMediaType = 1;
  link.nRoomNumber = 42;
  link.dwSelfHigh = 0x12;
  link.dwSelfLow = 0x34;
  link.dwSrcLow = 5;
  link.dwLinkNumber = 3;
  return link;
}
