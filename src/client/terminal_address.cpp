// Where the Smart POS terminal is and how a request reaches it: the address setting, the terminal's
// endpoint, and the one http/https fallback.
#include "client/terminal.hpp"
#include "model/text.hpp"

namespace quorvel {

namespace {
constexpr std::string_view kHttp = "http://";
constexpr std::string_view kHttps = "https://";

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}
}  // namespace

TTerminal::TTerminal(TClientShared& Shared, TServiceSession& Session)
    : TClientPart(Shared), session_(Session) {}

TPosAddress ParsePosAddress(std::string_view Address, std::string_view SchemeInUse) {
  TPosAddress parsed;
  parsed.Scheme = SchemeInUse;
  std::string_view s = Trim(Address);
  for (const std::string_view scheme : {kHttps, kHttp}) {
    if (StartsWithIgnoringCase(s, scheme)) {
      parsed.Scheme = scheme;
      parsed.Fixed = true;
      s.remove_prefix(scheme.size());
      break;
    }
  }
  s = s.substr(0, s.find('/'));
  if (const size_t colon = s.rfind(':'); colon != std::string_view::npos) {
    if (colon + 1 < s.size()) parsed.Port = s.substr(colon + 1);
    s = s.substr(0, colon);
  }
  parsed.Host = Trim(s);
  return parsed;
}

void TTerminal::ParsePosAddress(std::string_view Address) {
  TPosAddress parsed = quorvel::ParsePosAddress(Address, fSposScheme);
  fSposScheme = std::move(parsed.Scheme);
  fSposFixed = parsed.Fixed;
  fSposPort = std::move(parsed.Port);
  fPosHost = std::move(parsed.Host);
}

bool TTerminal::AcceptPosCertificate() const {
  return pos_certificate_hook_ && !fPosHost.empty();
}

TEndpoint TTerminal::PosEndpoint() const {
  return MakeEndpoint(fSposBase, fLoginData.Timeout, TPeer::Terminal, !AcceptPosCertificate());
}

void TTerminal::SetPosScheme(std::string_view Scheme) {
  fSposScheme = Scheme;
  fSposBase = fSposScheme + fPosHost + ":" + fSposPort;
}

bool TTerminal::OpenPos() {
  if (fSposScheme.empty()) fSposScheme = kHttp;
  ParsePosAddress(fLoginData.Pin);
  if (fPosHost.empty()) {
    errors_.Add("Не задан адрес SmartPOS в настройках плагина");
    return false;
  }
  SetPosScheme(fSposScheme);
  // A host with blanks or a port that is no number would only fail later in a transport message.
  if (!IsUsableUrl(fSposBase)) {
    fPosHost.clear();
    fSposBase.clear();
    errors_.Add(
        "Адрес SmartPOS в настройках плагина задан неверно: \"" + std::string(Trim(fLoginData.Pin)) +
        "\". Укажите IP-адрес или имя терминала, например 192.168.1.50 или https://192.168.1.50:8080");
    return false;
  }
  if (!fSposFixed && !ConfirmedPosScheme().empty()) SetPosScheme(ConfirmedPosScheme());
  fSposTried = fSposFixed;
  pos_certificate_hook_ = true;
  errors_.Lines.clear();
  return true;
}

void TTerminal::ClosePos() {
  pos_certificate_hook_ = false;  // certificates checked again from here on
  fPosHost.clear();
  fSposBase.clear();
}

TTerminal::TPosConnection::~TPosConnection() {
  try {
    terminal_.ClosePos();
  } catch (...) {
    // Nothing may leave a destructor.
  }
}

std::string_view TTerminal::ConfirmedPosScheme() const {
  for (const std::string_view scheme : {kHttps, kHttp}) {
    if (fSposConfirmed == std::string(scheme) + fPosHost + ":" + fSposPort) return scheme;
  }
  return {};
}

bool TTerminal::UseConfirmedPosScheme() {
  if (ConfirmedPosScheme().empty()) {
    std::string id;
    ProbeDevice(fPosHost, id, fSposPort);
  }
  const std::string_view scheme = ConfirmedPosScheme();
  if (scheme.empty()) {
    errors_.Add("Smart POS по адресу " + fPosHost + ":" + fSposPort +
                " не отвечает ни по http, ни по https. Проверьте адрес Smart POS и что терминал включён");
    return false;
  }
  if (scheme != fSposScheme) SetPosScheme(scheme);
  return true;
}

bool TTerminal::SendPos(TRequestMethod Method) {
  // Any answer counts, an error status included: the terminal is there on this scheme.
  auto send = [&] {
    const TExchange& exchange = Exchange(PosEndpoint(), Method);
    return exchange.Answered || exchange.Response.StatusCode != 0;
  };
  if (!fSposFixed && !UseConfirmedPosScheme()) return false;
  if (send()) {
    fSposTried = true;
    return true;
  }
  if (fSposTried) return false;
  fSposTried = true;
  std::vector<std::string> kept = errors_.Lines;

  // The terminal may have changed its scheme: the request goes again only over one confirmed anew. The
  // scheme that works stays for the life of the process.
  const std::string failed = fSposScheme;
  fSposConfirmed.clear();
  if (UseConfirmedPosScheme() && fSposScheme != failed && send()) return true;

  if (kept.empty()) kept = errors_.Lines;
  SetPosScheme(kHttp);
  errors_.Lines = std::move(kept);
  return false;
}

}  // namespace quorvel
