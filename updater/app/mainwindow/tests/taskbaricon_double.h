// What the status item double recorded: the icon states, in order.
#pragma once

#include <string>
#include <vector>

namespace tavro::mainwindow::testing {

struct IconLog {
  std::vector<std::string> states;  // "normal", "notify", "animated"
  std::string last() const { return states.empty() ? std::string() : states.back(); }
};

IconLog& Icons();

}  // namespace tavro::mainwindow::testing
