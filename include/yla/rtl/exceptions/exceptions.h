#pragma once
// The yla::Exception family, the helpers that raise it with a source location,
// and the interface boundary that turns any exception into a result code.
#include <cstdint>
#include <exception>
#include <type_traits>
#include <utility>

#include "yla/rtl/object/interfaces.h"
#include "yla/rtl/result/result.h"
#include "yla/rtl/types/basic_string.h"

namespace yla {

class TraceStream;

// Base of the family. Virtual slots after std::exception's: GetDescription,
// Throw, Clone.
class Exception : public std::exception {
 public:
  Exception(const char* file, int32_t line);
  Exception(const char* file, int32_t line, const char16_t* message);
  Exception(const char* file, int32_t line, const wstring_t& message);
  Exception(const Exception& other);
  Exception& operator=(const Exception& other);
  ~Exception() override;

  const char* what() const noexcept override;
  virtual wstring_t GetDescription() const;
  [[noreturn]] virtual void Throw() const;
  // A heap copy owned by the caller.
  virtual Exception* Clone() const;

  const char* File() const { return m_file; }
  int32_t Line() const { return m_line; }
  const wstring_t& Message() const { return m_message; }
  void SetMessage(const wstring_t& message) { m_message = message; }
  void SetMessage(const char16_t* message);
  const Exception* Nested() const { return m_nested; }
  // Takes ownership of `nested` (may be null), dropping any previous one.
  void SetNested(Exception* nested);

 private:
  const char* m_file;  // static text, not owned
  int32_t m_line;
  wstring_t m_message;
  Exception* m_nested;
};

// Gives a class of the family its own Throw and Clone.
template <class T, class Base>
class ExceptionBase : public Base {
 public:
  using Base::Base;
  [[noreturn]] void Throw() const override { throw static_cast<const T&>(*this); }
  Exception* Clone() const override { return new T(static_cast<const T&>(*this)); }
};

class ResultCodeException : public ExceptionBase<ResultCodeException, Exception> {
 public:
  ResultCodeException(const char* file, int32_t line, result_t code, const char16_t* message = nullptr)
      : ExceptionBase(file, line, message), m_code(code) {}
  ResultCodeException(const char* file, int32_t line, result_t code, const wstring_t& message)
      : ExceptionBase(file, line, message), m_code(code) {}
  const char* what() const noexcept override { return "ResultCodeException"; }
  wstring_t GetDescription() const override;
  result_t Code() const { return m_code; }

 private:
  result_t m_code;
};

class GetInterfaceException : public ExceptionBase<GetInterfaceException, ResultCodeException> {
 public:
  GetInterfaceException(iid_t iid, const char* file, int32_t line, result_t code)
      : ExceptionBase(file, line, code), m_iid(iid) {}
  const char* what() const noexcept override { return "GetInterfaceException"; }
  wstring_t GetDescription() const override;
  iid_t Iid() const { return m_iid; }

 private:
  iid_t m_iid;
};

class CheckResultFailedException : public ExceptionBase<CheckResultFailedException, ResultCodeException> {
 public:
  CheckResultFailedException(const char* file, int32_t line, result_t code) : ExceptionBase(file, line, code) {}
  const char* what() const noexcept override { return "CheckResultFailedException"; }
};

class InvalidResultException : public ExceptionBase<InvalidResultException, ResultCodeException> {
 public:
  using ExceptionBase::ExceptionBase;
  const char* what() const noexcept override { return "InvalidResultException"; }
};

class InvalidArgumentException : public ExceptionBase<InvalidArgumentException, ResultCodeException> {
 public:
  using ExceptionBase::ExceptionBase;
  const char* what() const noexcept override { return "InvalidArgumentException"; }
};

class SystemException : public ExceptionBase<SystemException, ResultCodeException> {
 public:
  using ExceptionBase::ExceptionBase;
  const char* what() const noexcept override { return "SystemException"; }
};

namespace datetime {
// Derives from SystemException directly: its Throw and Clone make a SystemException.
class TimeSystemError : public SystemException {
 public:
  using SystemException::SystemException;
  const char* what() const noexcept override { return "TimeSystemError"; }
};
}  // namespace datetime

class CheckFailedException : public ExceptionBase<CheckFailedException, Exception> {
 public:
  CheckFailedException(const char* file, int32_t line) : ExceptionBase(file, line) {}
  const char* what() const noexcept override { return "CheckFailedException"; }
};

class BadQueryInterfaceException : public ExceptionBase<BadQueryInterfaceException, Exception> {
 public:
  BadQueryInterfaceException(const char* file, int32_t line, iid_t iid) : ExceptionBase(file, line), m_iid(iid) {}
  const char* what() const noexcept override { return "BadQueryInterfaceException"; }
  wstring_t GetDescription() const override;
  iid_t Iid() const { return m_iid; }

