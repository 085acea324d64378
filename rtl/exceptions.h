#pragma once
// The exception hierarchy of the runtime and the dataset framework.
//
// Every failure the system reports is an rtl::Exception carrying its message text; what() returns
// that text (UTF-8). Classes mirror the platform's names so that callers can catch the family they
// care about: a database error, a stream read error, a conversion error and so on. Messages are
// given by the thrower; the helpers below build the runtime's own fixed texts.
#include <stdexcept>
#include <string>
#include <utility>

namespace rtl {

class Exception : public std::exception {
public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }
  void SetMessage(std::string m) { message_ = std::move(m); }

private:
  std::string message_;
};

#define RTL_EXCEPTION(Name, Base)            \
  class Name : public Base {                 \
  public:                                    \
    using Base::Base;                        \
  }

// Conversions of text and values ("'abc' is not a valid integer value").
RTL_EXCEPTION(EConvertError, Exception);
// Variant operations that have no meaning for the operand kinds ("Invalid variant operation").
RTL_EXCEPTION(EVariantError, Exception);
// A variant that cannot be converted to the requested kind. Derives from EConvertError so that
// "a failed conversion" can be caught as one family whatever produced it.
RTL_EXCEPTION(EVariantTypeCastError, EConvertError);
// Arithmetic.
RTL_EXCEPTION(EMathError, Exception);
RTL_EXCEPTION(EDivByZero, EMathError);       // integer division by zero
RTL_EXCEPTION(EZeroDivide, EMathError);      // floating-point division by zero
RTL_EXCEPTION(EOverflow, EMathError);
RTL_EXCEPTION(EInvalidOp, EMathError);
RTL_EXCEPTION(ERangeError, Exception);       // index or value out of range
// Lists ("List index out of bounds (%d)").
RTL_EXCEPTION(EListError, Exception);
RTL_EXCEPTION(EStringListError, EListError);
// Streams and files.
RTL_EXCEPTION(EStreamError, Exception);
RTL_EXCEPTION(EFileStreamError, EStreamError);
RTL_EXCEPTION(EFOpenError, EFileStreamError);    // "Cannot open file \"%s\". %s"
RTL_EXCEPTION(EFCreateError, EFileStreamError);  // "Cannot create file \"%s\". %s"
RTL_EXCEPTION(EFilerError, EStreamError);
RTL_EXCEPTION(EReadError, EFilerError);          // malformed or short stream on reading
RTL_EXCEPTION(EWriteError, EFilerError);
// Components.
RTL_EXCEPTION(EComponentError, Exception);
// Operations deliberately not supported by an object.
RTL_EXCEPTION(ENotSupportedException, Exception);
// The silent exception: handlers that catch it show nothing.
RTL_EXCEPTION(EAbort, Exception);
// The dataset framework's database error; the engine's own errors derive from it.
RTL_EXCEPTION(EDatabaseError, Exception);
// Memory exhaustion. Raised where an allocation fails and where a std::bad_alloc reaches an
// operation boundary, so that handlers which catch the runtime's exceptions (a dataset's
// OnPostError, the application's default handling) see it too. Its message is short enough to be
// held without allocating.
RTL_EXCEPTION(EHeapException, Exception);
RTL_EXCEPTION(EOutOfMemory, EHeapException);

#undef RTL_EXCEPTION

// Raises EOutOfMemory "Out of memory".
[[noreturn]] inline void OutOfMemoryError() { throw EOutOfMemory("Out of memory"); }

}  // namespace rtl
