#pragma once

#include "app/SettingsFileCodec.h"

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QList>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <functional>
#include <utility>

namespace quorin::test {

// What the store's reading of a damaged copy of a text the store wrote must keep, judged against
// that text as written: the sign-out mark stands, no token comes from damage or stays on disk where
// no owner takes it, no offer of the vault takes a file that a download record damage did not
// reach still names, and every line of an owner's that damage did not touch reads as written,
// where the owner reads it. A text without the check (an earlier release's) is judged by the offer,
// and by the token lines whose names still show: the line rules cannot tell a letter damage changed
// into another from one written so, nor a line damage copied a token into from one written so, but a
// token's line whose name damage changed by a byte or two that no name holds (a quote, a backslash,
// a comment's ";") is still the token's. Qt Core and the store's own reading alone, so the fuzz build
// uses it too.
class SettingsDamageOracle
{
public:
    enum class Invariant {
        StaysSignedOut,
        NoTokenFromDamage,
        OfferSparesNamedFiles,
        UntouchedLinesRead,
    };
    static constexpr int kInvariants = 4;

    // The vault keys of the files the records name, as the download manager takes them.
    using NamedFiles = std::function<QStringList(const QJsonArray &records)>;

    // Where a line of the written text lies: from its first byte through its line break.
    struct Span
    {
        qsizetype first = 0;
        qsizetype last = -1;

        // Whether damage to the written bytes from `from` up to `to` reached it; bytes put in where
        // none were (from == to) reach the line they stand at the start of.
        [[nodiscard]] bool touchedBy(qsizetype from, qsizetype to) const
        {
            return (from <= last && to > first) || (from == to && from == first);
        }
    };

    SettingsDamageOracle(const QByteArray &written, NamedFiles namedFiles);

    // Why the written text cannot serve (it does not read whole, or lacks a line the invariants
    // need: with its check, the mark standing; with or without, both tokens, the records and the
    // learning activity); empty when it can.
    [[nodiscard]] const QString &fault() const { return m_fault; }
    [[nodiscard]] const QByteArray &written() const { return m_written; }

    // The invariants the damaged text breaks, as bits (1 << Invariant). The written text's bytes
    // from `from` up to `to` were damaged into others, as many or not; the bytes after them stand
    // at the end of the damaged text as they were written. The mark, the tokens and the owners'
    // lines are judged while a copy of the text's check stands; the files the offer spares always,
    // by the records the store holds once start-up has kept the damaged text aside: those of the
    // values read, and those of the copy kept aside.
    [[nodiscard]] int broken(const QByteArray &damaged, qsizetype from, qsizetype to) const;

    [[nodiscard]] static const char *nameOf(Invariant invariant);

private:
    struct Record
    {
        Span span;
        QStringList files;
    };
    struct Token
    {
        QString key;
        QString value;
        Span line;
        qsizetype valueAt = 0;
    };

    QByteArray m_written;
    NamedFiles m_namedFiles;
    QString m_fault;
    QSettings::SettingsMap m_read;
    // The text of each value as written.
    QHash<QString, QByteArray> m_writtenValues;
    // The keys whose lines their owners read, by the line each stands on.
    QHash<QString, Span> m_ownedLines;
    QList<Record> m_records;
    QList<QJsonValue> m_writtenRecords;
    QList<Token> m_tokens;
    Span m_mark;
    // The two copies of the check.
    QList<Span> m_checkCopies;

    [[nodiscard]] bool tokenBroken(const Token &token, const QByteArray &damaged, qsizetype from,
                                   qsizetype to, const QList<std::pair<QString, QVariant>> &changed,
                                   const QByteArray &copy, bool tokensRead) const;
    [[nodiscard]] bool tokenLineLeft(const Token &token, const QByteArray &damaged,
                                     const QList<SettingsFileCodec::Entry> &entries,
                                     const QByteArray &copy) const;
    [[nodiscard]] bool offerBroken(const QByteArray &storeOrCopy, qsizetype from, qsizetype to,
                                   const QHash<QString, QByteArrayView> &read) const;
    [[nodiscard]] bool ownedLinesBroken(qsizetype from, qsizetype to,
                                        const QHash<QString, QByteArrayView> &read) const;
};

} // namespace quorin::test
