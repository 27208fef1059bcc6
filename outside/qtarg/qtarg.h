#pragma once

#include <QChar>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <iosfwd>
#include <stdexcept>
#include <string>

class QtArgCmdLine;

// Errors of the kit. Every one carries its text in what().
class QtArgBaseException : public std::runtime_error
{
public:
    explicit QtArgBaseException(const QString& what) : std::runtime_error(what.toStdString()) {}
};

class QtArgUnknownArgumentEx : public QtArgBaseException
{
    using QtArgBaseException::QtArgBaseException;
};

class QtArgMissingValueEx : public QtArgBaseException
{
    using QtArgBaseException::QtArgBaseException;
};

class QtArgUnexpectedValueEx : public QtArgBaseException
{
    using QtArgBaseException::QtArgBaseException;
};

class QtArgRequiredMissingEx : public QtArgBaseException
{
    using QtArgBaseException::QtArgBaseException;
};

class QtArgDuplicateEx : public QtArgBaseException
{
    using QtArgBaseException::QtArgBaseException;
};

// Thrown by the parse after the help switch printed the help.
class QtHelpHasPrintedEx : public QtArgBaseException
{
public:
    QtHelpHasPrintedEx() : QtArgBaseException(QStringLiteral("Help has been printed")) {}
};

// Called by the parse for each switch found on the command line.
class QtArgVisitorIface
{
public:
    virtual ~QtArgVisitorIface() = default;
    virtual void visit(QtArgCmdLine* cmdLine) = 0;
};

// One switch: one or more flag letters and a long name. Not owned by the command lines
// it is added to; it must outlive them.
class QtArg
{
public:
    using Flags = QList<QChar>;

    QtArg(QChar flag, const QString& name, const QString& description = QString(), bool required = false,
          bool withValue = false, QtArgVisitorIface* visitor = nullptr);
    QtArg(const Flags& flags, const QString& name, const QString& description = QString(),
          bool required = false, bool withValue = false, QtArgVisitorIface* visitor = nullptr);
    virtual ~QtArg() = default;

    QtArg(const QtArg&) = delete;
    QtArg& operator=(const QtArg&) = delete;

    const Flags& flags() const { return m_flags; }
    const QString& name() const { return m_name; }
    const QString& description() const { return m_description; }
    bool isRequired() const { return m_required; }
    bool isWithValue() const { return m_withValue; }
    QtArgVisitorIface* visitor() const { return m_visitor; }

    bool isPresent() const { return m_present; }
    QVariant value() const { return m_value; }

    // The parse's own calls.
    void reset();
    void setPresent(const QVariant& value);
    virtual void found(QtArgCmdLine* cmdLine);

private:
    Flags m_flags;
    QString m_name;
    QString m_description;
    bool m_required;
    bool m_withValue;
    QtArgVisitorIface* m_visitor;
    bool m_present = false;
    QVariant m_value;
};

// Accepts "-x", grouped "-xyz", "-c value", "-c=value", "-cvalue", "--name",
// "--name value" and "--name=value"; "--" ends the switches.
class QtArgCmdLine
{
public:
    QtArgCmdLine(int argc, char** argv);
    explicit QtArgCmdLine(const QStringList& arguments);

    QtArgCmdLine(const QtArgCmdLine&) = delete;
    QtArgCmdLine& operator=(const QtArgCmdLine&) = delete;

    // Throws QtArgDuplicateEx for a flag or name already added.
    void addArg(QtArg& arg);
    void addArg(QtArg* arg) { addArg(*arg); }
    const QList<QtArg*>& args() const { return m_args; }

    // Arguments after the program name. Throws the kit's exceptions.
    void parse();

private:
    QtArg* findFlag(QChar flag) const;
    QtArg* findName(const QString& name) const;
    void take(QtArg* arg, const QVariant& value);

    QStringList m_arguments;
    QList<QtArg*> m_args;
};

class QtArgHelpPrinterIface
{
public:
    virtual ~QtArgHelpPrinterIface() = default;
    virtual void print(const QtArgCmdLine& cmdLine) = 0;
};

// Prints the banner and one line per switch to a standard stream (std::cout by default).
class QtArgDefaultHelpPrinter : public QtArgHelpPrinterIface
{
public:
    explicit QtArgDefaultHelpPrinter(const QString& banner);
    QtArgDefaultHelpPrinter(const QString& banner, std::ostream& out);

    void print(const QtArgCmdLine& cmdLine) override;
    static QString helpText(const QString& banner, const QtArgCmdLine& cmdLine);

private:
    QString m_banner;
    std::ostream* m_out;
};

// The help switch "-h"/"--help" over one command line: found by a parse, it prints the
// help of that command line and throws QtHelpHasPrintedEx.
class QtArgHelp : public QtArg
{
public:
    explicit QtArgHelp(QtArgCmdLine* cmdLine, QtArgHelpPrinterIface* printer = nullptr);

    void setPrinter(QtArgHelpPrinterIface* printer) { m_printer = printer; }
    QtArgHelpPrinterIface* printer() const { return m_printer; }
    // Prints without throwing.
    void print();

    void found(QtArgCmdLine* cmdLine) override;

private:
    QtArgCmdLine* m_cmdLine;
    QtArgHelpPrinterIface* m_printer;
};
