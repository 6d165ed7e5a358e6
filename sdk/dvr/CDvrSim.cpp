/*
 * Simulates a set of DVRs behind integer handles: a login id leads to a DVR's address and port, a
 * play handle to its play and through it to the login, and parsers are kept under play handles.
 * One mutex guards these tables and a second guards the parsers; where both are needed, the first
 * is taken first. Ending a login, replacing a DVR or resetting takes the plays out of the table
 * under the lock and stops them after it is released, because a stop waits for a callback that may
 * itself be calling in here. The login, configuration, play and PTZ calls leave their result code
 * in a per-thread value.
 */
#include "dvr/CDvrSim.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dvr/DvrDescription.h"
#include "platform/MessageWindow.h"
#include "sim/CClipSource.h"
#include "sim/CH264Generator.h"

namespace dvrsim {
namespace {

// Codes of NET_DVR_GetLastError.
constexpr uint32_t kErrNone = 0;
constexpr uint32_t kErrCredentials = 1;  // user or password wrong
constexpr uint32_t kErrNoDevice = 7;     // nothing answers at the address and port
constexpr uint32_t kErrArgument = 17;    // unknown handle, bad argument, refused call

// One value per thread, so a failure on one thread does not overwrite the code another is about to
// read.
thread_local uint32_t t_dwLastError = kErrNone;

// Returns the 0 that int calls pass on as failure; calls that return a handle ignore it and return
// -1 themselves.
int Fail(uint32_t code) {
  t_dwLastError = code;
  return 0;
}

int Succeed() {
  t_dwLastError = kErrNone;
  return 1;
}

// Frames per second of a frame-rate code of the compression settings: codes
// 1 to 13 are 1/16, 1/8, 1/4, 1/2, 1, 2, 4, 6, 8, 10, 12, 16 and 20 frames
// per second; every other code is the full rate, 25.
double FramesPerSecond(uint32_t code) {
  static constexpr double kRates[] = {1.0 / 16, 1.0 / 8, 1.0 / 4, 1.0 / 2, 1, 2, 4, 6, 8, 10, 12, 16, 20};
  // Code 0 fails this test as well as codes above 13. Code 6 reads kRates[5], which is 2 frames
  // per second.
  if (code >= 1 && code <= sizeof kRates / sizeof kRates[0]) {
    return kRates[code - 1];
  }
  return 25;
}

// The generated stream's size for a resolution code of the compression settings.
void GeneratorSize(uint8_t resolutionCode, uint32_t& width, uint32_t& height) {
  switch (resolutionCode) {
    case 2: width = 176, height = 144; break;
    case 3: width = 704, height = 576; break;
    case 4: width = 704, height = 288; break;
    case 8: width = 528, height = 384; break;
    // Sets a size for unlisted codes too, so the caller's uninitialized width and height are
    // filled in on every path.
    default: width = 352, height = 288; break;
  }
}

// A channel without a clip gets generated video and cannot fail here; a clip that does not load
// gives null, which RealPlay turns into a refused play.
std::unique_ptr<sdksim::IFrameSource> MakeSource(const ChannelSetup& channel) {
  if (channel.sClip.empty()) {
    uint32_t width, height;
    GeneratorSize(channel.compression.byResolution, width, height);
    return std::unique_ptr<sdksim::IFrameSource>(new sdksim::CH264Generator(width, height));
  }
  std::unique_ptr<sdksim::CClipSource> clip(new sdksim::CClipSource(channel.bLoop));
  if (!clip->Load(channel.sClip)) {
    std::fprintf(stderr, "DvrSim: no H.264 access units in %s\n", channel.sClip.c_str());
    return nullptr;
  }
  return clip;
}

}  // namespace

CDvrSim& CDvrSim::Instance() {
  // Never deleted, so play threads still running at exit do not meet a destroyed simulator.
  static CDvrSim* instance = new CDvrSim();
  return *instance;
}

CDvrSim::CDvrSim() {
  const char* path = std::getenv(kDescriptionVariable);
  std::string error;
  // An unset or empty variable starts the simulator with no DVRs. A description that cannot be
  // read is only reported; DVRs can still be added later.
  if (path && *path && !LoadDescription(path, &error)) {
    std::fprintf(stderr, "DvrSim: %s: %s\n", path, error.c_str());
  }
}

int CDvrSim::Init() {
  std::lock_guard<std::mutex> lock(m_mutex);
  ++m_dwInitCount;
  return Succeed();
}

int32_t CDvrSim::Login(const char* address, uint16_t port, const char* user, const char* password,
                       NetDvrDeviceInfo* deviceInfo) {
  if (!address || !user || !password || !deviceInfo) {
    Fail(kErrArgument);
    return -1;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  auto found = m_dvrs.find(DvrKey(address, port));
  if (found == m_dvrs.end()) {
    Fail(kErrNoDevice);
    return -1;
  }
  Dvr& dvr = found->second;
  // A configured login error comes before the password check, so it is reported for right and
  // wrong credentials alike.
  if (dvr.setup.dwLoginError != kErrNone) {
    Fail(dvr.setup.dwLoginError);
    return -1;
  }
  if (dvr.setup.sUser != user || dvr.setup.sPassword != password) {
    Fail(kErrCredentials);
    return -1;
  }
  // Written only once the login is certain; a refused login leaves the caller's record untouched.
  std::memset(deviceInfo, 0, sizeof *deviceInfo);
  deviceInfo->byChanNum = dvr.setup.byChanNum;
  deviceInfo->byStartChan = dvr.setup.byStartChan;
  // Ids only count up, and Reset does not restart them, so an id from before a Reset does not name
  // a login made after it.
  int32_t userId = m_lNextUserId++;
  m_logins[userId] = found->first;
  ++dvr.counters.dwLogins;
  ++dvr.counters.dwActiveLogins;
  Succeed();
  return userId;
}

int CDvrSim::Logout(int32_t userId) {
  PlayList ended;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    Dvr* dvr = FindLoginLocked(userId);
    if (!dvr) {
      return Fail(kErrArgument);
    }
    // A configured failure leaves the login and its plays as they were.
    if (dvr->setup.dwLogoutError != kErrNone) {
      return Fail(dvr->setup.dwLogoutError);
    }
    ended = EndLoginsLocked([userId](int32_t login, const DvrKey&) { return login == userId; });
    // The DVR pointer is still good here: EndLoginsLocked erases plays and logins but no DVR.
    ++dvr->counters.dwLogouts;
  }
  // Outside the lock: a play's callback may be waiting for m_mutex, in ParserInput for example,
  // and joining its thread while holding the lock would deadlock.
  StopAll(ended);
  return Succeed();
}

uint32_t CDvrSim::LastError() const { return t_dwLastError; }

int CDvrSim::GetConfig(int32_t userId, uint32_t command, int32_t channel, void* buffer, uint32_t bufferSize,
                       uint32_t* returned) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Dvr* dvr = FindLoginLocked(userId);
  const ChannelSetup* setup = dvr ? ChannelLocked(*dvr, channel) : nullptr;
  // All these refusals share one error code and write nothing. A larger buffer is accepted, but
  // only the size of the structure is filled and reported.
  if (!setup || command != kNetDvrGetCompressionCfg || !buffer || bufferSize < sizeof(NetDvrCompressionCfg) ||
      setup->bFailConfig) {
    return Fail(kErrArgument);
  }
  std::memcpy(buffer, &setup->compression, sizeof(NetDvrCompressionCfg));
  if (returned) {
    *returned = sizeof(NetDvrCompressionCfg);
  }
  return Succeed();
}

