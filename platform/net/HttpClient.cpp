/*
 * Performs blocking plain-HTTP GET requests over a raw QTcpSocket and returns the answer as text.
 * Get first builds the target URL, with an optional override of scheme, host and port, and
 * collects the client's cookies for it. Once connected it writes the head that RequestHead builds,
 * then runs a local event loop while AnswerReader parses the arriving bytes step by step. After
 * the loop, failures become HttpError in a fixed order, and Set-Cookie headers from any complete
 * answer go back into the jar. Only 2xx answers are decoded by DecodeBody, and a busy flag rejects
 * a second Get while one is still waiting.
 */
#include "platform/net/HttpClient.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace ruvo::net {
namespace {

// Skips the media type (part 0) and returns the first non-empty charset parameter with its quotes
// removed; for example, 'text/html; Charset="UTF-8"' yields UTF-8.
std::optional<QByteArray> CharsetOfContentType(const QString& contentType) {
    const QStringList parts = contentType.split(u';');
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString param = parts[i].trimmed();
        if (!param.startsWith(QStringLiteral("charset="), Qt::CaseInsensitive)) continue;
        // mid(8) drops the eight characters of "charset=", whatever their case.
        QString value = param.mid(8).trimmed();
        // Quotes are stripped only when both ends have one; a lone quote stays part of the value.
        if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
            value = value.mid(1, value.size() - 2);
        if (!value.isEmpty()) return value.toLatin1();
    }
    return std::nullopt;
}

// Only the lowercased media type before the first ';' counts, so application/xml, text/xml and
// image/svg+xml all match.
bool IsXml(const QString& contentType) {
    const QString mime = contentType.section(u';', 0, 0).trimmed().toLower();
    return mime.endsWith(QStringLiteral("/xml")) || mime.endsWith(QStringLiteral("+xml"));
}

// Only the first 512 bytes are searched, read as Latin-1 so that every byte maps to a character;
// the declaration must open the body, with leading whitespace allowed.
std::optional<QByteArray> EncodingOfXmlDeclaration(const QByteArray& body) {
    static const QRegularExpression declaration(
        QStringLiteral(R"(^\s*<\?xml[^>]*?\bencoding\s*=\s*["']([A-Za-z0-9._:-]+)["'])"));
    const QString head = QString::fromLatin1(body.left(512));
    const QRegularExpressionMatch m = declaration.match(head);
    if (!m.hasMatch()) return std::nullopt;
    return m.captured(1).toLatin1();
}

// Reads one HTTP/1.x answer as its bytes arrive: the status line and headers (skipping
// interim 1xx answers), then the body by its chunks, its Content-Length, or up to the end
// of the connection.
class AnswerReader {
  public:
    // The most head bytes buffered before the blank line is found; past it the answer fails
    // instead of growing the buffer further.
    static constexpr qsizetype kMaxHeadSize = 64 * 1024;

    // Input is ignored once the answer is done or failed, so bytes after the end of an answer are
    // dropped.
    void Feed(const QByteArray& bytes) {
        if (done_ || !error_.empty()) return;
        buffer_ += bytes;
        Advance();
    }
    // The connection has ended; an answer that needs more bytes is incomplete.
    void End() {
        if (done_ || !error_.empty()) return;
        // Only an answer with neither chunks nor Content-Length ends properly at the close;
        // whatever is still buffered is its last part.
        if (state_ == State::Body && mode_ == Mode::UntilClose) {
            body_ += buffer_;
            buffer_.clear();
            done_ = true;
        } else {
            // An empty buffer while still in Head means the peer sent no bytes at all, which gets
            // its own message.
            error_ = state_ == State::Head && buffer_.isEmpty()
                         ? "The connection was closed without an answer"
                         : "The connection was closed before the answer was complete";
        }
    }

    bool Done() const { return done_; }
    bool Failed() const { return !error_.empty(); }
    const std::string& Error() const { return error_; }
    int Status() const { return status_; }
    const QByteArray& Reason() const { return reason_; }
    const QByteArray& Body() const { return body_; }
    const QByteArray& ContentType() const { return contentType_; }
    const std::vector<QByteArray>& SetCookies() const { return setCookies_; }

  private:
    // Head lasts until the blank line; Body serves Length and UntilClose; chunks cycle ChunkSize,
    // ChunkData, ChunkEnd until a zero size leads to Trailer.
    enum class State { Head, Body, ChunkSize, ChunkData, ChunkEnd, Trailer };
    enum class Mode { None, Length, Chunked, UntilClose };

    void Fail(const char* what) { error_ = what; }

