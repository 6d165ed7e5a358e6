/*
 * Checks the simulated devices, builds one description text for the DVRs and one for the cameras,
 * writes each to a file and points an environment variable at it. Type, clip and start code are
 * checked for each device first; DVR channels are then grouped by address and port and checked
 * again while their section is built. The directory is made only after both texts are complete, so
 * a refused device ends the work before anything is written. The first error stops everything and
 * its message goes back through the caller's string.
 */
#include "SimDescription.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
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

// Serves as both the grouping key and the section name. Port 0 is replaced before the text is
// made, so DVR devices with port 0 and port 8000 at one address land in the same section.
std::string Where(const SimDevice& d, int defaultPort) {
  return d.address + ":" + std::to_string(d.port ? d.port : defaultPort);
}

// A DVR section carries a resolution code but no width, height or frame rate, so a clip that needs
// other values is refused here instead of being described wrongly.
bool CheckDvrChannel(const SimDevice& d, std::string* error) {
  if (DvrResolutionCode(d.width, d.height) == 0) {
    *error = "a simulated DVR has no resolution code for " + std::to_string(d.width) + "x" +
             std::to_string(d.height) + " (352x288, 176x144, 704x576, 704x288, 528x384)";
    return false;
  }
  if (d.frameRate != 25) {
    *error = "a simulated DVR streams 25 frames per second";
    return false;
  }
  return true;
}

// One DVR's section: its channels up to the highest one used, those used
// streaming their clips (the others the stand-in's generator).
bool DescribeDvr(const std::vector<const SimDevice*>& channels, std::ostream& out, std::string* error) {
  const SimDevice& first = *channels.front();
  int count = 1;
  for (const SimDevice* d : channels) {
    if (!CheckDvrChannel(*d, error)) return false;
    if (d->user != first.user || d->password != first.password) {
      *error = "simulated DVR " + Where(first, 8000) + ": its channels disagree on the user or password";
      return false;
    }
    // The count is the highest channel number, not the number of devices: channels 1 and 4 give
    // "channels = 4" with sections for 1 and 4 only.
    if (d->channel > count) count = d->channel;
  }
  out << "[dvr " << Where(first, 8000) << "]\nuser = " << first.user << "\npassword = " << first.password
      << "\nchannels = " << count << "\nfirst_channel = 1\n";
  // The map puts the channel sections in rising order. A channel below 1 becomes 1, in line with
  // the count, which starts at 1; when two devices name the same channel, emplace keeps the first.
  std::map<int, const SimDevice*> byChannel;
  for (const SimDevice* d : channels) byChannel.emplace(d->channel < 1 ? 1 : d->channel, d);
  for (const auto& [number, d] : byChannel)
    out << "[channel " << number << "]\nclip = " << d->clip << "\nloop = 1\nresolution = "
        << DvrResolutionCode(d->width, d->height) << "\n";
  return true;
}

void DescribeVvtk(const SimDevice& d, std::ostream& out) {
  // Whole milliseconds per frame, rounded down: 25 frames per second give 40, 30 give 33.
  int step = 1000 / d.frameRate;
  out << "[vvtk " << Where(d, 80) << "]\nuser = " << d.user << "\npassword = " << d.password << "\nclip = " << d.clip
      << "\nloop = 1\nwidth = " << d.width << "\nheight = " << d.height << "\ninterval_ms = " << step
      << "\nstep_ms = " << step << "\n";
}

// putenv keeps the text, so it lives as long as the process; held from a
// global, so that leak checks see it is still in use at exit.
std::vector<std::string>* g_pEnvironment = nullptr;

void SetEnvironment(const char* name, const std::string& value) {
  // The vector keeps its two elements for good and never grows, so the strings whose text the
  // environment points into are not moved.
  if (g_pEnvironment == nullptr) g_pEnvironment = new std::vector<std::string>(2);  // once per process
  std::string& text = (*g_pEnvironment)[std::strcmp(name, "ZEMRIX_DVR_SIM") == 0 ? 0 : 1];
  text = std::string(name) + "=" + value;
  putenv(&text[0]);
}

std::string TempFolder() {
  const char* dir = std::getenv("TMPDIR");
  if (dir == nullptr) dir = std::getenv("TEMP");
  return dir ? dir : "/tmp";
}

// The stand-ins stream H.264 Annex B: such a clip begins with a start code.
bool BeginsWithStartCode(std::ifstream& clip) {
  // Filled with ones so that bytes a short clip does not supply cannot pass for zeros; an empty
  // clip therefore fails both tests.
  char head[4] = {1, 1, 1, 1};
  clip.read(head, sizeof head);
  const bool three = head[0] == 0 && head[1] == 0 && head[2] == 1;
  const bool four = head[0] == 0 && head[1] == 0 && head[2] == 0 && head[3] == 1;
  return three || four;
}

// Takes the text by value because it wipes its own copy once the file is written. The variable is
// set only after the write has worked, so it does not name a file that failed.
bool WriteDescription(zemrix::PrivateDirectory& directory, const char* variable, const char* name,
                      std::string text, std::string* error) {
  const std::string path = directory.WriteFile(name, text);
  zemrix::SecretWipe(text);
  if (path.empty()) {
    *error = "cannot write a private description under " + TempFolder();
    return false;
  }
  SetEnvironment(variable, path);
  return true;
}

}  // namespace

std::unique_ptr<zemrix::PrivateDirectory> DescribeSimulatedDevices(const std::vector<SimDevice>& devices,
                                                                   std::string* error) {
  std::map<std::string, std::vector<const SimDevice*>> dvrs;
  std::map<std::string, const SimDevice*> cameras;
  for (const SimDevice& d : devices) {
    if (d.device != "hkdvr" && d.device != "IPCam") {
      *error = "no simulation for device type " + d.device;
      return nullptr;
    }
    // The same open stream serves the readability test and the start code test, which reads from
    // its beginning.
    std::ifstream clip(d.clip, std::ios::binary);
    if (!clip) {
      *error = "cannot read " + d.clip;
      return nullptr;
    }
    if (!BeginsWithStartCode(clip)) {
      *error = d.clip + " is not H.264 (Annex B): it does not begin with a start code";
      return nullptr;
    }
    if (d.device == "hkdvr") dvrs[Where(d, 8000)].push_back(&d);
    else cameras.emplace(Where(d, 80), &d);  // one simulated camera per address and port
  }
  std::ostringstream dvr, vvtk;
  // Credentials, sizes and frame rates of the DVR channels are checked in this loop, so it has to
  // run before the directory is made.
  for (const auto& entry : dvrs)
    if (!DescribeDvr(entry.second, dvr, error)) return nullptr;
  for (const auto& entry : cameras) DescribeVvtk(*entry.second, vvtk);
  auto directory = std::make_unique<zemrix::PrivateDirectory>(TempFolder(), "zemrix-host");
  // A kind with no devices writes no file and leaves its variable untouched. If the DVR file
  // fails, the camera file is not tried.
  const bool written =
      (dvrs.empty() || WriteDescription(*directory, "ZEMRIX_DVR_SIM", "dvr.txt", dvr.str(), error)) &&
      (cameras.empty() || WriteDescription(*directory, "ZEMRIX_VVTK_SIM", "vvtk.txt", vvtk.str(), error));
  if (!written) return nullptr;
  return directory;
}
