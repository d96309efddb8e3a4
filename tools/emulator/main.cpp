// quorvel-emulator: the outside parties for the demo, on loopback, until SIGINT or SIGTERM.
#include <charconv>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "emulator.hpp"

namespace {

// The defaults in this text are typed by hand. Most repeat the members of Options, but the
// keep-alive ones, 60 and 100, repeat what main sets over the header's 2 and 5. A new option or a
// changed default has to be entered here too, as nothing ties the text to the parsing loop.
constexpr const char* kHelp = R"(usage: quorvel-emulator [options]

Plays the three outside parties of the Quorvel plug-in on loopback addresses (127.0.0.0/8 only):
  service     the cloud cash-register service, over HTTP and over HTTPS (shared state)
  terminal    the Smart POS terminal, HTTP or HTTPS, port 8080 of its own address by default
  validation  the token-validation service, path /dev7/api/kaspi/kassa, HTTPS and HTTP
  control     an HTTP endpoint that scripts faults and shows the request journal

Addresses and ports (a port of 0 picks a free one):
  --service-host ADDR          default 127.0.0.1
  --service-port N             plain HTTP, default 0
  --service-https-port N       HTTPS, default 0
  --terminal-host ADDR         default 127.0.0.1
  --terminal-port N            default 8080; the plug-in's network scan and device check only
                               try 8080, so a terminal on another port is reached through its
                               configured address or the service's address lookup, which then
                               answers ADDR:PORT instead of the bare ADDR
  --terminal-https             serve the terminal over HTTPS instead of HTTP
  --no-terminal                do not start the terminal
  --validation-host ADDR       default 127.0.0.1
  --validation-port N          HTTPS, default 0
  --validation-http-port N     plain HTTP, default 0
  --control-host ADDR          default 127.0.0.1
  --control-port N             default 0

Behaviour:
  --integrator-key KEY         integrator API key the terminal and the service accept
  --terminal-id ID             terminal ID (default 30001234)
  --bin BIN                    organisation BIN (default 123456789012)
  --polls-before-final N       status answers "in progress" before a receipt is final (default 1)
  --poll-interval S            "poll_interval" of accepted receipts in seconds (default 1)
  --auto-approve               the manager approves every registration request at once
  --validation-status N        HTTP status of the validation service, 100 to 599 (default 200)
  --hang-limit-ms N            how long a scripted hang lasts by default (default 2000)
  --keep-alive-seconds N       how long an idle connection is kept (default 60, as front servers do)
  --keep-alive-requests N      how many requests one connection serves (default 100)
  --cert-out FILE              write the HTTPS certificate (PEM, no key) to FILE for clients to trust
  --help                       this text

When ready it prints one line per listener, "<role> <url>", then the line "ready":
  service http://127.0.0.1:PORT
  service-https https://127.0.0.1:PORT
  terminal http://127.0.0.1:8080
  validation https://127.0.0.1:PORT/dev7/api/kaspi/kassa
  validation-http http://127.0.0.1:PORT/dev7/api/kaspi/kassa
  control http://127.0.0.1:PORT

Control endpoint (JSON bodies; a command without members may be sent without a body):
  POST /control/script          {"role", "kind": answer|detail|code|receipt_failed|malformed|not_json|
                                 hang|close|slow|lose_answer (handled, then the connection dropped),
                                 "status" (100 to 599), "body", "content_type",
                                 "text", "code", "message", "delay_ms" (0 or more), "path" (prefix),
                                 "times" (1 or more)}
  POST /control/scripts/clear
  POST /control/receipts        {"polls_before_final", "poll_interval"}
  POST /control/receipts/fail-next {"code", "message"}
  POST /control/shift           {"age_seconds"}      open a shift of that age (0 or more)
  POST /control/clock           {"advance_seconds"}
  POST /control/manager         {"decision": wait|approve|reject|expire|close, "auto": bool}
                                the manager's decision on the pending registration request (409
                                when none waits), or with "auto": true on every later one:
                                  approve  the status request answers "success" with new tokens
                                  reject   "rejectedByExecutive"    expire  "processExpired"
                                  close    the terminal closes the process: statusCode 101
                                  wait     "wait" until decided (a request lapses by itself after
                                           10 minutes of the emulator's clock)
                                A register request while one still waits answers statusCode 125
                                "Previous registration process is not completed"; while an
                                integration is active (an approved registration, or
                                /control/tokens) it answers statusCode 126
  POST /control/validation      {"status"}           100 to 599: the validation service's answer to
                                every request that carries a systemToken (200 valid, 400, 401, 403,
                                anything else an error of the service); without one it answers 400
  POST /control/lookup          {"outcome": received|expired|never, "polls"}
                                the service's terminal address lookup: after "polls" status
                                requests (default 1) it answers "Received" with the terminal's
                                address, "Expired", or never more than "Pending"; a lookup also
                                lapses 5 minutes after it was opened
  POST /control/integration/disable  the manager turns the integration off: issued tokens stop
                                working and a new registration may start
  POST /control/tokens          mint a kassaToken, refresh token and access token, as an approved
                                registration would; this also marks the integration active
  POST /control/tokens/kassa    {"lifetime_seconds"}  mint a kassaToken only
  POST /control/tokens/companions {"shape": issued|empty|no_date}  what every later registration
                                and renewal answer sends beside its new kassaToken: the companions
                                as issued; empty texts for them (the refresh and access tokens
                                issued before stay valid); or expiries of the refresh and access
                                tokens that are no date
  GET  /control/journal?role=R  the newest requests received; POST /control/journal/clear
  GET  /control/state
A value out of range or of the wrong type gets 400 with {"error": "<what is wrong>"}.
)";

