// The print queues the CUPS scheduler itself holds, read with one request to it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tavro::cups_queues {

// One queue of the scheduler: its name and, each unset when the scheduler holds none, its
// description (printer-info), its PPD's make-and-model and its device URI.
struct Queue {
  std::string name;
  std::optional<std::string> info;
  std::optional<std::string> makeAndModel;
  std::optional<std::string> deviceUri;
};

// Asks the scheduler that CUPS_SERVER (else the client configuration) names for its queues,
// in its order, with one CUPS-Get-Printers request. Unlike cupsGetDests, nothing of a user's
// lpoptions is merged into the answer and the network is not browsed for printers, so what
// comes back is what the scheduler would re-create. libcups is loaded at the first call,
// so callers that never ask do not pay for it. False with `error` when libcups cannot be
// loaded or the scheduler does not answer; a scheduler without queues is true and empty.
bool ReadSchedulerQueues(std::vector<Queue>* queues, std::string* error);

}  // namespace tavro::cups_queues
