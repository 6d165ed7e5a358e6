/*
 * Turns the parsed sections of a description file into camera descriptions. ReadVvtkDescription
 * takes each section's address through ReadAddress and passes its entries one by one to SetEntry,
 * which stores text keys directly and looks numeric ones up in a table. Keys that are not given
 * keep their defaults. The first bad section or entry ends the reading. Setup() later makes the
 * flat record for the simulation, which points into the description's own strings.
 */
#include "VvtkDescription.h"

namespace vvtksim {
namespace {

// Frames per connected period and their pace for a host's camera: endless,
// 25 per second.
constexpr uint32_t kEndless = 0xFFFFFFFFu;
constexpr uint32_t kFrameIntervalMs = 40;

// One row of the numeric table: the accepted range, both ends included, and a function giving the
// address of the field to set. Rows without a minimum accept 0.
struct NumberKey {
  const char* pszKey;
  uint32_t dwMax;
  uint32_t* (*field)(CameraDescription&);
  uint32_t dwMin = 0;
};

// The numeric keys and the field each one sets.
const NumberKey kNumberKeys[] = {
    {"loop", 1, [](CameraDescription& c) { return &c.dwLoop; }},
    // A picture has at least one pixel each way (the generator codes its size).
    {"width", kEndless, [](CameraDescription& c) { return &c.setup.dwWidth; }, 1},
    {"height", kEndless, [](CameraDescription& c) { return &c.setup.dwHeight; }, 1},
    {"crop_right", kEndless, [](CameraDescription& c) { return &c.setup.dwCropRight; }},
    {"crop_bottom", kEndless, [](CameraDescription& c) { return &c.setup.dwCropBottom; }},
    {"frames", kEndless, [](CameraDescription& c) { return &c.setup.dwFrameCount; }},
    {"interval_ms", kEndless, [](CameraDescription& c) { return &c.setup.dwFrameIntervalMs; }},
    {"gop", kEndless, [](CameraDescription& c) { return &c.setup.dwGopLength; }},
    {"start_seconds", kEndless, [](CameraDescription& c) { return &c.setup.dwStartSeconds; }},
    {"step_ms", kEndless, [](CameraDescription& c) { return &c.setup.dwTimestampStepMs; }},
};

// False with *error set when the entry is not one of a camera.
bool SetEntry(CameraDescription& camera, const std::string& key, const std::string& value, std::string* error) {
  *error = "bad entry " + key + " = " + value;
  // A key given twice simply overwrites, so the last value stands.
  if (key == "user") camera.user = value;
  else if (key == "password") camera.password = value;
  else if (key == "clip") camera.clip = value;
  else {
    for (const NumberKey& number : kNumberKeys) {
      uint32_t parsed = 0;
      if (key != number.pszKey) continue;
      // These failures keep the general message set on entry: "loop = 2" exceeds its maximum of 1
      // and reports "bad entry loop = 2".
      if (!sdksim::CDescriptionFile::ToUnsigned(value, parsed) || parsed > number.dwMax) return false;
      // Too small a value gets a message naming the bound: "width = 0" gives "width must be at
      // least 1, not 0".
      if (parsed < number.dwMin) {
        *error = key + " must be at least " + std::to_string(number.dwMin) + ", not " + value;
        return false;
      }
      *number.field(camera) = parsed;
      return true;
    }
    return false;
  }
  return true;
}

// "address:port", the port being optional.
bool ReadAddress(const std::string& text, CameraDescription& camera) {
  const size_t colon = text.rfind(':');
  camera.host = text.substr(0, colon);
  if (colon != std::string::npos &&
      (!sdksim::CDescriptionFile::ToUnsigned(text.substr(colon + 1), camera.dwPort) || camera.dwPort > 0xFFFF)) {
    return false;
  }
  return !camera.host.empty();
}

}  // namespace

CameraDescription::CameraDescription() {
  setup.dwFrameCount = kEndless;
  setup.dwFrameIntervalMs = kFrameIntervalMs;
}

// The returned pointers refer to this object's strings, so the description must outlive the setup
// and its texts must not change meanwhile.
CameraSetup CameraDescription::Setup() const {
  CameraSetup made = setup;
  made.pszHost = host.c_str();
  // The port is held in 32 bits so that ReadAddress can check it against 0xFFFF before it is
  // narrowed here.
  made.wPort = static_cast<uint16_t>(dwPort);
  made.pszUser = user.c_str();
  made.pszPassword = password.c_str();
  // A null clip selects generated frames.
  made.pszClip = clip.empty() ? nullptr : clip.c_str();
  made.bLoop = dwLoop != 0;
  return made;
}

// Cameras are appended, and on failure those of the sections before the bad one remain in the
// vector.
bool ReadVvtkDescription(const sdksim::CDescriptionFile& file, std::vector<CameraDescription>& cameras,
                         std::string& error) {
  for (const sdksim::CDescriptionFile::Section& section : file.Sections()) {
    const std::string where = "line " + std::to_string(section.line) + ": ";
    CameraDescription camera;
    if (section.kind != "vvtk" || !ReadAddress(section.argument, camera)) {
      error = where + "expected [vvtk address:port]";
      return false;
    }
    for (const auto& entry : section.entries) {
      std::string why;
      if (!SetEntry(camera, entry.first, entry.second, &why)) {
        error = where + why;
        return false;
      }
    }
    cameras.push_back(std::move(camera));
  }
  return true;
}

}  // namespace vvtksim
