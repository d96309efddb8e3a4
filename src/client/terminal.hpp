// The client's side of the Smart POS terminal: its address and discovery on the shop's network, the
// integration's registration, the address lookup through the service, the tokens it issues, and the
// host's integration token checked with the validation service.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "client/client_part.hpp"
#include "client/conversions.hpp"
#include "platform/adapters.hpp"

namespace quorvel {

class TServiceSession;

// The fetch of the tokens before the manager confirmed the request. Said without a button, since a host
// without windows has none; the registration window says it with its own.
inline constexpr std::string_view kRegNotYetConfirmed =
    "Руководитель ещё не подтвердил запрос. Запросите токены ещё раз, когда он подтвердит";

// The Smart POS terminal: its port, and how long the scan waits for each host.
inline constexpr int kPosPort = 8080;
inline constexpr std::chrono::milliseconds kPortProbeTimeout{300};
inline constexpr std::chrono::milliseconds kDeviceCheckTimeout{1500};
// A device check answer is a few hundred bytes; whatever a scanned host sends beyond this is not read.
inline constexpr size_t kDeviceCheckAnswerLimit = 64 * 1024;
// Port probes open side by side in one scan: a host process may have no more than 1 024 descriptors.
inline constexpr size_t kMaxOpenProbes = 256;
// Automatic recovery of the terminal address scans the network at most this often.
inline constexpr std::chrono::minutes kRescanInterval{5};
// Status requests of one terminal address lookup through the service.
inline constexpr int kLookupPolls = 30;

class TTerminal : public TClientPart {
 public:
  // The session takes the tokens the terminal issues, and carries the address lookup's requests.
  TTerminal(TClientShared& Shared, TServiceSession& Session);

  // --- The operations ---

  // Finds the terminal (configured address first, else a scan of the local subnets) and stores its
  // address and, when none is set, its ID.
  TKassaAuthorizationResult IntDiscoverPos();
  // Renews the kassaToken and its companion tokens through the terminal.
  TKassaAuthorizationResult IntRefresh();
  // Asks the terminal to register the integration (finding the terminal first when no address is set).
  TKassaAuthorizationResult IntRegisterStart();
  // Asks the terminal once whether the manager confirmed the pending request; stores the tokens then.
  TKassaAuthorizationResult IntRegisterFetch();
  // "" when no request is pending, else the text about it. This, IntRegistered and IntState read the
  // store only and never take the client, so they answer while another operation runs.
  std::string IntRegPending();
  // Forgets the pending request; nothing is sent.
  void IntRegCancel();
  bool IntRegistered();
  // One line about the registration for the settings windows.
  std::string IntState();
  // Asks the validation service whether the host's token is valid.
  TKassaAuthorizationResult IntValidateSystemToken();
  // Renews the tokens with the stored refresh token: the login's renewal.
  bool RefreshTokens();

  // The host's integration token; an empty value keeps the one set before.
  void SetSystemToken(const std::string& AValue);
  std::string SystemToken() const;
  // Where a scan takes its targets; by default the hosts of this computer's subnets. An empty function
  // puts the default back.
  using TScanTargets = std::function<std::vector<std::string>()>;
  void SetScanTargets(TScanTargets Source);
  // For good, from any thread: nobody waits for a scan's result any more. A sweep running ends at
  // once, closing its connections, and no later one starts.
  void StopScans() { scans_stopped_.request_stop(); }

  // --- The terminal's address in use and the last scan, as the state reads show them ---

  const std::string& PosHost() const { return fPosHost; }
  const std::string& PosScheme() const { return fSposScheme; }
  const std::string& PosPort() const { return fSposPort; }
  const std::string& PosBase() const { return fSposBase; }
  const std::string& PosCode() const { return fSposCode; }
  bool PosFixed() const { return fSposFixed; }
  TDateTime LastScan() const { return fLastScan; }

 private:
  // The terminal's address held and let go around each exchange with it.

  // Takes the configured terminal's address for the requests that follow; on failure the reason is in
  // the error list and no terminal address is held.
  bool OpenPos();
  // Lets the terminal's address go; the error list keeps what went wrong at the terminal.
  void ClosePos();
  // Whether certificates are taken without validation: only between OpenPos and ClosePos.
  bool AcceptPosCertificate() const;
  // Where the terminal's requests go: its address, the time-out, certificates taken unchecked only
  // while AcceptPosCertificate.
  TEndpoint PosEndpoint() const;

  // The configured address when the terminal answers there (at its own port), else the scan. Host is
  // what the address setting should hold: the configured address as it stands, or the bare host that
  // the scan found. TerminalId when the terminal gave one.
  bool DiscoverPos(std::string& Host, std::string& TerminalId);
  // The operator's address split into the fields; without a scheme of its own it keeps the one in use.
  void ParsePosAddress(std::string_view Address);
  // IntegrationKeysPresent of the keys in use.
  bool CheckIntegrationKeys();
  // PosAnswerFailed with the fields: fSposCode gets the answer's code.
  bool PosAnswerFailed(const TJson& Answer);
  // "/v3/register"; ProcessId of the new or of the request still open on the terminal.
  bool RegisterPos(std::string& ProcessId);
  // "/v3/regStatus"; Waiting when the manager has not decided yet.
  bool PollRegStatus(const std::string& ProcessId, bool& Waiting);
  // The terminal's address as the service knows it; "" on failure, the reason in the error list.
  std::string LookupPosAddress();
  // True only when the validation service answered 200; Message says what it answered.
  bool CheckSystemToken(std::string& Message);

