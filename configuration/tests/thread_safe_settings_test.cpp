/*
 * Checks that ConnectionSettingsCopy and TraceSwitchCopy follow their source settings. On the main
 * thread, each change shows in the copy at once. With a second thread reading while the main
 * thread writes, the reader must never see the port go back. It must also never see the address
 * and port more than one change apart.
 */
#include "settings/settings_groups.h"
#include "settings/thread_safe_settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(ThreadSafeSettings, CopyFollowsEveryChangeOnTheMainThread)
{
    ConnectionSettings settings;
    settings.portProxyServer()->setValue(8080);
    ConnectionSettingsCopy copy(&settings);
    EXPECT_EQ(copy.values().portProxyServer, 8080);

    settings.addressProxyServer()->setValue(QStringLiteral("proxy.local"));
    settings.passwordProxyServer()->setValue(QVariant(QStringLiteral("secret")));
    // The use-proxy switch is bound to a bindable rather than set as a value; the copy still has
    // to report the bound value.
    BindableBool on(true);
    settings.setUseProxyServer(&on);
    const ConnectionValues values = copy.values();
    EXPECT_EQ(values.addressProxyServer, QStringLiteral("proxy.local"));
    EXPECT_EQ(values.passwordProxyServer, QStringLiteral("secret"));
    EXPECT_TRUE(values.useProxyServer);

    AdditionalSettings additional;
    TraceSwitchCopy trace(&additional);
    EXPECT_FALSE(trace.isOn());
    additional.turnTrace()->setValue(true);
    EXPECT_TRUE(trace.isOn());
}

// A second thread reads while the main thread keeps changing the values; every read must
// be a whole, consistent copy. Run under the thread sanitizer as well.
TEST(ThreadSafeSettings, OtherThreadReadsWhileTheMainThreadWrites)
{
    ConnectionSettings settings;
    AdditionalSettings additional;
    ConnectionSettingsCopy copy(&settings);
    TraceSwitchCopy trace(&additional);
    constexpr int lastPort = 2000;

    std::atomic<bool> failed{false};
    std::thread reader([&] {
        int previous = 0;
        for (;;) {
            const ConnectionValues values = copy.values();
            // Read only so the trace copy is accessed at the same time as it is written; its value
            // is not checked here.
            const bool traceOn = trace.isOn();
            (void)traceOn;
            // Ports are written in rising order, so a lower value than the last read means the
            // reader saw an older copy.
            if (values.portProxyServer < previous)
                failed = true; // the copy went backwards
            // The address is written before the port, so a reader may see "host-5" with port 4 in
            // between; any other pairing fails.
            if (values.portProxyServer > 0
                && values.addressProxyServer != QStringLiteral("host-%1").arg(values.portProxyServer)
                && values.addressProxyServer != QStringLiteral("host-%1").arg(values.portProxyServer + 1))
                failed = true; // address and port out of step by more than one change
            previous = values.portProxyServer;
            // The reader stops only when it sees the last port, so it relies on the writer getting
            // there.
            if (previous == lastPort)
                break;
        }
    });

    for (int port = 1; port <= lastPort; ++port) {
        settings.addressProxyServer()->setValue(QStringLiteral("host-%1").arg(port));
        settings.portProxyServer()->setValue(port);
        // Trace goes on for even ports, and the last port, 2000, is even, so trace ends switched
        // on.
        additional.turnTrace()->setValue(port % 2 == 0);
    }
    reader.join();
    EXPECT_FALSE(failed);
    EXPECT_TRUE(trace.isOn());
}
