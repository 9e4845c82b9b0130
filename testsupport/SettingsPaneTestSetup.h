#pragma once

#include "testsupport/ShellTestSetup.h"

#include <QString>
#include <QVariant>

namespace quorin::test {

// The set-up of the Qt Quick tests of the settings panes: the shell's set-up (the real backend
// client and SettingsController over the fixture server, the update and changelog doubles) with
// the application's version, the diagnostics log started as the start-up starts it (which is
// where QUORIN_DIAGNOSTICS is read), and what QML cannot do itself: break the downloads folder,
// look into a ZIP archive and read the diagnostics log.
class SettingsPaneTestSetup : public ShellTestSetup
{
    Q_OBJECT

public:
    SettingsPaneTestSetup();
    ~SettingsPaneTestSetup() override;

    [[nodiscard]] Q_INVOKABLE QString downloadsFolder() const;
    [[nodiscard]] Q_INVOKABLE bool blockDownloadsFolder() const;
    [[nodiscard]] Q_INVOKABLE bool unblockDownloadsFolder() const;
    // The names of the entries of a ZIP archive, as unzip lists them; empty when it is none.
    [[nodiscard]] Q_INVOKABLE QStringList zipEntries(const QString &archive) const;
    // Everything the diagnostics log holds so far, its rotations included, once the records
    // written before the call are on disk; empty when they could not be waited for.
    [[nodiscard]] Q_INVOKABLE QString diagnosticLogText() const;

public Q_SLOTS:
    void cleanupTestCase();

protected:
    void registerControllers() override;
};

} // namespace quorin::test
