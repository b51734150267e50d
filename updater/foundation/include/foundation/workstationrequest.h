// The connection through which the print-server workstation application asks a running
// updater to check for updates.
#pragma once

#include <wx/event.h>
#include <wx/sckipc.h>
#include <wx/string.h>

#include <cstddef>

// The request channel's service: a port number or, for a local socket, a path. Nothing
// in the updater listens on it.
extern const wxString kServerId;

// A workstation connection: every poke becomes a button command event with id 6038
// (ID_IPC_CHECK_REQUEST) queued to the handler given at construction, its extra long
// 1 for "Automatic_check", 2 for "Manual_check", 0 for anything else. The handler is
// referred to, not owned; it must outlive the connection.
class ZUVKDQIPCConnection : public wxTCPConnection {
 public:
  explicit ZUVKDQIPCConnection(wxEvtHandler* handler);
  ~ZUVKDQIPCConnection() override;

  // Reads at most the first 512 bytes of `data` as wide characters (terminated in any
  // case) and looks for the request words, "Automatic_check" first; topic, item and
  // format are not read. Posts the event whatever it finds (nothing when there is no
  // handler) and answers true for a recognised request. Narrow text is not one.
  bool OnPoke(const wxString& topic, const wxString& item, const void* data, size_t size,
              wxIPCFormat format) override;

 private:
  wxEvtHandler* m_eventHandler;
};
