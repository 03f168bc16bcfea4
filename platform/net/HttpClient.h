#pragma once

// A plain HTTP client for one GET at a time, in the manner of the form's designed client:
// HTTP/1.1, a fixed User-Agent and Accept header, cookies kept in memory for the client's
// life, no proxy, redirects not followed, a time-out on connecting and none on reading.
//
// The request is written by this client itself, so it carries exactly its own headers:
// Host, User-Agent, Accept, "Accept-Encoding: identity" (answers are not to be
// compressed) and, when the service has set any, Cookie. Qt's HTTP stack would add an
// Accept-Language of the system's locale and compression of its own choosing.

#include <QString>
#include <QUrl>
#include <memory>
#include <stdexcept>

class QNetworkCookieJar;

namespace ruvo::net {

// Any failure of a request, a status outside 2xx included.
class HttpError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class HttpClient final {
  public:
    static constexpr const char* kUserAgent = "Mozilla/3.0 (compatible; Indy Library)";
    static constexpr const char* kAccept =
        "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
    static constexpr int kDefaultConnectTimeoutMs = 120000;

    // Lives on the thread that creates it, which must run a Qt event loop: Get() waits in a
    // local event loop, so that thread's windows keep handling their events meanwhile.
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // GETs the URL (plain http only) and returns the whole body, decoded by the charset its
    // content type names (for XML: the encoding of its declaration); without one the client
    // knows, each byte becomes one character. Throws HttpError on a failed lookup, a
    // refused, timed-out or broken connection, an answer that ends early or can't be read,
    // a status outside 2xx (a redirect too) and a body that doesn't decode. Must not be
    // called again while a call waits (see Busy()).
    QString Get(const QString& url);
    bool Busy() const { return busy_; }

    // The time allowed from the start of a request until it has been written to a
    // connected socket; 0 means no limit.
    void SetConnectTimeout(int milliseconds) { connectTimeoutMs_ = milliseconds; }
    int ConnectTimeout() const { return connectTimeoutMs_; }

    // Test seam: requests go to this origin (scheme, host and port) instead of their own,
    // keeping their path and query. An empty URL lets them go where they say.
    void SetOriginOverride(const QUrl& origin) { originOverride_ = origin; }

    // The text of a body under the rules of Get(); throws HttpError when it doesn't decode.
    static QString DecodeBody(const QByteArray& body, const QString& contentType);

    // The request head that Get() writes for that URL with those cookies ("name=value"
    // pairs joined by "; ", empty for none).
    static QByteArray RequestHead(const QUrl& url, const QByteArray& cookies);

  private:
    std::unique_ptr<QNetworkCookieJar> cookies_;
    QUrl originOverride_;
    int connectTimeoutMs_ = kDefaultConnectTimeoutMs;
    bool busy_ = false;
};

}  // namespace ruvo::net
