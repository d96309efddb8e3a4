// The port probes of the terminal search: connections opened and closed again at once, one at a time
// or side by side for a whole sweep.
#include <algorithm>
#include <unordered_map>

#include "transport/curl_handles.hpp"
#include "transport/dm.hpp"

namespace quorvel {

using transport_detail::GlobalInit;
using transport_detail::SetOption;
using transport_detail::TRequestError;
using transport_detail::TUrl;

namespace {
using TEasy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

// A transfer that only opens a TCP connection to Host:Port within Timeout: no proxy, no signals.
TEasy ConnectOnly(std::string_view Host, int Port, std::chrono::milliseconds Timeout) {
  TUrl url("http://localhost");
  url.Set(CURLUPART_HOST, std::string(Host), 0);
  url.Set(CURLUPART_PORT, std::to_string(Port), 0);
  const std::string address = url.Get(CURLUPART_URL);
  TEasy easy(curl_easy_init(), &curl_easy_cleanup);
  if (!easy) throw TRequestError("out of memory");
  SetOption(easy.get(), CURLOPT_URL, address.c_str());
  SetOption(easy.get(), CURLOPT_CONNECT_ONLY, 1L);
  SetOption(easy.get(), CURLOPT_NOSIGNAL, 1L);
  SetOption(easy.get(), CURLOPT_NOPROXY, "*");
  SetOption(easy.get(), CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(Timeout.count()));
  SetOption(easy.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(Timeout.count()));
  return easy;
}

// The connect-only transfers of one sweep; whatever is still open is closed with it.
class TSweep {
 public:
  TSweep() : multi_(curl_multi_init()) {
    if (multi_ == nullptr) throw TRequestError("out of memory");
  }
  ~TSweep() {
    for (auto& [easy, index] : open_) Close(easy);
    curl_multi_cleanup(multi_);
  }
  TSweep(const TSweep&) = delete;
  TSweep& operator=(const TSweep&) = delete;

  CURLM* Multi() const { return multi_; }
  size_t OpenCount() const { return open_.size(); }

  void Add(TEasy easy, size_t index) {
    if (curl_multi_add_handle(multi_, easy.get()) != CURLM_OK) return;
    open_.emplace(easy.release(), index);
  }
  // Closes a finished transfer; its connection goes with it. Returns the index it was added with.
  size_t Finish(CURL* easy) {
    const auto it = open_.find(easy);
    if (it == open_.end()) return SIZE_MAX;
    const size_t index = it->second;
    open_.erase(it);
    Close(easy);
    return index;
  }

 private:
  void Close(CURL* easy) {
    curl_multi_remove_handle(multi_, easy);
    curl_easy_cleanup(easy);
  }

  CURLM* multi_;
  std::unordered_map<CURL*, size_t> open_;
};
}  // namespace

bool ProbeTcpPort(std::string_view Host, int Port, std::chrono::milliseconds Timeout) {
  try {
    GlobalInit();
    const TEasy easy = ConnectOnly(Host, Port, Timeout);
    return curl_easy_perform(easy.get()) == CURLE_OK;
  } catch (...) {
    return false;
  }
}

void SweepTcpPort(const std::vector<std::string>& Hosts, int Port, std::chrono::milliseconds Timeout,
                  size_t MaxOpen, const std::function<void(const std::string&)>& Opened,
                  std::stop_token Stop) {
  GlobalInit();
  TSweep sweep;
  // Declared after the sweep, so it is gone (and done waking) before the sweep closes.
  const std::stop_callback wake(Stop, [&sweep] { curl_multi_wakeup(sweep.Multi()); });
  size_t next = 0;
  while (!Stop.stop_requested()) {
    for (; next < Hosts.size() && sweep.OpenCount() < std::max<size_t>(MaxOpen, 1); ++next) {
      try {
        sweep.Add(ConnectOnly(Hosts[next], Port, Timeout), next);
      } catch (const TRequestError&) {
        // A host that cannot be named in a URL does not answer.
      }
    }
    if (sweep.OpenCount() == 0) return;
    int running = 0;
    curl_multi_perform(sweep.Multi(), &running);
    bool finished = false;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(sweep.Multi(), &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      const bool connected = msg->data.result == CURLE_OK;
      const size_t index = sweep.Finish(msg->easy_handle);
      finished = true;
      if (connected && index < Hosts.size()) Opened(Hosts[index]);
    }
    // libcurl's own timers (the connect time-outs) end the wait sooner.
    if (!finished) curl_multi_poll(sweep.Multi(), nullptr, 0, 1000, nullptr);
  }
}

}  // namespace quorvel