int32_t CDvrSim::RealPlay(int32_t userId, const NetDvrClientInfo* clientInfo, NetDvrRealDataCallback callback,
                          void* context) {
  CDvrPlay::Settings settings;
  ChannelSetup channel;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    Dvr* dvr = FindLoginLocked(userId);
    const ChannelSetup* setup = dvr && clientInfo ? ChannelLocked(*dvr, clientInfo->lChannel) : nullptr;
    if (!setup || setup->bFailRealPlay) {
      Fail(kErrArgument);
      return -1;
    }
    // Copied, because the setup may be changed or replaced as soon as the lock is released.
    channel = *setup;
    settings.lUserId = userId;
    settings.lDvrChannel = clientInfo->lChannel;
    settings.header = MakeStreamHeader(clientInfo->lChannel, channel.compression.byResolution);
    // The DVR's speed scales the channel's rate: code 10 is 10 frames per second, and a speed of 2
    // makes it 20. A speed of 0 gives 0, which the play takes as back to back.
    settings.fFramesPerSecond = FramesPerSecond(channel.compression.dwFrameRate) * dvr->setup.fSpeed;
    settings.dwBlockSize = dvr->setup.dwBlockSize;
    settings.dwMaxFrames = channel.dwMaxFrames;
  }
  // Reading a clip takes a while: not under the lock.
  std::unique_ptr<sdksim::IFrameSource> source = MakeSource(channel);
  if (!source) {
    Fail(kErrArgument);
    return -1;
  }
  std::shared_ptr<CDvrPlay> play;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The login is looked up again, since it may have ended while the source was being made.
    Dvr* dvr = FindLoginLocked(userId);
    if (!dvr) {
      Fail(kErrArgument);
      return -1;
    }
    // Handles are used again once their play has stopped, as an SDK may.
    settings.lHandle = 1;
    // Takes the lowest free handle: with 1, 2 and 4 in use, the new play gets 3.
    while (m_plays.count(settings.lHandle) != 0) {
      ++settings.lHandle;
    }
    play = std::make_shared<CDvrPlay>(settings, std::move(source));
    m_plays[settings.lHandle] = play;
    ++dvr->counters.dwPlays;
    ++dvr->counters.dwActivePlays;
  }
  // Set before the thread starts, so the first tick already finds it. Without a callback the play
  // starts idle and loses no frames until SetRealDataCallback gives it one.
  if (callback) {
    play->SetCallback(callback, context);
  }
  play->Start();
  Succeed();
  return settings.lHandle;
}

