/*
 * Runs one HTTP GET or POST on a fresh libcurl handle and turns the outcome into a response or an
 * exception. platformHttpPerform checks the request, sets the options and drives the transfer; the
 * callbacks for header lines, body, progress and client certificate run inside that loop, on the
 * calling thread. They share one ExchangeState on its stack: a callback that stops the transfer
 * records why there, since libcurl's own code for the stop is too general. After the loop those
 * records are read before the code. The URL helpers wrap libcurl's parser and also serve the
 * exchange, for its first check and for Location.
 */
#include "platform/http/PlatformHttp.hpp"

#include "platform/Cancellation.hpp"
#include "platform/Checked.hpp"
#include "platform/TeskLocalization.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <mutex>

namespace tesk {

namespace {

// Both the URL parser and the exchange call this, so libcurl is set up by whichever runs first;
// call_once makes concurrent first callers wait until that is done.
void ensureCurlInitialised() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            teskFatal("libcurl could not be initialised");
        }
    });
}

// Guards testAuthorityFile, which one thread may set while another starts an exchange.
std::mutex testAuthorityMutex;
std::optional<std::string> testAuthorityFile;

// Returns a copy, so the lock is not held during the exchange and a later change of the path
// touches only exchanges that start after it.
std::optional<std::string> currentTestAuthorityFile() {
    std::lock_guard lock(testAuthorityMutex);
    return testAuthorityFile;
}

// Independent of the locale, unlike std::tolower; bytes outside A to Z, including those above 127,
// pass through unchanged.
char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The size comparison must come first: std::equal takes no end for the second range and would read
// past a shorter b.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return asciiLower(x) == asciiLower(y);
           });
}

// The result is a view into the caller's buffer and lives no longer than it. Line ends count as
// blank, so the "\r\n" that closes a head becomes empty.
std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

