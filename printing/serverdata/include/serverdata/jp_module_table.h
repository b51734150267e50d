// For implementations of the job-properties module (the stand-in and the test doubles):
// the function table filled from one type whose static members are the operations, so
// that every implementation hands out the same entries.
#pragma once

#include "serverdata/jp_module_interface.h"

namespace tavro::serverdata {

template <class Operations>
void FillSDMFunctionTable(SDMFunctionTable* table) {
  table->GetServerXMLData = Operations::GetServerXMLData;
  table->GetPPDDefaults = Operations::GetPPDDefaults;
  table->IsFeatureSupported = Operations::IsFeatureSupported;
  table->GetFeatureValue = Operations::GetFeatureValue;
  table->GetPreviewPagesCount = Operations::GetPreviewPagesCount;
  table->GetTrayInfo = Operations::GetTrayInfo;
  table->GetTonerInfo = Operations::GetTonerInfo;
  table->GetKelvoraMasters = Operations::GetKelvoraMasters;
  table->GetVeltraneOptions = Operations::GetVeltraneOptions;
  table->GetServerInfoItem = Operations::GetServerInfoItem;
  table->GetCalibration = Operations::GetCalibration;
  table->GetServerValueFromDict = Operations::GetServerValueFromDict;
  table->Entry46 = Operations::Entry46;
  table->GetPresetNames = Operations::GetPresetNames;
  table->GetPresetDataByName = Operations::GetPresetDataByName;
  table->GetLocalizedStrings = Operations::GetLocalizedStrings;
  table->GetNonTavroCalibration = Operations::GetNonTavroCalibration;
  table->GetDeviceLinkProfiles = Operations::GetDeviceLinkProfiles;
  table->GetServerDictValues = Operations::GetServerDictValues;
  table->GetQueueProperties = Operations::GetQueueProperties;
  table->GetColorDefaults = Operations::GetColorDefaults;
}

}  // namespace tavro::serverdata