// The bounds come from a default-constructed Options, so this part follows the header by itself: 8
// MiB is printed as 8388608 bytes and 64 MiB as 67108864.
void PrintHelp() {
  const quorvel::emulator::Options defaults;
  std::cout << kHelp << "\nBounds: a request body above " << defaults.max_body_bytes
            << " bytes gets 413 and reaches no party;\nthe journal keeps the newest "
            << defaults.journal_capacity << " requests, at most " << defaults.journal_max_bytes
            << " bytes of them;\neach listener serves up to " << defaults.connections_per_listener
            << " connections at once.\n";
}

// A whole number from `low` to `high`.
long long Number(const std::string& option, const char* text, long long low, long long high) {
  long long value = 0;
  const char* end = text + std::strlen(text);
  // from_chars skips no leading space and takes no plus sign, so " 5" and "+5" are refused, while
  // "-5" is read and left to the range check.
  const auto [stop, error] = std::from_chars(text, end, value);
  // The whole text has to be used up: "80a" gives 80 but stops before the "a" and is refused. A
  // number too large for long long sets the error, and 70000 for a port fails only on the upper
  // bound.
  if (error != std::errc() || stop != end || *text == '\0' || value < low || value > high)
    throw std::invalid_argument(option + " needs a whole number from " + std::to_string(low) + " to " +
                                std::to_string(high) + ", not \"" + text + "\"");
  return value;
}
// Number has already refused whatever does not fit an int, so the cast changes no value. Negative
// numbers pass.
int Int(const std::string& option, const char* text) {
  return static_cast<int>(Number(option, text, INT_MIN, INT_MAX));
}

}  // namespace

