/*
 * Checks two decisions of the download retry rule from tables of cases: the verdict that follows
 * from a network error together with the way the fetch ended, and whether an address can be
 * downloaded at all. Each method ending in _data fills a table, and Qt Test runs its namesake once
 * for each row. Nothing is fetched; the errors and endings are plain values handed to the rule.
 */
#include "downloads/DownloadRetryRule.h"

#include <QTest>
#include <QUrl>

using Verdict = DownloadRetryRule::Verdict;
using Ending = quorin::MediaFetch::Ending;

// Qt Test keeps table cells by meta-type, so both enums need one to serve as columns.
Q_DECLARE_METATYPE(Verdict)
Q_DECLARE_METATYPE(Ending)

class tst_DownloadRetryRule : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Failures a later try can mend are retried; those that fail the same way on every try end
    // the download.
    void judge_data()
    {
        // The names and types given here must match the QFETCH lines in judge, which are only
        // checked when the test runs.
        QTest::addColumn<QNetworkReply::NetworkError>("error");
        QTest::addColumn<Ending>("ending");
        QTest::addColumn<Verdict>("verdict");

        QTest::newRow("an unknown protocol")
            << QNetworkReply::ProtocolUnknownError << Ending::NetworkError << Verdict::UnsupportedAddress;
        QTest::newRow("an operation the protocol has not")
            << QNetworkReply::ProtocolInvalidOperationError << Ending::NetworkError
            << Verdict::UnsupportedAddress;
        // Unlike the two protocol errors above, this one has a verdict of its own, neither a plain
        // retry nor an unsupported address.
        QTest::newRow("a broken answer or a reset stream")
            << QNetworkReply::ProtocolFailure << Ending::NetworkError << Verdict::BrokenOff;
        QTest::newRow("a refused redirect")
            << QNetworkReply::InsecureRedirectError << Ending::RedirectRefused << Verdict::UnusableAnswer;
        QTest::newRow("too many redirects")
            << QNetworkReply::TooManyRedirectsError << Ending::RedirectRefused << Verdict::UnusableAnswer;
        QTest::newRow("a dropped connection")
            << QNetworkReply::RemoteHostClosedError << Ending::NetworkError << Verdict::Retry;
        QTest::newRow("a refused connection")
            << QNetworkReply::ConnectionRefusedError << Ending::NetworkError << Verdict::Retry;
        QTest::newRow("a host not found")
            << QNetworkReply::HostNotFoundError << Ending::NetworkError << Verdict::Retry;
        QTest::newRow("a time-out") << QNetworkReply::TimeoutError << Ending::TimedOut << Verdict::Retry;
        QTest::newRow("a TLS failure")
            << QNetworkReply::SslHandshakeFailedError << Ending::NetworkError << Verdict::Retry;
        QTest::newRow("a server error")
            << QNetworkReply::InternalServerError << Ending::NetworkError << Verdict::Retry;
        QTest::newRow("a cancellation")
            << QNetworkReply::OperationCanceledError << Ending::Cancelled << Verdict::Retry;
        // The rule must also give a verdict when the network reports no error and only the ending
        // shows that the fetch failed.
        QTest::newRow("no error, an answer too large")
            << QNetworkReply::NoError << Ending::TooLarge << Verdict::Retry;
    }

    void judge()
    {
        QFETCH(QNetworkReply::NetworkError, error);
        QFETCH(Ending, ending);
        QFETCH(Verdict, verdict);
        QCOMPARE(DownloadRetryRule::judge(error, ending), verdict);
    }

    void downloadableAddress_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("downloadable");

        QTest::newRow("https") << "https://media.example/lecture.mp4" << true;
        QTest::newRow("http") << "http://media.example:8080/lecture.mp4" << true;
        // URL schemes ignore case, so this row must be accepted like its lower-case twin.
        QTest::newRow("upper-case scheme") << "HTTPS://media.example/lecture.mp4" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("blank") << "   " << false;
        QTest::newRow("relative") << "lecture.mp4" << false;
        QTest::newRow("a path alone") << "/media/lecture.mp4" << false;
        QTest::newRow("ftp") << "ftp://media.example/lecture.mp4" << false;
        QTest::newRow("a file") << "file:///tmp/lecture.mp4" << false;
        // The scheme is right but the host is empty, so a check of the scheme alone would wrongly
        // let this through.
        QTest::newRow("no host") << "https:///lecture.mp4" << false;
        QTest::newRow("a scheme alone") << "https:" << false;
    }

    void downloadableAddress()
    {
        QFETCH(QString, address);
        QFETCH(bool, downloadable);
        QCOMPARE(DownloadRetryRule::downloadableAddress(address), downloadable);
    }
};

// No application object is created, so the rule has to work without an event loop.
QTEST_APPLESS_MAIN(tst_DownloadRetryRule)
#include "tst_DownloadRetryRule.moc"
