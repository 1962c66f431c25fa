/*
 * Checks the desktop-entry installer script: that it registers the program as the handler for
 * brisvel-macos links, with the icon installed and the entry shown in the menu; that xdg-open,
 * with no known desktop, hands such a link to the installed program; and that a program path
 * holding a line break is refused. Each case runs the script under bash with XDG_DATA_HOME pointed
 * at a temporary directory, then reads what it wrote. execArguments turns the written Exec value
 * back into arguments, so the entry can be compared with the program path followed by "%u".
 */
#include "TestMain.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// Adjacent string literals join the compile-time source directory to the script's relative path.
QString installer()
{
    return QStringLiteral(BRISVEL_SOURCE_DIR "/scripts/install-desktop-entry");
}

// The arguments of an Exec value as a desktop launcher reads them: the value's
// escapes first ("\\" is one backslash), then the quoting ('\' before '"', '`',
// '$' and '\' inside double quotes), then "%%" as one "%".
QStringList execArguments(const QString &value)
{
    // The first pass collapses only "\\" pairs; any other backslash is kept for the quoting pass.
    // For example, `"/tmp/we\\"ird"` becomes `"/tmp/we\"ird"`, and the quoting pass then gives the
    // argument /tmp/we"ird.
    QString unescaped;
    for (int i = 0; i < value.size(); ++i) {
        if (value[i] == QLatin1Char('\\') && i + 1 < value.size() && value[i + 1] == QLatin1Char('\\')) {
            unescaped += QLatin1Char('\\');
            ++i;
        } else {
            unescaped += value[i];
        }
    }
    QStringList arguments;
    QString current;
    bool quoted = false;
    // Records that a quote was opened, so that "" still yields one empty argument.
    bool any = false;
    for (int i = 0; i < unescaped.size(); ++i) {
        const QChar c = unescaped[i];
        if (quoted) {
            // Inside quotes a backslash takes the next character as it is; a backslash at the very
            // end of the value is kept.
            if (c == QLatin1Char('\\') && i + 1 < unescaped.size()) {
                current += unescaped[++i];
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                current += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
            any = true;
        } else if (c == QLatin1Char(' ')) {
            if (any || !current.isEmpty())
                arguments.append(current);
            current.clear();
            any = false;
        } else {
            current += c;
        }
    }
    if (any || !current.isEmpty())
        arguments.append(current);
    // A lone field code inside an argument would be replaced by the launcher.
    for (QString &argument : arguments) {
        // Only an argument that is exactly "%u" is the field code the test expects.
        if (argument == QLatin1String("%u"))
            continue;
        QString expanded;
        for (int i = 0; i < argument.size(); ++i) {
            if (argument[i] != QLatin1Char('%')) {
                expanded += argument[i];
            } else if (i + 1 < argument.size() && argument[i + 1] == QLatin1Char('%')) {
                expanded += QLatin1Char('%');
                ++i;
            } else {
                // A lone "%" marks the argument, so a path whose "%" was not written as "%%" can
                // never equal the program path; ++i also skips the code's letter.
                expanded += QStringLiteral("<field code>");
                ++i;
            }
        }
        argument = expanded;
    }
    return arguments;
}

} // namespace

