// How an operation of the library fails: with the text its caller is given.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace brindle_device::frame {

class OperationFailure : public std::exception {
 public:
  explicit OperationFailure(std::string text) : text_(std::move(text)) {}
  const std::string& text() const { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

}  // namespace brindle_device::frame