    // One line ending in LF (a CR before it dropped), or nothing when it isn't complete.
    std::optional<QByteArray> TakeLine() {
        const qsizetype lf = buffer_.indexOf('\n');
        if (lf < 0) return std::nullopt;
        QByteArray line = buffer_.left(lf);
        buffer_.remove(0, lf + 1);
        if (line.endsWith('\r')) line.chop(1);
        return line;
    }

    // Runs the state steps until the answer is done or failed, or until a step neither changed
    // state nor consumed bytes.
    void Advance() {
        while (!done_ && error_.empty()) {
            const State before = state_;
            const qsizetype size = buffer_.size();
            switch (state_) {
                case State::Head:
                    ReadHead();
                    break;
                case State::Body:
                    ReadBody();
                    break;
                case State::ChunkSize:
                    ReadChunkSize();
                    break;
                case State::ChunkData:
                    ReadChunkData();
                    break;
                case State::ChunkEnd:
                    ReadChunkEnd();
                    break;
                case State::Trailer:
                    ReadTrailer();
                    break;
            }
            // Both are compared: in Trailer, for example, a header line is consumed while the
            // state stays the same, so the loop runs again for the next line.
            if (state_ == before && buffer_.size() == size) return;  // needs more bytes
        }
    }

    void ReadHead() {
        const qsizetype end = HeadEnd();
        if (end < 0) {
            // The blank line hasn't arrived yet; more than kMaxHeadSize bytes buffered without it
            // ends the answer as failed.
            if (buffer_.size() > kMaxHeadSize) Fail("The answer's head is too long");
            return;
        }
        const QByteArray head = buffer_.left(end);
        // Only the head is removed; body bytes that arrived with it stay in buffer_ for the next
        // state.
        buffer_.remove(0, end);
        QList<QByteArray> lines = head.split('\n');
        for (QByteArray& line : lines)
            if (line.endsWith('\r')) line.chop(1);
        // The status line: HTTP/1.x, a three-digit code, the reason.
        const QByteArray statusLine = lines.value(0);
        const QList<QByteArray> parts = statusLine.split(' ');
        bool ok = false;
        const int code = parts.value(1).toInt(&ok);
        if (!statusLine.startsWith("HTTP/1.") || parts.size() < 2 || !ok || code < 100 ||
            code > 999)
            return Fail("The answer is not HTTP");
        status_ = code;
        // The reason is everything after the version, one space, the code and one more space, so
        // "HTTP/1.1 404 Not Found" gives "Not Found"; with only two parts, mid runs past the end
        // and gives an empty array.
        reason_ = statusLine.mid(parts[0].size() + parts[1].size() + 2);

        std::optional<qint64> length;
        bool chunked = false;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            // Lines without a colon, or starting with one, are skipped.
            if (colon <= 0) continue;
            const QByteArray name = lines[i].left(colon).trimmed().toLower();
            const QByteArray value = lines[i].mid(colon + 1).trimmed();
            if (name == "content-type") {
                contentType_ = value;
            } else if (name == "set-cookie") {
                setCookies_.push_back(value);
            } else if (name == "transfer-encoding") {
                // Only the last coding is checked, so "gzip, chunked" counts as chunked.
                chunked = value.toLower().endsWith("chunked");
            } else if (name == "content-length") {
                const qint64 n = value.toLongLong(&ok);
                // Repeated Content-Length headers must agree: 10 and 10 pass, while 10 and 12
                // fail.
                if (!ok || n < 0 || (length && *length != n))
                    return Fail("The answer's Content-Length is not valid");
                length = n;
            }
        }
        // An interim answer (100 Continue and the like) is followed by the real one.
        if (code >= 100 && code < 200) {
            contentType_.clear();
            setCookies_.clear();
            return;
        }
        // 204 and 304 carry no body, whatever their headers say.
        if (code == 204 || code == 304) {
            mode_ = Mode::None;
            done_ = true;
        } else if (chunked) {
            mode_ = Mode::Chunked;
            state_ = State::ChunkSize;
        } else if (length) {
            mode_ = Mode::Length;
            remaining_ = *length;
            state_ = State::Body;
            // Content-Length 0 completes the answer at once.
            if (remaining_ == 0) done_ = true;
        } else {
            // With neither header, the body runs until the connection closes, and End completes
            // it.
            mode_ = Mode::UntilClose;
            state_ = State::Body;
        }
    }

    // The offset just past the blank line that ends the head, or -1.
    qsizetype HeadEnd() const {
        qsizetype from = 0;
        for (;;) {
            const qsizetype lf = buffer_.indexOf('\n', from);
            if (lf < 0) return -1;
            const qsizetype next = lf + 1;
            // Accepts LF LF or LF CR LF; for "...\r\n\r\n" the result is the index just past the
            // final LF.
            if (next < buffer_.size() && buffer_[next] == '\n') return next + 1;
            if (next + 1 < buffer_.size() && buffer_[next] == '\r' && buffer_[next + 1] == '\n')
                return next + 2;
            from = next;
        }
    }

    void ReadBody() {
        if (mode_ == Mode::UntilClose) {
            body_ += buffer_;
            buffer_.clear();
            return;
        }
        // At most remaining_ bytes are taken; anything beyond the declared length stays in buffer_
        // and is never read.
        const qsizetype take = static_cast<qsizetype>(std::min<qint64>(remaining_, buffer_.size()));
        body_ += buffer_.left(take);
        buffer_.remove(0, take);
        remaining_ -= take;
        if (remaining_ == 0) done_ = true;
    }

    void ReadChunkSize() {
        const std::optional<QByteArray> line = TakeLine();
        if (!line) return;
        bool ok = false;
        // Chunk extensions after ';' are ignored and the size is hex, so "1a;x=y" means 26 bytes.
        const qint64 size = line->split(';').value(0).trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0) return Fail("The answer's chunks can't be read");
        remaining_ = size;
        state_ = size == 0 ? State::Trailer : State::ChunkData;
    }

    void ReadChunkData() {
        const qsizetype take = static_cast<qsizetype>(std::min<qint64>(remaining_, buffer_.size()));
        body_ += buffer_.left(take);
        buffer_.remove(0, take);
        remaining_ -= take;
        if (remaining_ == 0) state_ = State::ChunkEnd;
    }

    void ReadChunkEnd() {
        const std::optional<QByteArray> line = TakeLine();
        if (!line) return;
        // Each chunk's data must be followed by an empty line.
        if (!line->isEmpty()) return Fail("The answer's chunks can't be read");
        state_ = State::ChunkSize;
    }

    void ReadTrailer() {
        const std::optional<QByteArray> line = TakeLine();
        // Trailer headers are consumed and ignored; the empty line ends the answer.
        if (line && line->isEmpty()) done_ = true;
    }

    QByteArray buffer_;
    State state_ = State::Head;
    Mode mode_ = Mode::None;
    qint64 remaining_ = 0;
    int status_ = 0;
    QByteArray reason_;
    QByteArray contentType_;
    std::vector<QByteArray> setCookies_;
    QByteArray body_;
    bool done_ = false;
    std::string error_;
};

}  // namespace

