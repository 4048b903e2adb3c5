#include "api/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <limits>
#include <mutex>
#include <string_view>
#include <utility>

#include "api/trust_directory.h"
#include "log/log.h"
#include "sys/keep_alive.h"

namespace larkspire::api {
namespace {

// Sizes and offsets libcurl reports are 64-bit on every target, 32-bit ones included.
static_assert(sizeof(curl_off_t) == 8, "curl_off_t is 64-bit");

// libcurl takes its time limits as a long, which holds only about 24 days of milliseconds on
// 32-bit targets: a longer limit is that long rather than a wrapped (negative) one.
long curl_milliseconds(std::chrono::milliseconds limit) {
  constexpr auto kMax = std::numeric_limits<long>::max();
  return limit.count() > kMax ? kMax : static_cast<long>(limit.count());
}

constexpr std::string_view kUserAgent = "larkspire-agent/" LARKSPIRE_VERSION;
constexpr const char* kAllowedProtocols = "http,https";

CURLcode global_init() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

// libcurl's text for the code, with the detail its error buffer holds when that adds anything:
// "Couldn't connect to server (Failed to connect to 127.0.0.1 port 9 after 0 ms: ...)".
base::Error curl_error(CURLcode code, std::string_view detail) {
  while (!detail.empty() && std::isspace(static_cast<unsigned char>(detail.back())) != 0) {
    detail.remove_suffix(1);
  }
  std::string text = curl_easy_strerror(code);
  if (!detail.empty() && detail != text) {
    text += " (";
    text += detail;
    text += ')';
  }
  return base::Error(std::move(text)).with_transport_code(code);
}

// g++ 12 misreads the vector insert inlined from Error::context here as a possible null
// dereference (a known false positive of -Wnull-dereference on vector reallocation).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
base::Error build_failure(base::Error cause) {
  return std::move(cause).context("failed to build HTTP client");
}
#pragma GCC diagnostic pop

base::Error body_too_large() {
  return base::Error("reply body exceeds the limit of " +
                     std::to_string(HttpClient::kMaxReplyBodyBytes) + " bytes");
}

// Collects the first option libcurl refuses, so configuration reads as a plain list.
class OptionSetter {
 public:
  explicit OptionSetter(CURL* curl) : curl_(curl) {}

  template <class T>
  void set(CURLoption option, T value) {
    if (first_error_ == CURLE_OK) {
      first_error_ = curl_easy_setopt(curl_, option, value);
    }
  }
  [[nodiscard]] CURLcode result() const { return first_error_; }

 private:
  CURL* curl_;
  CURLcode first_error_ = CURLE_OK;
};

std::string scheme_of(std::string_view url) {
  const auto end = url.find("://");
  std::string scheme(end == std::string_view::npos ? std::string_view{} : url.substr(0, end));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return scheme;
}

// Header values are visible ASCII, spaces, tabs and obs-text; anything else (CR, LF above all)
// would let a token smuggle extra header lines into the request.
bool valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

bool append_header(HeaderList& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) {
    return false;
  }
  static_cast<void>(list.release());
  list.reset(grown);
  return true;
}

// What one transfer collects through libcurl's callbacks.
struct Transfer {
  CURL* curl = nullptr;
  std::string body;
  bool head_complete = false;
  bool too_large = false;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  if (line != "\r\n" && line != "\n") {
    return length;
  }
  // The blank line ends a head; interim 1xx heads are followed by the real one.
  long code = 0;
  curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &code);
  if (code < 200) {
    return length;
  }
  transfer->head_complete = true;
  curl_off_t declared = -1;
  curl_easy_getinfo(transfer->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
  if (declared > static_cast<curl_off_t>(HttpClient::kMaxReplyBodyBytes)) {
    transfer->too_large = true;
    return 0;  // refuse before reading any of it
  }
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (length > HttpClient::kMaxReplyBodyBytes - transfer->body.size()) {
    transfer->too_large = true;
    return 0;
  }
  transfer->body.append(data, length);
  return length;
}

// libcurl calls this about once a second even while nothing arrives; the request is then
// still within its time limit, so it is progress the watchdog may see.
int on_progress(void* /*user*/, curl_off_t /*dl_total*/, curl_off_t /*dl_now*/,
                curl_off_t /*ul_total*/, curl_off_t /*ul_now*/) {
  sys::keep_alive();
  return 0;
}

}  // namespace

