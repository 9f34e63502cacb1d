#include "host/main_window.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using veltrana::host::MainWindow;
using veltrana::host::pluginTable;

class MainWindowTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _dir;

    QString settingsPath() const { return _dir.filePath(QStringLiteral("prefs.ini")); }

private slots:
    void minimumSizeHoldsAfterShrinking()
    {
        QSettings settings(settingsPath(), QSettings::IniFormat);
        MainWindow window(settings, {});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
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
        QCOMPARE(qsizetype(pluginTable().size()), keys.size());
        for (qsizetype i = 0; i < keys.size(); ++i)
            QCOMPARE(keys[i], pluginTable()[size_t(i)].key);
    }

    void pluginTableMarksTheIdleOnes()
    {
        // Positions (1-based) of the plug-ins that are registered but never reached.
        const QList<int> idle = {1, 2, 13, 19, 23, 25, 27};
        const auto &table = pluginTable();
        for (size_t i = 0; i < table.size(); ++i)
            QCOMPARE(table[i].reachedByApp, !idle.contains(int(i) + 1));
        QCOMPARE(table[2].description, QStringLiteral("audio session"));
        QCOMPARE(table[29].description, QStringLiteral("video player"));
    }

    void geometryIsSavedOnCloseAndRestored()
    {
        const QString path = _dir.filePath(QStringLiteral("geometry.ini"));
        {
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
};

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
