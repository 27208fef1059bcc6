/*
 * Tests the exception classes and the boundary helpers. It covers the description and what() text
 * of each kind, deep copies and rethrows, the allocator a copied message keeps, and the code each
 * thrown type maps to. It also checks the exact trace lines, the cases that trace nothing, padding
 * on a trace stream, reporting through a locator, and CallAtBoundary with the check macros. The
 * suite runs under a UTF-8 locale, so non-ASCII text converts as it does in the programs.
 */
#include "yla/rtl/exceptions/exceptions.h"

#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "../../trace/tests/fake_tracer.h"
#include "yla/rtl/trace/trace_stream.h"

namespace {

using yla_test::FakeTracer;

// Turns a framework string into std::u16string so gtest can compare and print it.
std::u16string Str(const yla::wstring_t& s) { return std::u16string(s.data(), s.size()); }

// UTF-8 locale for the whole suite, as the programs run.
class Utf8Locale : public ::testing::Environment {
 public:
  void SetUp() override { std::setlocale(LC_ALL, "C.UTF-8"); }
};
// Registered during static initialisation, so the locale is set before any test runs.
const auto* const kLocale = ::testing::AddGlobalTestEnvironment(new Utf8Locale);

TEST(ExceptionDescription, TextsOfEachKind) {
  // Each case builds an exception, takes its description and compares it with the exact expected
  // text.
  struct Case {
    std::function<yla::wstring_t()> describe;
    const char16_t* expected;
  } cases[] = {
      {[] { return yla::ResultCodeException("f", 1, yla::eFileNotFound, u"Can't open").GetDescription(); },
       u"Can't open: 0x80010102 (File not found)"},
      {[] { return yla::CheckResultFailedException("f", 1, yla::eInvalidArgument).GetDescription(); },
       u"0x80000046 (Invalid argument)"},
      {[] { return yla::GetInterfaceException(0x9cca5603, "f", 1, yla::eNoInterface).GetDescription(); },
       u"0x80000001 (Interface not supported): iid = 0x9cca5603"},
      {[] { return yla::BadQueryInterfaceException("f", 1, 0xabcd).GetDescription(); }, u"iid = 0x0000abcd"},
      {[] {
         // A message set after construction goes before the iid text, joined by ": ". Without one,
         // only the iid text remains.
         yla::BadQueryInterfaceException e("f", 1, 0xabcd);
         e.SetMessage(u"cast");
         return e.GetDescription();
       },
       u"cast: iid = 0x0000abcd"},
      {[] { return yla::CheckFailedException("f", 1).GetDescription(); }, u""},
      {[] { return yla::RuntimeError(nullptr, 0, u"boom").GetDescription(); }, u"boom"},
      {[] {
         // TimeSystemError describes itself like a ResultCodeException: the message, then the code
         // and its text.
         return yla::datetime::TimeSystemError("f", 1, yla::eInvalidArgument, u"Cannot get system time")
             .GetDescription();
       },
       u"Cannot get system time: 0x80000046 (Invalid argument)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Str(c.describe()), c.expected);
}

TEST(ExceptionWhat, ClassNames) {
  // what() gives the class name of each kind, not its description.
  EXPECT_STREQ(yla::ResultCodeException("f", 1, 1).what(), "ResultCodeException");
  EXPECT_STREQ(yla::GetInterfaceException(1, "f", 1, 1).what(), "GetInterfaceException");
  EXPECT_STREQ(yla::CheckResultFailedException("f", 1, 1).what(), "CheckResultFailedException");
  EXPECT_STREQ(yla::InvalidResultException("f", 1, 1, u"m").what(), "InvalidResultException");
  EXPECT_STREQ(yla::InvalidArgumentException("f", 1, 1, u"m").what(), "InvalidArgumentException");
  EXPECT_STREQ(yla::SystemException("f", 1, 1, u"m").what(), "SystemException");
  EXPECT_STREQ(yla::datetime::TimeSystemError("f", 1, 1, u"m").what(), "TimeSystemError");
  EXPECT_STREQ(yla::CheckFailedException("f", 1).what(), "CheckFailedException");
  EXPECT_STREQ(yla::BadQueryInterfaceException("f", 1, 1).what(), "BadQueryInterfaceException");
  EXPECT_STREQ(yla::RuntimeError("f", 1, u"m").what(), "RuntimeError");
}

TEST(ExceptionCopy, CloneKeepsKindFieldsAndNestedChain) {
  // The nested exception is handed over by pointer, and outer owns and deletes it.
  yla::InvalidArgumentException outer("outer_file", 12, yla::eInvalidArgument, u"bad");
  outer.SetNested(new yla::GetInterfaceException(0x77, "inner_file", 34, yla::eNoInterface));
  std::unique_ptr<yla::Exception> clone(outer.Clone());
  const yla::Exception& cloned = *clone;
  // typeid through a base reference checks the dynamic type, so this shows the clone kept its
  // kind.
  ASSERT_EQ(typeid(cloned), typeid(yla::InvalidArgumentException));
  EXPECT_STREQ(clone->File(), "outer_file");
  EXPECT_EQ(clone->Line(), 12);
  EXPECT_EQ(Str(clone->Message()), u"bad");
  EXPECT_EQ(static_cast<yla::ResultCodeException&>(*clone).Code(), yla::eInvalidArgument);
  ASSERT_NE(clone->Nested(), nullptr);
  EXPECT_NE(clone->Nested(), outer.Nested());  // a deep copy
  const yla::Exception& nested = *clone->Nested();
  ASSERT_EQ(typeid(nested), typeid(yla::GetInterfaceException));
  // The nested clone also kept its kind and its iid.
  EXPECT_EQ(static_cast<const yla::GetInterfaceException*>(clone->Nested())->Iid(), 0x77u);

  try {
    // Throw raises the clone as its own kind, and the nested chain comes along with the thrown
    // copy.
    clone->Throw();
  } catch (const yla::InvalidArgumentException& e) {
    EXPECT_NE(e.Nested(), nullptr);
  }
}

TEST(ExceptionCopy, TimeSystemErrorRethrowsAsSystemException) {
  const yla::datetime::TimeSystemError e("f", 1, yla::eInvalidArgument, u"Cannot get system time");
  bool caughtAsTime = false, caughtAsSystem = false;
  try {
    // Throw raises it as a SystemException, so only the second handler runs.
    e.Throw();
  } catch (const yla::datetime::TimeSystemError&) {
    caughtAsTime = true;
  } catch (const yla::SystemException&) {
    caughtAsSystem = true;
  }
  EXPECT_FALSE(caughtAsTime);
  EXPECT_TRUE(caughtAsSystem);
  std::unique_ptr<yla::Exception> clone(e.Clone());
  const yla::Exception& cloned = *clone;
  // Clone likewise yields a SystemException, not a TimeSystemError.
  EXPECT_EQ(typeid(cloned), typeid(yla::SystemException));
}

// Counts references so a copy can be seen to share the message's allocator.
class CountingAllocator : public yla::IAllocator {
 public:
  // Counts live references only; nothing is freed when the count reaches zero.
  int32_t refs = 0;
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  yla::result_t QueryInterface(yla::iid_t, void**) override { return yla::eNoInterface; }
  void* Alloc(uint32_t size) override { return std::malloc(size); }
  void* Realloc(void* b, uint32_t size) override { return std::realloc(b, size); }
  void Free(void* b) override { std::free(b); }
};

TEST(ExceptionCopy, CopySharesTheMessageAllocator) {
  CountingAllocator allocator;
  {
    // The allocator is passed in explicitly, so the copy below can be checked for the same
    // pointer.
    const yla::wstring_t message(u"a message longer than the inline buffer", yla::Allocator<char16_t>(&allocator));
    yla::RuntimeError original("f", 1, message);
    yla::RuntimeError copy(original);
    EXPECT_EQ(copy.Message().allocator(), &allocator);
    EXPECT_EQ(Str(copy.Message()), Str(message));
  }
  // Once both strings are gone, every reference they took has been given back.
  EXPECT_EQ(allocator.refs, 0);
}

// Runs `thrower` and maps what it throws at a boundary.
yla::result_t Map(const std::function<void()>& thrower) {
  try {
    thrower();
  } catch (...) {
    // Must be called inside the catch, since it rethrows the exception being handled.
    return yla::ResultFromCurrentException();
  }
  return yla::sOk;
}

TEST(ResultFromCurrentException, MapsEveryKind) {
  struct Case {
    std::function<void()> thrower;
    uint32_t expected;
  } cases[] = {
      {[] { throw yla::contract::RequireViolation("f", 1); }, 0x80000073},
      {[] { throw yla::contract::InvariantViolation("f", 1); }, 0x80000074},
      {[] { throw yla::contract::EnsureViolation("f", 1); }, 0x80000075},
      {[] { throw yla::ResultCodeException("f", 1, 0, u"zero"); }, 0x80000040},
      {[] { throw yla::ResultCodeException("f", 1, 1, u"false"); }, 1},
      {[] { throw yla::CheckResultFailedException("f", 1, yla::eAccessDenied); }, 0x80000045},
      {[] { throw yla::GetInterfaceException(5, "f", 1, yla::eNoInterface); }, 0x80000001},
      {[] { throw yla::datetime::TimeSystemError("f", 1, yla::eInvalidArgument, u"t"); }, 0x80000046},
      {[] { throw yla::CheckFailedException("f", 1); }, 0x80000072},
      {[] { throw yla::BadQueryInterfaceException("f", 1, 5); }, 0x80000072},
      {[] { throw yla::RuntimeError("f", 1, u"r"); }, 0x80000072},
      {[] { throw std::bad_alloc(); }, 0x80000041},
      {[] { throw std::length_error("too long"); }, 0x80000041},
      {[] { throw std::runtime_error("std"); }, 0x80000072},
      {[] { throw 42; }, 0x80000072},
  };
  // The case index in the message tells which row failed. Examples from the rows: code 0 maps to
  // 0x80000040, code 1 stays 1, length_error maps like bad_alloc to 0x80000041, and a thrown int
  // maps to 0x80000072.
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    EXPECT_EQ(static_cast<uint32_t>(Map(cases[i].thrower)), cases[i].expected) << "case " << i;
}

// Traces what `thrower` throws through a fake tracer; returns the result.
yla::result_t TraceThrown(FakeTracer& tracer, const char* prefix, const std::function<void()>& thrower,
                          int32_t level = 300) {
  try {
    thrower();
  } catch (...) {
    // Must run inside the catch, as it rethrows the exception being handled.
    return yla::TraceCurrentException(&tracer, level, prefix);
  }
  return yla::sOk;
}

TEST(TraceCurrentException, TraceLines) {
  struct Case {
    const char* prefix;
    std::function<void()> thrower;
    uint32_t result;
    std::string line;
  } cases[] = {
      {"Lock: ", [] { throw yla::CheckResultFailedException("lock_traits", 58, yla::eInvalidArgument); }, 0x80000046,
       "Lock: CheckResultFailedException - 0x80000046 (Invalid argument). At lock_traits(58) "},
      {"", [] { throw yla::CheckFailedException("checks", 12); }, 0x80000072,
       "CheckFailedException - . At checks(12) "},
      {nullptr, [] { throw yla::RuntimeError(nullptr, 0, u"gone"); }, 0x80000072, "RuntimeError - gone. At (0) "},
      {"Can't create object", [] { throw std::runtime_error("std text"); }, 0x80000072,
       "Can't create objectstd text"},
      {"p: ",
       [] {
         yla::string_t s;
         // Asking for that many extra bytes throws a standard exception that maps to out of
         // memory. Its what() text follows the prefix with nothing between them.
         s.reserve_extra(0xFFFFFFFFu);
       },
       0x80000041, "p: yla::basic_string_t::reserve_extra()"},
      {"p: ", [] { throw yla::RuntimeError("f", -3, u"caf\u00e9"); }, 0x80000072,
       "p: RuntimeError - caf\xC3\xA9. At f(-3) "},
      {"p: ", [] { throw yla::RuntimeError("f", 1, yla::wstring_t(u"\xD800", 1)); }, 0x80000072,
       "p: <Exception display text conversion error>"},
      {"p: ",
       [] {
         // The nested exception is written after a ";" with its own file and line.
         yla::RuntimeError outer("outer", 1, u"o");
         outer.SetNested(new yla::ResultCodeException("inner", 2, yla::eFail, u"i"));
         throw outer;
       },
       0x80000072, "p: RuntimeError - o. At outer(1) ;ResultCodeException - i: 0x8000004b (Unspecified error). At inner(2) "},
  };
  // Each case uses a fresh tracer and checks the code, one open at level 300 and exactly one
  // committed line. From the rows: a null prefix and a null file give "RuntimeError - gone. At (0)
  // ". The é is written as the UTF-8 bytes C3 A9. A lone surrogate fails to convert and leaves
  // only the marker.
  for (const Case& c : cases) {
    FakeTracer tracer;
    EXPECT_EQ(static_cast<uint32_t>(TraceThrown(tracer, c.prefix, c.thrower)), c.result) << c.line;
    EXPECT_EQ(tracer.openedLevels, std::vector<int32_t>{300});
    ASSERT_EQ(tracer.committed.size(), 1u) << c.line;
    EXPECT_EQ(tracer.committed[0], c.line);
  }
}

TEST(TraceCurrentException, SilentCasesStillGiveTheResult) {
  FakeTracer tracer;
  // A thrown int is mapped but never traced.
  EXPECT_EQ(TraceThrown(tracer, "p", [] { throw 7; }), yla::eUnknownException);
  // With maxLevel at 100, the level-300 trace commits nothing, yet the exception's own code still
  // comes back.
  tracer.maxLevel = 100;
  EXPECT_EQ(TraceThrown(tracer, "p", [] { throw yla::CheckResultFailedException("f", 1, yla::eNotFound); }),
            yla::eNotFound);
  EXPECT_TRUE(tracer.committed.empty());
  try {
    throw std::bad_alloc();
  } catch (...) {
    // A null tracer traces nothing but the exception is still mapped.
    EXPECT_EQ(yla::TraceCurrentException(nullptr, 300, "p"), yla::eOutOfMemory);
  }
}

// An exception whose class name is not valid multibyte text.
class BadName : public yla::ExceptionBase<BadName, yla::Exception> {
 public:
  BadName() : ExceptionBase("f", 1) {}
  // Not valid multibyte text, so widening it throws bad_cast.
  const char* what() const noexcept override { return "\xFF\xFE"; }
};

TEST(ExceptionTraceForm, PaddedToStreamWidthAndBadTextEndsTheMessage) {
  FakeTracer tracer;
  const yla::CheckFailedException e("f", 1);
  // The text of e is 33 characters, so setw(36) adds three dots before it, and "|" follows
  // unpadded. BadName's text fails to convert, which ends the message, so neither it nor "never"
  // appears.
  yla::Trace(&tracer, 1, yla::setfill('.'), yla::setw(36), e, "|", BadName(), "never");
  ASSERT_EQ(tracer.committed.size(), 1u);
  EXPECT_EQ(tracer.committed[0], "...CheckFailedException - . At f(1) |");
}

// A locator that hands out its tracer, or fails.
class FakeLocator : public yla::IServiceLocator {
 public:
  FakeTracer* tracer = nullptr;
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  yla::result_t QueryInterface(yla::iid_t, void**) override { return yla::eNoInterface; }
  yla::result_t GetInterface(yla::iid_t iid, yla::clsid_t clsid, void** out) override {
    // Hands out the tracer only for the tracer id with class 0. It adds a reference, which the
    // caller then releases.
    if (iid != yla::ITracer::IID || clsid != 0 || !tracer) return yla::eNotFound;
    tracer->AddRef();
    *out = static_cast<yla::ITracer*>(tracer);
    return yla::sOk;
  }
};

TEST(ReportCurrentException, ToLocatorTracesAtErrorLevelAndReleasesTheTracer) {
  FakeTracer tracer;
  FakeLocator locator;
  locator.tracer = &tracer;
  auto report = [](yla::IServiceLocator* l) {
    try {
      throw yla::CheckResultFailedException("f", 1, yla::eAccessDenied);
    } catch (...) {
      return yla::ReportCurrentExceptionToLocator(l, "Exception during object construction: ");
    }
  };
  // The report returns the exception's own code and traces it at level 300.
  EXPECT_EQ(report(&locator), yla::eAccessDenied);
  // Back at 1: the reference added by GetInterface was released.
  EXPECT_EQ(tracer.refs, 1);
  EXPECT_EQ(tracer.openedLevels, std::vector<int32_t>{300});
  ASSERT_EQ(tracer.committed.size(), 1u);
  EXPECT_EQ(tracer.committed[0],
            "Exception during object construction: CheckResultFailedException - 0x80000045 (Access denied). At f(1) ");

  // A locator without a tracer, or no locator at all, still gives the code but adds no line.
  FakeLocator empty;
  EXPECT_EQ(report(&empty), yla::eAccessDenied);
  EXPECT_EQ(report(nullptr), yla::eAccessDenied);
  EXPECT_EQ(tracer.committed.size(), 1u);
}

TEST(Boundary, NothingLeavesAndTheSourceIsRecorded) {
  FakeTracer tracer;
  int line = 0;
  const yla::result_t r = yla::CallAtBoundary(&tracer, "op: ", [&]() -> yla::result_t {
    // Records the line of the throw below, which the trace must name.
    line = __LINE__ + 1;
    YLA_THROW(yla::InvalidArgumentException, yla::eInvalidArgument, u"x");
  });
  EXPECT_EQ(r, yla::eInvalidArgument);
  ASSERT_EQ(tracer.committed.size(), 1u);
  // The trace names the file as exceptions_test.cpp, without a directory.
  EXPECT_EQ(tracer.committed[0], "op: InvalidArgumentException - x: 0x80000046 (Invalid argument). At exceptions_test.cpp(" +
                                     std::to_string(line) + ") ");

  // A lambda that returns nothing ends in sOk.
  EXPECT_EQ(yla::CallAtBoundary(nullptr, nullptr, [] {}), yla::sOk);
  // A failed YLA_CHECK maps to eUnknownException, like CheckFailedException.
  EXPECT_EQ(yla::CallAtBoundary(nullptr, nullptr, [] { YLA_CHECK(1 + 1 == 3); }), yla::eUnknownException);
  EXPECT_EQ(yla::CallAtBoundary(nullptr, nullptr, [] { YLA_CHECK_RESULT(yla::eNotFound); }), yla::eNotFound);
  // sFalse does not make YLA_CHECK_RESULT throw, so the call ends in sOk.
  EXPECT_EQ(yla::CallAtBoundary(nullptr, nullptr, [] { YLA_CHECK_RESULT(yla::sFalse); }), yla::sOk);
}

}  // namespace
