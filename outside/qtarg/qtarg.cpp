#include "qtarg.h"

#include <iostream>

QtArg::QtArg(QChar flag, const QString& name, const QString& description, bool required, bool withValue,
             QtArgVisitorIface* visitor)
    : QtArg(Flags{flag}, name, description, required, withValue, visitor)
{
}

QtArg::QtArg(const Flags& flags, const QString& name, const QString& description, bool required,
             bool withValue, QtArgVisitorIface* visitor)
    : m_flags(flags), m_name(name), m_description(description), m_required(required),
      m_withValue(withValue), m_visitor(visitor)
{
}

void QtArg::reset()
{
    m_present = false;
    m_value = QVariant();
}

void QtArg::setPresent(const QVariant& value)
{
    m_present = true;
    m_value = value;
}

void QtArg::found(QtArgCmdLine* cmdLine)
{
    if (m_visitor)
        m_visitor->visit(cmdLine);
}

QtArgCmdLine::QtArgCmdLine(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        m_arguments.append(QString::fromLocal8Bit(argv[i]));
}

QtArgCmdLine::QtArgCmdLine(const QStringList& arguments) : m_arguments(arguments) {}

void QtArgCmdLine::addArg(QtArg& arg)
{
    for (QChar flag : arg.flags()) {
        if (findFlag(flag))
            throw QtArgDuplicateEx(QStringLiteral("Flag -%1 is defined twice").arg(flag));
    }
    if (!arg.name().isEmpty() && findName(arg.name()))
        throw QtArgDuplicateEx(QStringLiteral("Argument --%1 is defined twice").arg(arg.name()));
    m_args.append(&arg);
}

QtArg* QtArgCmdLine::findFlag(QChar flag) const
{
    for (QtArg* arg : m_args) {
        if (arg->flags().contains(flag))
            return arg;
    }
    return nullptr;
}

QtArg* QtArgCmdLine::findName(const QString& name) const
{
    for (QtArg* arg : m_args) {
        if (arg->name() == name)
            return arg;
    }
    return nullptr;
}

void QtArgCmdLine::take(QtArg* arg, const QVariant& value)
{
    arg->setPresent(value);
    arg->found(this);
}

void QtArgCmdLine::parse()
{
    for (QtArg* arg : m_args)
        arg->reset();

    for (int i = 0; i < m_arguments.size(); ++i) {
        const QString& word = m_arguments.at(i);
        if (word == QLatin1String("--"))
            break;
        if (word.startsWith(QLatin1String("--"))) {
            const int eq = word.indexOf(QLatin1Char('='));
            const QString name = word.mid(2, eq < 0 ? -1 : eq - 2);
            QtArg* arg = findName(name);
            if (!arg)
                throw QtArgUnknownArgumentEx(QStringLiteral("Unknown argument: --%1").arg(name));
            if (!arg->isWithValue()) {
                if (eq >= 0)
                    throw QtArgUnexpectedValueEx(QStringLiteral("Argument --%1 takes no value").arg(name));
                take(arg, QVariant(true));
            } else if (eq >= 0) {
                take(arg, QVariant(word.mid(eq + 1)));
            } else {
                if (i + 1 >= m_arguments.size())
                    throw QtArgMissingValueEx(QStringLiteral("Argument --%1 needs a value").arg(name));
                take(arg, QVariant(m_arguments.at(++i)));
            }
            continue;
        }
        if (word.size() < 2 || !word.startsWith(QLatin1Char('-')))
            throw QtArgUnknownArgumentEx(QStringLiteral("Unknown argument: %1").arg(word));
        // A group of flags; a flag that takes a value ends the group.
        for (int k = 1; k < word.size(); ++k) {
            const QChar flag = word.at(k);
            QtArg* arg = findFlag(flag);
            if (!arg)
                throw QtArgUnknownArgumentEx(QStringLiteral("Unknown argument: -%1").arg(flag));
            if (!arg->isWithValue()) {
                take(arg, QVariant(true));
                continue;
            }
            QString rest = word.mid(k + 1);
            if (rest.startsWith(QLatin1Char('=')))
                rest.remove(0, 1);
            else if (rest.isEmpty()) {
                if (i + 1 >= m_arguments.size())
                    throw QtArgMissingValueEx(QStringLiteral("Argument -%1 needs a value").arg(flag));
                rest = m_arguments.at(++i);
            }
            take(arg, QVariant(rest));
            break;
        }
    }

    for (QtArg* arg : m_args) {
        if (arg->isRequired() && !arg->isPresent())
            throw QtArgRequiredMissingEx(QStringLiteral("Argument --%1 is required").arg(arg->name()));
    }
}

QtArgDefaultHelpPrinter::QtArgDefaultHelpPrinter(const QString& banner) : QtArgDefaultHelpPrinter(banner, std::cout)
{
}

QtArgDefaultHelpPrinter::QtArgDefaultHelpPrinter(const QString& banner, std::ostream& out)
    : m_banner(banner), m_out(&out)
{
}

QString QtArgDefaultHelpPrinter::helpText(const QString& banner, const QtArgCmdLine& cmdLine)
{
    QStringList heads;
    int width = 0;
    for (const QtArg* arg : cmdLine.args()) {
        QStringList names;
        for (QChar flag : arg->flags())
            names << QStringLiteral("-") + flag;
        if (!arg->name().isEmpty())
            names << QStringLiteral("--") + arg->name();
        QString head = names.join(QStringLiteral(", "));
        if (arg->isWithValue())
            head += QStringLiteral(" <value>");
        width = qMax(width, head.size());
        heads << head;
    }
    QString text = banner;
    if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n')))
        text += QLatin1Char('\n');
    text += QLatin1Char('\n');
    for (int i = 0; i < heads.size(); ++i) {
        const QtArg* arg = cmdLine.args().at(i);
        QString line = QStringLiteral("  ") + heads.at(i).leftJustified(width);
        if (!arg->description().isEmpty())
            line += QStringLiteral("  ") + arg->description();
        text += line.trimmed().prepend(QStringLiteral("  ")) + QLatin1Char('\n');
    }
    return text;
}

void QtArgDefaultHelpPrinter::print(const QtArgCmdLine& cmdLine)
{
    const QByteArray bytes = helpText(m_banner, cmdLine).toLocal8Bit();
    m_out->write(bytes.constData(), bytes.size());
    m_out->flush();
}

QtArgHelp::QtArgHelp(QtArgCmdLine* cmdLine, QtArgHelpPrinterIface* printer)
    : QtArg(QChar('h'), QStringLiteral("help"), QStringLiteral("Print this help.")),
      m_cmdLine(cmdLine), m_printer(printer)
{
}

void QtArgHelp::print()
{
    if (m_printer && m_cmdLine)
        m_printer->print(*m_cmdLine);
}

void QtArgHelp::found(QtArgCmdLine* cmdLine)
{
    QtArg::found(cmdLine);
    print();
    throw QtHelpHasPrintedEx();
}
