/*
 * Runs the console presenter's acceptAgreements through the Questions helper. Each case seeds the
 * stored EULA, privacy and VESK facts and the model's AgreedWithVesk value, then feeds typed
 * answers. It then checks three things: the questions printed, the state and call order that
 * FakeAgreements records, and the AgreedWithVesk key in the ini file. Questions must be built
 * before ask(), because ask() points the presenter at the ini the constructor made. The cases
 * cover full consent, refusals that throw, shell mode, failing agreement calls and a missing
 * agreements service.
 */
#include "console_test_support.h"

#include "yla/rtl/exceptions/exceptions.h"
#include "yla/util/datetime.h"

#include <QSettings>

#include <gtest/gtest.h>

using namespace console_testing;

namespace {

// The exact texts the presenter prints, each ending in a newline; tests compare the whole output,
// so a single changed character fails them.
const char kEulaQuestion[] = "Do you agree with EULA (to read about EULA see file \"license.txt\")? y/n\n";
const char kPrivacyQuestion[] =
    "Do you agree with Privacy Policy (to read about Privacy Policy see file \"license.txt\")? y/n\n";
const char kVeskQuestion[] =
    "Do you agree to send VESK statistics (to read about VESK statistics see file \"vesk.txt\")? y/n\n";

// now() adds this to the realtime clock, so the before and after bounds are on the same scale as
// the acceptance times the presenter records; the GE and LE checks depend on that.
constexpr uint64_t kEpochOffset = 116444736000000000ull;

// A presenter over a settings file, with the agreement state and the settings value given.
struct Questions
{
    ConsoleContainer c;
    FakeAgreements agreements;
    QString ini;

    // agreedWithVesk goes to the model's setting and vesk to the stored state, kept apart because
    // several cases set them against each other to see which one wins.
    Questions(bool eula, bool privacy, bool agreedWithVesk, bool vesk)
    {
        agreements.state.eula = eula;
        agreements.state.privacyPolicy = privacy;
        agreements.state.vesk = vesk;
        c.model()->agreementSettings()->agreedWithVesk()->variant() = QVariant(agreedWithVesk);
        ini = c.path("updater.ini");
        // A key outside the agreement group is written before any run, so a test can confirm that
        // saving the agreement keeps the rest of the file.
        QSettings(ini, QSettings::IniFormat).setValue("AdditionalSettings/TurnTrace", true);
    }

    void ask(const QString& input, bool shellMode = false)
    {
        // The input string is the whole of the typed answers; shellMode goes to setRunFromVornix,
        // under which the tests expect nothing printed.
        UpdaterConsolePresenter* p = c.presenter(input);
        p->setConfigurationFileName(ini);
        p->setRunFromVornix(shellMode);
        p->acceptAgreements(c.model(), &agreements);
    }

