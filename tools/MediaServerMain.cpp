// zemrix-mediaserver: a conference media server for tests and demos (see
// tools/mediaserver/MediaServer.h for what it checks and counts).
//
//   zemrix-mediaserver --listen HOST:PORT [--out DIR]
//                      [--read-rate BYTES_PER_S | --read-rate-per-connection BYTES_PER_S] [--send-audio] [--fault MODE] [--duration S] [--port-file FILE]
//                      [--stop-file FILE]
//
// It prints "listening on HOST:PORT" once it accepts connections, and a
// summary when it ends (SIGINT, SIGTERM or the end of --duration).
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sys/stat.h>
#include <string>

#include "mediaserver/MediaServer.h"

namespace {

void Usage(std::FILE* to) {
  std::fprintf(to,
               "usage: zemrix-mediaserver --listen HOST:PORT [--out DIR]\n"
               "                          [--read-rate BYTES_PER_S | --read-rate-per-connection BYTES_PER_S]\n"
               "                          [--send-audio] [--fault MODE] [--duration S] [--port-file FILE]\n"
               "                          [--stop-file FILE]\n"
               "  MODE: reject | garbage | close-after=N | reset-first=N | split-reply | extra-bytes=N\n"
               "        | slow-reply=MS\n"
               "  --read-rate paces each link (all its connections together, one shared\n"
               "  bottleneck); --read-rate-per-connection paces each connection alone\n"
               "  (independent paths). Both read through 64 KiB receive buffers.\n"
               "  PORT 0 takes a free port; --port-file writes the port taken into FILE.\n"
               "  --stop-file: stop once FILE exists and no connection is open (looked\n"
               "  for ten times a second).\n");
}

bool ParseNumber(const std::string& text, uint64_t max, uint64_t* out) {
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const uint64_t value = std::strtoull(text.c_str(), nullptr, 10);
  if (value > max) return false;
  *out = value;
  return true;
}

bool ParseListen(const std::string& text, mediaserver::ServerConfig* config) {
  const size_t colon = text.rfind(':');
  uint64_t port = 0;
  if (colon == std::string::npos || colon == 0 || !ParseNumber(text.substr(colon + 1), 65535, &port)) return false;
  config->strHost = text.substr(0, colon);
  config->wPort = static_cast<uint16_t>(port);
  return true;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "zemrix-mediaserver: %s\n", message.c_str());
  Usage(stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  mediaserver::ServerConfig config;
  config.bKeepFrames = false;
  bool listenGiven = false;
  uint64_t durationS = 0;
  std::string portFile;
  std::string stopFile;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    const bool hasValue = i + 1 < argc;
    const std::string value = hasValue ? argv[i + 1] : "";
    if (option == "--help" || option == "-h") {
      Usage(stdout);
      return 0;
    } else if (option == "--send-audio") {
      config.bSendAudio = true;
      continue;
    }
    if (!hasValue) return Fail(option + " needs a value, or is unknown");
    ++i;
    if (option == "--listen") {
      if (!ParseListen(value, &config)) return Fail("--listen needs HOST:PORT, not '" + value + "'");
      listenGiven = true;
    } else if (option == "--out") {
      config.strOutDir = value;
    } else if (option == "--read-rate" || option == "--read-rate-per-connection") {
      if (!ParseNumber(value, 1ull << 40, &config.qwReadRateBytesPerSec) || config.qwReadRateBytesPerSec == 0) {
        return Fail(option + " needs a positive number of bytes per second");
      }
      config.bReadRatePerConnection = option == "--read-rate-per-connection";
    } else if (option == "--fault") {
      std::string error;
      if (!mediaserver::ParseFault(value, &config.fault, &error)) return Fail(error);
    } else if (option == "--duration") {
      if (!ParseNumber(value, 1u << 30, &durationS) || durationS == 0) return Fail("--duration needs seconds (> 0)");
    } else if (option == "--port-file") {
      portFile = value;
    } else if (option == "--stop-file") {
      stopFile = value;
    } else {
      return Fail("unknown option " + option);
    }
  }
  if (!listenGiven) return Fail("--listen is required");

  // Signals are caught from here on, before anyone can learn the port.
  asio::io_context context;
  asio::signal_set signals(context, SIGINT, SIGTERM);
  asio::steady_timer timer(context);
  asio::steady_timer stopFileTimer(context);

  mediaserver::CMediaServer server;
  std::string error;
  if (!server.Start(config, &error)) {
    std::fprintf(stderr, "zemrix-mediaserver: %s\n", error.c_str());
    return 1;
  }
  if (!portFile.empty()) {
    std::FILE* file = std::fopen(portFile.c_str(), "w");
    if (!file) {
      std::fprintf(stderr, "zemrix-mediaserver: cannot write %s\n", portFile.c_str());
      return 1;
    }
    std::fprintf(file, "%u\n", server.Port());
    std::fclose(file);
  }
  const char* pacing = !config.qwReadRateBytesPerSec   ? ""
                       : config.bReadRatePerConnection ? ", read rate limited per connection"
                                                       : ", read rate limited";
  std::printf("listening on %s:%u (fault %s%s%s)\n", config.strHost.c_str(), server.Port(),
              mediaserver::FaultText(config.fault).c_str(), pacing,
              config.strOutDir.empty() ? "" : (", output in " + config.strOutDir).c_str());
  std::fflush(stdout);

  std::string why = "duration over";
  signals.async_wait([&](const asio::error_code& ec, int number) {
    if (ec) return;
    why = number == SIGINT ? "SIGINT" : "SIGTERM";
    timer.cancel();
    stopFileTimer.cancel();
  });
  if (durationS > 0) {
    timer.expires_after(std::chrono::seconds(durationS));
    timer.async_wait([&](const asio::error_code& ec) {
      if (ec) return;
      signals.cancel();
      stopFileTimer.cancel();
    });
  }
  // A driver that runs the server beside a client ends it this way once the
  // client is done, however long the client took to start. The server goes
  // on while a connection is open: a slow reader still has bytes to read
  // before it sees the client's close.
  auto anyConnectionOpen = [&server] {
    for (const mediaserver::LinkSnapshot& link : server.Snapshot().links)
      for (const mediaserver::ConnectionSnapshot& connection : link.connections)
        if (connection.bOpen) return true;
    return false;
  };
  std::function<void()> lookForStopFile = [&] {
    stopFileTimer.expires_after(std::chrono::milliseconds(100));
    stopFileTimer.async_wait([&](const asio::error_code& ec) {
      if (ec) return;
      struct stat info;
      if (stat(stopFile.c_str(), &info) == 0 && !anyConnectionOpen()) {
        why = "stop file appeared";
        signals.cancel();
        timer.cancel();
        return;
      }
      lookForStopFile();
    });
  };
  if (!stopFile.empty()) lookForStopFile();
  context.run();

  server.Stop();
  std::printf("stopping: %s\n%s", why.c_str(), mediaserver::FormatSummary(server.Snapshot()).c_str());
  return 0;
}
