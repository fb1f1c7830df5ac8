// The command line of the tools (phonesim, smsctl, regsvr), one parser for
// all of them over QCommandLineParser: "--" ends the options, "--opt=value"
// and "--opt value" are the same, --help and --version print to standard
// output (so that help2man can make the manual pages), "COMMAND --help"
// describes one command, and a wrong command line gets a short hint instead
// of the whole page.
//
// A tool lists its global options, its command options and its commands;
// each command names the command options it takes, so adding a command is
// one AddCommand call and one handler in the tool.
#pragma once

#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <vector>

namespace plxtool {

// A wrong command line: exit 2, message then the hint on standard error.
struct UsageError {
    std::string message;
};

struct CommandSpec {
    QString name;
    QString arguments;    // the synopsis after the name: "FOLDER [--unread | --since T]"
    QString summary;      // one line
    QStringList options;  // names of the command options it takes
    int minArguments = 0;
    int maxArguments = 0;  // -1: no limit
};

class ToolCommandLine {
public:
    // usage: the synopsis after the program name ("[OPTIONS] COMMAND");
    // description: the lines under it in --help.
    ToolCommandLine(QString program, QString usage, QString description);

    void AddGlobal(const QCommandLineOption& option);
    void AddCommandOption(const QCommandLineOption& option);
    void AddCommand(CommandSpec spec);
    // Text after the commands and options in --help (exit codes, files).
    void SetEpilog(QString text) { m_epilog = std::move(text); }
    // Without commands the positional arguments are the tool's own.
    void SetArguments(QString synopsis, int minArguments, int maxArguments);

    // Parses arguments (argv[0] first). Returns false when --help or
    // --version was printed (exit 0); throws UsageError otherwise.
    bool Parse(const QStringList& arguments);
    // The same from main's arguments; Arguments() are then also kept as the
    // bytes given (RawArguments), so a text that is not UTF-8 stays as it was.
    bool Parse(int argc, char** argv);

    // After Parse: the command (empty for a tool without commands) and the
    // positional arguments after it.
    const QString& Command() const { return m_command; }
    const QStringList& Arguments() const { return m_arguments; }
    // Arguments() as the bytes of the command line (after Parse(argc, argv)).
    const std::vector<std::string>& RawArguments() const { return m_rawArguments; }
    bool IsSet(const QString& name) const { return m_parser.isSet(name); }
    std::optional<std::string> Value(const QString& name) const;
    std::vector<std::string> Values(const QString& name) const;
    // "usage: PROGRAM ..." and where to find more, for UsageError output.
    std::string Hint() const;
    std::string HelpText() const;

private:
    std::string CommandHelp(const CommandSpec& spec) const;
    static QString OptionLine(const QCommandLineOption& option);

    QString m_program, m_usage, m_description, m_epilog;
    QString m_argumentsSynopsis;
    int m_minArguments = 0, m_maxArguments = 0;
    QCommandLineParser m_parser;
    std::vector<QCommandLineOption> m_globals, m_commandOptions;
    std::vector<CommandSpec> m_commands;
    QString m_command;
    QStringList m_arguments;
    std::vector<std::string> m_rawArguments;
};

}  // namespace plxtool
