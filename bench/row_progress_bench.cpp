// A product row's progress report (ZUVListRowPanel::SetProgressStatus) against the bare
// toolkit call it wraps (wxGauge::SetValue), on a private Xvfb, in turns in one run.
// The main case repeats the detailed text the row already shows, as the download
// reports mostly do; the cost of a changed text (new label, wrap, layout) is reported
// as a second figure. Both sides must leave their gauge at the same value.
//
//   bench_row_progress [--rounds N] [--quick] [--corrupt-peer]

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/init.h>
#include <wx/sizer.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "bench_compare.h"
#include "bench_guard.h"
#include "controls/ZUVListRowPanel.h"
#include "controls/rowservices.h"
#include "testsupport/xvfb.h"

namespace {

using tavro::bench::Alternate;
using tavro::bench::Report;
using tavro::bench::Seconds;

constexpr const char* kBench = "bench_row_progress";

}  // namespace

int main(int argc, char** argv) {
  tavro::bench::GuardBenchmark(kBench);
  const tavro::bench::Options options = tavro::bench::ParseOptions(argc, argv, 21);
  const int calls = options.quick ? 200 : 200000;
  tavro::testing::XvfbServer xvfb;
  if (!xvfb.Start()) {
    std::fprintf(stderr, "%s: no X server: %s\n", kBench, xvfb.error().c_str());
    return 1;
  }
  wxApp::SetInstance(new wxApp);
  int wxArgc = 1;
  char name[] = "bench_row_progress";
  char* wxArgv[] = {name, nullptr};
  if (!wxEntryStart(wxArgc, wxArgv)) return 1;
  wxTheApp->CallOnInit();
  wxInitAllImageHandlers();

  {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "bench", wxPoint(0, 0), wxSize(700, 300));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    Product product;
    product.SetButtonId(6070);
    product.SetInstallationWorkflow(1);
    product.SetAvailableVersion("5.2");
    product.SetDisplayName("Tavro Printer Driver");
    auto* row = new ZUVListRowPanel(frame, frame, &product, 6070);
    row->InitRowUI();
    row->SetProgressStartedMode(0, -1);
    auto* gauge = new wxGauge(frame, wxID_ANY, 100, wxDefaultPosition, wxSize(-1, 6),
                              wxGA_SMOOTH | wxGA_HORIZONTAL);
    sizer->Add(row, 0, wxEXPAND);
    sizer->Add(gauge, 0, wxEXPAND);
    frame->SetSizer(sizer);
    frame->Show();
    wxYield();

    const wxString sameText = "Downloading 40 MB of 120 MB";
    row->SetProgressStatus(0, sameText);
    auto ours = [&] {
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < calls; ++i) row->SetProgressStatus(i % 101, sameText);
      return Seconds(start);
    };
    auto peer = [&] {
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < calls; ++i) gauge->SetValue(i % 101);
      return Seconds(start);
    };
    const tavro::bench::Paired unchanged = Alternate(options.rounds, ours, peer);
    int peerValue = gauge->GetValue();
    if (options.corruptPeer) peerValue += 1;
    tavro::bench::Expect(row->GetProgressStatus() == peerValue, kBench,
                         "gauges differ: row " + std::to_string(row->GetProgressStatus()) +
                             ", peer " + std::to_string(peerValue));
    // The report most downloads make costs at most twice the bare gauge call.
    Report(kBench, "SetProgressStatus, unchanged text", "s", unchanged.ours, unchanged.peer,
           unchanged.ratio, "wxGauge::SetValue",
           tavro::bench::Verdict("at most 2 times wxGauge::SetValue's time (ratio at least 0.50)",
                                 tavro::bench::SpreadOf(unchanged.ratio).median >= 0.5,
                                 tavro::bench::Figure(
                                     "%.3f", tavro::bench::SpreadOf(unchanged.ratio).median)));

    // Every call with a new text: label, wrap and layout of the right column.
    const int changedCalls = options.quick ? 20 : 500;
    auto oursChanged = [&] {
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < changedCalls; ++i)
        row->SetProgressStatus(i % 101, wxString::Format("Downloading %d MB of 120 MB", i));
      return Seconds(start);
    };
    auto peerChanged = [&] {
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < changedCalls; ++i) gauge->SetValue(i % 101);
      return Seconds(start);
    };
    const tavro::bench::Paired changed = Alternate(options.quick ? 2 : 7, oursChanged, peerChanged);
    Report(kBench, "SetProgressStatus, changed text", "s", changed.ours, changed.peer,
           changed.ratio, "wxGauge::SetValue");
    frame->Destroy();
  }
  wxTheApp->OnExit();
  wxEntryCleanup();
  return 0;
}