// Each client owns its own cookie jar, so cookies carry over between Get calls on the same object.
HttpClient::HttpClient() : cookies_(std::make_unique<QNetworkCookieJar>()) {}

HttpClient::~HttpClient() = default;

// For XML, the declaration's encoding wins over the Content-Type charset. Without either, or with
// a name QStringDecoder doesn't know, the bytes are read as Latin-1. A known charset that fails to
// decode throws instead of returning text.
QString HttpClient::DecodeBody(const QByteArray& body, const QString& contentType) {
    std::optional<QByteArray> charset;
    if (IsXml(contentType)) charset = EncodingOfXmlDeclaration(body);
    if (!charset) charset = CharsetOfContentType(contentType);
    if (charset) {
        QStringDecoder decoder(charset->constData());
        if (decoder.isValid()) {
            QString text = decoder.decode(body);
            if (decoder.hasError())
                throw HttpError("The answer does not decode as " + charset->toStdString());
            return text;
        }
    }
    return QString::fromLatin1(body);
}

QByteArray HttpClient::RequestHead(const QUrl& url, const QByteArray& cookies) {
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty()) target = "/";
    if (url.hasQuery()) target += '?' + url.query(QUrl::FullyEncoded).toLatin1();

    QByteArray host = url.host(QUrl::EncodeUnicode).toLatin1();
    // IPv6 literals are bracketed in the Host header, as they are in URLs.
    if (QHostAddress(url.host()).protocol() == QAbstractSocket::IPv6Protocol)
        host = '[' + host + ']';
    // The default port 80 is left out of Host.
    if (url.port() != -1 && url.port() != 80) host += ':' + QByteArray::number(url.port());

    QByteArray head = "GET " + target + " HTTP/1.1\r\n";
    head += "Host: " + host + "\r\n";
    head += "Accept: " + QByteArray(kAccept) + "\r\n";
    // Identity encoding is requested because AnswerReader does no decompression.
    head += "Accept-Encoding: identity\r\n";
    head += "User-Agent: " + QByteArray(kUserAgent) + "\r\n";
    if (!cookies.isEmpty()) head += "Cookie: " + cookies + "\r\n";
    head += "\r\n";
    return head;
}