struct CurlUrlDeleter {
    void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

// Absent when the URL lacks the part, so a missing port or user is an ordinary result here. The
// text is copied because libcurl allocates it and it has to go back through curl_free.
std::optional<std::string> urlPart(CURLU* url, CURLUPart part) {
    char* value = nullptr;
    if (curl_url_get(url, part, &value, 0) != CURLUE_OK || value == nullptr) {
        return std::nullopt;
    }
    std::string result(value);
    curl_free(value);
    return result;
}

// Null when the text does not parse. No flag asks libcurl to guess a scheme, so "example.org/a" is
// refused, while a scheme libcurl cannot transfer is still taken apart.
CurlUrl parsedUrl(std::string_view text) {
    ensureCurlInitialised();
    CurlUrl url(curl_url());
    if (!url) teskFatal("out of memory");
    // A string_view need not end in a zero byte, which the C interface requires.
    const std::string copy(text);
    if (curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return nullptr;
    }
    return url;
}

// What the callbacks of one exchange share with the driving code.
struct ExchangeState {
    // Borrowed from the arguments of platformHttpPerform, which outlive the transfer; request is
    // needed to resolve Location.
    const PlatformHttpRequest* request = nullptr;
    const PlatformHttpExchange* exchange = nullptr;
    PlatformHttpResponse response;
    // Set once the final head has ended; from then on header lines are trailers and leave the head
    // alone.
    bool headComplete = false;
    bool skipped = false;
    bool tooLarge = false;
    bool cancelled = false;
    bool certificateRefused = false;
    // Kept although asking is no failure in itself: it later tells a dropped connection from a
    // refused handshake.
    bool certificateRequested = false;
    // Holds what onHead threw, since an exception must not travel through libcurl's C frames; it
    // is rethrown after the loop.
    std::exception_ptr headFailure;
};

// The whole value has to be one non-negative number. "42" gives 42; "12, 12", "-3", an empty value
// and a number too large for 64 bits all give -1, and the body is then limited only as it arrives.
std::int64_t parsedContentLength(std::string_view value) {
    value = trimmed(value);
    std::int64_t length = -1;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (error != std::errc() || end != value.data() + value.size() || length < 0) {
        return -1;
    }
    return length;
}

// Decides at the end of the head of the final response; false aborts the transfer.
bool finishHead(ExchangeState& state) {
    auto& head = state.response.head;
    head.declaredLength = -1;
    // With a Transfer-Encoding the body's framing sets its length, so a Content-Length beside it
    // is ignored and the length stays unknown.
    const auto encoding = head.field("Transfer-Encoding");
    if (const auto length = head.field("Content-Length"); length && !encoding) {
        head.declaredLength = parsedContentLength(*length);
    }
    if (const auto location = head.field("Location")) {
        head.location = platformResolveUrl(state.request->url, trimmed(*location));
    }
    state.headComplete = true;
    auto action = PlatformHttpBodyAction::read;
    // Called after declaredLength and location are filled in, so the caller can decide on both.
    if (state.exchange->onHead) {
        try {
            action = state.exchange->onHead(head);
        } catch (...) {
            state.headFailure = std::current_exception();
            return false;
        }
    }
    // Comes before the cap check, so a caller that skips the body gets the head even when the
    // declared length is above the cap.
    if (action == PlatformHttpBodyAction::skip) {
        state.skipped = true;
        return false;
    }
    // An unknown length of -1 passes, because the cap is never negative; onBody then enforces it.
    if (head.declaredLength > state.exchange->maximumResponseBytes) {
        state.tooLarge = true;
        return false;
    }
    // Turns the unknown length -1 into a reservation of 0 bytes, since a cast of -1 to size_t
    // would ask for a huge one.
    const auto reserve = std::min(std::max<std::int64_t>(head.declaredLength, 0), state.exchange->maximumResponseBytes);
    state.response.body.reserve(static_cast<std::size_t>(reserve));
    return true;
}

// libcurl hands over one complete header line per call. Any return value other than the line's
// size aborts the transfer, which is how a false from finishHead stops it.
std::size_t onHeaderLine(char* data, std::size_t size, std::size_t count, void* user) {
    auto& state = *static_cast<ExchangeState*>(user);
    const std::size_t total = size * count;
    const std::string_view line(data, total);
    if (state.headComplete) {
        return total; // trailer fields of a chunked body
    }
    auto& head = state.response.head;
    if (line.starts_with("HTTP/")) {
        // A new response begins (after a 1xx one); its head replaces what came before.
        head = PlatformHttpResponseHead{};
        // For "HTTP/1.1 200 OK" the rest after the first space is "200 OK", and from_chars stops
        // at the next space with 200. Without a readable number the status stays 0.
        const auto space = line.find(' ');
        long status = 0;
        if (space != std::string_view::npos) {
            const auto rest = line.substr(space + 1);
            std::from_chars(rest.data(), rest.data() + rest.size(), status);
        }
        head.status = status;
        return total;
    }
    if (trimmed(line).empty()) {
        // The blank line ends only an interim head, such as 100; the final one is still to come,
        // so onHead is not asked yet.
        if (head.status >= 100 && head.status < 200) {
            return total;
        }
        return finishHead(state) ? total : 0;
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        head.headers.push_back({std::string(trimmed(line.substr(0, colon))), std::string(trimmed(line.substr(colon + 1)))});
    }
    return total;
}

// Enforces the cap for bodies of unknown length too. With a cap of 10 and 8 bytes held, 2 more are
// accepted; 3 more would make 11, so the piece is not stored and the return of 0 aborts the
// transfer.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& state = *static_cast<ExchangeState*>(user);
    const std::size_t total = size * count;
    auto& body = state.response.body;
    const auto cap = static_cast<std::uint64_t>(state.exchange->maximumResponseBytes);
    if (body.size() + total > cap) {
        state.tooLarge = true;
        return 0;
    }
    body.insert(body.end(), data, data + total);
    return total;
}

// A nonzero return makes libcurl abort the transfer.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& state = *static_cast<ExchangeState*>(user);
    if (platformIsCurrentTaskCancelled()) {
        state.cancelled = true;
        return 1;
    }
    return 0;
}

