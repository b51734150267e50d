// The licence page's Print and Save: the licence text laid out on pages for the toolkit's
// printing, and written into a file the user chooses.
#include <sys/stat.h>

#include <wx/filedlg.h>
#include <wx/print.h>

#include "installer/wizard_frame.h"
#include "platform/atomicfile.h"
#include "wizard_licence.h"

namespace tavro::installer {

namespace {

wxString Wx(const std::string& text) { return wxString::FromUTF8(text.c_str()); }

// The paper the text is laid out on, in points: A4 less margins of about 2 cm.
constexpr int kPageWidth = 595;
constexpr int kPageHeight = 842;
constexpr int kMargin = 56;
constexpr int kPointSize = 10;

class LicencePrintout : public wxPrintout {
 public:
  explicit LicencePrintout(std::string text)
      : wxPrintout("Software License Agreement"), text_(std::move(text)) {}

  void OnPreparePrinting() override {
    wxDC* dc = GetDC();
    if (dc == nullptr) return;
    Prepare(*dc);
    const wxRect area = GetLogicalPageRect();
    pages_ = LayOutLicence(
        text_, area.GetWidth() - 2 * kMargin, area.GetHeight() - 2 * kMargin,
        [dc](const wxString& line) { return dc->GetTextExtent(line).GetWidth(); },
        dc->GetCharHeight());
  }
  bool HasPage(int page) override {
    return page >= 1 && page <= static_cast<int>(pages_.size());
  }
  void GetPageInfo(int* minPage, int* maxPage, int* selFrom, int* selTo) override {
    *minPage = *selFrom = 1;
    *maxPage = *selTo = static_cast<int>(pages_.size());
  }
  bool OnPrintPage(int page) override {
    wxDC* dc = GetDC();
    if (dc == nullptr || !HasPage(page)) return false;
    Prepare(*dc);
    const wxRect area = GetLogicalPageRect();
    int y = area.GetTop() + kMargin;
    for (const wxString& line : pages_[static_cast<size_t>(page - 1)]) {
      dc->DrawText(line, area.GetLeft() + kMargin, y);
      y += dc->GetCharHeight();
    }
    return true;
  }

 private:
  // Points on the paper whatever the printer's resolution, in a plain font.
  void Prepare(wxDC& dc) {
    FitThisSizeToPage(wxSize(kPageWidth, kPageHeight));
    dc.SetFont(wxFont(wxFontInfo(kPointSize).Family(wxFONTFAMILY_ROMAN)));
    dc.SetTextForeground(*wxBLACK);
  }

  std::string text_;
  LicencePages pages_;
};

}  // namespace

LicencePages LayOutLicence(const std::string& text, int width, int height,
                           const std::function<int(const wxString&)>& measure, int lineHeight) {
  LicencePages pages(1);
  const size_t linesPerPage =
      static_cast<size_t>(std::max(1, lineHeight > 0 ? height / lineHeight : 1));
  auto put = [&](const wxString& line) {
    if (pages.back().size() >= linesPerPage) pages.emplace_back();
    pages.back().push_back(line);
  };
  wxString all = Wx(text);
  all.Replace("\r\n", "\n");
  all.Replace("\r", "\n");
  size_t start = 0;
  while (start <= all.length()) {
    size_t end = all.find('\n', start);
    if (end == wxString::npos) end = all.length();
    wxString paragraph = all.Mid(start, end - start);
    paragraph.Replace("\t", "    ");
    if (paragraph.empty()) put(wxString());
    // Greedy: as many words as fit; a word wider than the line is cut where it must be.
    while (!paragraph.empty()) {
      size_t fit = paragraph.length();
      if (measure(paragraph) > width) {
        size_t lastBlank = wxString::npos;
        fit = 0;
        for (size_t i = 1; i <= paragraph.length(); ++i) {
          if (measure(paragraph.Left(i)) > width) break;
          fit = i;
          if (paragraph[i - 1] == ' ') lastBlank = i;
        }
        if (lastBlank != wxString::npos && lastBlank < paragraph.length()) fit = lastBlank;
        if (fit == 0) fit = 1;
      }
      wxString line = paragraph.Left(fit);
      line.Trim(true);
      put(line);
      paragraph = paragraph.Mid(fit);
      // The blanks a wrap falls on start no line.
      while (!paragraph.empty() && paragraph[0] == ' ') paragraph = paragraph.Mid(1);
    }
    start = end + 1;
  }
  if (pages.size() > 1 && pages.back().empty()) pages.pop_back();
  return pages;
}

void WizardFrame::PrintLicence() {
  if (controller_ == nullptr || !controller_->licenseTextString) return;
  wxPrintDialogData data;
  data.SetAllPages(true);
  wxPrinter printer(&data);
  LicencePrintout printout(*controller_->licenseTextString);
  if (!printer.Print(this, &printout, true) && wxPrinter::GetLastError() == wxPRINTER_ERROR) {
    Beep();
    controller_->Log("Printing the licence failed");
  }
}

bool WizardFrame::SaveLicence() {
  if (controller_ == nullptr || !controller_->licenseTextString) return false;
  std::string path;
  if (chooseSaveFile) {
    path = chooseSaveFile();
  } else {
    wxFileDialog dialog(this, "Save the licence", wxString(), "License.txt",
                        "Text files (*.txt)|*.txt|All files|*", wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dialog.ShowModal() == wxID_OK) path = dialog.GetPath().utf8_string();
  }
  if (path.empty()) return false;
  // Replaced whole: a full disk leaves the file the user had, not half a licence.
  if (!atomicfile::ReplaceFile(path, *controller_->licenseTextString, 0644)) {
    Beep();
    controller_->Log("Saving the licence to '" + path + "' failed");
    return false;
  }
  return true;
}

}  // namespace tavro::installer
