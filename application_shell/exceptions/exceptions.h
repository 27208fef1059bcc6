#pragma once

#include <exception>
#include <ostream>
#include <string>

// The front ends' own failures. Each carries one narrow text that what() returns.
class MessageException : public std::exception
{
public:
    explicit MessageException(const std::string& message) : message_(message) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

#define LARKSPAN_MESSAGE_EXCEPTION(Name)                                       \
    class Name : public MessageException                                       \
    {                                                                          \
    public:                                                                    \
        explicit Name(const std::string& message) : MessageException(message) {} \
    };

LARKSPAN_MESSAGE_EXCEPTION(ArgumentException)
LARKSPAN_MESSAGE_EXCEPTION(RuntimeInitializationException)
LARKSPAN_MESSAGE_EXCEPTION(InvalidObjectException)
LARKSPAN_MESSAGE_EXCEPTION(InvalidCastException)
LARKSPAN_MESSAGE_EXCEPTION(IOException)
LARKSPAN_MESSAGE_EXCEPTION(DuplicateRegistrationException)
LARKSPAN_MESSAGE_EXCEPTION(ResolvingDependenciesException)
LARKSPAN_MESSAGE_EXCEPTION(InvokationException)

#undef LARKSPAN_MESSAGE_EXCEPTION

// A half-open range of characters inside a constant text; not owned.
struct CharRange
{
    const char* begin = nullptr;
    const char* end = nullptr;

    CharRange() = default;
    CharRange(const char* b, const char* e) : begin(b), end(e) {}
    // A NUL-terminated constant text.
    CharRange(const char* text);
};

// Failure to reach a text file the program ships with. Only print() gives the message:
// what() stays the standard one.
class IORangeException : public std::exception
{
public:
    IORangeException(CharRange message, CharRange fileName)
        : message(message), fileName(fileName) {}

    virtual void print(std::ostream& out) const;

    CharRange message;
    CharRange fileName;
};

class IORangeExceptionWithErrorCode : public IORangeException
{
public:
    IORangeExceptionWithErrorCode(CharRange message, CharRange fileName, int errorCode)
        : IORangeException(message, fileName), errorCode(errorCode) {}

    void print(std::ostream& out) const override;

    int errorCode;
};

// Constructors reject a null collaborator with its name as the text.
void checkArgumentNotNull(const void* pointer, const char* name);
