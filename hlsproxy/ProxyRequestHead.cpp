#include "hlsproxy/ProxyRequestHead.h"

#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

namespace quorin {

qsizetype ProxyRequestHead::headEnd(const QByteArray &bytes)
{
    // An empty line is a line feed right after the line feed that ended the line before, with or
    // without a carriage return between them.
    for (qsizetype feed = bytes.indexOf('\n'); feed >= 0; feed = bytes.indexOf('\n', feed + 1)) {
        qsizetype next = feed + 1;
        if (next < bytes.size() && bytes.at(next) == '\r')
            ++next;
        if (next < bytes.size() && bytes.at(next) == '\n')
            return next + 1;
    }
    return -1;
}

ProxyRequestHead ProxyRequestHead::parse(const QByteArray &head)
{
    ProxyRequestHead parsed;
    const qsizetype end = headEnd(head);
    const QByteArray bytes = end < 0 ? head : head.left(end);
    const qsizetype lineEnd = bytes.indexOf('\n');
    QByteArray requestLine = lineEnd < 0 ? bytes : bytes.left(lineEnd);
    if (requestLine.endsWith('\r'))
        requestLine.chop(1);

    const QStringList parts = QString::fromUtf8(requestLine).split(u' ');
    if (parts.size() < 2)
        return parsed;
    parsed.m_hasTarget = true;
    parsed.m_method = parts.constFirst().toUtf8();
    parsed.readTarget(parts.at(1));
    parsed.readQuery();
    return parsed;
}

void ProxyRequestHead::readTarget(const QString &requestTarget)
{
    m_target = requestTarget;
    // The absolute form a client may send to a server it takes for a proxy names this server; only
    // its path and query route.
    if (!requestTarget.startsWith(QLatin1String("http://"), Qt::CaseInsensitive))
        return;
    const qsizetype authorityStart = requestTarget.indexOf(QLatin1String("//")) + 2;
    const qsizetype pathStart = requestTarget.indexOf(u'/', authorityStart);
    const qsizetype queryStart = requestTarget.indexOf(u'?', authorityStart);
    if (pathStart >= 0 && (queryStart < 0 || pathStart < queryStart))
        m_target = requestTarget.sliced(pathStart);
    else if (queryStart >= 0)
        m_target = u'/' + requestTarget.sliced(queryStart);
    else
        m_target = QStringLiteral("/");
}

void ProxyRequestHead::readQuery()
{
    const QUrlQuery query(QUrl(m_target, QUrl::TolerantMode));
    m_token = query.queryItemValue(QStringLiteral("token"));
    m_sessionId = query.queryItemValue(QStringLiteral("session"));
    bool read = false;
    const quint64 generation = query.queryItemValue(QStringLiteral("generation")).toULongLong(&read, 10);
    m_generation = read ? generation : 0;
}

} // namespace quorin
