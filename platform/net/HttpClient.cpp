#include "platform/net/HttpClient.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimer>
#include <optional>

namespace ruvo::net {
namespace {

std::optional<QByteArray> CharsetOfContentType(const QString& contentType) {
    const QStringList parts = contentType.split(u';');
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString param = parts[i].trimmed();
        if (!param.startsWith(QStringLiteral("charset="), Qt::CaseInsensitive)) continue;
        QString value = param.mid(8).trimmed();
        if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
            value = value.mid(1, value.size() - 2);
        if (!value.isEmpty()) return value.toLatin1();
    }
    return std::nullopt;
}

bool IsXml(const QString& contentType) {
    const QString mime = contentType.section(u';', 0, 0).trimmed().toLower();
    return mime.endsWith(QStringLiteral("/xml")) || mime.endsWith(QStringLiteral("+xml"));
}

std::optional<QByteArray> EncodingOfXmlDeclaration(const QByteArray& body) {
    static const QRegularExpression declaration(
        QStringLiteral(R"(^\s*<\?xml[^>]*?\bencoding\s*=\s*["']([A-Za-z0-9._:-]+)["'])"));
    const QString head = QString::fromLatin1(body.left(512));
    const QRegularExpressionMatch m = declaration.match(head);
    if (!m.hasMatch()) return std::nullopt;
    return m.captured(1).toLatin1();
}

}  // namespace

HttpClient::HttpClient() : manager_(std::make_unique<QNetworkAccessManager>()) {
    manager_->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    // In memory only, for as long as the client lives.
    manager_->setCookieJar(new QNetworkCookieJar(manager_.get()));
    manager_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    manager_->setTransferTimeout(0);
}

HttpClient::~HttpClient() = default;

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

QString HttpClient::Get(const QString& url) {
    if (busy_) throw HttpError("A request is already waiting");
    QUrl target(url);
    if (!target.isValid()) throw HttpError("Invalid URL");
    if (!originOverride_.isEmpty()) {
        target.setScheme(originOverride_.scheme());
        target.setHost(originOverride_.host());
        target.setPort(originOverride_.port());
    }

    QNetworkRequest request(target);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::Http2CleartextAllowedAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Automatic);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Automatic);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setHeader(QNetworkRequest::UserAgentHeader, QString::fromLatin1(kUserAgent));
    request.setRawHeader("Accept", kAccept);
    request.setTransferTimeout(0);

    busy_ = true;
    struct BusyReset {
        bool& flag;
        ~BusyReset() { flag = false; }
    } busyReset{busy_};

    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(manager_->get(request),
                                                                   [](QNetworkReply* r) {
                                                                       r->disconnect();
                                                                       if (!r->isFinished())
                                                                           r->abort();
                                                                       r->deleteLater();
                                                                   });

    // Only connecting is limited; once the request has gone out, the answer may take as
    // long as it takes.
    QTimer connectTimer;
    connectTimer.setSingleShot(true);
    bool timedOut = false;
    if (connectTimeoutMs_ > 0) {
        QObject::connect(&connectTimer, &QTimer::timeout, reply.get(), [&] {
            timedOut = true;
            reply->abort();
        });
        QObject::connect(reply.get(), &QNetworkReply::requestSent, &connectTimer, &QTimer::stop);
        connectTimer.start(connectTimeoutMs_);
    }

    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished()) loop.exec();
    connectTimer.stop();

    // The loop also ends when the application is told to quit while we wait.
    if (!reply->isFinished()) throw HttpError("The request was abandoned");
    if (timedOut) throw HttpError("Connect timed out.");
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (reply->error() != QNetworkReply::NoError) {
        throw HttpError(reply->errorString().toStdString());
    }
    const int code = status.isValid() ? status.toInt() : 0;
    if (code < 200 || code > 299) {
        throw HttpError(
            "HTTP/1.1 " + std::to_string(code) + ' ' +
            reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().toStdString());
    }
    const QByteArray body = reply->readAll();
    return DecodeBody(body, reply->header(QNetworkRequest::ContentTypeHeader).toString());
}

}  // namespace ruvo::net
