// Turning a workstation's poke into an update-check request for the GUI thread.
#include "foundation/workstationrequest.h"

#include <cstring>
#include <cwchar>
#include <string_view>

const wxString kServerId = wxS("4246");

namespace {

// The button id under which the application receives a workstation's request.
constexpr int kCheckRequestEventId = 6038;
// At most this much of a poke is read: 128 wide characters.
constexpr size_t kReadLimit = 512;

}  // namespace

ZUVKDQIPCConnection::ZUVKDQIPCConnection(wxEvtHandler* handler) : m_eventHandler(handler) {}

ZUVKDQIPCConnection::~ZUVKDQIPCConnection() = default;

bool ZUVKDQIPCConnection::OnPoke(const wxString& /*topic*/, const wxString& /*item*/,
                                 const void* data, size_t size, wxIPCFormat /*format*/) {
  // A zero-filled buffer larger than what is copied keeps the text terminated whatever
  // the poke holds. The words are looked for as raw wide characters: a poke is outside
  // input and need not hold valid characters, so it never goes through a conversion.
  wchar_t buffer[2048 / sizeof(wchar_t)] = {};
  if (data) std::memcpy(buffer, data, size < kReadLimit ? size : kReadLimit);
  const std::wstring_view text(buffer, std::wcslen(buffer));

  long code = 0;
  if (text.find(L"Automatic_check") != std::wstring_view::npos)
    code = 1;
  else if (text.find(L"Manual_check") != std::wstring_view::npos)
    code = 2;

  if (m_eventHandler) {
    wxCommandEvent event(wxEVT_BUTTON, kCheckRequestEventId);
    event.SetExtraLong(code);
    m_eventHandler->AddPendingEvent(event);
  }
  return code != 0;
}