int CDvrSim::SetRealDataCallback(int32_t playHandle, NetDvrRealDataCallback callback, void* context) {
  // The shared pointer keeps the play alive even if another thread removes it from the table
  // meanwhile.
  std::shared_ptr<CDvrPlay> play = FindPlay(playHandle);
  if (!play) {
    return Fail(kErrArgument);
  }
  play->SetCallback(callback, context);
  return Succeed();
}

int CDvrSim::StopRealPlay(int32_t playHandle) {
  std::shared_ptr<CDvrPlay> play;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_plays.find(playHandle);
    // A play cannot be stopped from its own callback: the stop waits for it.
    if (found == m_plays.end() || found->second->IsPlayThread()) {
      return Fail(kErrArgument);
    }
    // Held past the erase, so the play outlives its table entry until its thread has been joined
    // below.
    play = found->second;
    m_plays.erase(found);
    // The DVR is found through the login, so the count is left alone if that is already gone.
    if (Dvr* dvr = FindLoginLocked(play->UserId())) {
      --dvr->counters.dwActivePlays;
    }
  }
  play->Stop();
  return Succeed();
}

int CDvrSim::PtzControl(int32_t playHandle, uint32_t command, uint32_t stop) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto found = m_plays.find(playHandle);
  if (found == m_plays.end()) {
    return Fail(kErrArgument);
  }
  // Logged before the configured failure is looked at, so commands that are then refused appear
  // too; those for an unknown handle do not.
  m_ptzLog.push_back(PtzRecord{playHandle, found->second->DvrChannel(), command, stop});
  Dvr* dvr = FindLoginLocked(found->second->UserId());
  if (!dvr || dvr->setup.bPtzFails) {
    return Fail(kErrArgument);
  }
  return Succeed();
}

int CDvrSim::SetMessageWindow(uint32_t message, DvrWindowHandle window) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_dwMessage = message;
  m_hWindow = window;
  return Succeed();
}

int CDvrSim::ParserOpen(int32_t handle, const uint8_t* header) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Null when the handle belongs to no current play; no channel fault applies then, and the parser
  // works as usual.
  const ChannelSetup* channel = ChannelOfPlayLocked(handle);
  if (channel && channel->bParserRefusesOpen) {
    return 0;
  }
  std::lock_guard<std::mutex> parsers(m_parserMutex);
  // The first open for a handle creates its parser; a later one opens the same parser again with
  // the new header.
  return m_parsers[handle].Open(header) ? 1 : 0;
}

int CDvrSim::ParserInput(int32_t handle, const uint8_t* data, uint32_t length) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const ChannelSetup* channel = ChannelOfPlayLocked(handle);
  if (channel && channel->bParserRefusesInput) {
    return 0;
  }
  // Taken after m_mutex, as in the other calls that need both; the opposite order in one of them
  // could deadlock.
  std::lock_guard<std::mutex> parsers(m_parserMutex);
  auto parser = m_parsers.find(handle);
  return parser != m_parsers.end() && parser->second.Input(data, length) ? 1 : 0;
}

