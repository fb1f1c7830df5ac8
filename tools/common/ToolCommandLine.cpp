/*
 * Turns a tool's argument list into a command, its positional arguments and its options, and
 * prints the help and version texts. A tool declares its options and commands first, then calls
 * Parse, then reads the results. Parse stores the command before it checks that command's options
 * and argument count, so that Hint can show the usage of the command at fault once a UsageError is
 * caught. The help texts and the checks read the same declared lists.
 */
#include "ToolCommandLine.h"

#include <QCoreApplication>
#include <cstdio>

namespace plxtool {

ToolCommandLine::ToolCommandLine(QString program, QString usage, QString description)
    : m_program(std::move(program)),
      m_usage(std::move(usage)),
      m_description(std::move(description)) {
    // Declared as plain options: QCommandLineParser::parse neither prints nor exits, so Parse
    // answers both itself.
    m_parser.addOption(QCommandLineOption({"h", "help"}, "Shows this help (or a command's)."));
    m_parser.addOption(QCommandLineOption("version", "Shows the version."));
}

// Kept twice: the parser needs the option to recognise it, the list to print it under "Options" in
// the help.
void ToolCommandLine::AddGlobal(const QCommandLineOption& option) {
    m_parser.addOption(option);
    m_globals.push_back(option);
}

// The separate list is what lets Parse refuse an option that the chosen command does not take.
void ToolCommandLine::AddCommandOption(const QCommandLineOption& option) {
    m_parser.addOption(option);
    m_commandOptions.push_back(option);
}

void ToolCommandLine::AddCommand(CommandSpec spec) {
    m_commands.push_back(std::move(spec));
}

void ToolCommandLine::SetArguments(QString synopsis, int minArguments, int maxArguments) {
    m_argumentsSynopsis = std::move(synopsis);
    m_minArguments = minArguments;
    m_maxArguments = maxArguments;
}

std::optional<std::string> ToolCommandLine::Value(const QString& name) const {
    // Keeps "not given" apart from "given but empty": --text "" yields an empty string, not
    // nullopt.
    if (!m_parser.isSet(name)) return std::nullopt;
    return m_parser.value(name).toStdString();
}

std::vector<std::string> ToolCommandLine::Values(const QString& name) const {
    std::vector<std::string> out;
    for (const QString& v : m_parser.values(name)) out.push_back(v.toStdString());
    return out;
}

std::string ToolCommandLine::Hint() const {
    std::string hint = "usage: " + m_program.toStdString() + " " + m_usage.toStdString();
    // m_command is empty when parsing failed early or the command was unknown; the tool's general
    // usage stands then.
    if (!m_command.isEmpty()) {
        for (const CommandSpec& c : m_commands)
            if (c.name == m_command)
                hint = "usage: " + m_program.toStdString() + " " + c.name.toStdString() +
                       (c.arguments.isEmpty() ? "" : " " + c.arguments.toStdString());
    }
    return hint + "\n(" + m_program.toStdString() + " --help" +
           (m_commands.empty() ? "" : ", or " + m_program.toStdString() + " COMMAND --help") +
           ", tells more)\n";
}

QString ToolCommandLine::OptionLine(const QCommandLineOption& option) {
    QString names;
    for (const QString& n : option.names()) {
        if (!names.isEmpty()) names += ", ";
        names += (n.size() == 1 ? "-" : "--") + n;
    }
    if (!option.valueName().isEmpty()) names += " " + option.valueName();
    // Pads the names to 26 columns, so descriptions start at column 29 like the fixed lines in
    // HelpText. Longer names are not cut; they push the description right.
    return "  " + names.leftJustified(26) + " " + option.description() + "\n";
}

std::string ToolCommandLine::HelpText() const {
    QString text = "Usage: " + m_program + " " + m_usage + "\n" + m_description + "\n";
    if (!m_commands.empty()) {
        text += "\nCommands:\n";
        for (const CommandSpec& c : m_commands) {
            const QString synopsis = c.name + (c.arguments.isEmpty() ? "" : " " + c.arguments);
            text += "  " + synopsis + "\n      " + c.summary + "\n";
        }
    }
    text += "\nOptions:\n";
    for (const QCommandLineOption& o : m_globals) text += OptionLine(o);
    text += "  -h, --help                 Shows this help; after a command, that command's.\n";
    text += "  --version                  Shows the version.\n";
    text += "  --                         Ends the options: what follows is an argument.\n";
    if (!m_commandOptions.empty()) {
        text += "\nCommand options:\n";
        for (const QCommandLineOption& o : m_commandOptions) text += OptionLine(o);
    }
    if (!m_epilog.isEmpty()) text += "\n" + m_epilog;
    return text.toStdString();
}

std::string ToolCommandLine::CommandHelp(const CommandSpec& spec) const {
    QString text = "Usage: " + m_program + " [OPTIONS] " + spec.name +
                   (spec.arguments.isEmpty() ? "" : " " + spec.arguments) + "\n" + spec.summary +
                   "\n";
    bool first = true;
    for (const QCommandLineOption& o : m_commandOptions) {
        // Matched by the option's first name, so a CommandSpec must list that one and not an
        // alias.
        if (!spec.options.contains(o.names().first())) continue;
        if (first) text += "\nOptions:\n";
        first = false;
        text += OptionLine(o);
    }
    return text.toStdString();
}

bool ToolCommandLine::Parse(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    const bool go = Parse(arguments);
    // The positional arguments keep their order: each is the next word of
    // argv that decodes to it.
    m_rawArguments.clear();
    // Starts after the program name and only moves forward, so equal arguments take successive
    // words. One that is not found falls back to its decoded text as UTF-8.
    int next = 1;
    for (const QString& a : m_arguments) {
        while (next < argc && QString::fromLocal8Bit(argv[next]) != a) ++next;
        m_rawArguments.push_back(next < argc ? argv[next++] : a.toStdString());
    }
    return go;
}

bool ToolCommandLine::Parse(const QStringList& arguments) {
    if (!m_parser.parse(arguments)) throw UsageError{m_parser.errorText().toStdString()};
    QStringList positional = m_parser.positionalArguments();
    if (!m_commands.empty() && !positional.isEmpty()) {
        m_command = positional.takeFirst();
        m_arguments = positional;
    } else {
        m_arguments = positional;
    }
    // Version and help come before the checks, so they work on a command line that is otherwise
    // incomplete.
    if (m_parser.isSet("version")) {
        std::printf("%s %s\n", m_program.toUtf8().constData(),
                    QCoreApplication::applicationVersion().toUtf8().constData());
        return false;
    }
    const CommandSpec* spec = nullptr;
    for (const CommandSpec& c : m_commands)
        if (c.name == m_command) spec = &c;
    if (m_parser.isSet("help")) {
        // An unknown command with --help gets the whole page. The temporary strings live until
        // fputs returns.
        std::fputs(spec ? CommandHelp(*spec).c_str() : HelpText().c_str(), stdout);
        return false;
    }
    if (!m_commands.empty()) {
        if (m_command.isEmpty()) throw UsageError{"no command given"};
        if (!spec) {
            const std::string unknown = m_command.toStdString();
            // Cleared so that Hint prints the general usage.
            m_command.clear();
            throw UsageError{"unknown command " + unknown};
        }
        // Only command options are checked; global ones go with every command.
        for (const QCommandLineOption& o : m_commandOptions) {
            const QString name = o.names().first();
            if (m_parser.isSet(name) && !spec->options.contains(name))
                throw UsageError{"--" + name.toStdString() + " does not go with " +
                                 spec->name.toStdString()};
        }
    }
    // Without commands the limits come from SetArguments; if it was not called, both are 0 and no
    // argument is accepted.
    const int minimum = spec ? spec->minArguments : m_minArguments;
    const int maximum = spec ? spec->maxArguments : m_maxArguments;
    const int count = static_cast<int>(m_arguments.size());
    // With limits 4 and 5, three arguments are missing some and six are too many; a negative
    // maximum switches the upper check off.
    if (count < minimum || (maximum >= 0 && count > maximum)) {
        throw UsageError{count < minimum ? "missing arguments" : "too many arguments"};
    }
    return true;
}

}  // namespace plxtool
