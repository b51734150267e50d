// The job options argument, parsed by CUPS.
#pragma once

#include <cups/cups.h>

namespace tavro::psfilter {

// The job options of the filter's options argument as CUPS parses them, released
// with the object.
class JobOptions {
 public:
  explicit JobOptions(const char* text) : count_(cupsParseOptions(text, 0, &options_)) {}
  ~JobOptions() { cupsFreeOptions(count_, options_); }
  JobOptions(const JobOptions&) = delete;
  JobOptions& operator=(const JobOptions&) = delete;

  cups_option_t* data() { return options_; }
  int count() const { return count_; }

 private:
  cups_option_t* options_ = nullptr;
  int count_ = 0;
};

}  // namespace tavro::psfilter
