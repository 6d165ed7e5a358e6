// zemrix-mediaserver: a conference media server for tests and demos (see
// tools/mediaserver/MediaServer.h for what it checks and counts).
//
//   zemrix-mediaserver --listen HOST:PORT [OPTIONS]   (--help lists them)
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <cstdio>
#include <functional>
#include <sys/stat.h>
#include <string>

#include "ToolCli.h"
#include "mediaserver/MediaServer.h"

namespace {

// A duration of 0 means no time limit, and an empty file name turns that file's feature off.
struct ServerOptions {
  mediaserver::ServerConfig config;
  int durationS = 0;
  std::string portFile;
  std::string stopFile;
};

// Both options store their rate in the same field, so they exclude each other. A rate of 0 stays
// for "not paced", which is why the accepted range starts at 1.
void AddReadRates(CLI::App& app, mediaserver::ServerConfig* config) {
  auto* shared = app.add_option("--read-rate", config->qwReadRateBytesPerSec,
                                "pace each link (all its connections together, one shared bottleneck)")
                     ->type_name("BYTES_PER_S")
                     ->check(CLI::Range(uint64_t{1}, uint64_t{1} << 40));
  auto* each = app.add_option("--read-rate-per-connection", config->qwReadRateBytesPerSec,
                              "pace each connection alone (independent paths); both read through 64 KiB "
                              "receive buffers")
                   ->type_name("BYTES_PER_S")
                   ->check(CLI::Range(uint64_t{1}, uint64_t{1} << 40))
                   ->each([config](const std::string&) { config->bReadRatePerConnection = true; });
  shared->excludes(each);
}

CliOutcome ParseServerOptions(int argc, const char* const* argv, ServerOptions* o) {
  CLI::App app("", "zemrix-mediaserver");
  SetUpCli(app, "A conference media server for tests and demos. It prints \"listening on HOST:PORT\" once it "
                "accepts connections, and a summary when it ends (SIGINT, SIGTERM or the end of --duration).");
  app.add_option("--listen", "where to listen, HOST:PORT or [IPV6]:PORT; PORT 0 takes a free port")
      ->required()
      ->type_name("HOST:PORT")
      ->check(CLI::Validator(
          [o](std::string& text) {
            // The validator also does the storing: host and port go straight into the
            // configuration. An empty string means valid to the parser, and other text becomes the
            // error shown.
            int port = 0;
            std::string error = ParseHostPort(text, 0, &o->config.strHost, &port);
            o->config.wPort = static_cast<uint16_t>(port);
            return error;
          },
          ""));
  app.add_option("--out", o->config.strOutDir, "write what arrives into DIR")->type_name("DIR");
  AddReadRates(app, &o->config);
  app.add_flag("--send-audio", o->config.bSendAudio, "send audio back on audio links");
  app.add_option("--fault", "misbehave: reject | garbage | close-after=N | reset-first=N | split-reply | "
                            "extra-bytes=N | slow-reply=MS")
      ->type_name("MODE")
      ->check(CLI::Validator(
          [o](std::string& text) {
            // ParseFault answers with a bool, so its result is turned into the validator's form,
            // where empty text is success.
            std::string error;
            return mediaserver::ParseFault(text, &o->config.fault, &error) ? std::string() : error;
          },
          ""));
  app.add_option("--duration", o->durationS, "seconds to run; without it: until a signal or --stop-file")
      ->check(CLI::Range(1, 24 * 3600));
  app.add_option("--port-file", o->portFile, "write the port taken into FILE")->type_name("FILE");
  app.add_option("--stop-file", o->stopFile,
                 "stop once FILE exists and no connection is open (looked for ten times a second)")
      ->type_name("FILE");
  return ParseCli(app, argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
  ServerOptions options;
  options.config.bKeepFrames = false;
  const CliOutcome outcome = ParseServerOptions(argc, argv, &options);
  if (!outcome.run) return ExitWith(outcome);
  mediaserver::ServerConfig& config = options.config;
  const int durationS = options.durationS;
  const std::string& portFile = options.portFile;
  const std::string& stopFile = options.stopFile;

  // Signals are caught from here on, before anyone can learn the port.
  asio::io_context context;
  // A signal that comes before async_wait below is not lost: the set keeps it and hands it over
  // once the wait starts.
  asio::signal_set signals(context, SIGINT, SIGTERM);
  // Cancelling a timer nobody waits on does nothing, so the handlers below cancel both without
  // asking whether they are in use.
  asio::steady_timer timer(context);
  asio::steady_timer stopFileTimer(context);

  mediaserver::CMediaServer server;
  std::string error;
  if (!server.Start(config, &error)) {
    std::fprintf(stderr, "zemrix-mediaserver: %s\n", error.c_str());
    return 1;
  }
  // Written after Start, because with port 0 the real number is known only then, and closed before
  // the "listening" line, so whoever waits for that line finds the file complete.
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
  // A colon in the host means IPv6, which needs its brackets back: host ::1 with port 9000 prints
  // as [::1]:9000.
  const bool v6 = config.strHost.find(':') != std::string::npos;
  std::printf("listening on %s%s%s:%u (fault %s%s%s)\n", v6 ? "[" : "", config.strHost.c_str(), v6 ? "]" : "",
              server.Port(),
              mediaserver::FaultText(config.fault).c_str(), pacing,
              config.strOutDir.empty() ? "" : (", output in " + config.strOutDir).c_str());
  // Output to a pipe is buffered in blocks, so without the flush a waiting driver would not see
  // the line.
  std::fflush(stdout);

  std::string why = "duration over";
  // Whichever of signal, duration and stop file comes first cancels the other two. Their handlers
  // then run with an error and return at once, which leaves context.run() without work and `why`
  // untouched.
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
  // A std::function, since the lambda has to call itself by name to set the next wait. It is
  // captured by reference and so must live until context.run() returns.
  std::function<void()> lookForStopFile = [&] {
    stopFileTimer.expires_after(std::chrono::milliseconds(100));
    stopFileTimer.async_wait([&](const asio::error_code& ec) {
      if (ec) return;
      struct stat info;
      // The connections are looked at only once the file exists. If one is still open, the search
      // simply goes on and asks again 100 ms later.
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
  // Handlers run on this thread inside run(), so `why` needs no lock. The pending signal wait
  // keeps run() going even with neither a duration nor a stop file.
  context.run();

  // The summary's snapshot is taken after the stop, so it shows the final counts.
  server.Stop();
  std::printf("stopping: %s\n%s", why.c_str(), mediaserver::FormatSummary(server.Snapshot()).c_str());
  return 0;
}
