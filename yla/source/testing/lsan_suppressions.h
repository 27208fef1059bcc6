#pragma once
// What LeakSanitizer is told to leave alone in Qt, for the test programs and
// for the programs they start. Only objects Qt makes once per process and
// keeps until exit by design are named, by the Qt function that makes them,
// so that a leak of ours stays reported even when Qt's code allocated it (a
// timer's slot, an event's receiver). The names match only in full stacks:
// Qt is built without frame pointers, so the programs that read this list
// unwind allocations the slow way (fast_unwind_on_malloc=0).
namespace larkspan {
namespace testing {

constexpr const char* kLsanQtSuppressions =
    // The platform plugin's screen, cursor and their QObject parts: Qt 5's
    // offscreen and xcb integrations never delete their first screen.
    "leak:QGuiApplicationPrivate::createPlatformIntegration\n";

}  // namespace testing
}  // namespace larkspan
