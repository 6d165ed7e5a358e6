// zemrix-camview: opens one camera the way the library's endpoints do,
// subscribes to it and prints what arrives: each key frame, a line a second,
// and a summary. With the vendor SDK stand-ins the cameras are simulated
// (see sdk/README.md for their description files).
//
//   zemrix-camview TYPE ADDRESS PORT USER PASSWORD CHANNEL [SECONDS [PTZ_COMMAND]]   (--help)
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <string>
#include <mutex>

#include "camera/CCam.h"
#include "camera/CCamMgr.h"
#include "camera/CamMgrInstance.h"
#include "camera/IStreamRecver.h"
#include "frame/Zemrix.h"
#include "ToolCli.h"
#include "buffer/CPacket.h"

namespace {

// Collects what the camera delivers; the camera calls it under its own lock,
// so it only records and leaves the printing to the main thread.
class FrameCounter final : public IStreamRecver {
 public:
  // Counts one frame per call, and a bit type of 0 marks it as a key frame. The mutex keeps the
  // totals consistent with Watch and Frames, which read them from the main thread.
  int OnPacket(CPacket* packet) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_dwFrames;
    m_qwBytes += packet->GetPayloadLen();
    if (packet->GetBitType() == 0) {
      ++m_dwKeyFrames;
      uint16_t width = 0;
      uint16_t height = 0;
      packet->GetFrameSize(&width, &height);
      std::printf("key frame %u: %ux%u, timestamp %u, %u bytes, previous GOP %u frames\n", packet->GetFrameSeq(),
                  width, height, packet->GetTimestamp(), packet->GetPayloadLen(), m_dwSinceKey);
      // The reset comes before the increment below, so a key frame counts as the first frame of
      // its own GOP: a key frame and 24 others leave 25 for the next key frame to print.
      m_dwSinceKey = 0;
    }
    ++m_dwSinceKey;
    m_dwLastTimestamp = packet->GetTimestamp();
    return 0;
  }

  // The notification ends the current wait in Watch early, so its next status line follows the
  // error at once.
  void OnStreamError(int, int code) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::printf("camera error %d\n", code);
    m_nLastError = code;
    m_changed.notify_all();
  }

  // Waits up to `seconds`, printing a line a second.
  void Watch(int seconds) {
    // wait_for gives the mutex up while it sleeps, which lets OnPacket in. It is held again while
    // printing, so the figures of one line belong together.
    std::unique_lock<std::mutex> lock(m_mutex);
    for (int s = 1; s <= seconds; ++s) {
      // There is no predicate: a wake-up by an error uses up one of the `seconds` rounds, and the
      // loop goes on with the next.
      m_changed.wait_for(lock, std::chrono::seconds(1));
      std::printf("%2d s: %u frames (%u key), %.1f MB, last timestamp %u\n", s, m_dwFrames, m_dwKeyFrames,
                  static_cast<double>(m_qwBytes) / 1e6, m_dwLastTimestamp);
      std::fflush(stdout);
    }
  }

  uint32_t Frames() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dwFrames;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  uint32_t m_dwFrames = 0;
  uint32_t m_dwKeyFrames = 0;
  uint32_t m_dwSinceKey = 0;
  uint32_t m_dwLastTimestamp = 0;
  uint64_t m_qwBytes = 0;
  int m_nLastError = 0;
};

// The seconds and the PTZ command keep these defaults when the command line leaves them out.
struct CamViewOptions {
  std::string type;
  std::string address;
  int port = 0;
  std::string user;
  std::string password;
  int channel = 1;
  int seconds = 5;
  int ptzCommand = 0;
};

// The options without dashes are positional, so the order of these calls is the order of the
// arguments. The parser writes straight into *o.
CliOutcome ParseCamViewOptions(int argc, const char* const* argv, CamViewOptions* o) {
  CLI::App app("", "zemrix-camview");
  SetUpCli(app, "Opens one camera the way the library's endpoints do, subscribes to it and prints what arrives.");
  // The transform replaces what the user typed with the list's own spelling, so OpenCamera gets
  // the exact type name whatever the case.
  app.add_option("TYPE", o->type, "the camera's device type")
      ->required()
      ->transform(CLI::IsMember(SupportedDeviceTypes(), CLI::ignore_case));
  app.add_option("ADDRESS", o->address, "the camera's address (RTSP: host and path)")->required();
  app.add_option("PORT", o->port, "the camera's port")->required()->check(CLI::Range(0, 65535));
  app.add_option("USER", o->user, "the camera's user")->required();
  app.add_option("PASSWORD", o->password, "the camera's password: other users see it in the process list")
      ->required();
  app.add_option("CHANNEL", o->channel, "the camera's channel")->required()->check(CLI::Range(0, 65535));
  app.add_option("SECONDS", o->seconds, "seconds to watch")->capture_default_str()->check(CLI::Range(1, 24 * 3600));
  app.add_option("PTZ_COMMAND", o->ptzCommand, "a camera command sent at the end; 0: none")
      ->capture_default_str()
      ->check(CLI::NonNegativeNumber);
  return ParseCli(app, argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
  CamViewOptions options;
  const CliOutcome outcome = ParseCamViewOptions(argc, argv, &options);
  // Taken when the parser decided that the program should not go on; nothing has been started yet.
  if (!outcome.run) return ExitWith(outcome);
  const int seconds = options.seconds;
  const int ptzCommand = options.ptzCommand;

  if (!InitZemrixSystem()) {
    std::fprintf(stderr, "InitZemrixSystem failed\n");
    return 1;
  }
  CCam* camera = nullptr;
  // A result of 0 means the camera is open. Other values are device error codes, whose text
  // depends on the device type.
  int result = GetCamMgr()->OpenCamera(options.type.c_str(), options.address.c_str(), options.port,
                                       options.user.c_str(), options.password.c_str(), options.channel, &camera);
  std::printf("open %s %s:%d channel %d: %d", options.type.c_str(), options.address.c_str(), options.port,
              options.channel, result);
  std::printf("%s%s\n", result != 0 ? ": " : "",
              result != 0 ? ZemrixDeviceErrorText(options.type.c_str(), result) : "");
  if (result != 0) return 1;

  // The camera holds a pointer to this local, so it has to be removed from the camera before main
  // ends.
  FrameCounter counter;
  result = camera->AddReceiver(&counter);
  std::printf("subscribe: %d\n", result);
  if (result == 0) {
    counter.Watch(seconds);
    if (ptzCommand != 0) {
      // The second argument tells the start (0) from the stop (1) of the same command. The stop
      // follows directly, with no pause in between.
      std::printf("PTZ command %d start: %d\n", ptzCommand, camera->Control(ptzCommand, 0));
      std::printf("PTZ command %d stop: %d\n", ptzCommand, camera->Control(ptzCommand, 1));
    }
    camera->RemoveReceiver(&counter);
  }
  camera->Release();
  const uint32_t frames = counter.Frames();
  std::printf("received %u frames\n", frames);
  // Success takes both a subscription and at least one frame, so a script can tell a silent camera
  // by the exit code.
  return result == 0 && frames > 0 ? 0 : 1;
}
