// quorvel-service: the plug-in as a local HTTP service, for web tills and hosts in any language.
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "platform.hpp"
#include "plugin.hpp"
#include "service.hpp"
#include "token.hpp"

namespace {

// A raw string, so the backslashes of the Windows path stand as they are. The numbers in it are
// plain text, separate from the code that applies them: the 3 seconds of --grace-seconds, for one,
// come from the start value of `grace` in main, so a change there needs one here too.
constexpr const char* kHelp = R"(usage: quorvel-service [options]

Serves the Quorvel plug-in over HTTP for web tills and hosts in any language: the command export at
POST /v1/command, the receipts, reports, cash operations and the connection check as resources, the
metrics at /metrics and a status page at /. Every request but /healthz and the status page's files
carries "Authorization: Bearer <token>"; the token is made at the first start and kept in the
plug-in's profile folder ($XDG_CONFIG_HOME/tolvane/service.token; on Windows
%APPDATA%\Tolvane\service.token, in the user's profile).

Options:
  --port N            listen on port N for this run (the setting SVP, else 8723; 0 takes a free one)
  --token             print the token (made if there is none yet) and exit
  --library PATH      the plug-in to load (default $QUORVEL_LIBRARY, else libquorvel.so.0)
  --queue N           how many operations may wait for their turn (default 32); past it 503
  --request-seconds N how long a request may take to arrive whole (default 10)
  --grace-seconds N   on SIGTERM (on Windows Ctrl+C or the console closed), how long the running
                      operation may take before its wait is given up (default 3)
  --help              this text

The settings SVA (the address to listen on, default 127.0.0.1), SVP (the port) and SVO (the browser
origins allowed across origins, none by default) are read at the start.

When listening it prints "listening http://ADDRESS:PORT" and then "ready" on standard output.
)";

// Accepts the text only as a whole: from_chars stops at the first character that is no digit, so
// "80x" leaves `stop` short of `end` and is refused, as are a leading space, a plus sign and a
// number too big for long long. The message names `option`, which may also be a setting.
long long Number(const std::string& option, const char* text, long long low, long long high) {
  long long value = 0;
  const char* end = text + std::strlen(text);
  const auto [stop, error] = std::from_chars(text, end, value);
  if (error != std::errc() || stop != end || *text == '\0' || value < low || value > high)
    throw std::invalid_argument(option + " needs a whole number from " + std::to_string(low) + " to " +
                                std::to_string(high) + ", not \"" + text + "\"");
  return value;
}

// Asks the plug-in with a settings.get command. A refusal or an answer that is no JSON object
// throws, which ends the start in main; an answer without a value gives "", which main takes as
// not set.
std::string Setting(const quorvel::host::Plugin& plugin, const char* name) {
  // With exceptions turned off, unreadable JSON becomes a discarded value, which is no object and
  // so falls into the check below.
  const auto answer = nlohmann::json::parse(
      plugin.Command(nlohmann::json{{"command", "settings.get"}, {"name", name}}.dump()), nullptr, false);
  if (!answer.is_object() || !answer.value("ok", false))
    throw std::runtime_error(std::string("the setting ") + name + " cannot be read: " +
                             (answer.is_object() ? answer.value("error", "") : "no answer"));
  return answer.value("value", "");
}

bool IsLoopback(const std::string& address) {
  return address.rfind("127.", 0) == 0;
}

}  // namespace

// Exit status: 0 after a normal stop, --help or --token, 2 for a bad command line, 3 when the
// library fails, 1 for any other failure.
int main(int argc, char** argv) {
  // Taken here, by the main thread; every thread started from here on leaves them to it.
  quorvel::service::platform::StopSignals stop_signals;

  std::optional<int> port;
  bool print_token = false;
  std::string library;
  quorvel::service::Options options;
  std::chrono::milliseconds grace(3000);
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      // Moves `i` past the value it takes, so the loop does not read that value as an option.
      auto value = [&]() -> const char* {
        if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
        return argv[++i];
      };
      if (arg == "--help" || arg == "-h") {
        std::cout << kHelp;
        return 0;
      } else if (arg == "--port") {
        port = static_cast<int>(Number(arg, value(), 0, 65535));
      } else if (arg == "--token") {
        // Only noted here, so a bad option after it is still reported.
        print_token = true;
      } else if (arg == "--library") {
        library = value();
      } else if (arg == "--queue") {
        options.QueueLimit = static_cast<std::size_t>(Number(arg, value(), 1, 10000));
      } else if (arg == "--request-seconds") {
        options.RequestTime = std::chrono::seconds(Number(arg, value(), 1, 3600));
      } else if (arg == "--grace-seconds") {
        grace = std::chrono::seconds(Number(arg, value(), 0, 3600));
      } else {
        throw std::invalid_argument("unknown option " + arg + " (--help lists them)");
      }
    }
  } catch (const std::invalid_argument& e) {
    std::cerr << "quorvel-service: " << e.what() << "\n";
    return 2;
  }

  try {
    // Comes before the plug-in is loaded, so the token can be printed where the library is absent.
    if (print_token) {
      std::cout << quorvel::service::LoadOrMakeToken() << "\n";
      return 0;
    }
    // Headless: the settings window is never shown by a service.
    quorvel::service::platform::SetEnvironment("QUORVEL_UI", "headless");
    const quorvel::host::Plugin plugin(library.empty() ? quorvel::host::DefaultLibraryPath() : library);

    if (const std::string address = Setting(plugin, "SVA"); !address.empty()) options.Address = address;
    // With --port given, SVP is not even read, so a bad stored value cannot stop that run. The
    // option allows 0 for a free port; the setting must be 1 or more.
    if (port) {
      options.Port = *port;
    } else if (const std::string stored = Setting(plugin, "SVP"); !stored.empty()) {
      options.Port = static_cast<int>(Number("the setting SVP", stored.c_str(), 1, 65535));
    }
    options.Origins = quorvel::service::ParseOrigins(Setting(plugin, "SVO"));
    options.Token = quorvel::service::LoadOrMakeToken();
    if (!IsLoopback(options.Address))
      std::cerr << "quorvel-service: listening on " << options.Address
                << ", not loopback: every machine that reaches it can try the token, and the token and every "
                   "receipt travel unencrypted\n";

    // The lambda holds a reference to `plugin`, which is declared first and therefore outlives the
    // service.
    quorvel::service::Service service(
        [&plugin](const std::string& request) { return plugin.Command(request); }, options);
    // Binding on this thread lets a failure reach the handlers below, and happens before there is
    // a thread to join.
    service.Bind();
    std::thread serving([&service] { service.Serve(); });
    // Port() is asked of the service because the option may have been 0. The endl flushes, so a
    // program reading this through a pipe sees "ready" at once.
    std::cout << "listening http://" << options.Address << ":" << service.Port() << "\nready" << std::endl;

    std::cerr << "quorvel-service: " << stop_signals.Wait() << ": stopping\n";
    service.Stop(grace);
    // Must follow Stop and precede the end of the block: a std::thread destroyed while still
    // joinable terminates the process.
    serving.join();
    stop_signals.Stopped();
    return 0;
  } catch (const quorvel::host::LibraryError& e) {
    // This handler stands before the general one because the first that matches is taken.
    std::cerr << "quorvel-service: " << e.what() << "\n";
    return 3;
  } catch (const std::exception& e) {
    std::cerr << "quorvel-service: " << e.what() << "\n";
    return 1;
  }
}
