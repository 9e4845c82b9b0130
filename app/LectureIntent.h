#pragma once

#include <QObject>

namespace quorin {

// The student's first sign of wanting to watch: a page whose main content is a list of lectures
// says so when its lectures show. What the process's first lecture sets up once is prepared from
// then on rather than while the client sits idle on its home or sign-in page, which then pays for
// none of it. Said any number of times, it changes once per process.
class LectureIntent : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("QML.Element", "LectureIntent")
    Q_CLASSINFO("QML.Singleton", "true")
    Q_PROPERTY(bool shown READ hasShown NOTIFY shownChanged)

public:
    // The process's own, which the interface tells; a test or a bench may make one of its own.
    [[nodiscard]] static LectureIntent *instance();
    explicit LectureIntent(QObject *parent = nullptr);

    [[nodiscard]] bool hasShown() const { return m_shown; }

    // Lectures to open show on the page that calls it.
    Q_INVOKABLE void lecturesShown();

Q_SIGNALS:
    void shownChanged();

private:
    bool m_shown = false;
};

} // namespace quorin