    // Reads the file afresh on each call; an invalid QVariant means the presenter never wrote the
    // key.
    QVariant savedVesk() const { return QSettings(ini, QSettings::IniFormat).value("AgreementSettings/AgreedWithVesk"); }
    bool modelVesk() { return c.model()->agreementSettings()->agreedWithVesk()->constVariant().toBool(); }
};

uint64_t now()
{
    return yla::RealtimeClockNow() + kEpochOffset;
}

// With every fact already recorded, only the three getters run; GetVeskWasSet is not consulted,
// nothing is asked and the file gets no AgreedWithVesk key.
TEST(ConsoleAgreementsTest, NothingHappensWhenEveryFactIsRecorded)
{
    Questions q(true, true, true, true);
    q.ask(QString());
    EXPECT_EQ(q.c.questions.str(), "");
    EXPECT_EQ(q.agreements.writes, 0);
    EXPECT_FALSE(q.savedVesk().isValid());
    EXPECT_EQ(q.agreements.calls, (std::vector<std::string>{"GetEula", "GetPrivacyPolicy", "GetVesk"}));
}

TEST(ConsoleAgreementsTest, YesAnswersRecordEveryFactWithTimes)
{
    Questions q(false, false, false, false);
    const uint64_t before = now();
    // Answers are split on newlines and spaces and matched regardless of case and surrounding
    // blanks, so "Yes", "  y" and "YES" each count as consent.
    q.ask(QStringLiteral("Yes\n  y\nYES"));
    const uint64_t after = now();

    EXPECT_EQ(q.c.questions.str(), std::string(kEulaQuestion) + kPrivacyQuestion + kVeskQuestion);
    EXPECT_TRUE(q.agreements.state.eula);
    EXPECT_GE(q.agreements.state.eulaAcceptanceTime, before);
    EXPECT_LE(q.agreements.state.eulaAcceptanceTime, after);
    EXPECT_TRUE(q.agreements.state.privacyPolicy);
    EXPECT_TRUE(q.agreements.state.vesk);
    EXPECT_TRUE(q.agreements.state.veskWasSet);
    EXPECT_GE(q.agreements.state.veskFactChangeTime, before);
    EXPECT_TRUE(q.modelVesk());
    EXPECT_EQ(q.savedVesk().toString(), QStringLiteral("true"));
    // Only the agreement group is written; the rest of the file stays.
    EXPECT_TRUE(QSettings(q.ini, QSettings::IniFormat).value("AdditionalSettings/TurnTrace").toBool());
    // Each Set of a fact comes before its time setter, and GetVeskWasSet is read before GetVesk
    // when the setting says no.
    EXPECT_EQ(q.agreements.calls,
              (std::vector<std::string>{"GetEula", "SetEula", "SetEulaAcceptanceTime", "GetPrivacyPolicy",
                                        "SetPrivacyPolicy", "GetVeskWasSet", "GetVesk", "SetVesk", "SetVeskWasSet",
                                        "SetVeskFactChangeTime"}));
}

TEST(ConsoleAgreementsTest, RefusalsStopTheRunAndKeepEarlierFacts)
{
    struct Case
    {
        QString input;
        bool eulaStored;
        const char* error;
        std::string printed;
    };
    // An empty input refuses the first question; in "yes nope" the second token answers the
    // privacy question, so EULA is already stored when the privacy refusal throws.
    const Case cases[] = {
        {QStringLiteral("n"), false, "User must accept EULA", kEulaQuestion},
        {QString(), false, "User must accept EULA", kEulaQuestion},
        {QStringLiteral("yes nope"), true, "User must accept Privacy Policy",
         std::string(kEulaQuestion) + kPrivacyQuestion},
        {QStringLiteral("yes"), true, "User must accept Privacy Policy",
         std::string(kEulaQuestion) + kPrivacyQuestion},
    };
    for (const Case& c : cases) {
        Questions q(false, false, false, false);
        try {
            q.ask(c.input);
            // Reaching this line means acceptAgreements returned instead of throwing.
            ADD_FAILURE() << "no refusal";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
        EXPECT_EQ(q.c.questions.str(), c.printed);
        EXPECT_EQ(q.agreements.state.eula, c.eulaStored);
        EXPECT_FALSE(q.agreements.state.privacyPolicy);
        // A refusal stops the run before the statistics question, so no AgreedWithVesk key is
        // saved.
        EXPECT_FALSE(q.savedVesk().isValid());
    }
}

TEST(ConsoleAgreementsTest, ShellModeAcceptsEverythingSilently)
{
    Questions q(false, false, false, false);
    // In shell mode with no input, every fact is set with a nonzero time and AgreedWithVesk is
    // saved as true.
    q.ask(QString(), true);
    EXPECT_EQ(q.c.questions.str(), "");
    EXPECT_TRUE(q.agreements.state.eula);
    EXPECT_NE(q.agreements.state.eulaAcceptanceTime, 0u);
    EXPECT_TRUE(q.agreements.state.privacyPolicy);
    EXPECT_TRUE(q.agreements.state.vesk);
    EXPECT_TRUE(q.agreements.state.veskWasSet);
    EXPECT_NE(q.agreements.state.veskFactChangeTime, 0u);
    EXPECT_EQ(q.savedVesk().toString(), QStringLiteral("true"));
}

TEST(ConsoleAgreementsTest, ShellModeKeepsARecordedAnswer)
{
    // An answer is in the state; the settings file lost it (the bundled one put back,
    // say), so the setting reads no. Shell mode keeps the answer, consent or refusal.
    for (const bool recorded : {false, true}) {
        SCOPED_TRACE(recorded ? "consent" : "refusal");
        // The state holds a VESK answer with time 7 while the setting reads false; shell mode
        // copies that answer into the model and file and leaves the time at 7.
        Questions q(true, true, false, recorded);
        q.agreements.state.veskWasSet = true;
        q.agreements.state.veskFactChangeTime = 7;
        q.ask(QString(), true);
        EXPECT_EQ(q.c.questions.str(), "");
        EXPECT_EQ(q.modelVesk(), recorded);
        EXPECT_EQ(q.agreements.state.vesk, recorded);
        EXPECT_TRUE(q.agreements.state.veskWasSet);
        EXPECT_EQ(q.agreements.state.veskFactChangeTime, 7u);
        EXPECT_EQ(q.savedVesk().toString(), QString::fromLatin1(recorded ? "true" : "false"));
    }

    // Failing to read whether an answer exists is reported like the other reads.
    Questions failing(true, true, false, false);
    // failOn names the call that FakeAgreements makes fail; here it is the veskWasSet read that
    // only the shell-mode path reaches.
    failing.agreements.failOn = "GetVeskWasSet";
    try {
        failing.ask(QString(), true);
        ADD_FAILURE() << "no failure";
    } catch (const yla::SystemException& e) {
        EXPECT_EQ(e.Message(), yla::wstring_t(u"Can't get the fact that vesk agreement was set"));
    }
}

// A "no" to the statistics question is recorded as the window records it, so the
// shell mode of a later run (cron's -k) keeps the refusal instead of consenting.
TEST(ConsoleAgreementsTest, AStatisticsRefusalAtTheConsoleSurvivesShellMode)
{
    Questions q(true, true, false, false);
    // The setting is false and the state has no VESK fact, so only the statistics question is
    // asked; "n" records a refusal with a time.
    q.ask(QStringLiteral("n"));
    EXPECT_EQ(q.c.questions.str(), kVeskQuestion);
    EXPECT_FALSE(q.agreements.state.vesk);
    EXPECT_TRUE(q.agreements.state.veskWasSet);
    const uint64_t refusedAt = q.agreements.state.veskFactChangeTime;
    EXPECT_NE(refusedAt, 0u);
    EXPECT_EQ(q.savedVesk().toString(), QStringLiteral("false"));

    // The question is asked again while the setting says no; the same answer
    // changes nothing recorded.
    q.c.questions.str(std::string());
    // The question comes again because the setting is still false; the unchanged refusedAt shows
    // that repeating the answer writes no new time.
    q.ask(QStringLiteral("no"));
    EXPECT_EQ(q.c.questions.str(), kVeskQuestion);
    EXPECT_EQ(q.agreements.state.veskFactChangeTime, refusedAt);

    q.c.questions.str(std::string());
    // Shell mode after the refusal keeps vesk false and the original time instead of consenting.
    q.ask(QString(), true);
    EXPECT_EQ(q.c.questions.str(), "");
    EXPECT_FALSE(q.agreements.state.vesk);
    EXPECT_TRUE(q.agreements.state.veskWasSet);
    EXPECT_EQ(q.agreements.state.veskFactChangeTime, refusedAt);
    EXPECT_FALSE(q.modelVesk());
    EXPECT_EQ(q.savedVesk().toString(), QStringLiteral("false"));
}

TEST(ConsoleAgreementsTest, StatisticsChoiceFollowsTheSettingsValue)
{
    // Declined statistics: saved as false and the stored fact follows.
    Questions declined(true, true, false, true);
    declined.ask(QStringLiteral("no"));
    EXPECT_EQ(declined.c.questions.str(), kVeskQuestion);
    EXPECT_EQ(declined.savedVesk().toString(), QStringLiteral("false"));
    EXPECT_FALSE(declined.agreements.state.vesk);
    EXPECT_TRUE(declined.agreements.state.veskWasSet);
    EXPECT_NE(declined.agreements.state.veskFactChangeTime, 0u);

    // Agreed in the settings but not in the state: no question, the fact is set.
    Questions agreed(true, true, true, false);
    // The setting says agreed and the state does not: the fact is set without asking, and the file
    // gets no key because the setting already holds the answer.
    agreed.ask(QString());
    EXPECT_EQ(agreed.c.questions.str(), "");
    EXPECT_FALSE(agreed.savedVesk().isValid());
    EXPECT_TRUE(agreed.agreements.state.vesk);
    EXPECT_TRUE(agreed.agreements.state.veskWasSet);

    // A settings value that is not a bool converts; "true" text counts as agreed.
    Questions text(true, true, false, true);
    // The string "true" converts through QVariant::toBool to agreed, matching the stored fact, so
    // there is no question and writes stays 0.
    text.c.model()->agreementSettings()->agreedWithVesk()->variant() = QVariant(QStringLiteral("true"));
    text.ask(QString());
    EXPECT_EQ(text.c.questions.str(), "");
    EXPECT_EQ(text.agreements.writes, 0);
}

TEST(ConsoleAgreementsTest, FailingCallsRaiseSystemExceptionsWithTheirTexts)
{
    // Each agreement call paired with the message its failure must raise.
    const std::pair<const char*, const char16_t*> cases[] = {
        {"GetEula", u"Can't get eula acceptance fact"},
        {"SetEula", u"Can't set eula agreement fact"},
        {"SetEulaAcceptanceTime", u"Can't set eula acceptance time"},
        {"GetPrivacyPolicy", u"Can't get privacy policy acceptance fact"},
        {"SetPrivacyPolicy", u"Can't set privacy policy acceptance"},
        {"GetVesk", u"Can't get vesk agreement"},
        {"SetVesk", u"Can't set vesk agreement"},
        {"SetVeskWasSet", u"Can't set the fact that vesk agreement was set"},
        {"SetVeskFactChangeTime", u"Can't set the vesk fact change time"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        Questions q(false, false, false, false);
        q.agreements.failOn = c.first;
        try {
            // Three yeses let every step run until the one that is made to fail.
            q.ask(QStringLiteral("y y y"));
            ADD_FAILURE() << "no failure";
        } catch (const yla::SystemException& e) {
            EXPECT_EQ(e.Message(), yla::wstring_t(c.second));
            // Every failure carries the same code and file name; only the message tells them
            // apart.
            EXPECT_EQ(e.Code(), 0x80000046u);
            EXPECT_STREQ(e.File(), "UpdaterConsoleApplication/UpdaterConsolePresenter");
        }
    }
}

TEST(ConsoleAgreementsTest, MissingStateServiceIsReported)
{
    ConsoleContainer c;
    FakeUpdateProcessor processor;
    // The processor's locator hands out no agreements service, so acceptAgreements must throw
    // before asking anything.
    processor.locator.agreements = nullptr;
    c.presenter()->setConfigurationFileName(c.path("updater.ini"));
    try {
        c.presenter()->acceptAgreements(c.model(), &processor);
        ADD_FAILURE() << "no failure";
    } catch (const yla::SystemException& e) {
        EXPECT_EQ(e.Message(), yla::wstring_t(u"Can't access agreements"));
        EXPECT_EQ(e.Code(), 0x8000004bu);
    }
    // Served, the reference taken for the questions is given back.
    processor.locator.agreements = &processor.agreements;
    c.presenter()->acceptAgreements(c.model(), &processor);
    EXPECT_EQ(processor.agreements.refs.load(), 1u);
}

} // namespace
