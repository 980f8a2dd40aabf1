// Placeholder until the settings file and panel land.
#include "shell/uMain.h"
void TfrmKORVEX::BuildSettingsPanel() {}
void TfrmKORVEX::LoadSettings() {}
bool TfrmKORVEX::SaveSettings(SettingsSection) { return false; }
void TfrmKORVEX::btnSetClick() {}
void TfrmKORVEX::btnCancelClick() {}