  // Sends the prepared request (RequestPath, the parameters) to the terminal, trying the other scheme
  // once per connection when no answer comes. True when an HTTP answer arrived, whatever its status.
  // Every such request carries the integration keys, so unless the address names its scheme it goes
  // only over a scheme that a device check without them has confirmed in this process.
  bool SendPos(TRequestMethod Method);
  // Makes sure the terminal's address and ID are known before a token refresh; scans at most once in
  // kRescanInterval.
  bool RecoverPosAddress();
  // A TCP connection to Port (8080 unless given) of Host opens. Touches no state of the client: the
  // scan's workers call it side by side.
  static bool ProbePort(const std::string& Host, int Port = kPosPort);
  // Host answers "/v2/deviceinfo" at Port (port text, 8080 unless given) as a Smart POS; TerminalId
  // when it also gave one. The scheme it answered over counts as confirmed for that address.
  bool ProbeDevice(const std::string& Host, std::string& TerminalId, std::string_view Port = "8080");

  // The common start of a terminal operation: a result "Error", the log table, a clear error list, the
  // settings in use, the integrator key.
  TKassaAuthorizationResult BeginTerminalOperation();
  // Clears the parameters and adds the integration headers (and "terminalId" when asked).
  void SetPosHeaders(bool WithTerminal);
  // Stores the tokens of a registration or refresh answer; false, storing nothing, without a usable
  // kassaToken. A companion that is no token (or an expiry that is no date) keeps its stored value.
  bool StoreTokens(const TJson& Answer);

  // Runs ClosePos when it leaves its scope, whatever path that is.
  class TPosConnection {
   public:
    explicit TPosConnection(TTerminal& Terminal) : terminal_(Terminal) {}
    ~TPosConnection();
    TPosConnection(const TPosConnection&) = delete;
    TPosConnection& operator=(const TPosConnection&) = delete;

   private:
    TTerminal& terminal_;
  };

  void SetPosScheme(std::string_view Scheme);
  // The scheme a device check confirmed for fPosHost and fSposPort in this process, or "".
  std::string_view ConfirmedPosScheme() const;
  // Takes the confirmed scheme for the terminal's requests, making the device check first when none is
  // confirmed yet; false, with the reason in the error list, when the terminal answers on neither.
  bool UseConfirmedPosScheme();
  // The configured address checked at its own port: host and port answer, fPosHost set.
  bool ConfiguredPosAnswers();
  std::vector<std::string> ScanTargets();
  // Takes a terminal ID into the settings in use, the process-wide record and the store.
  void AdoptTerminalId(const std::string& Id);
  // True when a terminal ID is known, else the message why not.
  bool TerminalIdKnown();

  TServiceSession& session_;
  // Fields in the order the rest of the client knows them.
  std::string fSystemToken;
  std::string fPosHost;
  std::string fSposScheme;
  std::string fSposPort = "8080";
  std::string fSposBase;
  std::string fSposCode;
  bool fSposTried = false;
  bool fSposFixed = false;
  // Scheme, host and port of the terminal that last answered a device check.
  std::string fSposConfirmed;
  TDateTime fLastScan = 0;
  bool pos_certificate_hook_ = false;  // set by OpenPos, cleared by ClosePos
  TScanTargets scan_targets_;
  std::stop_source scans_stopped_;
  mutable std::mutex system_token_mutex_;  // the host may set the token while an operation runs
};

// An address as the operator types it ("[http[s]://]host[:port][/...]"), split. Fixed when it names
// its scheme; without one it keeps SchemeInUse. The port is 8080 unless it names another.
struct TPosAddress {
  std::string Scheme;
  bool Fixed = false;
  std::string Host;
  std::string Port = "8080";
};
TPosAddress ParsePosAddress(std::string_view Address, std::string_view SchemeInUse = {});
// Decodes a terminal answer (null when it was not JSON): true when it is an error, whose line (and
// code) then go into Errors. Code receives the answer's "statusCode".
bool PosAnswerFailed(const TJson& Answer, std::string& Code, TErrorState& Errors);
// Both integration keys are there; else the line that says which is missing goes into Errors.
bool IntegrationKeysPresent(std::string_view ApiKey, std::string_view SystemToken, TErrorState& Errors);

// The pending registration's send time as stored in "RPD": Unix seconds of the UTC time read as if it
// were local time, and back. Values already stored rely on this pair, so it must not change.
int64_t RegistrationStamp(TDateTime SentUtc);
TDateTime RegistrationSentTime(int64_t Stamp);
// The address of the token-validation service: the stored "VSU" when set, else the one built in.
std::string ValidationServiceUrl();

// Dotted IPv4 text to a number, first octet in the high byte; 0 unless the text is exactly four
// decimal numbers from 0 to 255 separated by dots.
uint32_t ParseIPv4(std::string_view Text);
std::string FormatIPv4(uint32_t Address);
// The hosts of the subnets of Addresses that the scan probes, in ascending text order, each once:
// loopback, link-local and /31 or /32 entries give none, a subnet larger than /22 only the /24 of
// the own address; the own address, the network and the broadcast address are never among them.
std::vector<std::string> ListLocalHosts(const std::vector<platform::Ipv4Address>& Addresses);

// Whether an automatic rescan must wait: one was made (LastScan not 0) less than kRescanInterval away
// from Now, either way, so a clock set back does not stop the rescans for good.
bool RescanThrottled(TDateTime LastScan, TDateTime Now);

}  // namespace quorvel