// One slot number for the whole process, reserved on first use; onSslContext stores the exchange's
// state under it and the certificate callback finds it there.
int exchangeIndex() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// Follows OpenSSL's contract for this callback: 1 means certificate and key are set, 0 means go on
// without them, and a negative value suspends the handshake.
int onClientCertificateRequest(SSL* ssl, X509** certificate, EVP_PKEY** key) {
    auto* state = static_cast<ExchangeState*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), exchangeIndex()));
    if (state == nullptr) {
        return 0;
    }
    state->certificateRequested = true;
    if (!state->exchange->onClientCertificateRequest) {
        return 0; // no certificate; the server decides whether to go on
    }
    PlatformHttpCertificateAnswer answer;
    try {
        // An exception must not pass through OpenSSL, so it counts as a refusal; unlike one from
        // onHead, it is not kept for the caller.
        answer = state->exchange->onClientCertificateRequest();
    } catch (...) {
        answer.kind = PlatformHttpCertificateAnswer::Kind::refuse;
    }
    if (answer.kind == PlatformHttpCertificateAnswer::Kind::withoutCertificate) {
        return 0;
    }
    if (answer.kind == PlatformHttpCertificateAnswer::Kind::present) {
        const auto& der = answer.certificate.certificateDer;
        const auto& keyDer = answer.certificate.privateKeyDer;
        // The d2i functions move the pointer they are given, hence the separate cursors.
        const unsigned char* cursor = der.data();
        X509* x509 = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
        const unsigned char* keyCursor = keyDer.data();
        EVP_PKEY* pkey = d2i_AutoPrivateKey(nullptr, &keyCursor, static_cast<long>(keyDer.size()));
        // Both must decode. On success OpenSSL takes over the two objects; otherwise whichever one
        // was decoded is freed here, and the answer falls through to the refusal below.
        if (x509 != nullptr && pkey != nullptr) {
            *certificate = x509;
            *key = pkey;
            return 1;
        }
        X509_free(x509);
        EVP_PKEY_free(pkey);
    }
    // A negative answer suspends the handshake, which libcurl ends as a connect error.
    state->certificateRefused = true;
    return -1;
}

// libcurl calls this before the handshake, with user being the ExchangeState set through
// CURLOPT_SSL_CTX_DATA.
CURLcode onSslContext(CURL*, void* context, void* user) {
    auto* ctx = static_cast<SSL_CTX*>(context);
    SSL_CTX_set_ex_data(ctx, exchangeIndex(), user);
    SSL_CTX_set_client_cert_cb(ctx, onClientCertificateRequest);
    return CURLE_OK;
}

struct EasyDeleter {
    void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
    void operator()(CURLM* handle) const noexcept { curl_multi_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};

// Meant for failures that no callback caused. A stop by a callback would land in exchangeFailed or
// tlsFailed here, so the caller looks at the state's flags first.
PlatformHttpErrorReason failureOf(CURLcode code) {
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return PlatformHttpErrorReason::timedOut;
    case CURLE_URL_MALFORMAT:
        return PlatformHttpErrorReason::invalidUrl;
    case CURLE_UNSUPPORTED_PROTOCOL: // the scheme was checked first: this is an HTTP/0.9 answer
    case CURLE_WEIRD_SERVER_REPLY:
        return PlatformHttpErrorReason::notHttpResponse;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
        return PlatformHttpErrorReason::connectionFailed;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
        return PlatformHttpErrorReason::tlsFailed;
    default:
        return PlatformHttpErrorReason::exchangeFailed;
    }
}

// curl_easy_setopt is variadic and reads the argument with the type the option expects, so numbers
// must arrive as long or curl_off_t; Value passes the type on exactly as written at the call.
template <typename Value>
void setOption(CURL* handle, CURLoption option, Value value) {
    if (curl_easy_setopt(handle, option, value) != CURLE_OK) {
        // Every option set here exists in the libcurl the program is built against.
        teskFatal("libcurl refused an option");
    }
}

} // namespace

// A field that is present but empty gives an empty string, not nullopt, so an empty
// Transfer-Encoding still counts as present in finishHead.
std::optional<std::string> PlatformHttpResponseHead::field(std::string_view name) const {
    for (const auto& header : headers) {
        if (equalsIgnoringCase(header.name, name)) {
            return header.value;
        }
    }
    return std::nullopt;
}

// The same sentence for every reason; the reason and curlCode tell the failures apart.
std::string PlatformHttpError::userMessage() const {
    return teskLocalizedString("Tesk could not complete the exchange with the network service.");
}

