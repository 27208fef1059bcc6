// Every text a run can end with, the updater's and the host's own, has its
// English text among the bundled interface texts, under the key the front
// ends look it up by.
#include <gtest/gtest.h>

#include <QStringList>

#include "localisation/localization_manager.h"
#include "outside/updater/update_results.h"
#include "processor/run/finish_text.h"

namespace {

using namespace larkspan::processor;

// Gathers the host's finish texts and every text in the updater's table, maps each through
// FinishKey, and looks the key up in the "Results" section of the bundled texts; keys with blank
// text are collected so one failure names them all.
TEST(FinishTexts, EveryResultKeyHasItsTextInTheBundle) {
  LocalizationManager texts({QStringLiteral(LARKSPAN_BUNDLE_SOURCE "/locale_ui.ini"),
                             QStringLiteral(LARKSPAN_BUNDLE_SOURCE "/locale_products.ini")});
  // Without the interface file every lookup would come back blank and every key would be reported
  // as missing.
  ASSERT_TRUE(texts.isUiFilePresent());
  QStringList finishes = HostFinishTexts();
  for (const updater::RunFinishText& f : updater::kRunFinishTexts) finishes << QString::fromLatin1(f.text);
  QStringList missing;
  for (const QString& finish : finishes) {
    const QString key = FinishKey(finish);
    // A key must not contain a space; the cases below show FinishKey turning spaces into
    // underscores.
    EXPECT_FALSE(key.contains(QLatin1Char(' '))) << key.toStdString();
    if (texts.text(key, QStringLiteral("Results")).trimmed().isEmpty()) missing << key;
  }
  EXPECT_TRUE(missing.isEmpty()) << "no text for: " << missing.join(QStringLiteral(", ")).toStdString();
  // The host contributes four texts beside the updater's table, so a change to either list breaks
  // this count.
  EXPECT_EQ(finishes.size(), 4 + static_cast<int>(std::size(updater::kRunFinishTexts)));
}

TEST(FinishTexts, TheWarningComesFirstThenTheResultThenTheTasksMessage) {
  const QString message = QStringLiteral("Update source is unavailable");
  struct Case {
    bool warning;
    int result;
    const char* text;
  } cases[] = {
      {true, 0, kFinishNewFormat},
      {true, -4, kFinishNewFormat},
      {false, 0, kFinishSuccessful},
      {false, 1, kFinishUpToDate},
      {false, -4, "Update source is unavailable"},
  };
  // The cases show the order: a warning wins over any result, 0 gives success, 1 gives up to date,
  // and -4 without a warning gives back the task's message unchanged.
  for (const Case& c : cases)
    EXPECT_EQ(FinishText(c.warning, c.result, message).toStdString(), c.text) << c.warning << " " << c.result;
  EXPECT_EQ(FinishKey(message).toStdString(), "Update_source_is_unavailable");
  EXPECT_EQ(FinishKey(QString::fromLatin1(kFinishCancelled)).toStdString(), "Operation_cancelled");
}

}  // namespace
