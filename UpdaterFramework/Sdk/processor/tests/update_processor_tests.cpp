/*
 * Checks how the update processor starts up and fails, and how licensing initialisation fails. The
 * constructor rejects a null container before it rejects a null model. A start-up that cannot
 * finish throws but leaves alone the objects the container registered. A missing rules folder
 * comes back as a system exception that carries a code derived from errno.
 */
#include <gtest/gtest.h>

#include "container/qnimble_container.h"
#include "exceptions/exceptions.h"
#include <errno.h>

#include "processor/agreements/agreements_processor.h"
#include "processor/agreements/init_licensing.h"
#include "processor_test_locator.h"
#include "yla/rtl/result/result_text.h"
#include "processor/update_processor.h"
#include "settings/updater_configuration_model.h"
#include "yla/rtl/exceptions/exceptions.h"

namespace {

// Registers an agreements processor as a container instance, so the failing start-up test can show
// that the processor's cleanup deletes it only when the container does not hold it.
class UpdateProcessorTest : public ::testing::Test {
 protected:
  UpdateProcessorTest() {
    container.registerInstance<licensing_init::IAgreementsProcessor, licensing_init::AgreementsProcessor>(
        new licensing_init::AgreementsProcessor, AnyTag);
  }
  QNimbleContainer container;
  UpdaterConfigurationModel model;
};

TEST_F(UpdateProcessorTest, RefusesAMissingContainerThenAMissingModel) {
  try {
    // The container is checked first, so with every argument null the exception names the
    // container.
    UpdateProcessor processor(nullptr, nullptr, nullptr, nullptr);
    FAIL() << "built without a container";
  } catch (const ArgumentException& e) {
    EXPECT_STREQ(e.what(), "container");
  }
  try {
    UpdateProcessor processor(nullptr, &container, nullptr, nullptr);
    FAIL() << "built without a model";
  } catch (const ArgumentException& e) {
    EXPECT_STREQ(e.what(), "model");
  }
}

// The test program has no manifest and no libraries beside it: the start-up
// stops with the failing step's exception and leaves the container's objects alone.
TEST_F(UpdateProcessorTest, AFailedStartUpThrowsAndKeepsTheContainersObjects) {
  EXPECT_THROW(UpdateProcessor(&model, &container, nullptr, nullptr), yla::Exception);
  // The constructor's catch deletes the agreements processor only when containsInstance is false,
  // so this registered instance can still be resolved.
  EXPECT_NE(container.resolveAs<licensing_init::IAgreementsProcessor>(AnyTag), nullptr);
}

TEST(InitLicensingTest, MissingRulesFileFailsWithTheSystemError) {
  larkspan::testing::ProcessorTestLocator locator;
  try {
    licensing_init::InitLicensing(&locator, yla::wstring_t(u"/nonexistent-larkspan-folder"));
    FAIL() << "rules.xml was found";
  } catch (const yla::SystemException& e) {
    EXPECT_EQ(e.Code(), yla::ResultFromErrno(ENOENT));
    EXPECT_EQ(e.Message().view(), u"Error creating IIO");
    EXPECT_STREQ(e.File(), "UpdaterFramework/Sdk/init_licensing");
  }
}

}  // namespace