class TestDesktopEntry : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void registersTheSchemeHandler_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("plain") << "/opt/brisvel/bin/brisvel";
        QTest::newRow("blanks") << "/home/a user/my apps/brisvel";
        // Holds each character that must be escaped inside double quotes, and a blank.
        QTest::newRow("quoting characters") << "/tmp/we\"ird `x` $HOME \\back/brisvel";
        // The "%u" inside this path must come out as "%%u", or the launcher would put the link
        // there.
        QTest::newRow("percent") << "/tmp/100%u done/brisvel";
    }

    void registersTheSchemeHandler()
    {
        QFETCH(QString, program);
        QTemporaryDir data;
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The entry and icon land under the temporary directory, which is removed when data goes
        // out of scope.
        environment.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral("bash"), {installer(), program});
        QVERIFY(process.waitForFinished(30'000));
        QCOMPARE(process.exitCode(), 0);

        QFile entry(data.filePath(QStringLiteral("applications/com.brisvel.macos.desktop")));
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(entry.readAll()).split(QLatin1Char('\n'));
        QVERIFY(lines.contains(QStringLiteral("MimeType=x-scheme-handler/brisvel-macos;")));
        // Listed in the applications menu, with our icon installed beside it.
        QVERIFY(lines.contains(QStringLiteral("Icon=com.brisvel.macos")));
        // A NoDisplay=true line would keep the entry out of the applications menu.
        QVERIFY(!lines.contains(QStringLiteral("NoDisplay=true")));
        QFile icon(data.filePath(QStringLiteral("icons/hicolor/scalable/apps/com.brisvel.macos.svg")));
        QVERIFY(icon.open(QIODevice::ReadOnly));
        QVERIFY(icon.readAll().contains("<svg"));
        QString exec;
        // If several Exec lines appear, the last one is the one compared.
        for (const QString &line : lines) {
            if (line.startsWith(QLatin1String("Exec=")))
                exec = line.mid(5);
        }
        // Exactly two arguments are expected: the path unchanged, then the link's field code.
        QCOMPARE(execArguments(exec), QStringList({program, QStringLiteral("%u")}));
    }

    void xdgOpenHandsTheLinkToTheProgram()
    {
        // The road of the browser's sign-in redirect on a desktop xdg-open does
        // not recognise: the link handler registered by the installer starts the
        // program with the link.
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString program = home.filePath(QStringLiteral("brisvel"));
        const QString received = home.filePath(QStringLiteral("received"));
        QFile script(program);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The installed program is a shell script that writes its first argument, with no newline
        // added, into the received file.
        script.write("#!/bin/sh\nprintf '%s' \"$1\" > \"" + received.toUtf8() + "\"\n");
        script.close();
        QVERIFY(script.setPermissions(script.permissions() | QFileDevice::ExeOwner));

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        // Removing these variables means xdg-open sees no known desktop session, the case this
        // test covers.
        for (const char *desktop : {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION",
                                    "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "WAYLAND_DISPLAY"})
            environment.remove(QString::fromLatin1(desktop));
        environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":98"));
        // Not our program: anything handed to "the browser" fails.
        environment.insert(QStringLiteral("BROWSER"), QStringLiteral("false"));

        QProcess install;
        install.setProcessEnvironment(environment);
        install.start(QStringLiteral("bash"), {installer(), program});
        QVERIFY(install.waitForFinished(30'000));
        QCOMPARE(install.exitCode(), 0);

        const QString link = QStringLiteral("brisvel-macos://auth/callback?code=abc123");
        QProcess open;
        open.setProcessEnvironment(environment);
        open.start(QStringLiteral("xdg-open"), {link});
        QVERIFY(open.waitForFinished(30'000));
        QCOMPARE(open.exitCode(), 0);
        QFile got(received);
        QVERIFY(got.open(QIODevice::ReadOnly));
        // An exact match shows the link reached the program as one unaltered argument.
        QCOMPARE(QString::fromUtf8(got.readAll()), link);
    }

    void refusesALineBreak()
    {
        QTemporaryDir data;
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
        process.setProcessEnvironment(environment);
        // If this value were written as it stands, the text after the line break would become a
        // second Exec line in the entry.
        process.start(QStringLiteral("bash"), {installer(), QStringLiteral("/tmp/a\nExec=evil")});
        QVERIFY(process.waitForFinished(30'000));
        QVERIFY(process.exitCode() != 0);
        // A refusal must leave no entry behind, not even a partial one.
        QVERIFY(!QFile::exists(data.filePath(QStringLiteral("applications/com.brisvel.macos.desktop"))));
    }
};

BRISVEL_TEST_MAIN(TestDesktopEntry)
#include "tst_desktopentry.moc"