 private:
  iid_t m_iid;
};

class RuntimeError : public ExceptionBase<RuntimeError, Exception> {
 public:
  RuntimeError(const char* file, int32_t line, const char16_t* message) : ExceptionBase(file, line, message) {}
  RuntimeError(const char* file, int32_t line, const wstring_t& message) : ExceptionBase(file, line, message) {}
  const char* what() const noexcept override { return "RuntimeError"; }
};

namespace contract {
class Exception : public ExceptionBase<Exception, yla::Exception> {
 public:
  Exception(const char* file, int32_t line, const char16_t* message = nullptr)
      : ExceptionBase(file, line, message) {}
  const char* what() const noexcept override { return "contract::Exception"; }
};
class RequireViolation : public ExceptionBase<RequireViolation, contract::Exception> {
 public:
  using ExceptionBase::ExceptionBase;
  const char* what() const noexcept override { return "contract::RequireViolation"; }
};
class InvariantViolation : public ExceptionBase<InvariantViolation, contract::Exception> {
 public:
  using ExceptionBase::ExceptionBase;
  const char* what() const noexcept override { return "contract::InvariantViolation"; }
};
class EnsureViolation : public ExceptionBase<EnsureViolation, contract::Exception> {
 public:
  using ExceptionBase::ExceptionBase;
  const char* what() const noexcept override { return "contract::EnsureViolation"; }
};
}  // namespace contract

// Writes the trace form of `e` and its nested chain.
TraceStream& operator<<(TraceStream& stream, const Exception& e);

// --- The interface boundary. Call only inside a catch block. ---

// The result code for the exception being handled; never throws.
result_t ResultFromCurrentException() noexcept;
// Traces the exception being handled (prefix, then its text) and returns
// ResultFromCurrentException(). A null tracer or prefix is allowed.
result_t TraceCurrentException(ITracer* tracer, int32_t level, const char* prefix) noexcept;
// TraceCurrentException at level 300.
result_t ReportCurrentExceptionToTracer(ITracer* tracer, const char* prefix) noexcept;
// Takes the locator's ITracer (class id 0) for TraceCurrentException at level 300.
result_t ReportCurrentExceptionToLocator(IServiceLocator* locator, const char* prefix) noexcept;

// Runs `f` (returning result_t or void) so that no exception leaves it.
template <class F>
result_t CallAtBoundary(ITracer* tracer, const char* prefix, F&& f) noexcept {
  try {
    if constexpr (std::is_void_v<decltype(std::forward<F>(f)())>) {
      std::forward<F>(f)();
      return sOk;
    } else {
      return std::forward<F>(f)();
    }
  } catch (...) {
    return TraceCurrentException(tracer, 300, prefix);
  }
}

// --- Raising with a source location. ---

// The part of a path after its last '/'.
constexpr const char* BaseFileName(const char* path) {
  const char* base = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/') base = p + 1;
  return base;
}

// Throws CheckResultFailedException for a failed result.
inline void CheckResult(result_t result, const char* file, int32_t line) {
  if (Failed(result)) throw CheckResultFailedException(file, line, result);
}

}  // namespace yla

// Source file name (without folders) of the current file.
#define YLA_SOURCE_FILE (::yla::BaseFileName(__FILE__))
// Throws the given kind with this file and line: YLA_THROW(InvalidArgumentException, code, u"text").
#define YLA_THROW(Kind, ...) throw Kind(YLA_SOURCE_FILE, __LINE__, __VA_ARGS__)
// Throws CheckResultFailedException when the expression gives a failure.
#define YLA_CHECK_RESULT(expr) ::yla::CheckResult((expr), YLA_SOURCE_FILE, __LINE__)
// Throws CheckFailedException when the condition is false.
#define YLA_CHECK(cond)                                                   \
  do {                                                                    \
    if (!(cond)) throw ::yla::CheckFailedException(YLA_SOURCE_FILE, __LINE__); \
  } while (0)
