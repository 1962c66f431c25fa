/*
 * Runs DesktopUrlOpener against the system opener, with $BROWSER pointing at small shell scripts
 * written into a temporary directory, and counts how often the failure callback runs. Each script
 * writes the address it received into a file next to itself, named after itself with ".opened"
 * added, so a case can see both that a browser ran and what it was given. Further cases cover an
 * opener path that does not exist and an opener destroyed before its browser exits.
 */
#include "TestMain.h"

#include "app/DesktopUrlOpener.h"

#include <QFile>
#include <QTemporaryDir>

namespace {
constexpr int kTimeoutMs = 20'000;
const QUrl kPage(QStringLiteral("https://id.example.com/oauth/authorize?client_id=x&state=s"));

// Returns false if the file cannot be opened or the write comes up short. The owner-only execute
// bit is what lets the script be started as a browser.
bool writeExecutable(const QString &path, const QByteArray &text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return false;
    file.close();
    return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}
} // namespace

// The desktop's opener runs the real xdg-open, which starts the browser named
// by $BROWSER (no desktop environment is known in the tests).
class TestDesktopUrlOpener : public QObject
{
    Q_OBJECT
private:
    // Shared by every case; each case names its files after its data tag or a fixed name, so cases
    // do not overwrite each other's scripts.
    QTemporaryDir dir;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // Cleared once for the whole run, so every case starts with no desktop session and no
        // display set.
        qunsetenv("XDG_CURRENT_DESKTOP");
        qunsetenv("DESKTOP_SESSION");
        qunsetenv("DISPLAY");
        qunsetenv("WAYLAND_DISPLAY");
    }

    void browserOutcome_data()
    {
        QTest::addColumn<QByteArray>("browser");
        QTest::addColumn<bool>("opened");
        // $0 is the script's own path and $1 the address handed over, so the record lands at
        // "<path>.opened".
        QTest::newRow("a browser opens the page") << QByteArrayLiteral("#!/bin/sh\necho \"$1\" > \"$0.opened\"\n")
                                                  << true;
        // Writes the record first and only then exits 1, so the case can wait for the record and
        // then for the failure report.
        QTest::newRow("the only browser fails") << QByteArrayLiteral("#!/bin/sh\necho \"$1\" > \"$0.opened\"\nexit 1\n")
                                                << false;
        QTest::newRow("no browser at all") << QByteArray() << false;
    }

    void browserOutcome()
    {
        QFETCH(QByteArray, browser);
        QFETCH(bool, opened);
        // The data tag with spaces turned into dashes, e.g. "no browser at all" becomes
        // "no-browser-at-all".
        const QString path = dir.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
        // With no script, $BROWSER names a path with "-missing" added, which is never written.
        if (browser.isEmpty()) {
            // Neither $BROWSER nor any of the browsers xdg-open looks for.
            qputenv("BROWSER", (path + QStringLiteral("-missing")).toLocal8Bit());
        } else {
            QVERIFY(writeExecutable(path, browser));
            qputenv("BROWSER", path.toLocal8Bit());
        }

        DesktopUrlOpener opener;
        int notOpened = 0;
        // Starting the opener succeeds in every row; whether the page opened is only learned
        // later, through the callback.
        QVERIFY(opener.openUrlReportingFailure(kPage, [&notOpened] { ++notOpened; }));
        if (!browser.isEmpty())
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path + QStringLiteral(".opened")), kTimeoutMs);
        if (opened) {
            const auto recorded = [&] {
                QFile record(path + QStringLiteral(".opened"));
                return record.open(QIODevice::ReadOnly) ? record.readAll().trimmed() : QByteArray();
            };
            // Retried because the shell creates the file before echo has written to it.
            QTRY_VERIFY_WITH_TIMEOUT(!recorded().isEmpty(), kTimeoutMs);
            QCOMPARE(QUrl(QString::fromUtf8(recorded())), kPage);
            // xdg-open has ended well: nothing is reported later either.
            QTest::qWait(500);
            // The half-second wait gives a late failure report time to arrive, so a zero here
            // means none came.
            QCOMPARE(notOpened, 0);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(notOpened, 1, kTimeoutMs);
        }
    }

    void missingOpenerFailsAtOnce()
    {
        DesktopUrlOpener opener(dir.filePath(QStringLiteral("no-such-opener")));
        int notOpened = 0;
        // Both calls fail at once, and a start that fails right away never runs the callback.
        QVERIFY(!opener.openUrlReportingFailure(kPage, [&notOpened] { ++notOpened; }));
        QVERIFY(!opener.openUrl(kPage));
        QCOMPARE(notOpened, 0);
    }

    void openerGoneBeforeTheEndTellsNobody()
    {
        // A browser that is slow to end outlives the opener, which says nothing
        // after it is gone.
        const QString path = dir.filePath(QStringLiteral("slow"));
        QVERIFY(writeExecutable(path, "#!/bin/sh\nsleep 1\nexit 1\n"));
        qputenv("BROWSER", path.toLocal8Bit());
        int notOpened = 0;
        {
            // Scoped so the opener is destroyed while the script is still sleeping.
            DesktopUrlOpener opener;
            QVERIFY(opener.openUrlReportingFailure(kPage, [&notOpened] { ++notOpened; }));
        }
        // Two seconds outlasts the one-second sleep, so the script has exited with 1 by the time
        // the count is checked.
        QTest::qWait(2'000);
        QCOMPARE(notOpened, 0);
    }
};

BRISVEL_GUI_TEST_MAIN(TestDesktopUrlOpener)
#include "tst_desktopurlopener.moc"
