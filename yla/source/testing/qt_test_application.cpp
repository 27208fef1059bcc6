// Code under Qt tests asks the application for its folder and runs queued
// calls and deferred deletes, so every Qt test program has one core
// application on its main thread.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>

namespace {

class QtApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "larkspan_test";
    static char* argv[] = {name, nullptr};
    m_application = std::make_unique<QCoreApplication>(argc, argv);
  }

  void TearDown() override { m_application.reset(); }

 private:
  std::unique_ptr<QCoreApplication> m_application;
};

::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

}  // namespace
