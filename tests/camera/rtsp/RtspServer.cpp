#include "RtspServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

extern char** environ;

std::string TestClipMp4Path() { return ZEMRIX_RTSP_CLIP_MP4; }

namespace {

constexpr int kStartBoundMs = 15000;

// One line from `fd`, waiting at most until the bound; empty on failure.
std::string ReadLine(int fd, int boundMs) {
  std::string line;
  while (true) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, boundMs) <= 0) return {};
    char c = 0;
    if (read(fd, &c, 1) != 1) return {};
    if (c == '\n') return line;
    line += c;
  }
}

}  // namespace

bool RtspServer::Start(const Setup& setup) {
  Stop();
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return false;
  std::vector<std::string> args = {ZEMRIX_SYSTEM_PYTHON, ZEMRIX_RTSP_SERVER_SCRIPT,
                                   "--clip", setup.strClip.empty() ? TestClipMp4Path() : setup.strClip,
                                   "--path", setup.strPath,
                                   "--port", std::to_string(setup.wPort)};
  if (!setup.strUser.empty()) {
    args.insert(args.end(), {"--user", setup.strUser, "--password", setup.strPassword});
  }
  if (setup.bVp8) args.push_back("--vp8");
  if (setup.bUdpOnly) args.push_back("--udp-only");
  if (setup.bBare) args.push_back("--bare");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  if (spawned != 0) {
    close(pipeFds[0]);
    return false;
  }
  m_pid = pid;
  const std::string line = ReadLine(pipeFds[0], kStartBoundMs);
  close(pipeFds[0]);
  unsigned port = 0;
  if (std::sscanf(line.c_str(), "port %u", &port) != 1 || port == 0 || port > 65535) {
    Stop();
    return false;
  }
  m_wPort = static_cast<uint16_t>(port);
  return true;
}

void RtspServer::Stop() {
  if (m_pid <= 0) return;
  kill(m_pid, SIGCONT);
  kill(m_pid, SIGKILL);
  int status = 0;
  waitpid(m_pid, &status, 0);
  m_pid = -1;
}

void RtspServer::Freeze() {
  if (m_pid > 0) kill(m_pid, SIGSTOP);
}

void RtspServer::Thaw() {
  if (m_pid > 0) kill(m_pid, SIGCONT);
}

uint16_t UnusedLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}