// Only a text that does not parse gives nullopt; a missing host leaves an empty string and a
// missing port stays unset, so callers must check the parts they need.
std::optional<PlatformUrl> platformParseUrl(std::string_view text) {
    const auto url = parsedUrl(text);
    if (!url) {
        return std::nullopt;
    }
    PlatformUrl result;
    result.scheme = urlPart(url.get(), CURLUPART_SCHEME).value_or("");
    std::transform(result.scheme.begin(), result.scheme.end(), result.scheme.begin(), asciiLower);
    result.host = urlPart(url.get(), CURLUPART_HOST).value_or("");
    std::transform(result.host.begin(), result.host.end(), result.host.begin(), asciiLower);
    if (const auto port = urlPart(url.get(), CURLUPART_PORT)) {
        long value = 0;
        const auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), value);
        if (error == std::errc() && end == port->data() + port->size()) {
            result.port = value;
        }
    }
    // libcurl reads "http:///a" as the host "a"; an empty authority is no host.
    if (const auto separator = text.find("://"); separator != std::string_view::npos) {
        const auto authority = text.substr(separator + 3);
        if (authority.empty() || authority.front() == '/' || authority.front() == '?' || authority.front() == '#') {
            result.host.clear();
        }
    }
    result.hasUser = urlPart(url.get(), CURLUPART_USER).has_value();
    result.hasPassword = urlPart(url.get(), CURLUPART_PASSWORD).has_value();
    return result;
}

