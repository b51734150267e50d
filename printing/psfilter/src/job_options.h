// The job options argument of the filter, parsed the way CUPS parses a filter's
// options (cupsParseOptions), without loading libcups.
#pragma once

#include <cups/cups.h>  // only for the cups_option_t record: no CUPS function is called

#include <string>
#include <utility>
#include <vector>

namespace tavro::psfilter {

// The options of a filter's options argument: name/value pairs as cupsParseOptions
// gives them (space-separated name=value items, quotes and backslashes, collections
// in braces, a bare name as "true", a bare "no<name>" as "false"; later values replace
// earlier ones of the same name, compared without ASCII case; sorted by name the same
// way). The filter parses them itself because loading libcups and the thirty
// libraries behind it costs more per job than reading a large job.
class JobOptions {
 public:
  explicit JobOptions(const char* text);
  JobOptions(const JobOptions&) = delete;
  JobOptions& operator=(const JobOptions&) = delete;

  // The options as CUPS' record; valid while this object lives. Null when there is none.
  cups_option_t* data() { return records_.empty() ? nullptr : records_.data(); }
  int count() const { return static_cast<int>(records_.size()); }

 private:
  void Add(std::string name, std::string value);
  std::vector<std::pair<std::string, std::string>> options_;
  std::vector<cups_option_t> records_;
};

}  // namespace tavro::psfilter
