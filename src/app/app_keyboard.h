#pragma once
// The on-screen keyboard as the game asks for it: the window takes each request on its next frame and
// opens the system's text input or its own number pad on the text field concerned.
#include <optional>
#include <string>

#include "platform/services.h"

namespace hv::app {

class AppKeyboard : public Keyboard {
 public:
  void Open(KeyboardKind kind, const std::string& text) override { request_ = Request{kind, text}; }
  struct Request {
    KeyboardKind kind;
    std::string text;
  };
  // The last request since the previous call, if any.
  std::optional<Request> Take() {
    auto r = std::move(request_);
    request_.reset();
    return r;
  }

 private:
  std::optional<Request> request_;
};

}  // namespace hv::app
