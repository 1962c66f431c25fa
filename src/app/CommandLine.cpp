#include "app/CommandLine.h"

#include "BuildInfo.h"
#include "platform/Console.h"
#include "platform/SingleInstance.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <cstdio>
#include <cstring>

namespace {

QString programName(const QStringList &arguments)
{
    return arguments.isEmpty() ? QStringLiteral("brisvel") : QFileInfo(arguments.first()).fileName();
}

// The options QGuiApplication and QApplication take out of the arguments (each
// with the value that follows it where it has one), in either "-" or "--" form.
// Before the GUI exists they are still among the arguments; set aside here,
// they lead to a start, where Qt itself takes them out.
bool isGuiOption(QStringView name)
{
    static constexpr const char *kOptions[] = {"platform", "platformpluginpath", "platformtheme", "plugin",
                                               "qwindowgeometry", "qwindowicon", "qwindowtitle", "session",
                                               "display", "geometry", "title", "icon", "name", "style",
                                               "stylesheet"};
    for (const char *option : kOptions) {
        if (name == QLatin1String(option))
            return true;
    }
    return false;
}

bool isGuiFlag(QStringView name)
{
    return name == u"reverse" || name == u"widgetcount" || name.startsWith(u"style=")
           || name.startsWith(u"stylesheet=") || name.startsWith(u"qmljsdebugger=");
}

QStringList withoutGuiOptions(const QStringList &arguments)
{
    QStringList kept;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        QStringView name(argument);
        if (i == 0 || !name.startsWith(u'-')) {
            kept.append(argument);
            continue;
        }
        name = name.mid(name.startsWith(u"--") ? 2 : 1);
        if (isGuiOption(name) && i + 1 < arguments.size())
            ++i;
        else if (!isGuiFlag(name))
            kept.append(argument);
    }
    return kept;
}

} // namespace

CommandLine::CommandLine(const QStringList &arguments, const QUrl &callbackAddress)
    : m_instanceMessage(SingleInstance::activateMessage)
{
    const QString program = programName(arguments);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Sends photographs to galleries of the %1 service.").arg(QLatin1String(BuildInfo::kProductName)));
    // Our own options rather than addHelpOption(): parse() leaves "--help-all"
    // and the like to the caller, and there is nothing more to show.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Shows this help."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Shows the version."));
    parser.addOption(help);
    parser.addOption(version);
    parser.addPositionalArgument(QStringLiteral("address"),
                                 QStringLiteral("The sign-in address the browser hands back (%1?...).")
                                     .arg(callbackAddress.toString()),
                                 QStringLiteral("[address]"));

    const auto refuse = [&](const QString &reason) {
        m_action = Action::Refuse;
        m_output = QStringLiteral("%1: %2\nTry '%1 --help' for more information.").arg(program, reason);
    };
    if (!parser.parse(arguments)) {
        refuse(parser.errorText());
        return;
    }
    if (parser.isSet(help)) {
        m_action = Action::PrintHelp;
        m_output = parser.helpText();
        return;
    }
    if (parser.isSet(version)) {
        m_action = Action::PrintVersion;
        m_output = QStringLiteral("%1 %2 (build %3)")
                       .arg(QLatin1String(BuildInfo::kProductName), QLatin1String(BuildInfo::kVersion),
                            QLatin1String(BuildInfo::kBuildNumber));
        return;
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.size() > 1) {
        refuse(QStringLiteral("one address at most, %1 arguments given").arg(positional.size()));
        return;
    }
    if (positional.isEmpty())
        return;
    const QUrl address(positional.first(), QUrl::StrictMode);
    if (address.scheme() != callbackAddress.scheme()) {
        refuse(QStringLiteral("unexpected argument '%1': only the sign-in address from the browser is accepted")
                   .arg(positional.first()));
        return;
    }
    if (!SingleInstance::isCallback(address, callbackAddress)) {
        // Without its query: it may carry anything, and is no sign-in answer.
        refuse(QStringLiteral("'%1' is not a sign-in address (%2?...)")
                   .arg(address.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment),
                        callbackAddress.toString()));
        return;
    }
    m_instanceMessage = positional.first();
}

std::optional<int> CommandLine::answerBeforeGui(int &argc, char **argv, const QUrl &callbackAddress)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    if (CommandLine(withoutGuiOptions(arguments), callbackAddress).action() == Action::Start)
        return std::nullopt;
    // The help names the program as QCoreApplication has it; no GUI is made
    // for that, and the process ends here.
    const QCoreApplication core(argc, argv);
    return CommandLine(withoutGuiOptions(QCoreApplication::arguments()), callbackAddress).finish();
}

std::optional<int> CommandLine::finish() const
{
    switch (m_action) {
    case Action::Start:
        return std::nullopt;
    case Action::PrintHelp:
    case Action::PrintVersion:
        // After any console line printed before it.
        Console::flush();
        std::fputs(qPrintable(m_output.endsWith(QLatin1Char('\n')) ? m_output : m_output + QLatin1Char('\n')), stdout);
        std::fflush(stdout);
        return 0;
    case Action::Refuse:
        std::fputs(qPrintable(m_output + QLatin1Char('\n')), stderr);
        return kUsageExitCode;
    }
    return std::nullopt;
}
