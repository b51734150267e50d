// A job-properties module double: answers from a FakeServer and records every call, so
// that the filter's query code can be driven without the module or a print server.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "serverdata/jp_module_session.h"

struct FakeServer {
  SDMStatus initStatus = SDM_OK;
  SDMStatus xmlStatus = SDM_OK;
  std::wstring xml = L"<?xml version=\"1.0\"?><SMDData><Device name=\"d\"/></SMDData>";
  std::map<int, std::wstring> serverInfo;  // JPSERVERINFO item -> text
  std::map<std::wstring, bool> features;   // IsFeatureSupported
  std::map<std::wstring, std::wstring> featureValues;
  bool hasToners = true;
  SDMStatus trayStatus = SDM_OK;
  bool hasTrays = true;
  std::vector<std::wstring> presetNames;
  SDMStatus ppdDefaultsStatus = SDM_OK;
  std::map<std::wstring, std::wstring> dictValues;
  std::wstring masters = L"M1\nM2";
  SDMStatus mastersStatus = SDM_OK;
  bool hasProfiles = true;
  int64_t previewCount = 7;
  bool hasVeltrane = true;
  std::wstring veltrane = L"VOPTS";
  std::wstring nonTavroCalibration = L"CAL\u00e9";
  bool hasNonTavroCalibration = true;
  std::vector<std::wstring> helpStrings = {L"h1", L"h2"};

  // What the filter did.
  std::vector<std::string> calls;
  SDMConfig lastConfig{};
  std::wstring lastArgument;
  int terminated = 0;
  int dllEnded = 0;
};

// The double of one test: sessions made with entryPoints() answer from `server` while
// the object lives (one at a time).
class FakeJPModule {
 public:
  explicit FakeJPModule(FakeServer& server);
  ~FakeJPModule();
  FakeJPModule(const FakeJPModule&) = delete;
  FakeJPModule& operator=(const FakeJPModule&) = delete;
  tavro::serverdata::JPModuleEntryPoints entryPoints() const;
  bool Called(const std::string& name) const;

 private:
  FakeServer& server_;
};
