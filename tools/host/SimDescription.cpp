#include "SimDescription.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/SecretWipe.h"

namespace {

// The DVR's resolution codes for the sizes it has one for; 0 when none.
int DvrResolutionCode(int width, int height) {
  struct Entry { int width, height, code; };
  static const Entry kCodes[] = {{352, 288, 1}, {176, 144, 2}, {704, 576, 3}, {704, 288, 4}, {528, 384, 8}};
  for (const Entry& e : kCodes)
    if (e.width == width && e.height == height) return e.code;
  return 0;
}

bool DescribeDvr(const HostOptions& o, std::ostringstream& out, std::string* error) {
  int resolution = DvrResolutionCode(o.simWidth, o.simHeight);
  if (resolution == 0) {
    *error = "a simulated DVR has no resolution code for " + std::to_string(o.simWidth) + "x" +
             std::to_string(o.simHeight) + " (352x288, 176x144, 704x576, 704x288, 528x384)";
    return false;
  }
  if (o.simFrameRate != 25) {
    *error = "a simulated DVR streams 25 frames per second";
    return false;
  }
  int channels = o.channel < 1 ? 1 : o.channel;
  out << "[dvr " << o.address << ":" << o.port << "]\n"
      << "user = " << o.user << "\npassword = " << o.password << "\nchannels = " << channels
      << "\nfirst_channel = 1\n[channel " << channels << "]\nclip = " << o.simMedia
      << "\nloop = 1\nresolution = " << resolution << "\n";
  return true;
}

void DescribeVvtk(const HostOptions& o, std::ostringstream& out) {
  int step = 1000 / o.simFrameRate;
  out << "[vvtk " << o.address << ":" << o.port << "]\n"
      << "user = " << o.user << "\npassword = " << o.password << "\nclip = " << o.simMedia
      << "\nloop = 1\nwidth = " << o.simWidth << "\nheight = " << o.simHeight << "\ninterval_ms = " << step
      << "\nstep_ms = " << step << "\n";
}

// putenv keeps the text, so it lives as long as the process; held from a
// global, so that leak checks see it is still in use at exit.
std::string* g_pEnvironment = nullptr;

void SetEnvironment(const char* name, const std::string& value) {
  g_pEnvironment = new std::string(std::string(name) + "=" + value);  // once per process
  putenv(&(*g_pEnvironment)[0]);
}

std::string TempFolder() {
  const char* dir = std::getenv("TMPDIR");
  if (dir == nullptr) dir = std::getenv("TEMP");
  return dir ? dir : "/tmp";
}

// The stand-ins stream H.264 Annex B: such a clip begins with a start code.
bool BeginsWithStartCode(std::ifstream& clip) {
  char head[4] = {1, 1, 1, 1};
  clip.read(head, sizeof head);
  const bool three = head[0] == 0 && head[1] == 0 && head[2] == 1;
  const bool four = head[0] == 0 && head[1] == 0 && head[2] == 0 && head[3] == 1;
  return three || four;
}

}  // namespace

std::unique_ptr<zemrix::PrivateDirectory> DescribeSimulatedDevice(const HostOptions& options, std::string* error) {
  bool dvr = options.device == "hkdvr";
  if (!dvr && options.device != "IPCam") {
    *error = "--sim-media: no simulation for device type " + options.device;
    return nullptr;
  }
  std::ifstream clip(options.simMedia, std::ios::binary);
  if (!clip) {
    *error = "--sim-media: cannot read " + options.simMedia;
    return nullptr;
  }
  if (!BeginsWithStartCode(clip)) {
    *error = "--sim-media: " + options.simMedia + " is not H.264 (Annex B): it does not begin with a start code";
    return nullptr;
  }
  std::ostringstream out;
  if (dvr && !DescribeDvr(options, out, error)) return nullptr;
  if (!dvr) DescribeVvtk(options, out);
  auto directory = std::make_unique<zemrix::PrivateDirectory>(TempFolder(), "zemrix-host");
  std::string text = out.str();
  const std::string path = directory->WriteFile(dvr ? "dvr.txt" : "vvtk.txt", text);
  zemrix::SecretWipe(text);
  if (path.empty()) {
    *error = "--sim-media: cannot write a private description under " + TempFolder();
    return nullptr;
  }
  SetEnvironment(dvr ? "ZEMRIX_DVR_SIM" : "ZEMRIX_VVTK_SIM", path);
  return directory;
}
