#include "qtarg.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

struct CountingVisitor : QtArgVisitorIface
{
    void visit(QtArgCmdLine*) override { ++visits; }
    int visits = 0;
};

// The switches of a typical program: two plain flags, one with two letters and a value.
struct Switches
{
    CountingVisitor visitor;
    QtArg update{QChar('u'), QStringLiteral("update"), QStringLiteral("Perform update"), false, false, &visitor};
    QtArg config{QtArg::Flags{QChar('c'), QChar('o')}, QStringLiteral("configuration"),
                 QStringLiteral("Set configuration file name"), false, true};
    QtArg trace{QChar('t'), QStringLiteral("trace")};

    void parse(const QStringList& words)
    {
        QtArgCmdLine line(words);
        line.addArg(update);
        line.addArg(config);
        line.addArg(trace);
        line.parse();
    }
};

struct ParseCase
{
    QStringList words;
    bool update;
    bool trace;
    bool config;
    QString value;
};

TEST(QtArgCmdLineTest, AcceptsEveryFormOfFlagsAndValues)
{
    const ParseCase cases[] = {
        {{}, false, false, false, {}},
        {{"-u"}, true, false, false, {}},
        {{"--update", "--trace"}, true, true, false, {}},
        {{"-ut"}, true, true, false, {}},
        {{"-u", "-c", "a.ini"}, true, false, true, "a.ini"},
        {{"-o", "b.ini"}, false, false, true, "b.ini"},
        {{"-c=c.ini"}, false, false, true, "c.ini"},
        {{"-cd.ini"}, false, false, true, "d.ini"},
        {{"-tc", "e.ini"}, false, true, true, "e.ini"},
        {{"--configuration=f.ini"}, false, false, true, "f.ini"},
        {{"--configuration", "g.ini", "-u"}, true, false, true, "g.ini"},
        {{"-c", "-u"}, false, false, true, "-u"},
        {{"-u", "--", "-x"}, true, false, false, {}},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.words.join(' ').toStdString());
        Switches s;
        s.parse(c.words);
        EXPECT_EQ(s.update.isPresent(), c.update);
        EXPECT_EQ(s.trace.isPresent(), c.trace);
        EXPECT_EQ(s.config.isPresent(), c.config);
        if (c.config) {
            EXPECT_EQ(s.config.value().toString(), c.value);
        }
        EXPECT_EQ(s.visitor.visits, c.update ? 1 : 0);
    }
}

TEST(QtArgCmdLineTest, RejectsBadCommandLines)
{
    Switches s;
    EXPECT_THROW(s.parse({"-x"}), QtArgUnknownArgumentEx);
    EXPECT_THROW(s.parse({"--nothing"}), QtArgUnknownArgumentEx);
    EXPECT_THROW(s.parse({"loose"}), QtArgUnknownArgumentEx);
    EXPECT_THROW(s.parse({"-"}), QtArgUnknownArgumentEx);
    EXPECT_THROW(s.parse({"-c"}), QtArgMissingValueEx);
    EXPECT_THROW(s.parse({"--configuration"}), QtArgMissingValueEx);
    EXPECT_THROW(s.parse({"--update=1"}), QtArgUnexpectedValueEx);
    try {
        s.parse({"-z"});
        FAIL();
    } catch (const QtArgBaseException& e) {
        EXPECT_STREQ(e.what(), "Unknown argument: -z");
    }
}

TEST(QtArgCmdLineTest, ReparseForgetsEarlierResultsAndChecksRequired)
{
    Switches s;
    s.parse({"-u", "-c", "x"});
    s.parse({"-t"});
    EXPECT_FALSE(s.update.isPresent());
    EXPECT_FALSE(s.config.isPresent());
    EXPECT_FALSE(s.config.value().isValid());

    QtArg must(QChar('m'), QStringLiteral("must"), QString(), true);
    QtArgCmdLine line(QStringList{});
    line.addArg(must);
    EXPECT_THROW(line.parse(), QtArgRequiredMissingEx);

    QtArg again(QChar('m'), QStringLiteral("other"));
    EXPECT_THROW(line.addArg(again), QtArgDuplicateEx);
}

TEST(QtArgHelpTest, ParsePrintsHelpOfItsOwnLineAndThrows)
{
    std::ostringstream out;
    QtArgDefaultHelpPrinter printer(QStringLiteral("Tool 1.0\nUsage: tool\n"), out);
    QtArg update(QChar('u'), QStringLiteral("update"), QStringLiteral("Perform update"));
    QtArg hidden(QChar('k'), QStringLiteral("hidden"), QStringLiteral("Not listed"));
    QtArgCmdLine listed(QStringList{});
    QtArgHelp help(&listed, &printer);
    listed.addArg(update);
    listed.addArg(help);

    // A second line with one more switch still prints the first line's help.
    for (const QStringList& words : {QStringList{"-u", "-h"}, QStringList{"--help", "-u"}, QStringList{"-kh"}}) {
        out.str({});
        QtArgCmdLine parsed(words);
        parsed.addArg(update);
        parsed.addArg(help);
        parsed.addArg(hidden);
        EXPECT_THROW(parsed.parse(), QtHelpHasPrintedEx);
        const std::string text = out.str();
        EXPECT_EQ(text.rfind("Tool 1.0\nUsage: tool\n", 0), 0u);
        EXPECT_NE(text.find("-u, --update"), std::string::npos);
        EXPECT_NE(text.find("Perform update"), std::string::npos);
        EXPECT_NE(text.find("-h, --help"), std::string::npos);
        EXPECT_EQ(text.find("-k"), std::string::npos);
    }

    out.str({});
    help.print();
    EXPECT_NE(out.str().find("Print this help."), std::string::npos);
}

} // namespace