QString HttpClient::Get(const QString& url) {
    if (busy_) throw HttpError("A request is already waiting");
    QUrl target(url);
    // The override replaces only scheme, host and port; the path and query of the given URL stay.
    if (!originOverride_.isEmpty()) {
        target.setScheme(originOverride_.scheme());
        target.setHost(originOverride_.host());
        target.setPort(originOverride_.port());
    }
    if (!target.isValid() || target.host().isEmpty()) throw HttpError("Invalid URL");
    // The scheme is checked after the override, so an override with http makes any scheme of the
    // given URL acceptable.
    if (target.scheme().compare(QStringLiteral("http"), Qt::CaseInsensitive) != 0)
        throw HttpError("Only plain HTTP is supported");

    busy_ = true;
    // Clears busy_ on every exit, including each throw below.
    struct BusyReset {
        bool& flag;
        ~BusyReset() { flag = false; }
    } busyReset{busy_};

    QByteArray cookies;
    // The jar's cookies for this URL are joined as "a=1; b=2".
    for (const QNetworkCookie& cookie : cookies_->cookiesForUrl(target)) {
        if (!cookies.isEmpty()) cookies += "; ";
        cookies += cookie.toRawForm(QNetworkCookie::NameAndValueOnly);
    }
    const QByteArray request = RequestHead(target, cookies);

    // Declared in this order so that the socket goes before the loop and the reader its
    // handlers use, and the timer before the socket.
    QEventLoop loop;
    AnswerReader reader;
    bool finished = false;
    bool timedOut = false;
    QString socketError;
    const auto finish = [&] {
        finished = true;
        loop.quit();
    };

    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    QTimer connectTimer;
    connectTimer.setSingleShot(true);
    qint64 written = 0;

    // The request is written only once the connection is up.
    QObject::connect(&socket, &QTcpSocket::connected, [&] { socket.write(request); });
    // Only connecting (and handing the request over) is limited; once the request has
    // gone out, the answer may take as long as it takes.
    QObject::connect(&socket, &QTcpSocket::bytesWritten, [&](qint64 n) {
        written += n;
        // The connect timer stops once every byte of the request has been handed off.
        if (written >= request.size()) connectTimer.stop();
    });
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] {
        reader.Feed(socket.readAll());
        // Finishes as soon as a whole answer has been parsed, without waiting for the close.
        if (reader.Done() || reader.Failed()) finish();
    });
    QObject::connect(&socket, &QTcpSocket::disconnected, [&] {
        reader.Feed(socket.readAll());
        reader.End();
        finish();
    });
    QObject::connect(&socket, &QAbstractSocket::errorOccurred,
                     [&](QAbstractSocket::SocketError error) {
                         // A remote close is an ordinary end: the remaining bytes are fed in, and
                         // End decides whether the answer was complete. Other errors are recorded
                         // only while the answer is still incomplete.
                         if (error == QAbstractSocket::RemoteHostClosedError) {
                             reader.Feed(socket.readAll());
                             reader.End();
                         } else if (!reader.Done()) {
                             socketError = socket.errorString();
                         }
                         finish();
                     });
    // Fires only when the connect and the write haven't both finished within connectTimeoutMs_.
    QObject::connect(&connectTimer, &QTimer::timeout, [&] {
        timedOut = true;
        finish();
    });

    socket.connectToHost(target.host(), static_cast<quint16>(target.port(80)));
    // A timeout of zero or less means no limit.
    if (connectTimeoutMs_ > 0) connectTimer.start(connectTimeoutMs_);
    // The loop also ends when the application is told to quit while we wait.
    if (!finished) loop.exec();
    connectTimer.stop();
    // Handlers are disconnected before abort, so abort's own signals can't reach the reader or the
    // loop again.
    QObject::disconnect(&socket, nullptr, nullptr, nullptr);
    socket.abort();

    // The checks run in this order: abandoned, timed out, socket error, parse error, incomplete
    // answer.
    if (!finished) throw HttpError("The request was abandoned");
    if (timedOut) throw HttpError("Connect timed out.");
    // A socket error that came after a complete answer still lets that answer through.
    if (!socketError.isEmpty() && !reader.Done()) throw HttpError(socketError.toStdString());
    if (reader.Failed()) throw HttpError(reader.Error());
    if (!reader.Done()) throw HttpError("The connection was closed before the answer was complete");

    // Cookies are kept from any complete answer, as a browser keeps them from a redirect.
    for (const QByteArray& header : reader.SetCookies())
        cookies_->setCookiesFromUrl(QNetworkCookie::parseCookies(header), target);

    const int code = reader.Status();
    // Non-2xx answers, redirects included, throw with the status line; their cookies have already
    // been stored above.
    if (code < 200 || code > 299) {
        throw HttpError("HTTP/1.1 " + std::to_string(code) + ' ' + reader.Reason().toStdString());
    }
    return DecodeBody(reader.Body(), QString::fromLatin1(reader.ContentType()));
}

}  // namespace ruvo::net
