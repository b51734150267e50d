// The scheduler's queues through libcups, loaded at run time: the library and the thirty it
// brings cost a program that never asks (the uninstaller's other forms) more than its own
// work.
#include "platform/cups_queues.h"

#include <cups/cups.h>
#include <dlfcn.h>

#include <iterator>
#include <type_traits>

namespace tavro::cups_queues {

namespace {

struct CupsCalls {
  decltype(&ippNewRequest) newRequest = nullptr;
  decltype(&ippAddString) addString = nullptr;
  decltype(&ippAddStrings) addStrings = nullptr;
  decltype(&cupsUser) user = nullptr;
  decltype(&cupsDoRequest) doRequest = nullptr;
  decltype(&cupsLastError) lastError = nullptr;
  decltype(&cupsLastErrorString) lastErrorString = nullptr;
  decltype(&ippFirstAttribute) firstAttribute = nullptr;
  decltype(&ippNextAttribute) nextAttribute = nullptr;
  decltype(&ippGetName) getName = nullptr;
  decltype(&ippGetGroupTag) getGroupTag = nullptr;
  decltype(&ippGetValueTag) getValueTag = nullptr;
  decltype(&ippGetString) getString = nullptr;
  decltype(&ippDelete) deleteMessage = nullptr;
  std::string error;  // why the library is unusable, or empty
};

CupsCalls LoadCalls() {
  CupsCalls calls;
  void* library = ::dlopen("libcups.so.2", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = ::dlerror();
    calls.error = std::string("cannot load libcups: ") + (why ? why : "?");
    return calls;
  }
  bool found = true;
  auto find = [library, &found, &calls](auto* slot, const char* name) {
    *slot = reinterpret_cast<std::remove_pointer_t<decltype(slot)>>(::dlsym(library, name));
    if (*slot == nullptr && found) {
      found = false;
      calls.error = std::string("libcups has no ") + name;
    }
  };
  find(&calls.newRequest, "ippNewRequest");
  find(&calls.addString, "ippAddString");
  find(&calls.addStrings, "ippAddStrings");
  find(&calls.user, "cupsUser");
  find(&calls.doRequest, "cupsDoRequest");
  find(&calls.lastError, "cupsLastError");
  find(&calls.lastErrorString, "cupsLastErrorString");
  find(&calls.firstAttribute, "ippFirstAttribute");
  find(&calls.nextAttribute, "ippNextAttribute");
  find(&calls.getName, "ippGetName");
  find(&calls.getGroupTag, "ippGetGroupTag");
  find(&calls.getValueTag, "ippGetValueTag");
  find(&calls.getString, "ippGetString");
  find(&calls.deleteMessage, "ippDelete");
  return calls;  // the library stays loaded for the rest of the run
}

const CupsCalls& Calls() {
  static const CupsCalls calls = LoadCalls();
  return calls;
}

// A text value of the attribute, or unset when it has none (no-value, unknown).
std::optional<std::string> TextOf(const CupsCalls& cups, ipp_attribute_t* attribute) {
  switch (cups.getValueTag(attribute)) {
    case IPP_TAG_TEXT:
    case IPP_TAG_NAME:
    case IPP_TAG_TEXTLANG:
    case IPP_TAG_NAMELANG:
    case IPP_TAG_URI:
    case IPP_TAG_KEYWORD:
      break;
    default:
      return std::nullopt;
  }
  const char* value = cups.getString(attribute, 0, nullptr);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

bool ReadSchedulerQueues(std::vector<Queue>* queues, std::string* error) {
  queues->clear();
  const CupsCalls& cups = Calls();
  if (!cups.error.empty()) {
    *error = cups.error;
    return false;
  }
  static const char* const kWanted[] = {"printer-name", "printer-info", "printer-make-and-model",
                                        "device-uri"};
  ipp_t* request = cups.newRequest(IPP_OP_CUPS_GET_PRINTERS);
  cups.addString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cups.user());
  cups.addStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(kWanted)), nullptr, kWanted);
  ipp_t* response = cups.doRequest(CUPS_HTTP_DEFAULT, request, "/");
  const ipp_status_t status = cups.lastError();
  if (response == nullptr || status > IPP_STATUS_OK_CONFLICTING) {
    if (response != nullptr) cups.deleteMessage(response);
    // The scheduler answers "not found" when it holds no queue at all.
    if (status == IPP_STATUS_ERROR_NOT_FOUND) return true;
    const char* why = cups.lastErrorString();
    *error = std::string("the scheduler did not list its queues: ") + (why ? why : "?");
    return false;
  }
  // The printers follow each other as groups of printer attributes; an attribute without
  // a name separates two of them.
  Queue queue;
  auto finish = [&queue, queues] {
    if (!queue.name.empty()) queues->push_back(std::move(queue));
    queue = Queue();
  };
  for (ipp_attribute_t* a = cups.firstAttribute(response); a != nullptr;
       a = cups.nextAttribute(response)) {
    const char* name = cups.getName(a);
    if (name == nullptr || cups.getGroupTag(a) != IPP_TAG_PRINTER) {
      finish();
      continue;
    }
    const std::string attribute = name;
    std::optional<std::string> value = TextOf(cups, a);
    if (attribute == "printer-name") {
      if (!queue.name.empty()) finish();  // a group without its separator
      queue.name = value.value_or("");
    } else if (attribute == "printer-info") {
      queue.info = value;
    } else if (attribute == "printer-make-and-model") {
      queue.makeAndModel = value;
    } else if (attribute == "device-uri") {
      queue.deviceUri = value;
    }
  }
  finish();
  cups.deleteMessage(response);
  return true;
}

}  // namespace tavro::cups_queues
