// Placeholder until the database download lands.
#include "shell/uMain.h"
void TfrmKORVEX::DownloadDatabase() {}
