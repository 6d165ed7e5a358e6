#pragma once
// The simulation behind the HCNetSDK and AnalyzeData stand-ins: one
// process-wide instance that both stand-ins call (one member per SDK
// function) and that DvrSim.h's control functions drive.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "dvr/CDvrPlay.h"
#include "dvr/CStreamParser.h"
#include "dvr/DvrSim.h"
#include "AnalyzeData.h"
#include "HCNetSDK.h"

namespace dvrsim {

class DVRSIM_API CDvrSim {
 public:
  // Created at first use (reading the description file named by
  // kDescriptionVariable) and never destroyed: live plays may outlast
  // static destruction.
  static CDvrSim& Instance();

  // HCNetSDK.
  int Init();
  int32_t Login(const char* address, uint16_t port, const char* user, const char* password,
                NetDvrDeviceInfo* deviceInfo);
  int Logout(int32_t userId);
  uint32_t LastError() const;
  int GetConfig(int32_t userId, uint32_t command, int32_t channel, void* buffer, uint32_t bufferSize,
                uint32_t* returned);
  int32_t RealPlay(int32_t userId, const NetDvrClientInfo* clientInfo, NetDvrRealDataCallback callback,
                   void* context);
  int SetRealDataCallback(int32_t playHandle, NetDvrRealDataCallback callback, void* context);
  int StopRealPlay(int32_t playHandle);
  int PtzControl(int32_t playHandle, uint32_t command, uint32_t stop);
  int SetMessageWindow(uint32_t message, DvrWindowHandle window);

  // AnalyzeData.
  int ParserOpen(int32_t handle, const uint8_t* header);
  int ParserInput(int32_t handle, const uint8_t* data, uint32_t length);
  int ParserGetPacket(int32_t handle, AnalyzePacket* packet);
  int ParserClose(int32_t handle);

  // Control (DvrSim.h).
  void Reset();
  void AddDvr(const DvrSetup& setup);
  bool UpdateDvr(const std::string& address, uint16_t port, const std::function<void(DvrSetup&)>& change);
  bool LoadDescription(const std::string& path, std::string* error);
  DvrCounters Counters(const std::string& address, uint16_t port);
  uint32_t InitCount();
  std::vector<PtzRecord> PtzLog();
  std::vector<int32_t> PlayHandles(const std::string& address, uint16_t port, int32_t dvrChannel);
  double PlayFramesPerSecond(int32_t playHandle);
  bool InjectDataBlock(int32_t playHandle, uint32_t dataType, const std::vector<uint8_t>& bytes);
  bool InjectEvent(int32_t playHandle, uint32_t eventKind);
  void SetMessagePoster(MessagePoster poster);

 private:
  using DvrKey = std::pair<std::string, uint16_t>;
  struct Dvr {
    DvrSetup setup;
    DvrCounters counters;
  };
  using PlayList = std::vector<std::shared_ptr<CDvrPlay>>;

  CDvrSim();
  Dvr* FindLoginLocked(int32_t userId);
  // The setup of a DVR channel of `dvr` (added with defaults when it has
  // none yet), null when the channel is out of range.
  const ChannelSetup* ChannelLocked(Dvr& dvr, int32_t dvrChannel);
  // The setup of a live play's channel, null for a handle of no play.
  const ChannelSetup* ChannelOfPlayLocked(int32_t playHandle);
  // Removes the logins (user id, DVR) for which `ends` holds and their
  // plays; the caller stops the plays after giving up the lock.
  PlayList EndLoginsLocked(const std::function<bool(int32_t userId, const DvrKey&)>& ends);
  std::shared_ptr<CDvrPlay> FindPlay(int32_t playHandle);
  static void StopAll(const PlayList& plays);

  std::mutex m_mutex;
  std::map<DvrKey, Dvr> m_dvrs;
  std::map<int32_t, DvrKey> m_logins;  // user id -> DVR
  std::map<int32_t, std::shared_ptr<CDvrPlay>> m_plays;
  int32_t m_lNextUserId = 1;
  uint32_t m_dwInitCount = 0;
  std::vector<PtzRecord> m_ptzLog;
  uint32_t m_dwMessage = 0;
  DvrWindowHandle m_hWindow = nullptr;
  MessagePoster m_poster;

  std::mutex m_parserMutex;  // taken after m_mutex, never before it
  std::map<int32_t, CStreamParser> m_parsers;
};

}  // namespace dvrsim
