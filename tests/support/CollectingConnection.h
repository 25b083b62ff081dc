#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "doorlock/DoorlockMessageHandlerUnit.h"

namespace testing_support {

// A connection that keeps what the request handler writes to it, where no socket is
// needed to see the answer.
class CollectingConnection : public TConnection {
 public:
  void Write(std::string_view bytes) override { Writes.emplace_back(bytes); }

  std::vector<std::string> Writes;
};

}  // namespace testing_support
