/*
 * Checks the program's main window and its preferences file against real files in a temporary
 * folder. Each test builds a QSettings over an INI file, hands it to a MainWindow and reads back
 * what the window did: its size, its call of the app entry, its plug-in registry or the geometry
 * it stored. The geometry tests use files of their own, so nothing another test saved in prefs.ini
 * can change the sizes they expect.
 */
#include "tests/host/host_tests.h"

#include "host/main_window.h"
#include "host/preferences.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using veltrana::host::MainWindow;
using veltrana::host::pluginTable;

class MainWindowTest : public QObject
{
    Q_OBJECT

private:
    // Shared by the whole run, as QTest calls every test on one object; the folder goes when that
    // object is destroyed.
    QTemporaryDir _dir;

    QString settingsPath() const { return _dir.filePath(QStringLiteral("prefs.ini")); }

private slots:
    void minimumSizeHoldsAfterShrinking()
    {
        QSettings settings(settingsPath(), QSettings::IniFormat);
        MainWindow window(settings, {});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Asks for less than the minimum in both directions, so the window has to refuse it; the
        // size checks allow a larger result, the minimum itself must match exactly.
        window.resize(100, 100);
        QCOMPARE(window.size().width() >= 800, true);
        QCOMPARE(window.size().height() >= 600, true);
        QCOMPARE(window.minimumSize(), QSize(800, 600));
    }

    void appEntryIsCalledOnceWithTheWindow()
    {
        QSettings settings(settingsPath(), QSettings::IniFormat);
        int calls = 0;
        QMainWindow *received = nullptr;
        MainWindow window(settings, [&](QMainWindow *w) {
            ++calls;
            received = w;
            return 0;
        });
        // Checked straight after construction: the entry has to run inside the constructor, not
        // later from the event loop.
        QCOMPARE(calls, 1);
        QCOMPARE(received, &window);
        QCOMPARE(window.appEntryResult(), 0);
    }

    void pluginsAreRegisteredInTableOrder()
    {
        QSettings settings(settingsPath(), QSettings::IniFormat);
        MainWindow window(settings, {});
        const auto &keys = window.pluginRegistry().registeredKeys();
        QCOMPARE(keys.size(), 30);
        // A failed comparison returns from the test, so the loop below cannot index past the end
        // of the table.
        QCOMPARE(qsizetype(pluginTable().size()), keys.size());
        for (qsizetype i = 0; i < keys.size(); ++i)
            QCOMPARE(keys[i], pluginTable()[size_t(i)].key);
    }

    void pluginTableMarksTheIdleOnes()
    {
        // Positions (1-based) of the plug-ins that are registered but never reached.
        const QList<int> idle = {1, 2, 13, 19, 23, 25, 27};
        const auto &table = pluginTable();
        // The index is 0-based and the list 1-based: i = 0 is position 1, listed, so reachedByApp
        // must be false; i = 2 is position 3, not listed, so it must be true.
        for (size_t i = 0; i < table.size(); ++i)
            QCOMPARE(table[i].reachedByApp, !idle.contains(int(i) + 1));
        QCOMPARE(table[2].description, QStringLiteral("audio session"));
        QCOMPARE(table[29].description, QStringLiteral("video player"));
    }

    void geometryIsSavedOnCloseAndRestored()
    {
        const QString path = _dir.filePath(QStringLiteral("geometry.ini"));
        {
            // This scope destroys the window and its settings, which writes pending values to the
            // file, before a second pair reads the same path.
            QSettings settings(path, QSettings::IniFormat);
            MainWindow window(settings, {});
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            window.resize(1000, 700);
            window.close();
        }
        QSettings settings(path, QSettings::IniFormat);
        QVERIFY(settings.contains(QStringLiteral("mainWindow/geometry")));
        MainWindow restored(settings, {});
        QCOMPARE(restored.size(), QSize(1000, 700));
    }

    void defaultSizeWithoutSavedGeometry()
    {
        QSettings settings(_dir.filePath(QStringLiteral("fresh.ini")), QSettings::IniFormat);
        MainWindow window(settings, {});
        QCOMPARE(window.size(), MainWindow::kDefaultSize);
    }

    // Written with the usual umask, a new preferences file would be readable by everyone.
    void preferencesFileIsPrivateFromTheStart()
    {
        // With this mask a file created with mode 0666 would end up 0644, so a result of 0600
        // cannot come from the mask.
        const mode_t previous = ::umask(022);
        const QString fresh = _dir.filePath(QStringLiteral("config/Veltrana/fresh.conf"));
        const bool made = veltrana::host::makePreferencesFilePrivate(fresh);
        {
            QSettings settings(fresh, QSettings::IniFormat);
            settings.setValue(QStringLiteral("k"), 1);
            settings.sync();
            QCOMPARE(settings.status(), QSettings::NoError);
        }
        // A file an older version left open to others is closed.
        const QString old = _dir.filePath(QStringLiteral("old.conf"));
        {
            QFile file(old);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[General]\nk=1\n");
        }
        ::chmod(QFile::encodeName(old).constData(), 0664);
        const bool tightened = veltrana::host::makePreferencesFilePrivate(old);
        ::umask(previous);
        // Checked after the mask is put back: it holds for the whole process, and a failing check
        // leaves the function at once.
        QVERIFY(made);
        QVERIFY(tightened);
        QCOMPARE(modeOf(fresh), 0600u);
        QCOMPARE(modeOf(old), 0600u);
        QCOMPARE(QSettings(old, QSettings::IniFormat).value(QStringLiteral("k")).toInt(), 1);
    }

private:
    static unsigned modeOf(const QString &path)
    {
        // The mask drops the file type bits, so 0100600 becomes 0600. A file that cannot be read
        // gives 0, which never equals the expected 0600.
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 0777 : 0;
    }
};

int runMainWindowTest(int argc, char **argv)
{
    MainWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "main_window_test.moc"