std::optional<std::string> platformResolveUrl(std::string_view base, std::string_view reference) {
    const auto url = parsedUrl(base);
    if (!url) {
        return std::nullopt;
    }
    const std::string copy(reference);
    if (curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    return urlPart(url.get(), CURLUPART_URL);
}

void platformSetHttpTestCertificateAuthorityFile(std::optional<std::string> path) {
    std::lock_guard lock(testAuthorityMutex);
    testAuthorityFile = std::move(path);
}

PlatformHttpResponse platformHttpPerform(const PlatformHttpRequest& request, const PlatformHttpExchange& exchange) {
    ensureCurlInitialised();
    teskPrecondition(request.method == "GET" || request.method == "POST", "HTTP method must be GET or POST");
    teskPrecondition(exchange.maximumResponseBytes >= 0, "negative HTTP response cap");

    teskCheckCancellation();
    const auto parsed = platformParseUrl(request.url);
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") || parsed->host.empty()) {
        throw PlatformHttpError(PlatformHttpErrorReason::invalidUrl);
    }
    const auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(exchange.deadline - std::chrono::steady_clock::now());
    // libcurl takes a timeout of 0 as none at all, so an expired deadline must never reach
    // CURLOPT_TIMEOUT_MS. The cast truncates: 0.4 ms left counts as 0 and times out here.
    if (remaining.count() <= 0) {
        throw PlatformHttpError(PlatformHttpErrorReason::timedOut, CURLE_OPERATION_TIMEDOUT);
    }

    // Declared before the handles, so it is destroyed after them and the pointers they hold to it
    // stay valid throughout.
    ExchangeState state;
    state.request = &request;
    state.exchange = &exchange;

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) teskFatal("out of memory");
    CURL* handle = easy.get();

    setOption(handle, CURLOPT_URL, request.url.c_str());
    setOption(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    setOption(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    setOption(handle, CURLOPT_FOLLOWLOCATION, 0L);
    setOption(handle, CURLOPT_UNRESTRICTED_AUTH, 0L);
    setOption(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // Keeps libcurl from using signals for timeouts, which would affect the other threads of the
    // process.
    setOption(handle, CURLOPT_NOSIGNAL, 1L);
    setOption(handle, CURLOPT_FRESH_CONNECT, 1L);
    setOption(handle, CURLOPT_FORBID_REUSE, 1L);
    setOption(handle, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    setOption(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    setOption(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    // A proxy from the environment is used (behind a company proxy there is no other way out),
    // but its answer to CONNECT never reaches the head callback as if it were the server's.
    setOption(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    const auto authority = currentTestAuthorityFile();
    if (authority) {
        setOption(handle, CURLOPT_CAINFO, authority->c_str());
        // Clears the default certificate directory as well, so that only the given file can vouch
        // for the peer.
        setOption(handle, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    setOption(handle, CURLOPT_SSL_CTX_FUNCTION, onSslContext);
    setOption(handle, CURLOPT_SSL_CTX_DATA, static_cast<void*>(&state));
    setOption(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
    setOption(handle, CURLOPT_HEADERFUNCTION, onHeaderLine);
    setOption(handle, CURLOPT_HEADERDATA, static_cast<void*>(&state));
    setOption(handle, CURLOPT_WRITEFUNCTION, onBody);
    setOption(handle, CURLOPT_WRITEDATA, static_cast<void*>(&state));
    // Without this libcurl leaves the progress callback uncalled, and cancellation would be
    // noticed only between polls.
    setOption(handle, CURLOPT_NOPROGRESS, 0L);
    setOption(handle, CURLOPT_XFERINFOFUNCTION, onProgress);
    setOption(handle, CURLOPT_XFERINFODATA, static_cast<void*>(&state));

    if (request.method == "POST") {
        setOption(handle, CURLOPT_POST, 1L);
        // The explicit size lets the body contain zero bytes, and a size of 0 sends an empty POST
        // even when data() is null. libcurl does not copy the body, so the request must stay
        // unchanged until the transfer ends.
        setOption(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        setOption(handle, CURLOPT_POSTFIELDS, reinterpret_cast<const char*>(request.body.data()));
    } else {
        setOption(handle, CURLOPT_HTTPGET, 1L);
    }

    // Only the caller's fields go out: libcurl's defaults are removed by naming them empty.
    std::unique_ptr<curl_slist, ListDeleter> headers;
    const auto append = [&headers](const std::string& line) {
        // Appending to a non-empty list returns the same head pointer. The old pointer is
        // therefore released before the reset, which would otherwise free the very list it is
        // about to keep.
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        if (next == nullptr) teskFatal("out of memory");
        (void)headers.release();
        headers.reset(next);
    };
    bool hasAccept = false;
    bool hasContentType = false;
    for (const auto& header : request.headers) {
        append(header.name + ": " + header.value);
        hasAccept = hasAccept || equalsIgnoringCase(header.name, "Accept");
        hasContentType = hasContentType || equalsIgnoringCase(header.name, "Content-Type");
    }
    if (!hasAccept) append("Accept:");
    // libcurl gives a POST a form content type of its own unless the field is named; a GET gets
    // none, so nothing needs removing there.
    if (!hasContentType && request.method == "POST") append("Content-Type:");
    append("Expect:");
    setOption(handle, CURLOPT_HTTPHEADER, headers.get());

    if (curl_multi_add_handle(multi.get(), handle) != CURLM_OK) teskFatal("libcurl multi handle failed");
    CURLcode result = CURLE_OK;
    bool finished = false;
    while (!finished) {
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            // Stands in for the transfer's own result, which is missing when the multi handle
            // itself fails; it ends up as a connection failure.
            result = CURLE_RECV_ERROR;
            break;
        }
        int queued = 0;
        // Drains the queue and copies the result out at once, because a message does not outlive
        // the removal of the handle.
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
            if (message->msg == CURLMSG_DONE) {
                result = message->data.result;
                finished = true;
            }
        }
        if (finished) break;
        // The progress callback is the cancellation point; this check only bounds the wait
        // when libcurl would not call it for a while.
        if (platformIsCurrentTaskCancelled()) {
            state.cancelled = true;
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        // Sleeps until there is socket activity or a libcurl timer is due, at most 100 ms, so a
        // silent server delays the cancellation check by no more than that.
        curl_multi_poll(multi.get(), nullptr, 0, 100, nullptr);
    }
    curl_multi_remove_handle(multi.get(), handle);

    // From here the order matters: the recorded causes come first, because result then holds just
    // the abort they provoked.
    if (state.headFailure) {
        std::rethrow_exception(state.headFailure);
    }
    if (state.cancelled) {
        throw TeskCancellationError(TeskCancellationError::Origin::system);
    }
    if (state.certificateRefused) {
        throw PlatformHttpError(PlatformHttpErrorReason::clientCertificateUnavailable, result);
    }
    if (state.tooLarge) {
        throw PlatformHttpError(PlatformHttpErrorReason::responseTooLarge, result);
    }
    // The aborted transfer left an error in result, but this end was asked for, so it counts as
    // success.
    if (state.skipped) {
        state.response.body.clear();
        return std::move(state.response);
    }
    if (result != CURLE_OK) {
        auto failure = failureOf(result);
        // A server that asked for a certificate and then dropped the connection refused the
        // handshake (TLS 1.3 reports that only on the first read).
        if (failure == PlatformHttpErrorReason::connectionFailed && state.certificateRequested) {
            failure = PlatformHttpErrorReason::tlsFailed;
        }
        throw PlatformHttpError(failure, result);
    }
    // A transfer can end without error before a final head was complete; the partly filled
    // response must not pass as an answer.
    if (!state.headComplete) {
        throw PlatformHttpError(PlatformHttpErrorReason::exchangeFailed);
    }
    return std::move(state.response);
}

} // namespace tesk