struct HttpClient::Handle {
  CURL* curl = nullptr;

  explicit Handle(CURL* c) : curl(c) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { curl_easy_cleanup(curl); }
};

base::Result<HttpClient> HttpClient::create(std::chrono::seconds request_timeout,
                                            bool use_system_proxy, std::string extra_ca_file) {
  if (const CURLcode code = global_init(); code != CURLE_OK) {
    return base::fail(build_failure(curl_error(code, {})));
  }
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    return base::fail(build_failure(base::Error("libcurl could not create a handle")));
  }
  HttpClient client(std::make_unique<Handle>(curl), request_timeout, use_system_proxy,
                    use_system_proxy ? ProxySettings::from_environment() : ProxySettings{},
                    std::move(extra_ca_file));
  // Applying the settings once here reports an unusable libcurl now rather than at the first
  // request.
  auto configured = client.configure(nullptr);
  curl_easy_reset(curl);
  if (!configured) {
    return base::fail(build_failure(std::move(configured).error()));
  }
  return client;
}

HttpClient::HttpClient(std::unique_ptr<Handle> handle, std::chrono::seconds request_timeout,
                       bool use_system_proxy, ProxySettings proxies, std::string extra_ca_file)
    : handle_(std::move(handle)),
      request_timeout_(request_timeout),
      use_system_proxy_(use_system_proxy),
      proxies_(std::move(proxies)),
      extra_ca_file_(std::move(extra_ca_file)),
      trust_directory_(hashed_trust_directory()) {}

HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

// Every request starts from a reset handle (libcurl keeps its open connections across a
// reset), so nothing of one request leaks into the next.
base::Result<void> HttpClient::configure(const HttpRequest* request) {
  CURL* curl = handle_->curl;
  curl_easy_reset(curl);
  OptionSetter options(curl);

  const auto timeout = std::chrono::milliseconds(request_timeout_);
  const auto connect_timeout =
      std::chrono::milliseconds(std::min(request_timeout_, kMaxConnectTimeout));
  options.set(CURLOPT_NOSIGNAL, 1L);
  options.set(CURLOPT_TIMEOUT_MS, curl_milliseconds(timeout));
  options.set(CURLOPT_CONNECTTIMEOUT_MS, curl_milliseconds(connect_timeout));
  options.set(CURLOPT_FOLLOWLOCATION, 0L);
  options.set(CURLOPT_USERAGENT, kUserAgent.data());
  options.set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  options.set(CURLOPT_PROTOCOLS_STR, kAllowedProtocols);
  options.set(CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols);
  options.set(CURLOPT_SSL_VERIFYPEER, 1L);
  options.set(CURLOPT_SSL_VERIFYHOST, 2L);
  options.set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  options.set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  if (!extra_ca_file_.empty()) {
    options.set(CURLOPT_CAINFO, extra_ca_file_.c_str());
  } else if (trust_directory_) {
    // Certificates are then looked up in the directory as a chain needs them; without the
    // bundle, about a megabyte of parsed certificates never reaches memory.
    options.set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    options.set(CURLOPT_CAPATH, trust_directory_->c_str());
  }
  // Only the CONNECT reply of a proxy would otherwise reach the head callback.
  options.set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  if (request == nullptr || !use_system_proxy_) {
    // An empty proxy also stops libcurl from reading the environment itself. At build time no
    // URL is known yet, so this also checks that the proxy options are accepted at all.
    options.set(CURLOPT_PROXY, "");
    options.set(CURLOPT_NOPROXY, "*");
  } else {
    options.set(CURLOPT_PROXY, proxies_.for_scheme(scheme_of(request->url)).c_str());
    options.set(CURLOPT_NOPROXY, proxies_.no_proxy.empty() ? nullptr : proxies_.no_proxy.c_str());
  }
  if (request != nullptr) {
    options.set(CURLOPT_URL, request->url.c_str());
  }
  if (options.result() != CURLE_OK) {
    return base::fail(curl_error(options.result(), {}));
  }
  return {};
}

