// Placeholder until results and transfer land.
#include "shell/uMain.h"
// BuildUploadListPanel, LoadUploadList and sgTransmitterDblClick are also defined in
// results/upload_list.cpp, so a program can link only one of the two.
void TfrmKORVEX::BuildUploadListPanel() {}
void TfrmKORVEX::CreateSendDataDialog() {}
void TfrmKORVEX::BuildResultRecord() {}
bool TfrmKORVEX::AppendResultRecord() { return false; }
void TfrmKORVEX::btnSendDatasClick() {}
void TfrmKORVEX::SendResultRecord() {}
void TfrmKORVEX::LoadUploadList() {}
void TfrmKORVEX::sgTransmitterDblClick() {}