// Returns 0 when a packet was given and 1 when there is none, the reverse of the other parser
// calls.
int CDvrSim::ParserGetPacket(int32_t handle, AnalyzePacket* packet) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const ChannelSetup* channel = ChannelOfPlayLocked(handle);
  const uint32_t otherAt = channel ? channel->dwOtherPacketAt : 0;
  std::lock_guard<std::mutex> parsers(m_parserMutex);
  auto parser = m_parsers.find(handle);
  if (parser == m_parsers.end() || !parser->second.Next(packet)) {
    return 1;
  }
  // Replaces the type of the one packet whose running number matches the channel's setting; the
  // rest of the packet stays as parsed.
  if (parser->second.PacketsGiven() == otherAt) {
    packet->dwPacketType = kOtherPacketType;
  }
  return 0;
}

int CDvrSim::ParserClose(int32_t handle) {
  // Needs no channel lookup, so a parser can be closed after its play has stopped.
  std::lock_guard<std::mutex> parsers(m_parserMutex);
  return m_parsers.erase(handle) ? 1 : 0;
}

void CDvrSim::Reset() {
  PlayList ended;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The list keeps the plays alive after the tables are cleared, until StopAll has joined their
    // threads.
    for (auto& play : m_plays) {
      ended.push_back(play.second);
    }
    m_plays.clear();
    m_dvrs.clear();
    m_logins.clear();
    m_dwInitCount = 0;
    m_ptzLog.clear();
    m_dwMessage = 0;
    m_hWindow = nullptr;
    m_poster = nullptr;
    std::lock_guard<std::mutex> parsers(m_parserMutex);
    m_parsers.clear();
  }
  StopAll(ended);
}

void CDvrSim::AddDvr(const DvrSetup& setup) {
  DvrKey key(setup.sAddress, setup.wPort);
  PlayList ended;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Logins to a DVR already at this address and port end first; otherwise their ids would lead
    // to the new one.
    ended = EndLoginsLocked([&key](int32_t, const DvrKey& dvr) { return dvr == key; });
    // The counters start again from zero, even when the DVR replaces an earlier one.
    m_dvrs[key] = Dvr{setup, DvrCounters()};
  }
  StopAll(ended);
}

bool CDvrSim::UpdateDvr(const std::string& address, uint16_t port, const std::function<void(DvrSetup&)>& change) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto found = m_dvrs.find(DvrKey(address, port));
  if (found == m_dvrs.end()) {
    return false;
  }
  // Runs with m_mutex held, so `change` must not call the simulator. Running plays keep the rate,
  // block size and frame limit copied when they began, while parser and PTZ faults are looked up
  // at each call and change at once.
  change(found->second.setup);
  // The address and port name the DVR; they stay.
  found->second.setup.sAddress = address;
  found->second.setup.wPort = port;
  return true;
}

bool CDvrSim::LoadDescription(const std::string& path, std::string* error) {
  sdksim::CDescriptionFile file;
  std::vector<DvrSetup> dvrs;
  std::string problem;
  if (!file.Load(path)) {
    problem = file.Error();
  } else if (!ReadDvrDescription(file, dvrs, problem)) {
    dvrs.clear();
  }
  if (!problem.empty()) {
    if (error) {
      *error = problem;
    }
    return false;
  }
  // Reached only when the whole description was read without a problem, so a bad file adds none of
  // its DVRs.
  for (const DvrSetup& dvr : dvrs) {
    AddDvr(dvr);
  }
  return true;
}

DvrCounters CDvrSim::Counters(const std::string& address, uint16_t port) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto found = m_dvrs.find(DvrKey(address, port));
  return found == m_dvrs.end() ? DvrCounters() : found->second.counters;
}

uint32_t CDvrSim::InitCount() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_dwInitCount;
}

std::vector<PtzRecord> CDvrSim::PtzLog() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_ptzLog;
}

std::vector<int32_t> CDvrSim::PlayHandles(const std::string& address, uint16_t port, int32_t dvrChannel) {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<int32_t> handles;
  for (const auto& play : m_plays) {
    auto login = m_logins.find(play.second->UserId());
    // Plays refer to a login rather than a DVR, so the login's key decides whether a play belongs
    // to the one asked for.
    if (login != m_logins.end() && login->second == DvrKey(address, port) &&
        play.second->DvrChannel() == dvrChannel) {
      handles.push_back(play.first);
    }
  }
  return handles;
}