// Exit status 2 means a bad command line, 1 that a listener could not start or the certificate
// could not be written, and 0 the help text or a stop by signal. The order is parse, block the
// signals, start, apply the remaining settings, announce, wait.
int main(int argc, char** argv) {
  using quorvel::emulator::Options;
  Options options;
  options.control_enabled = true;
  // As a real service's front server keeps connections: a till that keeps its own can use them.
  options.keep_alive_seconds = 60;
  options.keep_alive_requests = 100;
  // These three are no members of Options. They are kept aside during parsing and used once the
  // emulator has started.
  bool auto_approve = false;
  int validation_status = 200;
  std::string cert_out;
  try {
    // Each option overwrites what an earlier one set, so of two --service-port values the last
    // counts.
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      // Each call uses up one argument by moving the loop's own index, so a branch must call it
      // exactly once. With "--bin 111" at positions 1 and 2, the call moves i to 2 and the loop
      // goes on at 3. The value is taken as it stands, even when it begins with dashes.
      auto value = [&]() -> const char* {
        if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
        return argv[++i];
      };
      // The range check comes before the cast, so a port above 65535 is an error and does not wrap
      // round to another port.
      auto port = [&] { return static_cast<std::uint16_t>(Number(arg, value(), 0, 65535)); };
      // Help ends the program as soon as it is reached, before anything has started. A bad option
      // in front of it still fails first, and arguments after it are not looked at.
      if (arg == "--help" || arg == "-h") {
        PrintHelp();
        return 0;
      } else if (arg == "--service-host") {
        options.service_host = value();
      } else if (arg == "--service-port") {
        options.service_port = port();
      } else if (arg == "--service-https-port") {
        options.service_https_port = port();
      } else if (arg == "--terminal-host") {
        options.terminal_host = value();
      } else if (arg == "--terminal-port") {
        options.terminal_port = port();
      } else if (arg == "--terminal-https") {
        options.terminal_https = true;
      } else if (arg == "--no-terminal") {
        options.terminal_enabled = false;
      } else if (arg == "--validation-host") {
        options.validation_host = value();
      } else if (arg == "--validation-port") {
        options.validation_port = port();
      } else if (arg == "--validation-http-port") {
        options.validation_http_port = port();
      } else if (arg == "--control-host") {
        options.control_host = value();
      } else if (arg == "--control-port") {
        options.control_port = port();
      } else if (arg == "--integrator-key") {
        options.integrator_api_key = value();
      } else if (arg == "--terminal-id") {
        options.identity.terminal_id = value();
      } else if (arg == "--bin") {
        options.identity.bin = value();
      } else if (arg == "--polls-before-final") {
        options.polls_before_final = Int(arg, value());
      } else if (arg == "--poll-interval") {
        options.poll_interval_seconds = Int(arg, value());
      } else if (arg == "--auto-approve") {
        auto_approve = true;
      } else if (arg == "--validation-status") {
        // The same range that SetValidationStatus accepts, so a wrong number is reported as a
        // command-line error before any listener is bound.
        validation_status = static_cast<int>(Number(arg, value(), 100, 599));
      } else if (arg == "--hang-limit-ms") {
        options.hang_limit = std::chrono::milliseconds(Number(arg, value(), 0, INT_MAX));
      } else if (arg == "--keep-alive-seconds") {
        options.keep_alive_seconds = static_cast<int>(Number(arg, value(), 0, 3600));
      } else if (arg == "--keep-alive-requests") {
        options.keep_alive_requests = static_cast<int>(Number(arg, value(), 1, 100000));
      } else if (arg == "--cert-out") {
        cert_out = value();
      } else {
        // Stray words end up here as well. Refusing them keeps a misspelled option from quietly
        // starting the emulator with its defaults.
        throw std::invalid_argument("unknown option " + arg + " (see --help)");
      }
    }
  } catch (const std::exception& error) {
    std::cerr << "quorvel-emulator: " << error.what() << "\n";
    return 2;
  }

  // The listeners' threads inherit this mask, so only sigwait below sees the stop signals.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // sigwait needs its signals blocked beforehand. Blocking them before Start also keeps a signal
  // that arrives during start-up pending until sigwait takes it; otherwise its default action
  // would end the process without Stop.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // Declared outside the try block because the rest of main uses it. The emulator takes its
  // Options by value, so the local copy stays usable for the terminal test further down.
  quorvel::emulator::Emulator emulator(options);
  try {
    emulator.Start();
  } catch (const std::exception& error) {
    std::cerr << "quorvel-emulator: " << error.what() << "\n";
    return 1;
  }
  // The listeners already accept connections at this point. A client that waits for the "ready"
  // line still finds these settings in force, because that line is printed after them.
  if (auto_approve) emulator.SetAutoDecision(quorvel::emulator::Decision::kApprove);
  emulator.SetValidationStatus(validation_status);
  // The file is written before "ready" is printed, so a client that waits for that line can load
  // the certificate straight away.
  if (!cert_out.empty()) {
    std::ofstream file(cert_out, std::ios::binary | std::ios::trunc);
    file << emulator.CertificatePem();
    // A file that could not be opened leaves the stream in a failed state, so this one test covers
    // the opening too.
    if (!file) {
      std::cerr << "quorvel-emulator: cannot write " << cert_out << "\n";
      return 1;
    }
  }

  // The addresses can be printed only after Start, since a port given as 0 gets its real number
  // when the listener is bound.
  std::cout << "service " << emulator.ServiceUrl() << "\n"
            << "service-https " << emulator.ServiceHttpsUrl() << "\n";
  // This line is missing with --no-terminal, so a reader of the output should go by the first word
  // of a line and not by its position.
  if (options.terminal_enabled) std::cout << "terminal " << emulator.TerminalUrl() << "\n";
  // The flush in std::endl matters: when the output goes to a pipe it is buffered, and "ready"
  // would stay in the buffer while main blocks in sigwait.
  std::cout << "validation " << emulator.ValidationUrl() << "\n"
            << "validation-http " << emulator.ValidationHttpUrl() << "\n"
            << "control " << emulator.ControlUrl() << "\n"
            << "ready" << std::endl;

  int signal_number = 0;
  // Blocks only the main thread; the listeners serve on their own. Both signals lead to the same
  // stop, so the number is not looked at. The mask stays in place, so a second signal does not
  // interrupt Stop.
  sigwait(&stop_signals, &signal_number);
  // This can take a while, as Stop waits for idle client connections to time out, and this program
  // keeps those for 60 seconds by default.
  emulator.Stop();
  return 0;
}
