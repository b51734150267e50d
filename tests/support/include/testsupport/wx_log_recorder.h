// Catching what a test's code sends to the toolkit's log.
#pragma once

#include <wx/log.h>

#include <vector>

namespace tavro::testing {

// Becomes the toolkit's log target for its scope and keeps every message, in order (a
// trace arrives as "(mask) text"). The previous target comes back at the end.
class WxLogRecorder : public wxLog {
 public:
  WxLogRecorder() : previous_(wxLog::SetActiveTarget(this)) {}
  ~WxLogRecorder() override { wxLog::SetActiveTarget(previous_); }
  WxLogRecorder(const WxLogRecorder&) = delete;
  WxLogRecorder& operator=(const WxLogRecorder&) = delete;

  std::vector<wxString> messages;

 protected:
  void DoLogRecord(wxLogLevel, const wxString& msg, const wxLogRecordInfo&) override {
    messages.push_back(msg);
  }

 private:
  wxLog* previous_;
};

}  // namespace tavro::testing
