/*
 * Turns the parsed sections of a description file into DvrSetup records. For each section, a table
 * maps key names to setters bound by reference to the fields of the DVR or channel being filled,
 * and the section's entries are run through that table. A channel section belongs to the last DVR
 * in the list, so the order of sections matters. Reading stops at the first error and leaves in
 * the list what was added or changed up to then.
 */
#include "dvr/DvrDescription.h"

#include <functional>
#include <map>

namespace dvrsim {
namespace {

using Setter = std::function<bool(const std::string&)>;

template <class T>
Setter Number(T& field) {
  return [&field](const std::string& text) {
    uint32_t value;
    // The limit is the highest value of the field's own type: for a uint8_t field it is 255, so
    // 256 is refused instead of wrapping to 0.
    if (!sdksim::CDescriptionFile::ToUnsigned(text, value) || value > static_cast<T>(~T(0))) {
      return false;
    }
    field = static_cast<T>(value);
    return true;
  };
}

Setter Flag(bool& field) {
  return [&field](const std::string& text) {
    uint32_t value;
    if (!sdksim::CDescriptionFile::ToUnsigned(text, value) || value > 1) {
      return false;
    }
    field = value != 0;
    return true;
  };
}

Setter Text(std::string& field) {
  return [&field](const std::string& text) {
    field = text;
    return true;
  };
}

Setter Fraction(double& field) {
  return [&field](const std::string& text) { return sdksim::CDescriptionFile::ToDouble(text, field); };
}

// The setters keep references into `dvr`, so the table must be used up before the list holding it
// grows and moves its elements.
std::map<std::string, Setter> DvrKeys(DvrSetup& dvr) {
  return {
      {"user", Text(dvr.sUser)},
      {"password", Text(dvr.sPassword)},
      {"channels", Number(dvr.byChanNum)},
      {"first_channel", Number(dvr.byStartChan)},
      {"login_error", Number(dvr.dwLoginError)},
      {"logout_error", Number(dvr.dwLogoutError)},
      {"ptz_fails", Flag(dvr.bPtzFails)},
      {"speed", Fraction(dvr.fSpeed)},
      {"block_size", Number(dvr.dwBlockSize)},
  };
}

std::map<std::string, Setter> ChannelKeys(ChannelSetup& channel) {
  return {
      {"clip", Text(channel.sClip)},
      {"loop", Flag(channel.bLoop)},
      {"max_frames", Number(channel.dwMaxFrames)},
      {"resolution", Number(channel.compression.byResolution)},
      {"option1", Number(channel.compression.byOption1)},
      {"option2", Number(channel.compression.byOption2)},
      {"bitrate", Number(channel.compression.dwBitrate)},
      {"frame_rate_code", Number(channel.compression.dwFrameRate)},
      {"fail_config", Flag(channel.bFailConfig)},
      {"fail_real_play", Flag(channel.bFailRealPlay)},
      {"parser_refuses_open", Flag(channel.bParserRefusesOpen)},
      {"parser_refuses_input", Flag(channel.bParserRefusesInput)},
  };
}

// "address:port", the port being optional.
bool ReadAddress(const std::string& text, DvrSetup& dvr) {
  // The last colon splits the text: "dvr1:8001" gives port 8001, while "dvr1" is kept whole, as
  // substr up to npos takes everything, and the port stays 8000.
  size_t colon = text.rfind(':');
  dvr.sAddress = text.substr(0, colon);
  uint32_t port = dvr.wPort;
  if (colon != std::string::npos && (!sdksim::CDescriptionFile::ToUnsigned(text.substr(colon + 1), port) || port > 0xFFFF)) {
    return false;
  }
  dvr.wPort = static_cast<uint16_t>(port);
  return !dvr.sAddress.empty();
}

}  // namespace

bool ReadDvrDescription(const sdksim::CDescriptionFile& file, std::vector<DvrSetup>& dvrs, std::string& error) {
  for (const sdksim::CDescriptionFile::Section& section : file.Sections()) {
    std::string where = "line " + std::to_string(section.line) + ": ";
    std::map<std::string, Setter> keys;
    if (section.kind == "dvr") {
      dvrs.emplace_back();
      if (!ReadAddress(section.argument, dvrs.back())) {
        error = where + "expected [dvr address:port]";
        return false;
      }
      keys = DvrKeys(dvrs.back());
    } else if (section.kind == "channel") {
      uint32_t number;
      if (dvrs.empty() || !sdksim::CDescriptionFile::ToUnsigned(section.argument, number)) {
        error = where + "expected [channel number] after a [dvr] section";
        return false;
      }
      // Channel() finds or adds the number, so a second section for the same channel goes on
      // changing the first one's settings.
      keys = ChannelKeys(dvrs.back().Channel(static_cast<int32_t>(number)));
    } else {
      error = where + "unknown section [" + section.kind + "]";
      return false;
    }
    for (const auto& entry : section.entries) {
      auto key = keys.find(entry.first);
      if (key == keys.end() || !key->second(entry.second)) {
        // An unknown key and a refused value end here alike, and the line reported is the
        // section's, not the entry's.
        error = where + "bad entry " + entry.first + " = " + entry.second;
        return false;
      }
    }
  }
  return true;
}

}  // namespace dvrsim
