/*
 * Checks that the system class switch gives a factory for every trace class, and that each factory
 * makes an object for the interface listed beside its class.
 */
#include <gtest/gtest.h>

#include "module/class_switches.h"
#include "testing/fake_services.h"
#include "trace/channels/syslog_channel.h"
#include "yla/rtl/object/objptr.h"
#include "yla/system/trace/trace_interfaces.h"

using namespace yla;
using namespace yla::testing;

namespace {

void NoOpenlog(const char*, int, int) {}
void NoSyslog(int, const char*, ...) {}
void NoCloselog() {}

TEST(TraceClassSwitch, SystemSwitchMakesEveryTraceClass) {
  // The syslog calls are swapped for no-ops so creating the syslog channel reaches no real system
  // log; the previous set is put back at the end.
  const SyslogApi quiet = {&NoOpenlog, &NoSyslog, &NoCloselog};
  const SyslogApi previous = SetSyslogApi(&quiet);
  TestServices services;
  const struct {
    clsid_t clsid;
    iid_t iid;
  } cases[] = {
      {trace_clsid::kTracer, ITracerControl::IID},
      {trace_clsid::kConsoleChannel, ITraceChannel::IID},
      {trace_clsid::kCompositeChannel, ICompositeTraceChannel::IID},
      {trace_clsid::kFileChannelFactory, ITraceFileChannelFactory::IID},
      {trace_clsid::kAsyncFileChannelFactory, ITraceFileChannelFactory::IID},
      {trace_clsid::kRotatingFileChannelFactory, ITraceFileChannelFactory::IID},
      {trace_clsid::kFormatterChannel, ITraceFormatter::IID},
      {trace_clsid::kMemoryChannel, IMemoryTraceChannel::IID},
      {trace_clsid::kSyslogChannel, ISyslogTraceChannel::IID},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clsid);
    objptr_t<IObjectFactory> factory;
    ASSERT_EQ(SystemGetObjectFactory(&services.locator, c.clsid, factory.receive()), sOk);
    objptr_t<IObject> object;
    // CreateInstance is asked for the listed interface, not for IObject, so a class that lacks it
    // fails here.
    ASSERT_EQ(factory->CreateInstance(&services.locator, c.iid, object.receive_void()), sOk);
    EXPECT_NE(object.get(), nullptr);
  }
  SetSyslogApi(&previous);
}

}  // namespace