double CDvrSim::PlayFramesPerSecond(int32_t playHandle) {
  std::shared_ptr<CDvrPlay> play = FindPlay(playHandle);
  // Unknown handles give -1, because 0 is a real rate meaning back to back.
  return play ? play->FramesPerSecond() : -1;
}

bool CDvrSim::InjectDataBlock(int32_t playHandle, uint32_t dataType, const std::vector<uint8_t>& bytes) {
  std::shared_ptr<CDvrPlay> play = FindPlay(playHandle);
  if (!play) {
    return false;
  }
  // Only queued here: the play thread delivers it ahead of its next stream data, or keeps it until
  // a callback is set.
  play->Inject(dataType, bytes);
  return true;
}

bool CDvrSim::InjectEvent(int32_t playHandle, uint32_t eventKind) {
  MessagePoster poster;
  DvrWindowHandle window;
  uint32_t message;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Copied so that the poster runs without the lock and may call the simulator.
    poster = m_poster;
    window = m_hWindow;
    message = m_dwMessage;
  }
  if (!window) {
    return false;
  }
  // A poster that has been set takes the place of the real window message, and the event then
  // counts as sent whatever it does.
  if (!poster) {
    return zemrix::PostWindowMessage(window, message, eventKind, playHandle);
  }
  poster(window, message, eventKind, playHandle);
  return true;
}

void CDvrSim::SetMessagePoster(MessagePoster poster) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_poster = std::move(poster);
}

// The caller must hold m_mutex, and may use the pointer only while holding it. Null means an
// unknown login or one whose DVR is gone.
CDvrSim::Dvr* CDvrSim::FindLoginLocked(int32_t userId) {
  auto login = m_logins.find(userId);
  if (login == m_logins.end()) {
    return nullptr;
  }
  auto dvr = m_dvrs.find(login->second);
  return dvr == m_dvrs.end() ? nullptr : &dvr->second;
}

const ChannelSetup* CDvrSim::ChannelLocked(Dvr& dvr, int32_t dvrChannel) {
  // Channel numbers start at byStartChan: with a start of 33 and 4 channels, 33 to 36 give indexes
  // 0 to 3, while 32 and 37 are refused.
  int32_t index = dvrChannel - dvr.setup.byStartChan;
  if (index < 0 || index >= dvr.setup.byChanNum) {
    return nullptr;
  }
  return &dvr.setup.Channel(dvrChannel);
}

const ChannelSetup* CDvrSim::ChannelOfPlayLocked(int32_t playHandle) {
  auto play = m_plays.find(playHandle);
  // Follows the play to its login and on to the DVR; a missing link at any step gives null.
  Dvr* dvr = play == m_plays.end() ? nullptr : FindLoginLocked(play->second->UserId());
  return dvr ? ChannelLocked(*dvr, play->second->DvrChannel()) : nullptr;
}

CDvrSim::PlayList CDvrSim::EndLoginsLocked(const std::function<bool(int32_t, const DvrKey&)>& ends) {
  PlayList ended;
  // Plays go before logins, because each is matched through its login's entry; with the logins
  // erased first, no play would be found and their threads would run on.
  for (auto play = m_plays.begin(); play != m_plays.end();) {
    auto login = m_logins.find(play->second->UserId());
    if (login != m_logins.end() && ends(login->first, login->second)) {
      if (Dvr* dvr = FindLoginLocked(login->first)) {
        --dvr->counters.dwActivePlays;
      }
      ended.push_back(play->second);
      play = m_plays.erase(play);
    } else {
      ++play;
    }
  }
  for (auto login = m_logins.begin(); login != m_logins.end();) {
    if (!ends(login->first, login->second)) {
      ++login;
      continue;
    }
    // Counted down before the erase, while the id still leads to its DVR.
    if (Dvr* dvr = FindLoginLocked(login->first)) {
      --dvr->counters.dwActiveLogins;
    }
    login = m_logins.erase(login);
  }
  // The caller must stop these plays after releasing m_mutex; they are out of the table but still
  // running.
  return ended;
}

std::shared_ptr<CDvrPlay> CDvrSim::FindPlay(int32_t playHandle) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto found = m_plays.find(playHandle);
  return found == m_plays.end() ? nullptr : found->second;
}

void CDvrSim::StopAll(const PlayList& plays) {
  for (const auto& play : plays) {
    play->Stop();
  }
}

}  // namespace dvrsim
