#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace quorin {

// What the proxy reads from one request head of the media player: the method, the request line's
// target and the query values its own URLs carry. Every segment answer is the whole segment, so no
// Range line is read. Lines may end in CR LF or in a bare LF. No sockets; the connection hands it
// bytes.
class ProxyRequestHead
{
public:
    // The head up to its empty line (or all of it); bytes past the empty line are not read.
    [[nodiscard]] static ProxyRequestHead parse(const QByteArray &head);
    // The index just past the empty line that ends a head in these bytes; -1 while there is none.
    [[nodiscard]] static qsizetype headEnd(const QByteArray &bytes);

    // False when the request line has no target: the connection then closes without an answer.
    [[nodiscard]] bool hasTarget() const { return m_hasTarget; }
    // As sent, case and all.
    [[nodiscard]] QByteArray method() const { return m_method; }
    // Path and query; a target in absolute form ("http://host:port/path?query") is reduced to them.
    [[nodiscard]] QString target() const { return m_target; }
    // Query values, decoded; empty when the key is missing.
    [[nodiscard]] QString token() const { return m_token; }
    [[nodiscard]] QString sessionId() const { return m_sessionId; }
    // 0 when missing or not a decimal number.
    [[nodiscard]] quint64 generation() const { return m_generation; }

private:
    void readTarget(const QString &requestTarget);
    void readQuery();

    bool m_hasTarget = false;
    QByteArray m_method;
    QString m_target;
    QString m_token;
    QString m_sessionId;
    quint64 m_generation = 0;
};

} // namespace quorin
