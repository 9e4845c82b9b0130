#pragma once

#include <QObject>

namespace quorin {

// The student's first sign of wanting to watch: a page whose main content is a list of lectures
// says so when its lectures show. What the process's first lecture sets up once is prepared from
// then on rather than while the client sits idle on its home or sign-in page, which then pays for
// none of it. A lecture page placed in the window says that a lecture opens: from then on the
// lecture sets itself up, and a preparation still under way only stands in its way. Each changes
// once per process, however often it is said.
class LectureIntent : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("QML.Element", "LectureIntent")
    Q_CLASSINFO("QML.Singleton", "true")
    Q_PROPERTY(bool shown READ hasShown NOTIFY shownChanged)
    Q_PROPERTY(bool opened READ hasOpened NOTIFY openedChanged)

public:
    // The process's own, which the interface tells; a test or a bench may make one of its own.
    [[nodiscard]] static LectureIntent *instance();
    explicit LectureIntent(QObject *parent = nullptr);

    [[nodiscard]] bool hasShown() const { return m_shown; }
    [[nodiscard]] bool hasOpened() const { return m_opened; }

    // Lectures to open show on the page that calls it.
    Q_INVOKABLE void lecturesShown();
    // A lecture page stands in the window.
    Q_INVOKABLE void lectureOpens();

Q_SIGNALS:
    void shownChanged();
    void openedChanged();

private:
    bool m_shown = false;
    bool m_opened = false;
};

} // namespace quorin
