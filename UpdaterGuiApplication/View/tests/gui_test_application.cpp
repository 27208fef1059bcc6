// Widgets need a QApplication on the main thread for the whole test program.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace {

// The forms name images of the program's resource bundle, which tests do not load.
void dropWarnings(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtCriticalMsg || type == QtFatalMsg)
        fprintf(stderr, "%s\n", qPrintable(message));
}

class GuiApplicationEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "gui_views_test";
        static char* argv[] = {name, nullptr};
        qInstallMessageHandler(dropWarnings);
        m_application = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { m_application.reset(); }

private:
    std::unique_ptr<QApplication> m_application;
};

::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new GuiApplicationEnvironment);

}  // namespace
