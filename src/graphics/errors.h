// The error types of the picture model. Every failure is an exception that
// carries the text the user will see.
#pragma once

#include <stdexcept>
#include <string>

namespace tamblor {

class Exception : public std::runtime_error {
  public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
};

// A picture that cannot be read or made.
class EInvalidGraphic : public Exception {
  public:
    using Exception::Exception;
};

// An operation a graphic does not support ("Cannot change the size of a JPEG image").
class EInvalidGraphicOperation : public Exception {
  public:
    using Exception::Exception;
};

// A JPEG codec error: "JPEG error #%d" with the codec's message code.
class EJPEG : public EInvalidGraphic {
  public:
    explicit EJPEG(int code);
    EJPEG(int code, const std::string& message) : EInvalidGraphic(message), code_(code) {}
    int Code() const { return code_; }

  private:
    int code_;
};

// The silent cancel signal a progress listener may raise.
class EAbort : public Exception {
  public:
    EAbort() : Exception("Operation aborted") {}
};

// "Cannot assign a %s to a %s".
class EConvertError : public Exception {
  public:
    using Exception::Exception;
};

// Stream failures: "Stream read error", "Stream write error".
class EStreamError : public Exception {
  public:
    using Exception::Exception;
};

// A file that cannot be opened or created: "Cannot open file "<path>". <reason>"
// (`action` "Cannot open file" or "Cannot create file"). For a message that
// names the file already, TextWithoutPath() is the same text without it.
class EFOpenError : public EStreamError {
  public:
    EFOpenError(const std::string& action, const std::string& path, const std::string& reason);
    const std::string& Path() const { return path_; }
    const std::string& TextWithoutPath() const { return withoutPath_; }

  private:
    std::string path_;
    std::string withoutPath_;
};

// "Cannot assign a <source class> to a <destination class>".
[[noreturn]] void ThrowCannotAssign(const char* sourceClass, const char* destClass);

// The text of the error being handled, for use inside a catch block: the
// error's own message, "Out of memory" for an exhausted memory, "Unknown error"
// for a thrown object that is no std::exception.
std::string DescribeCurrentException();

}  // namespace tamblor
