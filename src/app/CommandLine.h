#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

// What the program's arguments ask of it: start (with the browser's sign-in
// callback, or plainly), print its help or its version, or nothing at all
// because an argument makes no sense, which is said on the console of the
// process that was given it rather than handed silently to a running instance.
class CommandLine
{
public:
    enum class Action { Start, PrintHelp, PrintVersion, Refuse };

    // `arguments` as QCoreApplication::arguments() gives them, program first;
    // `callbackAddress` is the sign-in redirect address.
    CommandLine(const QStringList &arguments, const QUrl &callbackAddress);

    Action action() const { return m_action; }
    // The help or version text, or the reason for refusing.
    QString output() const { return m_output; }
    // What a start hands a running instance: the callback address, or
    // "activate" when there is none.
    QString instanceMessage() const { return m_instanceMessage; }

    // Prints the output (the refusal on standard error) and gives the exit code
    // when the program ends here; nullopt when it is to start.
    std::optional<int> finish() const;

    // Answers what needs no window (the help, the version, a refusal) before
    // any GUI is made, so that it works with no display at all: QApplication's
    // constructor aborts the process there. Gives the exit code when the
    // program ends here; nullopt when it is to start, and then QApplication,
    // once made, takes its own options out of the arguments and the program's
    // are read again from what is left.
    static std::optional<int> answerBeforeGui(int &argc, char **argv, const QUrl &callbackAddress);

    static constexpr int kUsageExitCode = 2;

private:
    Action m_action = Action::Start;
    QString m_output;
    QString m_instanceMessage;
};