base::Result<HttpReply> HttpClient::send(const HttpRequest& request) {
  if (!handle_) {
    return base::fail("HTTP client is no longer usable");
  }
  if (request.method == HttpMethod::kGet && request.json_body) {
    return base::fail("a GET request carries no body");
  }
  if (request.agent_token && !valid_header_value(*request.agent_token)) {
    return base::fail("agent token is not a valid header value");
  }
  if (request_timeout_.count() <= 0) {
    // libcurl reads a zero limit as "no limit"; a zero time limit allows no request at all.
    return base::fail(curl_error(CURLE_OPERATION_TIMEDOUT, {}));
  }

  CURL* curl = handle_->curl;
  LK_TRY(configure(&request));

  HeaderList headers;
  // libcurl would wait for "100 Continue" before sending larger bodies; the backend never
  // needs that round trip.
  bool headers_ok = append_header(headers, "Expect:");
  if (request.agent_token) {
    // "Name;" is libcurl's form for a header with an empty value.
    headers_ok =
        headers_ok && append_header(headers, request.agent_token->empty()
                                                 ? std::string("X-Agent-Token;")
                                                 : "X-Agent-Token: " + *request.agent_token);
  }
  if (request.method == HttpMethod::kPost) {
    // Without a body libcurl would still announce a form; say nothing instead.
    headers_ok =
        headers_ok && append_header(headers, request.json_body ? "Content-Type: application/json"
                                                               : "Content-Type:");
  }
  if (!headers_ok) {
    return base::fail(curl_error(CURLE_OUT_OF_MEMORY, {}));
  }

  Transfer transfer;
  transfer.curl = curl;
  char error_buffer[CURL_ERROR_SIZE] = {};
  // Declared after what it points at: the handle lets go of this frame before it ends.
  struct ResetOnExit {
    CURL* curl;
    ~ResetOnExit() { curl_easy_reset(curl); }
  } reset_on_exit{curl};
  OptionSetter options(curl);
  options.set(CURLOPT_ERRORBUFFER, error_buffer);
  options.set(CURLOPT_HTTPHEADER, headers.get());
  options.set(CURLOPT_HEADERFUNCTION, &on_header);
  options.set(CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
  options.set(CURLOPT_WRITEFUNCTION, &on_body);
  options.set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
  // Every request has a finite time limit (a zero one never gets here).
  options.set(CURLOPT_XFERINFOFUNCTION, &on_progress);
  options.set(CURLOPT_NOPROGRESS, 0L);
  if (request.method == HttpMethod::kPost) {
    // libcurl reads the body in place during the transfer; both outlive it.
    const char* body = request.json_body ? request.json_body->data() : "";
    const std::size_t size = request.json_body ? request.json_body->size() : 0;
    options.set(CURLOPT_POST, 1L);
    options.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
    options.set(CURLOPT_POSTFIELDS, body);
  } else {
    options.set(CURLOPT_HTTPGET, 1L);
  }
  if (options.result() != CURLE_OK) {
    return base::fail(curl_error(options.result(), error_buffer));
  }

  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);

  HttpReply reply;
  reply.status = static_cast<int>(status);
  if (code == CURLE_OK && !transfer.head_complete) {
    // libcurl takes a connection closed in the middle of the head as the end of a reply with no
    // body; without its blank line the head may have lost anything, so it is no reply at all.
    return base::fail(base::Error("connection closed before the reply head was complete"));
  }
  if (code == CURLE_OK) {
    reply.body = std::move(transfer.body);
    return reply;
  }
  if (transfer.too_large && !reply_cap_reported_) {
    // The callers' errors name only what failed; say once why, so a backend that outgrew the
    // cap is not mistaken for one that answers nonsense.
    reply_cap_reported_ = true;
    log::warn(log::kAgent, "backend_reply_too_large",
              {{"url", request.url}, {"limit_bytes", kMaxReplyBodyBytes}});
  }
  base::Error error = transfer.too_large ? body_too_large() : curl_error(code, error_buffer);
  if (!transfer.head_complete) {
    return base::fail(std::move(error));
  }
  reply.body_error = std::move(error);
  return reply;
}

}  // namespace larkspire::api
